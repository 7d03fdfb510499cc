#ifndef ZELTO_PASSES_NOALIASCLONINGPASS_H
#define ZELTO_PASSES_NOALIASCLONINGPASS_H

#include "llvm/IR/PassManager.h"

// Marks noalias the pointer parameters whose arguments at a call point to
// separate objects that nothing else can reach during the call, on the callee
// when only this module sees it and it has one use, else on a local clone.
// With SizeFlag, a callee whose calls would want different clones keeps its
// one body.
struct NoAliasCloningPass : llvm::PassInfoMixin<NoAliasCloningPass> {
  explicit NoAliasCloningPass(bool SizeFlag) : SizeFlag(SizeFlag) {}
  llvm::PreservedAnalyses run(llvm::Module &M,
                              llvm::ModuleAnalysisManager &MAM);
  static llvm::StringRef name() { return "Zelto No Alias Cloning"; }

  bool SizeFlag;
};

#endif
