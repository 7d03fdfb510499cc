#ifndef ZELTO_PASSES_EARLYMEMOPTSPASS_H
#define ZELTO_PASSES_EARLYMEMOPTSPASS_H

#include "llvm/IR/PassManager.h"

// Before LLVM's own function passes: fixed-size stack slots outside cycles move
// to the entry block, and large aggregate values that are only loaded to be
// read in part or stored elsewhere become field loads and block copies, which
// code generation handles far better than values of hundreds of bytes.
struct EarlyMemOptsPass : llvm::PassInfoMixin<EarlyMemOptsPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto Early Mem Opts"; }
  static bool isRequired() { return true; }

  // Numbers the constant globals of one optimisation run, across functions.
  int ConstantCounter = 0;
  // Aggregates of more bytes than this count as large.
  unsigned SizeThreshold = 32;
};

#endif
