#ifndef ZELTO_PASSES_POSTINLININGFUNCTIONELIMINATIONPASS_H
#define ZELTO_PASSES_POSTINLININGFUNCTIONELIMINATIONPASS_H

#include "llvm/IR/PassManager.h"

// Erases the functions that the inliner left without callers. A link-once-ODR
// function is never taken as callable from outside, so one without uses goes
// even when exported (a dllexport one loses its export).
struct PostInliningFunctionEliminationPass
    : llvm::PassInfoMixin<PostInliningFunctionEliminationPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Zelto Post Inlining Function Elimination";
  }
};

#endif
