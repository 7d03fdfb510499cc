#ifndef ZELTO_PASSES_RENAMETAGGEDINFOANDINJECTSJLJPASS_H
#define ZELTO_PASSES_RENAMETAGGEDINFOANDINJECTSJLJPASS_H

#include "llvm/IR/PassManager.h"

// Gives every function tagged with the target tag a name ending in the
// module's CPU kind, so copies built for different kinds do not clash; then,
// in modules that use setjmp/longjmp, makes every call of the abort handler
// jump back to the context the entry point saved, should the handler return.
struct RenameTaggedInfoAndInjectSJLJPass
    : llvm::PassInfoMixin<RenameTaggedInfoAndInjectSJLJPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Zelto Rename ODR tagged CPU METADATA Pass";
  }
  static bool isRequired() { return true; }
};

#endif
