// The x86 fused multiply-add and scalar-lane rows of the emulation table:
// every fused operation is one call of llvm.fma, negations are fneg of its
// operands, and the scalar rows keep operand 0's upper lanes. Where llvm.fma
// is a call of the C library, the NaN that x86 gives is selected after it.

#include "BodyBuilder.h"
#include "CpuKind.h"
#include "EmulationTable.h"
#include "ZeltoNames.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/Local.h"

using namespace llvm;

namespace {

// Kinds with a fused multiply-add instruction, into which LLVM folds the
// negations; elsewhere llvm.fma is a call of the C library's fmaf or fma.
bool hasFusedMultiplyAdd(int32_t Kind) {
  return Kind == ZELTO_CPU_AVX2 || isAArch64CpuKind(Kind);
}

// x86 returns the first NaN operand in the order a, b, c, quieted, whatever
// the negations; the C library sees negated operands and picks its own NaN.
// The select that picks it is marked, so that a kind with FMA can drop it.
Value *selectX86NaN(IRBuilderBase &B, Value *Fused, Value *A, Value *Bv,
                    Value *C) {
  Value *First = B.CreateSelect(B.CreateFCmpUNO(A, A), A, Bv);
  First = B.CreateSelect(B.CreateFCmpUNO(First, First), First, C);
  Value *AnyNaN = B.CreateFCmpUNO(First, First);
  Type *Ty = A->getType();
  unsigned Width = Ty->getScalarSizeInBits();
  unsigned QuietBit =
      APFloat::semanticsPrecision(Ty->getScalarType()->getFltSemantics()) - 2;
  Type *Bits = Ty->getWithNewType(B.getIntNTy(Width));
  Value *Quiet =
      B.CreateOr(B.CreateBitCast(First, Bits),
                 ConstantInt::get(Bits, APInt::getOneBitSet(Width, QuietBit)));
  Value *Selected = B.CreateSelect(AnyNaN, B.CreateBitCast(Quiet, Ty), Fused);
  if (auto *Select = dyn_cast<SelectInst>(Selected))
    Select->setMetadata(X86FusedNaNMetaName, MDNode::get(B.getContext(), {}));
  return Selected;
}

// The select selectX86NaN put after Fused, if any.
SelectInst *findX86NaNSelect(CallInst &Fused) {
  for (User *U : Fused.users())
    if (auto *Select = dyn_cast<SelectInst>(U);
        Select && Select->getFalseValue() == &Fused &&
        Select->getMetadata(X86FusedNaNMetaName))
      return Select;
  return nullptr;
}

// The fused operation of a row, fma(FusedA, b, FusedC), where FusedA is a or
// its negation and FusedC c or its negation. The call is marked with which
// operands are negated, so that finalisation can give it the form of the
// module's CPU kind: on kinds without FMA, x86's NaN selected after it.
Value *fusedOperation(BodyBuilder *B, Value *FusedA, Value *Bv, Value *FusedC,
                      Value *A, Value *C) {
  Value *Fused = B->CreateFMA(FusedA, Bv, FusedC);
  if (auto *Call = dyn_cast<CallInst>(Fused))
    Call->setMetadata(
        X86FusedNaNMetaName,
        MDNode::get(B->getContext(),
                    {ConstantAsMetadata::get(B->getInt1(FusedA != A)),
                     ConstantAsMetadata::get(B->getInt1(FusedC != C))}));
  if (hasFusedMultiplyAdd(getRowCpuKind(*B->GetInsertBlock()->getModule())))
    return Fused;
  return selectX86NaN(*B, Fused, A, Bv, C);
}

// Operand K of a marked call as the row had it before the negation its mark
// records (negating a negation gives back the operand's bits).
Value *unnegatedOperand(IRBuilderBase &B, CallInst &Fused, unsigned K,
                        unsigned MarkIndex) {
  Value *Operand = Fused.getArgOperand(K);
  auto *Negated = mdconst::extract<ConstantInt>(
      Fused.getMetadata(X86FusedNaNMetaName)->getOperand(MarkIndex));
  if (Negated->isZero())
    return Operand;
  if (auto *Negation = dyn_cast<UnaryOperator>(Operand);
      Negation && Negation->getOpcode() == Instruction::FNeg)
    return Negation->getOperand(0);
  return B.CreateFNeg(Operand);
}

Value *lane0(BodyBuilder *B, Value *V) {
  return B->CreateExtractElement(V, uint64_t(0));
}

Value *put0(BodyBuilder *B, Value *V, Value *Scalar) {
  return B->CreateInsertElement(V, Scalar, uint64_t(0));
}

} // namespace

