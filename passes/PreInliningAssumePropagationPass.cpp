// Call ranges restated as assumptions before inlining drops them.

#include "PreInliningAssumePropagationPass.h"
#include "OwnPasses.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/ConstantRange.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-pre-inlining-assume-propagation"

STATISTIC(NumRangesAssumed, "Call result ranges restated as assumptions");

namespace {

// Inserts after Call the assumption that its result satisfies Pred against
// RHS, one assume per lane for a vector result.
void assumeAfter(CallInst &Call, CmpInst::Predicate Pred, const APInt &RHS) {
  IRBuilder<> B(Call.getNextNode());
  Value *Cmp = B.CreateICmp(Pred, &Call, ConstantInt::get(Call.getType(), RHS));
  auto *VectorTy = dyn_cast<FixedVectorType>(Call.getType());
  if (!VectorTy) {
    B.CreateAssumption(Cmp);
    return;
  }
  for (unsigned Lane = 0; Lane < VectorTy->getNumElements(); ++Lane)
    B.CreateAssumption(B.CreateExtractElement(Cmp, Lane));
}

} // namespace

PreservedAnalyses
PreInliningAssumePropagationPass::run(Function &F, FunctionAnalysisManager &) {
  SmallVector<CallInst *, 8> Calls;
  for (Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallInst>(&I))
      // Nothing may stand between a musttail call and its return, and a
      // scalable vector has no lane count to assume lane by lane.
      if (Call->getMetadata(LLVMContext::MD_range) && !Call->isMustTailCall() &&
          !isa<ScalableVectorType>(Call->getType()))
        Calls.push_back(Call);

  bool Changed = false;
  for (CallInst *Call : Calls) {
    ConstantRange Range =
        getConstantRangeFromMetadata(*Call->getMetadata(LLVMContext::MD_range));
    CmpInst::Predicate Pred;
    APInt RHS;
    // A range that needs an offset costs an add per call; it is left out.
    if (!Range.getEquivalentICmp(Pred, RHS)) {
      LLVM_DEBUG(dbgs() << "Range needs an offset:" << *Call << "\n");
      continue;
    }
    LLVM_DEBUG(dbgs() << "Range assumed after" << *Call << "\n");
    assumeAfter(*Call, Pred, RHS);
    ++NumRangesAssumed;
    Changed = true;
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addPreInliningAssumePropagationPass(FunctionPassManager &FPM) {
  FPM.addPass(PreInliningAssumePropagationPass());
}
