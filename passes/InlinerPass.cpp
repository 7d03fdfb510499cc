// The inliner: LLVM's call-graph walk and inlining, with the system's advisor
// deciding call by call.

#include "InlinerPass.h"
#include "Fatal.h"
#include "OwnPasses.h"

#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/InlineAdvisor.h"
#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/Analysis/ReplayInlineAdvisor.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/IPO/Inliner.h"

// The system's advisor: computeInlineDecision for every plain call, LLVM's
// plain advice (which records nothing) as the answer.
struct InlineAdvisor : public llvm::InlineAdvisor {
  InlineAdvisor(llvm::Module &M, llvm::FunctionAnalysisManager &FAM,
                const llvm::InlineParams &Params)
      : llvm::InlineAdvisor(M, FAM, std::nullopt), Params(Params) {}

  std::unique_ptr<llvm::InlineAdvice>
  getAdviceImpl(llvm::CallBase &CB) override {
    using namespace llvm;
    OptimizationRemarkEmitter &ORE = getCallerORE(CB);
    if (!isa<CallInst>(CB))
      return std::make_unique<InlineAdvice>(this, CB, ORE, false);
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
    return std::make_unique<InlineAdvice>(this, CB, ORE, bool(Cost));
  }

  llvm::InlineParams Params;
};

struct InlinerPass : public llvm::PassInfoMixin<InlinerPass> {
  explicit InlinerPass(bool SizeFlag)
      : Params(llvm::getInlineParams(SizeFlag ? 5 : 300)) {}

  // LLVM's inliner keeps the advisor it owns to itself; it asks the module's
  // cached advisor analysis instead, and silently falls back on LLVM's own
  // advisor when there is none, so the pass refuses to run without it.
  llvm::PreservedAnalyses run(llvm::LazyCallGraph::SCC &C,
                              llvm::CGSCCAnalysisManager &AM,
                              llvm::LazyCallGraph &CG,
                              llvm::CGSCCUpdateResult &UR) {
    llvm::Module &M = *C.begin()->getFunction().getParent();
    auto *Advice = AM.getResult<llvm::ModuleAnalysisManagerCGSCCProxy>(C, CG)
                       .getCachedResult<llvm::InlineAdvisorAnalysis>(M);
    if (!Advice || !Advice->getAdvisor())
      zeltoFatal("The inliner runs without the system's inline advisor");
    // Only the system's factory makes advisors here; each run tells it this
    // pass's threshold, which is all the state it has.
    static_cast<InlineAdvisor *>(Advice->getAdvisor())->Params = Params;
    return Inliner.run(C, AM, CG, UR);
  }

  llvm::InlineParams Params;
  llvm::InlinerPass Inliner{/*OnlyMandatory=*/false,
                            llvm::ThinOrFullLTOPhase::None};
};

using namespace llvm;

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
