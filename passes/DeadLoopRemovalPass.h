#ifndef ZELTO_PASSES_DEADLOOPREMOVALPASS_H
#define ZELTO_PASSES_DEADLOOPREMOVALPASS_H

#include "llvm/IR/PassManager.h"

// Deletes outermost loops that have no side effect, whose values are used
// only in the loop itself, that leave through one edge to an exit block of
// their own, and that are known to finish: a computable trip count, or a loop
// or function that must make progress. An endless loop without side effects
// still hangs, as the program asks. The code before the loop then goes
// straight to the exit block, merged into it where possible.
struct DeadLoopRemovalPass : llvm::PassInfoMixin<DeadLoopRemovalPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto Dead Loop Removal"; }
};

#endif
