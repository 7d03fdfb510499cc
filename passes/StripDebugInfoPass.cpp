// Debug information stripped by the host's strip mode.

#include "StripDebugInfoPass.h"
#include "OwnPasses.h"
#include "ZeltoNames.h"

#include "zelto.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-strip-debug-info"

STATISTIC(NumModulesStripped, "Modules that lost debug information");

namespace {

// The type map's readers have run by the time stripping does, and its debug
// types are scoped to a compile unit that no longer exists.
bool stripAllDebugInfo(Module &M) {
  bool Changed = StripDebugInfo(M);
  if (NamedMDNode *TypeMap = M.getNamedMetadata(TypeMapName)) {
    M.eraseNamedMetadata(TypeMap);
    Changed = true;
  }
  return Changed;
}

} // namespace

PreservedAnalyses StripDebugInfoPass::run(Module &M, ModuleAnalysisManager &) {
  bool Changed;
  if (StripMode & ZELTO_STRIP_KEEP_LINE_TABLES)
    Changed = stripNonLineTableDebugInfo(M);
  else if (StripMode & ZELTO_STRIP_KEEP_ALL)
    Changed = false;
  else
    Changed = stripAllDebugInfo(M);
  LLVM_DEBUG(dbgs() << "Strip mode " << StripMode << " on "
                    << M.getModuleIdentifier()
                    << (Changed ? " stripped" : " left everything") << "\n");
  if (Changed)
    ++NumModulesStripped;
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addStripDebugInfoPass(ModulePassManager &MPM, int32_t StripMode) {
  MPM.addPass(StripDebugInfoPass(StripMode));
}
