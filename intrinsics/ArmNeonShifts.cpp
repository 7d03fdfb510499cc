// Arm Neon emulation rows: lane moves, shifts, narrowing, widening and the
// half-precision fixed-point conversions, with the operations that the by-lane
// multiply rows share.

#include "ArmNeonEmulation.h"
#include "BodyBuilder.h"
#include "EmulationTable.h"
#include "IntrinsicByName.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/IntrinsicsAArch64.h"

#include <algorithm>

using namespace llvm;

Value *dupLane(BodyBuilder &B, Value *X, int32_t Lane, unsigned Count) {
  SmallVector<int, 16> Mask(Count, Lane);
  return B.CreateShuffleVector(X, UndefValue::get(X->getType()), Mask);
}

Value *upperHalf(BodyBuilder &B, Value *X) {
  unsigned N = cast<FixedVectorType>(X->getType())->getNumElements();
  SmallVector<int, 16> Mask;
  for (unsigned I = N / 2; I < N; ++I)
    Mask.push_back(I);
  return B.CreateShuffleVector(X, UndefValue::get(X->getType()), Mask);
}

Value *joinHalves(BodyBuilder &B, Value *Lo, Value *Hi, unsigned K) {
  SmallVector<int, 16> Mask;
  for (unsigned I = 0; I < 2 * K; ++I)
    Mask.push_back(I);
  return B.CreateShuffleVector(Lo, Hi, Mask);
}

Value *splatShift(BodyBuilder &B, Value *X, int64_t S) {
  auto *Ty = cast<FixedVectorType>(X->getType());
  return B.CreateVectorSplat(Ty->getNumElements(),
                             ConstantInt::get(Ty->getElementType(), S));
}

Value *lane0Vector(BodyBuilder &B, Value *X, unsigned Lanes) {
  auto *Ty = FixedVectorType::get(X->getType(), Lanes);
  return B.CreateInsertElement(UndefValue::get(Ty), X, B.getInt64(0));
}

Value *lane0(BodyBuilder &B, Value *Y) {
  return B.CreateExtractElement(Y, B.getInt64(0));
}

namespace {

unsigned elementCount(Value *X) {
  return cast<FixedVectorType>(X->getType())->getNumElements();
}

unsigned elementBits(Value *X) { return X->getType()->getScalarSizeInBits(); }

// <Count x iBits> in X's context.
Type *intVector(Value *X, unsigned Count, unsigned Bits) {
  return FixedVectorType::get(IntegerType::get(X->getContext(), Bits), Count);
}

Value *truncToI16(BodyBuilder &B, Value *X) {
  if (!X || X->getType()->isIntegerTy(16))
    return X;
  return B.CreateTrunc(X, B.getInt16Ty());
}

} // namespace

// b shifted right with rounding as a rounding shift left by the negated count,
// a 64-bit constant operand: as the dispatcher's immediate, -1 for a count of
// 1 would read as no immediate at all.
Value *emitRoundingShiftRightAccumulate(BodyBuilder *B, Value **Args,
                                        int32_t Imm, Intrinsic::ID Id) {
  Value *Count = ConstantInt::getSigned(B->getInt64Ty(), -int64_t(Imm));
  Value *T = emitIntrinsicCall(*B, Id, {Args[1], Count}, 1);
  return T ? B->CreateAdd(T, Args[0]) : nullptr;
}

// The narrowing intrinsic into the upper half, after the already narrowed a.
Value *emitNarrowHigh(BodyBuilder *B, Value **Args, int32_t Imm,
                      Intrinsic::ID Id) {
  Value *X = emitIntrinsicCall(*B, Id, {Args[1]}, 0, Args[0]->getType(), Imm);
  return X ? joinHalves(*B, Args[0], X, elementCount(Args[0])) : nullptr;
}

// The narrowing intrinsic on a 128-bit vector holding the scalar in lane 0.
Value *emitNarrowScalar(BodyBuilder *B, Value **Args, int32_t Imm,
                        Intrinsic::ID Id) {
  unsigned Bits = elementBits(Args[0]);
  unsigned Lanes = 128 / Bits;
  Value *X = emitIntrinsicCall(*B, Id, {lane0Vector(*B, Args[0], Lanes)}, 0,
                               intVector(Args[0], Lanes, Bits / 2), Imm);
  return X ? lane0(*B, X) : nullptr;
}

