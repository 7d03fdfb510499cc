// The emulation routines not built yet: their rows are in the table, and each
// serves nothing (null, nothing emitted) until it moves into the file of its
// family.

#include "EmulationTable.h"

using namespace llvm;

// X86 comparisons, sign masks and shifts.
Value *emulateSlli128(BodyBuilder *, int32_t, Value **, int32_t) {
  // Each function here has the emulation signature of builder, argument count, argument array and
  // immediate. All four are left unnamed and unread, and each returns null without creating any
  // instruction, so the module stays as it was.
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
// The comparison rows give the same null answer as the shifts above; none of them inspects its
// operand types or count.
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
  // Store returns null as the others do. Because it emits no instruction, it makes no memory write
  // either.
  return nullptr;
}
Value *emulateLoadInt4(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
Value *emulateLoadInt8(BodyBuilder *, int32_t, Value **, int32_t) {
  return nullptr;
}
// No gather variant, masked or not, reads its operands, so the argument count is never checked
// against the array here.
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
// The masked gathers differ from those above only in name; their bodies are the same null return.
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
  // Null here, as from every row in the file, is the value emitIntrinsicByName documents for a
  // request that is not served.
  return nullptr;
}
