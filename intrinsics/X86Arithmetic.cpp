// The x86 lane arithmetic, logic and bit-operation rows of the emulation
// table, built from plain IR except for the square root and two of the scalar
// bit operations.

#include "BodyBuilder.h"
#include "Conversions.h"
#include "EmulationTable.h"
#include "zelto.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/IntrinsicsX86.h"

using namespace llvm;

namespace {

// The 32-bit lanes as m = n/2 lanes of 64 bits; the even lanes become the low
// halves because every target is little-endian.
Value *asWideLanes(BodyBuilder *B, Value *V, const Twine &Name = "") {
  auto *Ty = cast<FixedVectorType>(V->getType());
  return bitCastLanes(
      *B, V, FixedVectorType::get(B->getInt64Ty(), Ty->getNumElements() / 2),
      Name);
}

} // namespace

// In a division a zero divisor lane, or the most negative value divided by
// -1, is the host's to avoid: x86 scalarises the division and such a lane
// traps.
Value *emitBinaryOperator(BodyBuilder *B, Value **Args, int32_t,
                          Instruction::BinaryOps Op) {
  return B->CreateBinOp(Op, Args[0], Args[1]);
}

// Operand 0's lanes where Pick holds of operands 0 and 1, operand 1's
// elsewhere.
Value *emitMinOrMax(BodyBuilder *B, Value **Args, int32_t,
                    CmpInst::Predicate Pick) {
  Value *Chosen = B->CreateICmp(Pick, Args[0], Args[1]);
  return B->CreateSelect(Chosen, Args[0], Args[1]);
}

// A math declaration: finalisation gives it the correctly rounded body.
Value *emulateSqrtPs(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  return zelto_Intrinsic_sqrt(B, Args[0]);
}

Value *emulateAndnotPi(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *Complement =
      B->CreateXor(Args[0], Constant::getAllOnesValue(Args[0]->getType()));
  return B->CreateAnd(Complement, Args[1]);
}

// (x + y + 1) >> 1 in lanes of twice the width, so no sum can wrap.
Value *emulateAvgEpu(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  auto *Ty = cast<VectorType>(Args[0]->getType());
  auto *WideTy = VectorType::getExtendedElementVectorType(Ty);
  Constant *One = ConstantInt::get(WideTy, 1);
  Value *A = B->CreateZExt(Args[0], WideTy, "a");
  Value *Bv = B->CreateZExt(Args[1], WideTy, "b");
  Value *T1 = B->CreateAdd(A, One, "t1", /*HasNUW=*/true, /*HasNSW=*/true);
  Value *T2 = B->CreateAdd(Bv, T1, "t2", /*HasNUW=*/true, /*HasNSW=*/true);
  return B->CreateTrunc(B->CreateLShr(T2, One), Ty);
}

// The most negative value stays as it is, as pabs leaves it.
Value *emulateIabs(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Constant *Zero = Constant::getNullValue(Args[0]->getType());
  Value *Negated = B->CreateSub(Zero, Args[0]);
  Value *Negative = B->CreateICmpSLT(Args[0], Zero);
  return B->CreateSelect(Negative, Negated, Args[0]);
}

Value *emulatePmuluDq(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *A = asWideLanes(B, Args[0], "a");
  Value *Bv = asWideLanes(B, Args[1], "b");
  Constant *LowHalf = ConstantInt::get(A->getType(), 0xFFFFFFFFu);
  Value *LowA = B->CreateAnd(A, LowHalf);
  Value *LowB = B->CreateAnd(Bv, LowHalf);
  return B->CreateMul(LowA, LowB, "c", /*HasNUW=*/true);
}

Value *emulateMulEpi32(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *A = asWideLanes(B, Args[0]);
  Value *Bv = asWideLanes(B, Args[1]);
  Constant *HalfWidth = ConstantInt::get(A->getType(), 32);
  Value *SignedA = B->CreateAShr(B->CreateShl(A, HalfWidth), HalfWidth, "",
                                 /*isExact=*/true);
  Value *SignedB = B->CreateAShr(B->CreateShl(Bv, HalfWidth), HalfWidth, "",
                                 /*isExact=*/true);
  return B->CreateMul(SignedA, SignedB, "", /*HasNUW=*/false, /*HasNSW=*/true);
}

// Always BMI's own instruction, which only a processor with BMI selects; a
// source other than i32 or i64 has no such instruction and is not served.
Value *emulateBextr(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Type *SourceTy = Args[0]->getType();
  if (!SourceTy->isIntegerTy(32) && !SourceTy->isIntegerTy(64))
    return nullptr;
  Value *Start = B->CreateAnd(Args[1], B->getInt32(255));
  Value *Length = B->CreateShl(Args[2], B->getInt32(8));
  Value *LengthField = B->CreateAnd(Length, B->getInt32(0xFF00));
  Value *Control = B->CreateZExt(B->CreateOr(LengthField, Start), SourceTy);
  Intrinsic::ID Id = SourceTy->isIntegerTy(32) ? Intrinsic::x86_bmi_bextr_32
                                               : Intrinsic::x86_bmi_bextr_64;
  return B->CreateIntrinsic(Id, {Args[0], Control});
}

// Zero is not poison here: it counts as the whole width, as tzcnt does.
Value *emulateTzcnt(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  return B->CreateIntrinsic(Intrinsic::cttz, {Args[0]->getType()},
                            {Args[0], B->getFalse()});
}

// The store of the high half comes before the low half's truncation.
Value *emulateMulx(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  auto *Ty = dyn_cast<IntegerType>(Args[0]->getType());
  if (!Ty)
    return nullptr;
  unsigned Width = Ty->getBitWidth();
  Type *DoubleTy = B->getIntNTy(2 * Width);
  Value *A = B->CreateZExt(Args[0], DoubleTy);
  Value *Bv = B->CreateZExt(Args[1], DoubleTy);
  Value *Product = B->CreateMul(A, Bv);
  Value *High = B->CreateLShr(Product, ConstantInt::get(DoubleTy, Width));
  B->CreateStore(B->CreateTrunc(High, Ty), Args[2]);
  return B->CreateTrunc(Product, Ty);
}
