#ifndef ZELTO_PASSES_CONDITIONALABORTINSERTPASS_H
#define ZELTO_PASSES_CONDITIONALABORTINSERTPASS_H

#include "llvm/IR/PassManager.h"

// Gives the conditional-abort functions that are still called (the scalar
// one and the vector variants the vectoriser chose) their bodies: when the
// condition holds in some lane, call the handler with the lowest such lane's
// arguments and never come back; otherwise answer NaN. Declarations nobody
// calls go, and a debug trap follows every direct call of the handler.
struct ConditionalAbortInsertPass
    : llvm::PassInfoMixin<ConditionalAbortInsertPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Zelto Conditional Abort Insertion"; }
};

#endif
