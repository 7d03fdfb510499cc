#ifndef ZELTO_PASSES_OWNPASSES_H
#define ZELTO_PASSES_OWNPASSES_H

// One add operation per pass of the system's own, each adding its pass by
// value to a pass manager of the pass's unit with the arguments the pipeline
// gives it, and the registration of the system's alias analyses.

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/IR/PassManager.h"

#include <cstdint>

struct ZeltoTargetMachine;

void addEarlyIndexMetaGroupPass(llvm::ModulePassManager &MPM);
void addEarlyMemOptsPass(llvm::FunctionPassManager &FPM);
void addSPMDLoopMarkingPass(llvm::FunctionPassManager &FPM);
void addDeterministicConstantFoldingPass(llvm::FunctionPassManager &FPM,
                                         const ZeltoTargetMachine &Target);
void addLoopIntrinsicReplacementPass(llvm::FunctionPassManager &FPM,
                                     bool LevelBelowTwo);
void addPeepholePass(llvm::FunctionPassManager &FPM);
void addPreInliningAssumePropagationPass(llvm::FunctionPassManager &FPM);
void addInlinerPass(llvm::CGSCCPassManager &CGPM, bool SizeFlag);
void addDeadLoopRemovalPass(llvm::FunctionPassManager &FPM);
void addPostInliningFunctionEliminationPass(llvm::ModulePassManager &MPM);
void addFoldConstantVariablesPass(llvm::ModulePassManager &MPM);
void addSPMDVectorizerPass(llvm::ModulePassManager &MPM, bool StrictFloat);
void addConditionalAbortTransformPass(llvm::ModulePassManager &MPM);
void addNoAliasCloningPass(llvm::ModulePassManager &MPM, bool SizeFlag);
void addVZAAIntrinsicReplacementPass(llvm::FunctionPassManager &FPM,
                                     bool LevelBelowTwo);
void addNoVectorizeAllocaLoopsPass(llvm::FunctionPassManager &FPM);
void addLoopIntrinsicValidationPass(llvm::FunctionPassManager &FPM);
void addConditionalAbortInsertPass(llvm::ModulePassManager &MPM,
                                   ZeltoTargetMachine &Target);
void addSleefInjectionPass(llvm::ModulePassManager &MPM,
                           ZeltoTargetMachine &Target, bool Vectorizing);
void addIntrinsicImplementationsPass(llvm::ModulePassManager &MPM,
                                     ZeltoTargetMachine &Target,
                                     bool LevelBelowTwoOrSize);
void addRenameTaggedInfoAndInjectSJLJPass(llvm::ModulePassManager &MPM);
void addSaveContextForZeltoAbortPass(llvm::ModulePassManager &MPM,
                                     ZeltoTargetMachine &Target);
void addStripDebugInfoPass(llvm::ModulePassManager &MPM, int32_t StripMode);
void addDebugInfoMoveExportsPass(llvm::ModulePassManager &MPM,
                                 ZeltoTargetMachine &Target);

// Adds the system's alias analyses after LLVM's scoped no-alias analysis, in
// the order they are asked, registering their providers with FAM unless
// present. FAM must not be building a result at the time.
void registerZeltoAliasAnalyses(llvm::FunctionAnalysisManager &FAM,
                                llvm::AAManager &AA);

#endif
