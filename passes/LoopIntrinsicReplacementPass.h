#ifndef ZELTO_PASSES_LOOPINTRINSICREPLACEMENTPASS_H
#define ZELTO_PASSES_LOOPINTRINSICREPLACEMENTPASS_H

#include "llvm/IR/PassManager.h"

// Turns the front end's loop expectations into a "zelto.loop" node on the
// innermost loop around each marker, carried by the vectoriser's follow-up
// properties onto every loop it makes, and lists the nodes in the function's
// "zelto.loop" tuple. Raises diagnostic 1320 for the first marker outside any
// loop. RemoveOnly only erases the markers.
class LoopIntrinsicReplacementPass
    : public llvm::PassInfoMixin<LoopIntrinsicReplacementPass> {
public:
  explicit LoopIntrinsicReplacementPass(bool RemoveOnly)
      : RemoveOnly(RemoveOnly) {}
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto Loop Intrinsic Replacement"; }
  // Nothing of the expectations may reach code generation.
  static bool isRequired() { return true; }

private:
  bool RemoveOnly;
};

#endif
