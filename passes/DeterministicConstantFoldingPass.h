#ifndef ZELTO_PASSES_DETERMINISTICCONSTANTFOLDINGPASS_H
#define ZELTO_PASSES_DETERMINISTICCONSTANTFOLDINGPASS_H

#include "llvm/IR/PassManager.h"

struct ZeltoTargetMachine;

// Folds constant math calls to the same bits on every host: SLEEF's portable
// scalar routines for the transcendental functions, the correctly rounded
// result for the operations IEEE 754 defines exactly (APFloat, and the square
// root), and LLVM's constant folding, without the host's C library, for the
// rest. In strict float mode the transcendental functions fold with the
// deterministic SLEEF function that the call runs at run time, so that the
// level does not change a result; a call whose run-time routine the host
// cannot call stays.
class DeterministicConstantFoldingPass
    : public llvm::PassInfoMixin<DeterministicConstantFoldingPass> {
public:
  explicit DeterministicConstantFoldingPass(const ZeltoTargetMachine &Target)
      : Target(Target) {}
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() {
    return "Zelto Deterministic Constant Folding";
  }

private:
  const ZeltoTargetMachine &Target;
};

#endif
