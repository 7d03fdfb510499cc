#include "StripDebugInfoPass.h"
#include "OwnPasses.h"

#include "llvm/ADT/Statistic.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-strip-debug-info"

STATISTIC(NumModulesStripped, "Modules that lost debug information");

namespace {

constexpr int32_t KeepLineTablesOnly = 1 << 3;
constexpr int32_t KeepAllDebugInfo = 1 << 5;

// The type map's readers have run by the time stripping does, and its debug
// types are scoped to a compile unit that no longer exists.
bool stripAllDebugInfo(Module &M) {
  bool Changed = StripDebugInfo(M);
  if (NamedMDNode *TypeMap = M.getNamedMetadata("zelto.typemap")) {
    M.eraseNamedMetadata(TypeMap);
    Changed = true;
  }
  return Changed;
}

} // namespace

PreservedAnalyses StripDebugInfoPass::run(Module &M, ModuleAnalysisManager &) {
  bool Changed;
  if (StripMode & KeepLineTablesOnly)
    Changed = stripNonLineTableDebugInfo(M);
  else if (StripMode & KeepAllDebugInfo)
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
