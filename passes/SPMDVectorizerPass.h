#ifndef ZELTO_PASSES_SPMDVECTORIZERPASS_H
#define ZELTO_PASSES_SPMDVECTORIZERPASS_H

#include "llvm/IR/PassManager.h"

// Makes the loops that call SPMD kernels (functions with "zelto.spmd"
// metadata) vectorisable: each innermost loop around a kernel call, if it is
// still the one the SPMD loop marking pinned the call to, is declared parallel
// over one access group and asks for vectorisation, the accesses of those
// loops and of the kernels join the group, what a kernel can safely compute
// before its branches moves there, and every kernel call is inlined. Accesses
// to stack slots of one iteration leave the group again. Kernels left without
// users are erased. Asking for vectorisation lets LLVM reorder the loop's
// floating-point reductions, so in strict float mode a loop with one is only
// declared parallel.
struct SPMDVectorizerPass : llvm::PassInfoMixin<SPMDVectorizerPass> {
  explicit SPMDVectorizerPass(bool StrictFloat) : StrictFloat(StrictFloat) {}
  llvm::PreservedAnalyses run(llvm::Module &M,
                              llvm::ModuleAnalysisManager &MAM);
  static llvm::StringRef name() { return "Zelto SPMD Vectorize"; }

  bool StrictFloat;
};

#endif
