#ifndef ZELTO_PASSES_LOOPINTRINSICVALIDATIONPASS_H
#define ZELTO_PASSES_LOOPINTRINSICVALIDATIONPASS_H

#include "llvm/IR/PassManager.h"

// Compares each loop's "zelto.loop" expectation with its
// "llvm.loop.isvectorized" property (diagnostic 1321), and each node of the
// function's "zelto.loop" tuple that no loop carries any more with the
// expectation that the loop exists (diagnostic 1322). Never changes the IR.
class LoopIntrinsicValidationPass
    : public llvm::PassInfoMixin<LoopIntrinsicValidationPass> {
public:
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto Loop Intrinsic Validation"; }
  static bool isRequired() { return true; }
};

#endif
