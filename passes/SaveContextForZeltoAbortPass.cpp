// Exports wrapped to save the abort context around each call.

#include "SaveContextForZeltoAbortPass.h"
#include "AbortContext.h"
#include "CpuKind.h"
#include "ExportWrapper.h"
#include "OwnPasses.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

#include <string>

using namespace llvm;

#define DEBUG_TYPE "zelto-save-context-for-abort"

STATISTIC(NumExportsWrapped, "Exports wrapped to save the abort context");

namespace {

// Every exported definition is wrapped, with or without debug information:
// an abort inside an unwrapped export would restore an outer or stale record.
bool isExportedDefinition(const Function &F) {
  return !F.isDeclaration() && F.hasExternalLinkage() &&
         F.hasDLLExportStorageClass();
}

} // namespace

PreservedAnalyses SaveContextForZeltoAbortPass::run(Module &M,
                                                    ModuleAnalysisManager &) {
  if (!M.getNamedMetadata(ContextSaveSwitchName) ||
      !isX64CpuKind(Target->cpuKind) ||
      Target->platform != ZELTO_PLATFORM_WINDOWS)
    return PreservedAnalyses::all();
  std::string InnerSuffix =
      ("_" + getCpuKindName(getModuleTargetCpuKind(M)) + "_safe").str();
  SmallPtrSet<const Function *, 8> Wrappers;
  // Wrappers are appended during the walk and must not be wrapped again; nor
  // must those of an earlier run, whose inner functions keep their names.
  for (Function &F : M) {
    if (!isExportedDefinition(F) || Wrappers.contains(&F))
      continue;
    std::string InnerName = F.getName().str() + InnerSuffix;
    if (const Function *Inner = M.getFunction(InnerName))
      if (Inner->hasLocalLinkage())
        continue;
    LLVM_DEBUG(dbgs() << "Wrapping " << F.getName() << " around " << InnerName
                      << "\n");
    ++NumExportsWrapped;
    Wrappers.insert(moveExportBehindWrapper(F, InnerName, emitAbortContextPush,
                                            emitAbortContextPop));
  }
  return Wrappers.empty() ? PreservedAnalyses::all()
                          : PreservedAnalyses::none();
}

void addSaveContextForZeltoAbortPass(ModulePassManager &MPM,
                                     ZeltoTargetMachine &Target) {
  MPM.addPass(SaveContextForZeltoAbortPass(Target));
}

extern "C" void zelto_EnableContextSavePassForModule(Module *M) {
  M->getOrInsertNamedMetadata(ContextSaveSwitchName);
}
