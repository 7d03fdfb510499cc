// Arithmetic and bitwise operations, the debug trap and the value dump. One
// export serves integers and floating point: the operand's (element) type
// picks the form.

#include "Arithmetic.h"
#include "BodyBuilder.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

// getScalarType yields a vector's element type and a scalar's own type, so a vector of float and a
// plain double both take the floating form.
bool isFloatingValue(const Value *V) {
  return V->getType()->getScalarType()->isFloatingPointTy();
}

extern "C" Value *zelto_Add(BodyBuilder *B, Value *L, Value *R, bool NoWrap) {
  if (isFloatingValue(L))
    return B->CreateFAdd(L, R);
  // NoWrap sets both the no-unsigned-wrap and no-signed-wrap flags, so i8 127 + 1 with NoWrap is
  // poison rather than -128; the floating form ignores NoWrap.
  return B->CreateAdd(L, R, "", NoWrap, NoWrap);
}

extern "C" Value *zelto_Sub(BodyBuilder *B, Value *L, Value *R, bool NoWrap) {
  if (isFloatingValue(L))
    return B->CreateFSub(L, R);
  return B->CreateSub(L, R, "", NoWrap, NoWrap);
}

extern "C" Value *zelto_Mul(BodyBuilder *B, Value *L, Value *R, bool NoWrap) {
  if (isFloatingValue(L))
    return B->CreateFMul(L, R);
  return B->CreateMul(L, R, "", NoWrap, NoWrap);
}

extern "C" Value *zelto_Div(BodyBuilder *B, Value *L, Value *R,
                            int32_t IsSigned) {
  if (isFloatingValue(L))
    return B->CreateFDiv(L, R);
  // IsSigned matters only for integers: i8 0xFF / 2 is 0 as signed (-1 / 2) and 127 as unsigned
  // (255 / 2).
  return IsSigned ? B->CreateSDiv(L, R) : B->CreateUDiv(L, R);
}

extern "C" Value *zelto_Rem(BodyBuilder *B, Value *L, Value *R,
                            int32_t IsSigned) {
  if (isFloatingValue(L))
    return zelto_Intrinsic_fmod(B, L, R);
  return IsSigned ? B->CreateSRem(L, R) : B->CreateURem(L, R);
}

extern "C" Value *zelto_Neg(BodyBuilder *B, Value *V) {
  if (isFloatingValue(V))
    return B->CreateFNeg(V);
  // Integer negation is 0 - V without wrap flags, so i8 -128 negates to -128 again.
  return B->CreateSub(Constant::getNullValue(V->getType()), V);
}

extern "C" Value *zelto_And(BodyBuilder *B, Value *L, Value *R) {
  return B->CreateAnd(L, R);
}

extern "C" Value *zelto_Or(BodyBuilder *B, Value *L, Value *R) {
  return B->CreateOr(L, R);
}

extern "C" Value *zelto_Xor(BodyBuilder *B, Value *L, Value *R) {
  return B->CreateXor(L, R);
}

extern "C" Value *zelto_Not(BodyBuilder *B, Value *V) {
  // Xor with all ones flips every bit: i8 0x0F becomes 0xF0, and an i1 true becomes false.
  return B->CreateXor(V, Constant::getAllOnesValue(V->getType()));
}

extern "C" Value *zelto_ShiftLeft(BodyBuilder *B, Value *L, Value *R) {
  return B->CreateShl(L, R);
}

extern "C" Value *zelto_ShiftRight(BodyBuilder *B, Value *L, Value *R,
                                   int32_t Arithmetic) {
  // Arithmetic shifts copy the sign bit: i8 0xF0 >> 2 gives 0xFC, while the logical shift gives
  // 0x3C.
  return Arithmetic ? B->CreateAShr(L, R) : B->CreateLShr(L, R);
}

extern "C" void zelto_DebugTrap(BodyBuilder *B) {
  // The debug trap is a plain call, not a terminator, so the block continues after it.
  B->CreateIntrinsic(Intrinsic::debugtrap, {});
}

extern "C" void zelto_DumpValue(Value *V) {
  // The value's IR text goes to standard error, followed by a newline.
  V->print(errs());
  errs() << '\n';
}
