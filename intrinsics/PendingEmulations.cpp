// The emulation routines not built yet: their rows are in the table, and each
// serves nothing (null, nothing emitted) until it moves into the file of its
// family.

#include "EmulationTable.h"

using namespace llvm;

// X86 lane arithmetic, logic and bit operations.
Value *emulateAddPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSubPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMulPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateDivPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSqrtPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateAndPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateAndnotPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateOrPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateXorPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateAddPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSubPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMulPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSdivPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateUdivPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateAvgEpu(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMinPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMinUpi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaxPi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMaxUpi(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulatePmuluDq(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateIabs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMulEpi32(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateBextr(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateTzcnt(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateMulx(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// X86 fused multiply-add and scalar lanes.
Value *emulateFmaddScalar(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFmaddsub(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFmsub(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFmsubScalar(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFmsubadd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFnmadd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFnmaddScalar(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFnmsub(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateFnmsubScalar(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSqrtSs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}

// X86 conversions and widening.
Value *emulateCvtsi32Pd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateCvtsiSd(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateCvtsiPs(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSext(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateZext(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateSextExpand(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateZextExpand(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulatePiToDouble(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulatePiToFloat(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvtph2ps128(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateVcvtph2ps256(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
