#ifndef ZELTO_TESTS_DEFAULTPIPELINE_H
#define ZELTO_TESTS_DEFAULTPIPELINE_H

#include "llvm/IR/Module.h"
#include "llvm/Passes/PassBuilder.h"

// Runs LLVM's own per-module pipeline of the given level over M, as an
// optimiser would before code generation.
inline void runDefaultPipeline(llvm::Module &M, llvm::OptimizationLevel Level) {
  llvm::LoopAnalysisManager LAM;
  llvm::FunctionAnalysisManager FAM;
  llvm::CGSCCAnalysisManager CGAM;
  llvm::ModuleAnalysisManager MAM;
  llvm::PassBuilder PB;
  PB.registerModuleAnalyses(MAM);
  PB.registerCGSCCAnalyses(CGAM);
  PB.registerFunctionAnalyses(FAM);
  PB.registerLoopAnalyses(LAM);
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  PB.buildPerModuleDefaultPipeline(Level).run(M, MAM);
}

#endif
