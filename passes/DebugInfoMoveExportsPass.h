#ifndef ZELTO_PASSES_DEBUGINFOMOVEEXPORTSPASS_H
#define ZELTO_PASSES_DEBUGINFOMOVEEXPORTSPASS_H

#include "llvm/IR/PassManager.h"

struct ZeltoTargetMachine;

// Moves the body of each exported function that has a subprogram under the
// subprogram's name, as an internal noinline function, and leaves under the
// export name a wrapper that only calls it: the debugger then shows the
// source's name while the loader still finds the export. It runs after the
// debug-information stripping, so it finds nothing to move once everything
// is stripped, nor in modules whose context saving already moved the bodies
// of the exports into internal functions.
struct DebugInfoMoveExportsPass
    : llvm::PassInfoMixin<DebugInfoMoveExportsPass> {
  explicit DebugInfoMoveExportsPass(ZeltoTargetMachine &Target)
      : Target(&Target) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Zelto Make Exports Debug Friendly"; }
  static bool isRequired() { return true; }

  ZeltoTargetMachine *Target;
};

#endif
