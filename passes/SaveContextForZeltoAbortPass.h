#ifndef ZELTO_PASSES_SAVECONTEXTFORZELTOABORTPASS_H
#define ZELTO_PASSES_SAVECONTEXTFORZELTOABORTPASS_H

#include "llvm/IR/PassManager.h"

struct ZeltoTargetMachine;

// In a module that asks for it, built for Windows with an x64 CPU kind, moves
// the body of every exported definition N into the internal function
// "N_<cpu>_safe" behind an export N that links an AbortContext with the
// caller's xmm6 to xmm15 into the thread's list for the duration of the call,
// so the abort trampoline can give them back.
struct SaveContextForZeltoAbortPass
    : llvm::PassInfoMixin<SaveContextForZeltoAbortPass> {
  explicit SaveContextForZeltoAbortPass(ZeltoTargetMachine &Target)
      : Target(&Target) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Zelto Save Context State For Safe Zelto Abort";
  }
  static bool isRequired() { return true; }

  ZeltoTargetMachine *Target;
};

#endif
