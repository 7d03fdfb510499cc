#ifndef ZELTO_PASSES_CONDITIONALABORTTRANSFORMPASS_H
#define ZELTO_PASSES_CONDITIONALABORTTRANSFORMPASS_H

#include "llvm/IR/PassManager.h"

// Replaces each branch to a block that only calls the abort handler by a
// straight-line call of "vamel.zelto.conditional.abort" on the branch's
// condition, hoisted over enclosing checks where it can, so that loops with
// such checks can be vectorised.
struct ConditionalAbortTransformPass
    : llvm::PassInfoMixin<ConditionalAbortTransformPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Zelto Conditional Abort Transform"; }
  static bool isRequired() { return true; }
};

#endif