// The saturating shift on a 64-bit vector holding the scalar and the count in
// lane 0.
Value *emitSaturatingShiftScalar(BodyBuilder *B, Value **Args, int32_t Imm,
                                 Intrinsic::ID Id) {
  Value *A = Args[0];
  unsigned Lanes = 64 / elementBits(A);
  Value *Count = ConstantInt::get(A->getType(), Imm);
  Value *X = emitIntrinsicCall(
      *B, Id, {lane0Vector(*B, A, Lanes), lane0Vector(*B, Count, Lanes)}, 1);
  return X ? lane0(*B, X) : nullptr;
}

Value *emitInsertScalar(BodyBuilder *B, Value **Args, int32_t Imm,
                        Intrinsic::ID Id) {
  Value *X = emitIntrinsicCall(
      *B, Id, {lane0Vector(*B, Args[0], 1), lane0Vector(*B, Args[1], 1)}, 1,
      nullptr, Imm);
  return X ? lane0(*B, X) : nullptr;
}

Value *emitHalfToFixed(BodyBuilder *B, Value **Args, int32_t Imm,
                       Intrinsic::ID Id) {
  return truncToI16(
      *B, emitIntrinsicCall(*B, Id, {Args[0]}, 1, B->getInt32Ty(), Imm));
}

Value *emitFixedToHalf(BodyBuilder *B, Value **Args, int32_t Imm,
                       Intrinsic::ID Id, Instruction::CastOps Extension) {
  Value *Wide = B->CreateCast(Extension, Args[0], B->getInt32Ty());
  return emitIntrinsicCall(*B, Id, {Wide}, 1, B->getHalfTy(), Imm);
}

// The sign or zero extension of a (or of its upper half) shifted left.
Value *emitWideningShift(BodyBuilder *B, Value **Args, int32_t Imm,
                         Instruction::CastOps Extension, bool High) {
  Value *X = High ? upperHalf(*B, Args[0]) : Args[0];
  bool Signed = Extension == Instruction::SExt;
  unsigned Bits = elementBits(X);
  Value *T =
      B->CreateCast(Extension, X, intVector(X, elementCount(X), 2 * Bits));
  // A zero-extended element shifted by its full width leaves the signed range.
  bool NoSignedWrap = Signed || static_cast<unsigned>(Imm) < Bits;
  return B->CreateShl(T, splatShift(*B, T, Imm), "", /*HasNUW=*/!Signed,
                      NoSignedWrap);
}

Value *emulateVcopyLane(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  Value *E = B->CreateExtractElement(Args[1], B->getInt64((Imm >> 4) & 15));
  return B->CreateInsertElement(Args[0], E, B->getInt64(Imm & 15));
}

Value *emulateVdupLane(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  Value *E = B->CreateExtractElement(Args[0], B->getInt64(Imm & 15));
  return B->CreateVectorSplat((Imm >> 4) & 31, E);
}

Value *emulateVext(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  SmallVector<int, 16> Mask;
  for (unsigned I = 0, N = elementCount(Args[0]); I < N; ++I)
    Mask.push_back(Imm + I);
  return B->CreateShuffleVector(Args[0], Args[1], Mask);
}

Value *emulateVsra(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  // Neon allows a count of the full width, where every bit is a copy of the
  // sign; ashr by the width would be poison.
  int32_t Count = std::min<int32_t>(Imm, elementBits(Args[1]) - 1);
  Value *T = B->CreateAShr(Args[1], splatShift(*B, Args[1], Count));
  return B->CreateAdd(T, Args[0]);
}

Value *emulateVlsra(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  // A full-width logical shift leaves nothing to add.
  if (static_cast<unsigned>(Imm) >= elementBits(Args[1]))
    return Args[0];
  Value *T = B->CreateLShr(Args[1], splatShift(*B, Args[1], Imm));
  return B->CreateAdd(T, Args[0]);
}

Value *emulateVshrn(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  Value *A = Args[0];
  Value *T = B->CreateLShr(A, splatShift(*B, A, Imm));
  return B->CreateTrunc(T, intVector(A, elementCount(A), elementBits(A) / 2));
}

Value *emulateVshrnHigh(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  Value *Wide = Args[1];
  unsigned N = elementCount(Wide);
  Value *T = B->CreateTrunc(B->CreateLShr(Wide, splatShift(*B, Wide, Imm)),
                            intVector(Wide, N, elementBits(Wide) / 2));
  return joinHalves(*B, Args[0], T, N);
}

Value *emulateVqshluN(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  Value *A = Args[0];
  return emitIntrinsicCall(*B, Intrinsic::aarch64_neon_sqshlu,
                           {A, splatShift(*B, A, Imm)}, 0, A->getType());
}

// fcvtzu takes no fraction bits, whatever imm holds.
Value *emulateVcvthH2u(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  return emitHalfToFixed(B, Args, -1, Intrinsic::aarch64_neon_fcvtzu);
}
