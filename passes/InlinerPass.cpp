// The inliner: LLVM's call-graph walk and inlining, with the system's advisor
// deciding call by call.

#include "InlinerPass.h"
#include "Fatal.h"
#include "OwnPasses.h"

#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/InlineAdvisor.h"
#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/Analysis/ReplayInlineAdvisor.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-inliner"

STATISTIC(NumAdvisedToInline, "Calls the advisor advised to inline");
STATISTIC(NumAdvisedNotToInline, "Calls the advisor advised not to inline");

// The system's advisor: computeInlineDecision for every plain call, LLVM's
// plain advice (which records nothing) as the answer. It and the pass share
// their names with the LLVM classes they derive from and hold, so this file
// names its own with a leading "::".
struct InlineAdvisor : public llvm::InlineAdvisor {
  InlineAdvisor(Module &M, FunctionAnalysisManager &FAM,
                const InlineParams &Params)
      : llvm::InlineAdvisor(M, FAM, std::nullopt), Params(Params) {}

  std::unique_ptr<InlineAdvice> getAdviceImpl(CallBase &CB) override {
    OptimizationRemarkEmitter &ORE = getCallerORE(CB);
    if (!isa<CallInst>(CB)) {
      LLVM_DEBUG(dbgs() << "Not inlining, not a plain call:" << CB << "\n");
      ++NumAdvisedNotToInline;
      return std::make_unique<InlineAdvice>(this, CB, ORE, false);
    }
    auto GetTTI = [this](Function &F) -> TargetTransformInfo & {
      return FAM.getResult<TargetIRAnalysis>(F);
    };
    auto GetTLI = [this](Function &F) -> const TargetLibraryInfo & {
      return FAM.getResult<TargetLibraryAnalysis>(F);
    };
    auto GetAC = [this](Function &F) -> AssumptionCache & {
      return FAM.getResult<AssumptionAnalysis>(F);
    };
    InlineCost Cost =
        computeInlineDecision(CB, GetTTI, GetTLI, GetAC, Params, nullptr);
    LLVM_DEBUG(dbgs() << (Cost ? "Inlining" : "Not inlining") << CB << " "
                      << inlineCostStr(Cost) << " "
                      << (Cost.getReason() ? Cost.getReason() : "") << "\n");
    if (Cost)
      ++NumAdvisedToInline;
    else
      ++NumAdvisedNotToInline;
    return std::make_unique<InlineAdvice>(this, CB, ORE, bool(Cost));
  }

  InlineParams Params;
};

namespace {

// Void callees that only write are inlined whatever their size while the
// caller and the callee together stay within this many instructions; past it
// they go to the cost model like any other callee, so that a chain of them,
// each calling the next twice, cannot grow its root without bound.
constexpr unsigned AlwaysInlineBudget = 4096;

bool withinAlwaysInlineBudget(const Function &Caller, const Function &Callee) {
  return Caller.getInstructionCount() + Callee.getInstructionCount() <=
         AlwaysInlineBudget;
}

// The advisor analysis asks this for the module's advisor; the pass sets the
// threshold before each run.
llvm::InlineAdvisor *createInlineAdvisor(Module &M,
                                         FunctionAnalysisManager &FAM,
                                         InlineParams Params, InlineContext) {
  return new ::InlineAdvisor(M, FAM, Params);
}

} // namespace

::InlinerPass::InlinerPass(bool SizeFlag)
    : Params(getInlineParams(SizeFlag ? 5 : 300)) {}

// LLVM's inliner keeps the advisor it owns to itself; it asks the module's
// cached advisor analysis instead, and silently falls back on LLVM's own
// advisor when there is none, so the pass refuses to run without it.
auto ::InlinerPass::run(LazyCallGraph::SCC &C, CGSCCAnalysisManager &AM,
                        LazyCallGraph &CG, CGSCCUpdateResult &UR)
    -> PreservedAnalyses {
  Module &M = *C.begin()->getFunction().getParent();
  auto *Advice = AM.getResult<ModuleAnalysisManagerCGSCCProxy>(C, CG)
                     .getCachedResult<InlineAdvisorAnalysis>(M);
  if (!Advice || !Advice->getAdvisor())
    zeltoFatal("The inliner runs without the system's inline advisor");
  // Only the system's factory makes advisors here; each run tells it this
  // pass's threshold, which is all the state it has.
  static_cast<::InlineAdvisor *>(Advice->getAdvisor())->Params = Params;
  return Inliner.run(C, AM, CG, UR);
}

InlineCost computeInlineDecision(
    CallBase &Call, function_ref<TargetTransformInfo &(Function &)> GetTTI,
    function_ref<const TargetLibraryInfo &(Function &)> GetTLI,
    function_ref<AssumptionCache &(Function &)> GetAssumptionCache,
    const InlineParams &Params, ProfileSummaryInfo *PSI) {
  Function *Callee = Call.getCalledFunction();
  if (!Callee)
    return InlineCost::getNever("Function pointer calls cannot be inlined");
  if (Callee->getName().starts_with("llvm."))
    return InlineCost::getNever("Intrinsics cannot be inlined");
  TargetTransformInfo &CalleeTTI = GetTTI(*Callee);
  if (!Callee->hasFnAttribute(Attribute::NoInline) &&
      Callee->onlyWritesMemory() && Callee->getReturnType()->isVoidTy() &&
      withinAlwaysInlineBudget(*Call.getCaller(), *Callee)) {
    // Forcing the inlining skips LLVM's own legality checks: ask them first,
    // so interposable callees, optnone callers and bodies InlineFunction
    // cannot take are still refused.
    if (Callee->isDeclaration())
      return InlineCost::getNever("Declarations cannot be inlined");
    std::optional<InlineResult> ByAttributes =
        getAttributeBasedInliningDecision(Call, Callee, CalleeTTI, GetTLI);
    if (ByAttributes && !ByAttributes->isSuccess())
      return InlineCost::getNever(ByAttributes->getFailureReason());
    InlineResult Viable = isInlineViable(*Callee);
    if (!Viable.isSuccess())
      return InlineCost::getNever(Viable.getFailureReason());
    return InlineCost::getAlways(
        "Function is void-return and only writes data");
  }
  return getInlineCost(Call, Params, CalleeTTI, GetAssumptionCache, GetTLI,
                       /*GetBFI=*/nullptr, PSI, /*ORE=*/nullptr);
}

void installInlineAdvisor(Module &M, ModuleAnalysisManager &MAM) {
  MAM.registerPass(
      [] { return PluginInlineAdvisorAnalysis(createInlineAdvisor); });
  MAM.getResult<InlineAdvisorAnalysis>(M).tryCreate(
      getInlineParams(300), InliningAdvisorMode::Default, {},
      {ThinOrFullLTOPhase::None, InlinePass::CGSCCInliner});
}

void addInlinerPass(CGSCCPassManager &CGPM, bool SizeFlag) {
  CGPM.addPass(::InlinerPass(SizeFlag));
}
