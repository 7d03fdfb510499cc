#ifndef ZELTO_PASSES_DETERMINISTICCONSTANTFOLDINGPASS_H
#define ZELTO_PASSES_DETERMINISTICCONSTANTFOLDINGPASS_H

#include "llvm/IR/PassManager.h"

// Folds constant math calls to the same bits on every host: SLEEF's portable
// scalar routines for the transcendental functions, the correctly rounded
// result for the operations IEEE 754 defines exactly (APFloat, and the square
// root), and LLVM's constant folding, without the host's C library, for the
// rest.
struct DeterministicConstantFoldingPass
    : llvm::PassInfoMixin<DeterministicConstantFoldingPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() {
    return "Zelto Deterministic Constant Folding";
  }
};

#endif
