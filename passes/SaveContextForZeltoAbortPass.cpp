// Exports wrapped to save the abort context around each call.

#include "SaveContextForZeltoAbortPass.h"
#include "AbortContext.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "ExportWrapper.h"
#include "OwnPasses.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

#include <string>

using namespace llvm;

#define DEBUG_TYPE "zelto-save-context-for-abort"

STATISTIC(NumExportsWrapped, "Exports wrapped to save the abort context");
STATISTIC(NumExportsSavingInPlace,
          "Variadic exports that save the abort context in their own body");

namespace {

// Every exported definition saves the context, with or without debug
// information:
// an abort inside an unwrapped export would restore an outer or stale record.
bool isExportedDefinition(const Function &F) {
  return !F.isDeclaration() && F.hasExternalLinkage() &&
         F.hasDLLExportStorageClass();
}

// Marks a variadic export that saves the context itself, so that a second
// run does not save it twice.
constexpr const char *SavesInPlaceAttrName = "zelto-saves-abort-context";

// No wrapper can hand on the arguments a variadic export does not name, so
// such an export pushes the record on entry and pops it before each return
// (before the tail call that must end its block, where there is one).
void saveContextInPlace(Function &F) {
  BasicBlock &Entry = F.getEntryBlock();
  BodyBuilder B(&Entry, 0);
  B.SetInsertPoint(Entry.getFirstNonPHIIt());
  emitAbortContextPush(B);
  for (BasicBlock &BB : F) {
    if (!isa<ReturnInst>(BB.getTerminator()))
      continue;
    if (CallInst *TailCall = BB.getTerminatingMustTailCall())
      B.SetInsertPoint(TailCall);
    else
      B.SetInsertPoint(BB.getTerminator());
    emitAbortContextPop(B);
  }
  F.addFnAttr(SavesInPlaceAttrName);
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
  bool Changed = false;
  // Wrappers are appended during the walk and must not be wrapped again; nor
  // must those of an earlier run, whose inner functions keep their names.
  for (Function &F : M) {
    if (!isExportedDefinition(F) || Wrappers.contains(&F) ||
        F.hasFnAttribute(SavesInPlaceAttrName))
      continue;
    if (F.isVarArg()) {
      LLVM_DEBUG(dbgs() << "Saving in " << F.getName() << "\n");
      ++NumExportsSavingInPlace;
      saveContextInPlace(F);
      Changed = true;
      continue;
    }
    std::string InnerName = F.getName().str() + InnerSuffix;
    if (const Function *Inner = M.getFunction(InnerName))
      if (Inner->hasLocalLinkage())
        continue;
    LLVM_DEBUG(dbgs() << "Wrapping " << F.getName() << " around " << InnerName
                      << "\n");
    ++NumExportsWrapped;
    Wrappers.insert(moveExportBehindWrapper(F, InnerName, emitAbortContextPush,
                                            emitAbortContextPop));
    Changed = true;
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addSaveContextForZeltoAbortPass(ModulePassManager &MPM,
                                     ZeltoTargetMachine &Target) {
  MPM.addPass(SaveContextForZeltoAbortPass(Target));
}

extern "C" void zelto_EnableContextSavePassForModule(Module *M) {
  M->getOrInsertNamedMetadata(ContextSaveSwitchName);
}
