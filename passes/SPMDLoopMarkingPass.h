#ifndef ZELTO_PASSES_SPMDLOOPMARKINGPASS_H
#define ZELTO_PASSES_SPMDLOOPMARKINGPASS_H

#include "llvm/IR/PassManager.h"

// Pins each SPMD kernel call to the innermost loop around it, before any pass
// can simplify that loop away, inline the call into another loop or make a
// loop of a recursion. The front end's promise covers that loop alone, and the
// SPMD vectoriser declares parallel only a loop a call is still pinned to. A
// call that a written loop with no natural loop of its own may enclose (a loop
// made with gotos, or with a dead branch back) gets an empty pin instead.
struct SPMDLoopMarkingPass : llvm::PassInfoMixin<SPMDLoopMarkingPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto SPMD Loop Marking"; }
  // Calls in optnone functions may still be inlined into loops later.
  static bool isRequired() { return true; }
};

#endif
