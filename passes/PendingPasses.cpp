// The passes of the system's own that are not built yet: their places in the
// pipeline are fixed, and each adds nothing until its pass moves into a file
// of its own.

#include "OwnPasses.h"

using namespace llvm;

void addLoopIntrinsicReplacementPass(FunctionPassManager &, bool) {}

void addPeepholePass(FunctionPassManager &) {}

void addDeadLoopRemovalPass(FunctionPassManager &) {}

void addSPMDVectorizerPass(ModulePassManager &) {}

void addConditionalAbortTransformPass(ModulePassManager &) {}

void addNoAliasCloningPass(ModulePassManager &, bool) {}

void addVZAAIntrinsicReplacementPass(FunctionPassManager &, bool) {}

void addNoVectorizeAllocaLoopsPass(FunctionPassManager &) {}

void addLoopIntrinsicValidationPass(FunctionPassManager &) {}

void addConditionalAbortInsertPass(ModulePassManager &, ZeltoTargetMachine &) {}

void addSleefInjectionPass(ModulePassManager &, ZeltoTargetMachine &, bool) {}

void addRenameTaggedInfoAndInjectSJLJPass(ModulePassManager &) {}

void addSaveContextForZeltoAbortPass(ModulePassManager &,
                                     ZeltoTargetMachine &) {}

void registerZeltoAliasAnalyses(AAManager &) {}
