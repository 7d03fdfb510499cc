#ifndef ZELTO_PASSES_EARLYINDEXMETAGROUPPASS_H
#define ZELTO_PASSES_EARLYINDEXMETAGROUPPASS_H

#include "llvm/IR/PassManager.h"

// Gives every function callable from outside the module that carries an index
// the indices of all functions it reaches through the call graph: its own
// first, then each reached function's once per time the walk takes it, so
// the host learns every index an entry point needs.
struct EarlyIndexMetaGroupPass : llvm::PassInfoMixin<EarlyIndexMetaGroupPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Group IndexMeta To External Functions Pass";
  }
};

#endif
