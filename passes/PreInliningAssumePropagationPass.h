#ifndef ZELTO_PASSES_PREINLININGASSUMEPROPAGATIONPASS_H
#define ZELTO_PASSES_PREINLININGASSUMEPROPAGATIONPASS_H

#include "llvm/IR/PassManager.h"

// Restates the "range" metadata of each call as an assumption right after the
// call: the metadata belongs to the call and is gone once the call is inlined,
// the assumption stays.
struct PreInliningAssumePropagationPass
    : llvm::PassInfoMixin<PreInliningAssumePropagationPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &);
  static llvm::StringRef name() {
    return "Zelto Pre Inlining Assume Propagation";
  }
};

#endif
