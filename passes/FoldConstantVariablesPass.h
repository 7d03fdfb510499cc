#ifndef ZELTO_PASSES_FOLDCONSTANTVARIABLESPASS_H
#define ZELTO_PASSES_FOLDCONSTANTVARIABLESPASS_H

#include "llvm/IR/PassManager.h"

// Marks constant every global variable of local linkage that nothing can
// write: no instruction of the module writes through its address or through
// a pointer derived from it, the address never escapes, and no front-end
// initialiser function reads it. Globals visible outside the module, or
// initialised from outside, are written by others and stay as they are.
struct FoldConstantVariablesPass
    : llvm::PassInfoMixin<FoldConstantVariablesPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Zelto Fold Constant Variables"; }
};

#endif
