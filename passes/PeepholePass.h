#ifndef ZELTO_PASSES_PEEPHOLEPASS_H
#define ZELTO_PASSES_PEEPHOLEPASS_H

#include "llvm/IR/PassManager.h"

namespace llvm {
class Instruction;
class LoopInfo;
class SCEV;
class ScalarEvolution;
class Value;
} // namespace llvm

// Six local rewrites that LLVM's combiners leave alone: no-wrap flags that
// scalar evolution proves, ashr of a non-negative value to lshr, zext of a
// nuw shl and sext of an ashr moved below the shift, square roots compared
// through their arguments (only under no-NaNs and approximate functions,
// since rounding makes sqrt monotone but not strictly so), and llvm.expect on
// a branch turned into branch weights.
class PeepholePass : public llvm::PassInfoMixin<PeepholePass> {
public:
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto Peephole"; }

private:
  bool addNoWrapFlags(llvm::Instruction &I);
  bool narrowArithmeticShift(llvm::Instruction &I);
  bool widenShift(llvm::Instruction &I);
  bool compareSquareRootArguments(llvm::Instruction &I);
  bool lowerExpect(llvm::Instruction &I);
  const llvm::SCEV *evolution(llvm::Value *V);
  void replace(llvm::Instruction &Old, llvm::Value *New);

  llvm::LoopInfo *LI = nullptr;
  llvm::ScalarEvolution *SE = nullptr;
};

#endif
