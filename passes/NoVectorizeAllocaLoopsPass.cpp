// Loops that allocate stack memory kept scalar.

#include "NoVectorizeAllocaLoopsPass.h"
#include "OwnPasses.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/LoopUtils.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-no-vectorize-alloca-loops"

STATISTIC(NumLoopsKeptScalar,
          "Loops kept from vectorisation for the stack slots in them");

PreservedAnalyses
NoVectorizeAllocaLoopsPass::run(Function &F, FunctionAnalysisManager &FAM) {
  LoopInfo &LI = FAM.getResult<LoopAnalysis>(F);
  // A function with no loops has nothing to mark.
  if (LI.empty())
    return PreservedAnalyses::all();
  // Blocks in function order, so the loops are marked in the same order on
  // every run.
  SetVector<Loop *> Marked;
  for (BasicBlock &BB : F) {
    Loop *L = LI.getLoopFor(&BB);
    // Only blocks inside a loop that contain an alloca count. getLoopFor gives the innermost loop.
    if (!L || none_of(BB, [](Instruction &I) { return isa<AllocaInst>(I); }))
      continue;
    // Every enclosing loop is marked too, so an alloca in a loop nested two deep marks three
    // loops. SetVector drops repeats, so each loop gets its properties once.
    for (; L; L = L->getParentLoop())
      Marked.insert(L);
  }
  for (Loop *L : Marked) {
    LLVM_DEBUG(dbgs() << "Loop at " << L->getHeader()->getName()
                      << " kept scalar: it allocates stack memory\n");
    ++NumLoopsKeptScalar;
    // Width 1 together with interleave count 1 keeps the vectoriser from widening or interleaving
    // the loop.
    addStringMetadataToLoop(L, "llvm.loop.vectorize.width", 1);
    addStringMetadataToLoop(L, "llvm.loop.interleave.count", 1);
  }
  // Only loop metadata changed.
  return PreservedAnalyses::all();
}

void addNoVectorizeAllocaLoopsPass(FunctionPassManager &FPM) {
  FPM.addPass(NoVectorizeAllocaLoopsPass());
}
