#ifndef ZELTO_PASSES_NOVECTORIZEALLOCALOOPSPASS_H
#define ZELTO_PASSES_NOVECTORIZEALLOCALOOPSPASS_H

#include "llvm/IR/PassManager.h"

// Keeps the loop vectoriser away from loops that allocate stack memory in
// their body: such a loop, and every loop around it, gets vectorisation width
// 1 and interleave count 1. Under parallel-access metadata LLVM would
// otherwise vectorise the loop with one stack slot shared by all lanes.
struct NoVectorizeAllocaLoopsPass
    : llvm::PassInfoMixin<NoVectorizeAllocaLoopsPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Zelto No Vectorize Alloca Loops"; }
};

#endif
