#include "SPMDLoopMarkingPass.h"
#include "LoopProperties.h"
#include "OwnPasses.h"
#include "ZeltoNames.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/CycleAnalysis.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-spmd-loop-marking"

STATISTIC(NumLoopsPinned, "Loops around kernel calls pinned");
STATISTIC(NumCallsInUnseenLoops,
          "Kernel calls in written loops that are no natural loop");

namespace {

// Whether the front end may have written a loop around BB inside L that no
// natural loop shows: a cycle with several entries (a loop made with gotos),
// or a branch back to a block between L's header and BB that no path reaches
// (a loop that a break leaves in its first pass). Pinning L would extend the
// promise to a loop it was never made for.
bool mayBeInUnseenLoop(const BasicBlock &BB, const Loop &L,
                       const DominatorTree &DT, const CycleInfo &CI) {
  if (const Cycle *C = CI.getCycle(&BB); C && !C->isReducible())
    return true;
  for (const DomTreeNode *N = DT.getNode(&BB); N->getBlock() != L.getHeader();
       N = N->getIDom())
    for (const BasicBlock *Pred : predecessors(N->getBlock()))
      if (!DT.isReachableFromEntry(Pred))
        return true;
  return false;
}

} // namespace

PreservedAnalyses SPMDLoopMarkingPass::run(Function &F,
                                           FunctionAnalysisManager &FAM) {
  LLVMContext &C = F.getContext();
  LoopInfo *LI = nullptr;
  DominatorTree *DT = nullptr;
  CycleInfo *CI = nullptr;
  DenseMap<Loop *, MDNode *> Pins;
  for (Instruction &I : instructions(F)) {
    auto *Call = dyn_cast<CallInst>(&I);
    Function *Kernel = Call ? Call->getCalledFunction() : nullptr;
    if (!Kernel || !Kernel->getMetadata(SpmdMetaName) ||
        Call->getFunctionType() != Kernel->getFunctionType())
      continue;
    if (!LI) {
      LI = &FAM.getResult<LoopAnalysis>(F);
      DT = &FAM.getResult<DominatorTreeAnalysis>(F);
      CI = &FAM.getResult<CycleAnalysis>(F);
    }
    // An empty pin: no loop the front end wrote is known around the call.
    MDNode *Pin = MDNode::get(C, {});
    Loop *L = LI->getLoopFor(Call->getParent());
    if (L && mayBeInUnseenLoop(*Call->getParent(), *L, *DT, *CI)) {
      ++NumCallsInUnseenLoops;
      L = nullptr;
    }
    if (L) {
      MDNode *&LoopPin = Pins[L];
      if (!LoopPin) {
        // A loop pinned by an earlier run keeps its pin.
        LoopPin = findLoopProperty(*L, SpmdLoopName);
        if (!LoopPin) {
          LoopPin = MDNode::getDistinct(C, {MDString::get(C, SpmdLoopName)});
          addLoopProperties(*L, {LoopPin});
          ++NumLoopsPinned;
        }
      }
      Pin = LoopPin;
    }
    Call->setMetadata(SpmdLoopName, Pin);
  }
  if (!LI)
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserveSet<CFGAnalyses>();
  return PA;
}

void addSPMDLoopMarkingPass(FunctionPassManager &FPM) {
  FPM.addPass(SPMDLoopMarkingPass());
}
