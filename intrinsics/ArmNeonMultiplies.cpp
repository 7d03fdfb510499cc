// Arm Neon emulation rows: multiplies, multiply-accumulates and dot products
// by one lane of a vector.

#include "ArmNeonEmulation.h"
#include "BodyBuilder.h"
#include "EmulationTable.h"
#include "IntrinsicByName.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/IntrinsicsAArch64.h"

using namespace llvm;

namespace {

unsigned elementCount(Value *X) {
  return cast<FixedVectorType>(X->getType())->getNumElements();
}

// <Count x i(2w)> for an integer vector or scalar X of width w.
Type *widened(Value *X, unsigned Count) {
  unsigned Bits = X->getType()->getScalarSizeInBits();
  return FixedVectorType::get(IntegerType::get(X->getContext(), 2 * Bits),
                              Count);
}

Value *extractLane(BodyBuilder &B, Value *V, int32_t Lane) {
  return B.CreateExtractElement(V, B.getInt64(Lane));
}

// The product of two scalars on vectors of 64 bits holding each in lane 0.
Value *emitScalarOnVectors(BodyBuilder &B, Intrinsic::ID Id, Value *X, Value *Y,
                           Type *Returning) {
  unsigned Lanes = 64 / X->getType()->getScalarSizeInBits();
  Value *R = emitIntrinsicCall(
      B, Id, {lane0Vector(B, X, Lanes), lane0Vector(B, Y, Lanes)},
      Returning ? 0 : 1, Returning);
  return R ? lane0(B, R) : nullptr;
}

} // namespace

// The two-operand intrinsic on (a, lane of b duplicated), returning a's type
// or, Widening, lanes twice as wide.
Value *emitMultiplyByLane(BodyBuilder *B, Value **Args, int32_t Lane,
                          Intrinsic::ID Id, bool Widening) {
  Value *A = Args[0];
  unsigned Count = elementCount(A);
  Type *Returning = Widening ? widened(A, Count) : A->getType();
  return emitIntrinsicCall(*B, Id, {A, dupLane(*B, Args[1], Lane, Count)}, 0,
                           Returning);
}

// The widening multiply of the upper half of a by the duplicated lane of b.
Value *emitMultiplyHighByLane(BodyBuilder *B, Value **Args, int32_t Lane,
                              Intrinsic::ID Id) {
  Value *High = upperHalf(*B, Args[0]);
  unsigned Half = elementCount(High);
  return emitIntrinsicCall(*B, Id, {High, dupLane(*B, Args[1], Lane, Half)}, 0,
                           widened(High, Half));
}

// a plus (Add) or minus (Sub) the widening product of b (or its upper half) and
// the duplicated lane of v.
Value *emitWideningAccumulate(BodyBuilder *B, Value **Args, int32_t Lane,
                              Intrinsic::ID Multiply,
                              Instruction::BinaryOps Combine, bool High) {
  Value *A = Args[0];
  Value *Factor = High ? upperHalf(*B, Args[1]) : Args[1];
  unsigned Count = elementCount(Factor);
  Value *P = emitIntrinsicCall(*B, Multiply,
                               {Factor, dupLane(*B, Args[2], Lane, Count)}, 0,
                               A->getType());
  if (!P)
    return nullptr;
  return Combine == Instruction::Sub ? B->CreateSub(A, P) : B->CreateAdd(P, A);
}

// The saturating doubling widening product of b (or its upper half) and the
// duplicated lane of v, saturated into a.
Value *emitSaturatingAccumulate(BodyBuilder *B, Value **Args, int32_t Lane,
                                Intrinsic::ID Accumulate, bool High) {
  Value *A = Args[0];
  Value *Factor = High ? upperHalf(*B, Args[1]) : Args[1];
  Value *D = dupLane(*B, Args[2], Lane, elementCount(A));
  Value *P = emitIntrinsicCall(*B, Intrinsic::aarch64_neon_sqdmull, {Factor, D},
                               0, A->getType());
  return P ? emitIntrinsicCall(*B, Accumulate, {A, P}, 0, A->getType())
           : nullptr;
}

// The rounding doubling multiply-accumulate as one instruction: it adds before
// it rounds and saturates, which two saturating steps do not reproduce.
Value *emitRoundingAccumulate(BodyBuilder *B, Value **Args, int32_t Lane,
                              Intrinsic::ID Id) {
  Value *A = Args[0];
  Value *D = dupLane(*B, Args[2], Lane, elementCount(A));
  return emitIntrinsicCall(*B, Id, {A, Args[1], D}, 0, A->getType());
}

Value *emitRoundingAccumulateScalar(BodyBuilder *B, Value **Args, int32_t Lane,
                                    Intrinsic::ID Id) {
  return emitIntrinsicCall(
      *B, Id, {Args[0], Args[1], extractLane(*B, Args[2], Lane)}, 1);
}

// The 16-bit form on <4 x i16> vectors holding a, b and v[lane] in lane 0.
Value *emitRoundingAccumulateHalf(BodyBuilder *B, Value **Args, int32_t Lane,
                                  Intrinsic::ID Id) {
  Value *V = Args[2];
  int Undefined = elementCount(V) + 1;
  Value *X = B->CreateShuffleVector(V, UndefValue::get(V->getType()),
                                    {Lane, Undefined, Undefined, Undefined});
  Value *C = emitIntrinsicCall(
      *B, Id, {lane0Vector(*B, Args[0], 4), lane0Vector(*B, Args[1], 4), X}, 1);
  return C ? lane0(*B, C) : nullptr;
}

