// The emulation routines not built yet: their rows are in the table, and each
// serves nothing (null, nothing emitted) until it moves into the file of its
// family.

#include "EmulationTable.h"

using namespace llvm;

// X86 shuffles, permutes, blends, unpacks and alignment.
Value *emulateShufflevectorSplit(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateShufflevector1(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateShufflevector1256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBlend(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBlendHalfLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateShufflehiEpi16(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateShuffleloEpi16(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateShufflehiEpi16256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateShuffleloEpi16256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateUnpackhi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateUnpacklo(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMovehl(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMovelh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateAlignrEpi8(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateAlignrEpi8256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256ShufflePd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256ShufflePs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulatePermutePd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256PermutePd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Permute2f128Ps(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256MovehdupPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256MoveldupPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256MovedupPd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Unpackhi64(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Unpacklo64(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Unpackhi32(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Unpacklo32(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256UnpackhiEpi8(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256UnpackhiEpi16(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256UnpackloEpi8(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256UnpackloEpi16(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// X86 broadcasts, element inserts and extracts, lane casts.
Value *emulateExtract(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateInsert(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBroadcastF(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBroadcastF64(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBroadcastPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateInsertf128Ps(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Cast128To256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateUndefinedPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256UndefinedPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256Zextps128Ps256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256InsertEpi32Or64(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256InsertEpi8Or16(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256ExtractEpi32(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256ExtractEpi64(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256ExtractEpi8(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMm256ExtractEpi16(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBroadcast0(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBroadcast0Expand(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSplat(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// X86 comparisons, sign masks and shifts.
Value *emulateSlli128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSrli128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSlli256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSrli256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSlli(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSrai(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSrli(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateCmpeqPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateCmpgtPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateWrappedCmpSd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFcmp(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMovemask(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// X86 loads, stores and gathers.
Value *emulateStore(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateLoadInt4(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateLoadInt8(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32F32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32F32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32F64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32F64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32I32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32I32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32I64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI32I64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64F32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64F32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64F64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64F64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64I32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64I32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64I64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateGatherI64I64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32F32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32F32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32F64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32F64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32I32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32I32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32I64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI32I64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64F32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64F32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64F64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64F64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64I32128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64I32256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64I64128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaskGatherI64I64256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// Arm Neon lane moves, shifts, narrowing, widening and conversions.
Value *emulateVcopyLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVdupLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvthH2sN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvthH2uN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvthS2hN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvthU2hN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvthH2u(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVext(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVsra(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVrsradN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVursradN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVsliScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVsriScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVlsra(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVshrn(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVshll(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVshllHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshlScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVuqshlScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshluScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVushll(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVushllHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVshrnHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVrshrnHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshrnHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshrnScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshrunHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshrunScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrshrnHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrshrnScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrshrunHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrshrunScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVuqshrnHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVuqshrnScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVuqrshrnHigh(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVuqrshrnScalarN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqshluN(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// Arm Neon multiplies, multiply-accumulates and dot products by lane.
Value *emulateVfmaLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVfmasLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVfmsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVfmssLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmulLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmulsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVfmulLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmullLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVumullLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmulxLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmulxsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmulhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmulhLaneScalar(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmulhsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmulhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmulhLaneScalar(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmulhsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmullLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmullsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmullhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmullHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmullHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVumullHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmlaLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmlalLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVumlalLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlalLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlalsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlalhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlslLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlslsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlslhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmlahLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmlahsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmlahhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmlshLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmlshsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqrdmlshhLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlalHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVqdmlslHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmlalHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVumlalHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVfmlaLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmlsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmlslLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVumlslLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVmlslHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVumlslHighLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVfmlsLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSdotLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateUdotLane(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
