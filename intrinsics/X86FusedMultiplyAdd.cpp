// The x86 fused multiply-add and scalar-lane rows of the emulation table:
// every fused operation is one call of llvm.fma, negations are fneg of its
// operands, and the scalar rows keep operand 0's upper lanes. Where llvm.fma
// is a call of the C library, the NaN that x86 gives is selected after it.

#include "BodyBuilder.h"
#include "CpuKind.h"
#include "EmulationTable.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

Value *lane0(BodyBuilder *B, Value *V) {
  return B->CreateExtractElement(V, uint64_t(0));
}

Value *put0(BodyBuilder *B, Value *V, Value *Scalar) {
  return B->CreateInsertElement(V, Scalar, uint64_t(0));
}

// Kinds with a fused multiply-add instruction, into which LLVM folds the
// negations; elsewhere llvm.fma is a call of the C library's fmaf or fma.
bool hasFusedMultiplyAdd(BodyBuilder *B) {
  int32_t Kind = getRowCpuKind(*B->GetInsertBlock()->getModule());
  return Kind == ZELTO_CPU_AVX2 || isAArch64CpuKind(Kind);
}

// x86 returns the first NaN operand in the order a, b, c, quieted, whatever
// the negations; the C library sees negated operands and picks its own NaN.
// Built only on the kinds that call it: a select per lane beside a call per
// lane.
Value *withX86NaN(BodyBuilder *B, Value *Fused, Value *A, Value *Bv, Value *C) {
  if (hasFusedMultiplyAdd(B))
    return Fused;
  Value *First = B->CreateSelect(B->CreateFCmpUNO(A, A), A, Bv);
  First = B->CreateSelect(B->CreateFCmpUNO(First, First), First, C);
  Value *AnyNaN = B->CreateFCmpUNO(First, First);
  Type *Ty = A->getType();
  unsigned Width = Ty->getScalarSizeInBits();
  unsigned QuietBit =
      APFloat::semanticsPrecision(Ty->getScalarType()->getFltSemantics()) - 2;
  Type *Bits = Ty->getWithNewType(B->getIntNTy(Width));
  Value *Quiet =
      B->CreateOr(B->CreateBitCast(First, Bits),
                  ConstantInt::get(Bits, APInt::getOneBitSet(Width, QuietBit)));
  return B->CreateSelect(AnyNaN, B->CreateBitCast(Quiet, Ty), Fused);
}

} // namespace

Value *emulateFmsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegC = B->CreateFNeg(Args[2]);
  Value *Fused = B->CreateFMA(Args[0], Args[1], NegC);
  return withX86NaN(B, Fused, Args[0], Args[1], Args[2]);
}

Value *emulateFnmadd(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(Args[0]);
  Value *Fused = B->CreateFMA(NegA, Args[1], Args[2]);
  return withX86NaN(B, Fused, Args[0], Args[1], Args[2]);
}

Value *emulateFnmsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(Args[0]);
  Value *NegC = B->CreateFNeg(Args[2]);
  Value *Fused = B->CreateFMA(NegA, Args[1], NegC);
  return withX86NaN(B, Fused, Args[0], Args[1], Args[2]);
}

// The scalar rows: lane 0 of a and of c negated as NegateA and NegateC say.
Value *emitFusedLane0(BodyBuilder *B, Value **Args, int32_t, bool NegateA,
                      bool NegateC) {
  Value *A = lane0(B, Args[0]);
  Value *FusedA = NegateA ? B->CreateFNeg(A) : A;
  Value *Bs = lane0(B, Args[1]);
  Value *C = lane0(B, Args[2]);
  Value *FusedC = NegateC ? B->CreateFNeg(C) : C;
  Value *Fused = B->CreateFMA(FusedA, Bs, FusedC);
  return put0(B, Args[0], withX86NaN(B, Fused, A, Bs, C));
}

// r1 = a*b + c and r2 = a*b - c, joined so that the odd lanes come from the
// first operand of the shuffle and the even lanes from the second.
Value *emitFusedAlternating(BodyBuilder *B, Value **Args, int32_t,
                            bool EvenSubtracts) {
  Value *Added = B->CreateFMA(Args[0], Args[1], Args[2]);
  Value *Subtracted = B->CreateFMA(Args[0], Args[1], B->CreateFNeg(Args[2]));
  unsigned N = cast<FixedVectorType>(Args[0]->getType())->getNumElements();
  SmallVector<int, 16> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(I % 2 ? I : I + N);
  Value *Joined = EvenSubtracts
                      ? B->CreateShuffleVector(Added, Subtracted, Mask)
                      : B->CreateShuffleVector(Subtracted, Added, Mask);
  return withX86NaN(B, Joined, Args[0], Args[1], Args[2]);
}

// llvm.sqrt directly, not the math declaration: one lane needs no body.
Value *emulateSqrtSs(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *Root = B->CreateUnaryIntrinsic(Intrinsic::sqrt, lane0(B, Args[0]));
  return put0(B, Args[0], Root);
}
