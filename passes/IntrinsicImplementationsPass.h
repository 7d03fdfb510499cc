#ifndef ZELTO_PASSES_INTRINSICIMPLEMENTATIONSPASS_H
#define ZELTO_PASSES_INTRINSICIMPLEMENTATIONSPASS_H

#include "llvm/IR/PassManager.h"

struct ZeltoTargetMachine;

// Gives llvm.memcpy, llvm.memmove, llvm.memset and the front end's memcmp
// bodies written in IR, so that they reach code generation as loads, stores
// and loops rather than as library calls.
struct IntrinsicImplementationsPass
    : llvm::PassInfoMixin<IntrinsicImplementationsPass> {
  IntrinsicImplementationsPass(ZeltoTargetMachine &Record,
                               bool SkipConstantLengths)
      : Record(&Record), SkipConstantLengths(SkipConstantLengths) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Zelto Intrinsic Implementations"; }
  static bool isRequired() { return true; }

  ZeltoTargetMachine *Record;
  // Sends every call, constant length or not, to the general function.
  bool SkipConstantLengths;
};

#endif
