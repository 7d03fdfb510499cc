// Removal of loops without side effects that are known to finish.

#include "DeadLoopRemovalPass.h"
#include "OwnPasses.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/DomTreeUpdater.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/LoopUtils.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-dead-loop-removal"

STATISTIC(NumLoopsRemoved, "Loops without an observable effect removed");

namespace {

// Whether L computes nothing anyone sees: no instruction with a side effect,
// and every value used only in blocks whose innermost loop is L itself.
bool isUnobservable(const Loop &L, const LoopInfo &LI) {
  for (BasicBlock *BB : L.blocks())
    for (Instruction &I : *BB) {
      if (I.mayHaveSideEffects())
        return false;
      for (User *U : I.users())
        if (auto *UI = dyn_cast<Instruction>(U))
          if (LI.getLoopFor(UI->getParent()) != &L)
            return false;
    }
  return true;
}

bool isRemovable(Loop &L, LoopInfo &LI, ScalarEvolution &SE) {
  BasicBlock *Exit = L.getExitBlock();
  // One exiting edge into an exit block reached by nothing else, and a
  // preheader to send straight there.
  if (!Exit || !L.getExitingBlock() || !Exit->hasOneUse() ||
      !L.getLoopPreheader())
    return false;
  if (!isMustProgress(&L) &&
      isa<SCEVCouldNotCompute>(SE.getBackedgeTakenCount(&L))) {
    LLVM_DEBUG(dbgs() << "Loop at " << L.getHeader()->getName()
                      << " kept: it may not finish\n");
    return false;
  }
  return isUnobservable(L, LI);
}

} // namespace

PreservedAnalyses DeadLoopRemovalPass::run(Function &F,
                                           FunctionAnalysisManager &FAM) {
  LoopInfo &LI = FAM.getResult<LoopAnalysis>(F);
  if (LI.empty())
    return PreservedAnalyses::all();
  ScalarEvolution &SE = FAM.getResult<ScalarEvolutionAnalysis>(F);
  DominatorTree &DT = FAM.getResult<DominatorTreeAnalysis>(F);
  SmallVector<Loop *, 4> Dead;
  for (Loop *L : LI)
    if (isRemovable(*L, LI, SE))
      Dead.push_back(L);
  if (Dead.empty())
    return PreservedAnalyses::all();

  DomTreeUpdater DTU(DT, DomTreeUpdater::UpdateStrategy::Eager);
  for (Loop *L : Dead) {
    LLVM_DEBUG(dbgs() << "Loop at " << L->getHeader()->getName()
                      << " removed: nothing observes it\n");
    ++NumLoopsRemoved;
    BasicBlock *Exit = L->getExitBlock();
    // The exit's PHIs take values from outside the loop only (nothing the
    // loop computes is used there), which the preheader's edge keeps.
    deleteDeadLoop(L, &DT, &SE, &LI);
    MergeBlockIntoPredecessor(Exit, &DTU, &LI);
  }
  if (auto *PDT = FAM.getCachedResult<PostDominatorTreeAnalysis>(F))
    PDT->recalculate(F);
  PreservedAnalyses PA;
  PA.preserve<DominatorTreeAnalysis>();
  PA.preserve<PostDominatorTreeAnalysis>();
  return PA;
}

void addDeadLoopRemovalPass(FunctionPassManager &FPM) {
  FPM.addPass(DeadLoopRemovalPass());
}