Value *emulateFmsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegC = B->CreateFNeg(Args[2]);
  return fusedOperation(B, Args[0], Args[1], NegC, Args[0], Args[2]);
}

Value *emulateFnmadd(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(Args[0]);
  return fusedOperation(B, NegA, Args[1], Args[2], Args[0], Args[2]);
}

Value *emulateFnmsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(Args[0]);
  Value *NegC = B->CreateFNeg(Args[2]);
  return fusedOperation(B, NegA, Args[1], NegC, Args[0], Args[2]);
}

// The scalar rows: lane 0 of a and of c negated as NegateA and NegateC say.
Value *emitFusedLane0(BodyBuilder *B, Value **Args, int32_t, bool NegateA,
                      bool NegateC) {
  Value *A = lane0(B, Args[0]);
  Value *FusedA = NegateA ? B->CreateFNeg(A) : A;
  Value *Bs = lane0(B, Args[1]);
  Value *C = lane0(B, Args[2]);
  Value *FusedC = NegateC ? B->CreateFNeg(C) : C;
  return put0(B, Args[0], fusedOperation(B, FusedA, Bs, FusedC, A, C));
}

// r1 = a*b + c and r2 = a*b - c, joined so that the odd lanes come from the
// first operand of the shuffle and the even lanes from the second. Both share
// a, b and c lane by lane, so each takes x86's NaN on its own.
Value *emitFusedAlternating(BodyBuilder *B, Value **Args, int32_t,
                            bool EvenSubtracts) {
  Value *Added = fusedOperation(B, Args[0], Args[1], Args[2], Args[0], Args[2]);
  Value *NegC = B->CreateFNeg(Args[2]);
  Value *Subtracted =
      fusedOperation(B, Args[0], Args[1], NegC, Args[0], Args[2]);
  unsigned N = cast<FixedVectorType>(Args[0]->getType())->getNumElements();
  SmallVector<int, 16> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(I % 2 ? I : I + N);
  return EvenSubtracts ? B->CreateShuffleVector(Added, Subtracted, Mask)
                       : B->CreateShuffleVector(Subtracted, Added, Mask);
}

// llvm.sqrt directly, not the math declaration: one lane needs no body.
Value *emulateSqrtSs(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *Root = B->CreateUnaryIntrinsic(Intrinsic::sqrt, lane0(B, Args[0]));
  return put0(B, Args[0], Root);
}

void adaptFusedRowsToCpuKind(Module &M, int32_t Kind) {
  // Collected first: the rewrites add and erase users of llvm.fma.
  SmallVector<CallInst *, 16> Marked;
  for (Function &F : M)
    if (F.getIntrinsicID() == Intrinsic::fma)
      for (User *U : F.users())
        if (auto *Call = dyn_cast<CallInst>(U);
            Call && Call->getCalledFunction() == &F)
          if (MDNode *Mark = Call->getMetadata(X86FusedNaNMetaName);
              Mark && Mark->getNumOperands() == 2)
            Marked.push_back(Call);
  bool Fused = hasFusedMultiplyAdd(Kind);
  for (CallInst *Call : Marked) {
    SelectInst *Select = findX86NaNSelect(*Call);
    if (Fused && Select) {
      Select->replaceAllUsesWith(Call);
      RecursivelyDeleteTriviallyDeadInstructions(Select);
    } else if (!Fused && !Select) {
      IRBuilder<> B(Call->getNextNode());
      Value *A = unnegatedOperand(B, *Call, 0, 0);
      Value *C = unnegatedOperand(B, *Call, 2, 1);
      Value *Selected = selectX86NaN(B, Call, A, Call->getArgOperand(1), C);
      Call->replaceUsesWithIf(
          Selected, [Selected](Use &U) { return U.getUser() != Selected; });
    }
  }
}
