#ifndef ZELTO_PASSES_VZAAINTRINSICREPLACEMENTPASS_H
#define ZELTO_PASSES_VZAAINTRINSICREPLACEMENTPASS_H

#include "llvm/IR/PassManager.h"

// Removes the front end's alias expectations, first raising diagnostic 1310
// for each one the alias chain contradicts unless RemoveOnly. A size of 0
// makes LLVM answer NoAlias, so a may-alias expectation of size 0 is always
// contradicted.
class VZAAIntrinsicReplacementPass
    : public llvm::PassInfoMixin<VZAAIntrinsicReplacementPass> {
public:
  explicit VZAAIntrinsicReplacementPass(bool RemoveOnly)
      : RemoveOnly(RemoveOnly) {}
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto VZAA Intrinsic Replacement"; }
  // Nothing of the expectations may reach code generation.
  static bool isRequired() { return true; }

private:
  bool RemoveOnly;
};

#endif