Value *emitScalarByLane(BodyBuilder *B, Value **Args, int32_t Lane,
                        Intrinsic::ID Id) {
  return emitIntrinsicCall(*B, Id, {Args[0], extractLane(*B, Args[1], Lane)},
                           1);
}

// The product of a and the lane of b on vectors of 64 bits holding each in
// lane 0; Widening, in lanes twice as wide.
Value *emitScalarByLaneOnVectors(BodyBuilder *B, Value **Args, int32_t Lane,
                                 Intrinsic::ID Id, bool Widening) {
  Value *A = Args[0];
  unsigned Lanes = 64 / A->getType()->getScalarSizeInBits();
  Value *E = extractLane(*B, Args[1], Lane);
  return emitScalarOnVectors(*B, Id, A, E,
                             Widening ? widened(A, Lanes) : nullptr);
}

Value *emitScalarSaturatingAccumulate32(BodyBuilder *B, Value **Args,
                                        int32_t Lane,
                                        Intrinsic::ID Accumulate) {
  Value *P = emitIntrinsicCall(*B, Intrinsic::aarch64_neon_sqdmulls_scalar,
                               {Args[1], extractLane(*B, Args[2], Lane)});
  return P ? emitIntrinsicCall(*B, Accumulate, {Args[0], P}, 1) : nullptr;
}

Value *emitScalarSaturatingAccumulate16(BodyBuilder *B, Value **Args,
                                        int32_t Lane,
                                        Intrinsic::ID Accumulate) {
  Value *Factor = Args[1];
  unsigned Lanes = 64 / Factor->getType()->getScalarSizeInBits();
  Value *P = emitScalarOnVectors(*B, Intrinsic::aarch64_neon_sqdmull, Factor,
                                 extractLane(*B, Args[2], Lane),
                                 widened(Factor, Lanes));
  return P ? emitIntrinsicCall(*B, Accumulate, {Args[0], P}, 1) : nullptr;
}

// The chosen group of four bytes of v, repeated once per accumulator element.
Value *emitDotByLane(BodyBuilder *B, Value **Args, int32_t Lane,
                     Intrinsic::ID Id) {
  Value *A = Args[0], *Bytes = Args[1], *V = Args[2];
  auto *Groups = FixedVectorType::get(
      B->getInt32Ty(), V->getType()->getPrimitiveSizeInBits() / 32);
  Value *G = B->CreateBitCast(V, Groups);
  Value *D = B->CreateShuffleVector(G, UndefValue::get(Groups),
                                    SmallVector<int, 4>(elementCount(A), Lane));
  Value *D8 = B->CreateBitCast(D, Bytes->getType());
  return emitIntrinsicCall(*B, Id, {A, Bytes, D8}, 5);
}

// Each floating-point operation keeps the intrinsic's operand order: with two
// NaN operands the instruction returns the one in the first position.

Value *emulateVfmaLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[2], Lane, elementCount(Args[1]));
  return B->CreateFMA(Args[1], D, Args[0]);
}

Value *emulateVfmsLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[2], Lane, elementCount(Args[1]));
  return B->CreateFMA(B->CreateFNeg(Args[1]), D, Args[0]);
}

Value *emulateVfmasLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  return B->CreateFMA(Args[1], extractLane(*B, Args[2], Lane), Args[0]);
}

Value *emulateVfmssLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  return B->CreateFMA(B->CreateFNeg(Args[1]), extractLane(*B, Args[2], Lane),
                      Args[0]);
}

Value *emulateVfmlaLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[2], Lane, elementCount(Args[1]));
  return B->CreateFAdd(Args[0], B->CreateFMul(Args[1], D));
}

Value *emulateVfmlsLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[2], Lane, elementCount(Args[1]));
  return B->CreateFSub(Args[0], B->CreateFMul(Args[1], D));
}

// A one-element a is multiplied as a scalar, as clang builds vmul_laneq_f64:
// a one-element shuffle of lane 1 becomes ext then fmul, where the scalar
// product selects the by-element fmul d, d, v.d[1].
Value *emulateVfmulLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  if (elementCount(Args[0]) == 1) {
    Value *Product =
        B->CreateFMul(lane0(*B, Args[0]), extractLane(*B, Args[1], Lane));
    return lane0Vector(*B, Product, 1);
  }
  Value *D = dupLane(*B, Args[1], Lane, elementCount(Args[0]));
  return B->CreateFMul(Args[0], D);
}

Value *emulateVmulsLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  return B->CreateFMul(Args[0], extractLane(*B, Args[1], Lane));
}

Value *emulateVmulLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[1], Lane, elementCount(Args[0]));
  return B->CreateMul(D, Args[0]);
}

Value *emulateVmlaLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[2], Lane, elementCount(Args[1]));
  return B->CreateAdd(B->CreateMul(D, Args[1]), Args[0]);
}

Value *emulateVmlsLane(BodyBuilder *B, int32_t, Value **Args, int32_t Lane) {
  Value *D = dupLane(*B, Args[2], Lane, elementCount(Args[1]));
  return B->CreateSub(Args[0], B->CreateMul(D, Args[1]));
}

Value *emulateVqdmullsLane(BodyBuilder *B, int32_t, Value **Args,
                           int32_t Lane) {
  return emitIntrinsicCall(*B, Intrinsic::aarch64_neon_sqdmulls_scalar,
                           {Args[0], extractLane(*B, Args[1], Lane)});
}
