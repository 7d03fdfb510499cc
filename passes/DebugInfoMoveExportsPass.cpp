// Exports moved under their subprograms' names behind wrappers.

#include "DebugInfoMoveExportsPass.h"
#include "ExportWrapper.h"
#include "OwnPasses.h"
#include "ZeltoTargetMachine.h"

#include "llvm/ADT/Statistic.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-debug-friendly-exports"

STATISTIC(NumExportsMoved, "Export bodies moved under their source name");

namespace {

// WebAssembly's CPU kinds.
bool isWebAssembly(int32_t CpuKind) { return CpuKind == 7 || CpuKind == 13; }

// An export whose subprogram already carries its name has nothing to move:
// renaming it would only push the wrapper off the export name. A variadic
// export stays too: no wrapper can hand on the arguments it does not name.
bool hasBodyToMove(const Function &F) {
  if (!F.hasExternalLinkage() || !F.hasDLLExportStorageClass() || F.isVarArg())
    return false;
  const DISubprogram *SP = F.getSubprogram();
  return SP && !SP->getName().empty() && SP->getName() != F.getName();
}

} // namespace

PreservedAnalyses DebugInfoMoveExportsPass::run(Module &M,
                                                ModuleAnalysisManager &) {
  if (isWebAssembly(Target->cpuKind))
    return PreservedAnalyses::all();
  bool Changed = false;
  // The wrappers are appended during the walk; they have no subprogram, so
  // they never qualify.
  for (Function &F : M) {
    if (!hasBodyToMove(F))
      continue;
    LLVM_DEBUG(dbgs() << "Moving " << F.getName() << " to "
                      << F.getSubprogram()->getName() << "\n");
    ++NumExportsMoved;
    moveExportBehindWrapper(F, F.getSubprogram()->getName());
    Changed = true;
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addDebugInfoMoveExportsPass(ModulePassManager &MPM,
                                 ZeltoTargetMachine &Target) {
  MPM.addPass(DebugInfoMoveExportsPass(Target));
}
