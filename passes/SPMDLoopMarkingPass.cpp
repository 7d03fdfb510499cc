#include "SPMDLoopMarkingPass.h"
#include "LoopProperties.h"
#include "OwnPasses.h"
#include "ZeltoNames.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-spmd-loop-marking"

STATISTIC(NumLoopsPinned, "Loops around kernel calls pinned");

PreservedAnalyses SPMDLoopMarkingPass::run(Function &F,
                                           FunctionAnalysisManager &FAM) {
  LLVMContext &C = F.getContext();
  LoopInfo *LI = nullptr;
  DenseMap<Loop *, MDNode *> Pins;
  for (Instruction &I : instructions(F)) {
    auto *Call = dyn_cast<CallInst>(&I);
    Function *Kernel = Call ? Call->getCalledFunction() : nullptr;
    if (!Kernel || !Kernel->getMetadata(SpmdMetaName) ||
        Call->getFunctionType() != Kernel->getFunctionType())
      continue;
    if (!LI)
      LI = &FAM.getResult<LoopAnalysis>(F);
    MDNode *Pin = MDNode::get(C, {});
    if (Loop *L = LI->getLoopFor(Call->getParent())) {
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
