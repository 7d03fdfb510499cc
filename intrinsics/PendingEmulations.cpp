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
