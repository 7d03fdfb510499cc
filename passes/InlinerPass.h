#ifndef ZELTO_PASSES_INLINERPASS_H
#define ZELTO_PASSES_INLINERPASS_H

// The system's inlining policy: LLVM's inliner asking the system's advisor,
// and the decision rule that the Sleef Injection pass shares.

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/Analysis/InlineCost.h"
#include "llvm/IR/PassManager.h"
#include "llvm/Transforms/IPO/Inliner.h"

namespace llvm {
class AssumptionCache;
class CallBase;
class ProfileSummaryInfo;
class TargetLibraryInfo;
class TargetTransformInfo;
} // namespace llvm

// LLVM's inliner with the threshold of the size flag (300, or 5 when
// optimising for size), asking the system's advisor, which installInlineAdvisor
// must have made the module's before the pass runs.
struct InlinerPass : llvm::PassInfoMixin<InlinerPass> {
  explicit InlinerPass(bool SizeFlag);
  llvm::PreservedAnalyses run(llvm::LazyCallGraph::SCC &C,
                              llvm::CGSCCAnalysisManager &AM,
                              llvm::LazyCallGraph &CG,
                              llvm::CGSCCUpdateResult &UR);
  static llvm::StringRef name() { return "InlinerPass"; }

  llvm::InlineParams Params;
  llvm::InlinerPass Inliner{/*OnlyMandatory=*/false,
                            llvm::ThinOrFullLTOPhase::None};
};

// Never for calls without a known callee, "llvm." callees and what LLVM finds
// illegal to inline; always for void callees that read no memory and are not
// noinline, while caller and callee together stay within a size budget;
// LLVM's cost model with Params for everything else.
llvm::InlineCost computeInlineDecision(
    llvm::CallBase &Call,
    llvm::function_ref<llvm::TargetTransformInfo &(llvm::Function &)> GetTTI,
    llvm::function_ref<const llvm::TargetLibraryInfo &(llvm::Function &)>
        GetTLI,
    llvm::function_ref<llvm::AssumptionCache &(llvm::Function &)>
        GetAssumptionCache,
    const llvm::InlineParams &Params, llvm::ProfileSummaryInfo *PSI);

// Makes the system's advisor the one LLVM's inliner finds for M. Must run
// before the pass manager that holds the inliner, which cannot create module
// analyses itself.
void installInlineAdvisor(llvm::Module &M, llvm::ModuleAnalysisManager &MAM);

#endif
