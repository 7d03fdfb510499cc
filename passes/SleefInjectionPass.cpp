// Gives bodies to the math declarations that finalisation left for after
// vectorisation, then inlines what it resolved so that the SLEEF code lands
// inside its callers.

#include "SleefInjectionPass.h"
#include "InlinerPass.h"
#include "OwnPasses.h"
#include "Resolvers.h"
#include "ZeltoTargetMachine.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-sleef-injection"

STATISTIC(NumPowiReplaced, "llvm.powi calls made llvm.pow");
STATISTIC(NumDeclarationsErased, "Unreferenced declarations erased");
STATISTIC(NumCallsInlined, "Calls of resolved functions inlined");
STATISTIC(NumFunctionsErased, "Functions erased once inlined everywhere");

namespace {

// True when nothing calls, loads, stores or initialises a global with V,
// directly or through constants and aliases.
bool isUnreferencedValue(const Value *V) {
  // A value with no users counts as unreferenced, since all_of over nothing is true. Each
  // instruction user (call, load, store) and each global variable user (an initialiser) is a
  // reference; any other user, such as a constant expression or an alias, is followed through its
  // own users.
  if (isa<Instruction>(V) || isa<GlobalVariable>(V))
    return false;
  return all_of(V->users(),
                [](const User *U) { return isUnreferencedValue(U); });
}

// Calls are gathered before any is rewritten, because erasing a call while walking F's users would
// disturb that walk. Only direct calls of the overload are collected, not uses that pass it along.
void replacePowi(Module &M) {
  for (Function &F : M) {
    if (F.getIntrinsicID() != Intrinsic::powi)
      continue;
    SmallVector<CallInst *, 8> Calls;
    for (User *U : F.users())
      if (auto *Call = dyn_cast<CallInst>(U))
        if (Call->getCalledFunction() == &F)
          Calls.push_back(Call);
    for (CallInst *Call : Calls) {
      IRBuilder<> B(Call);
      Type *T = Call->getType();
      Value *Exponent = Call->getArgOperand(1);
      // A vectorised call may keep a scalar exponent: convert it to the
      // element type, then splat.
      if (Exponent->getType() != T) {
        // For example, a <4 x float> powi with an i32 exponent converts it to float and then
        // splats it to <4 x float>; a <4 x i32> exponent converts straight to <4 x float>.
        Exponent = B.CreateSIToFP(Exponent, Exponent->getType()->isVectorTy()
                                                ? T
                                                : T->getScalarType());
        if (!Exponent->getType()->isVectorTy() && T->isVectorTy())
          Exponent = B.CreateVectorSplat(cast<VectorType>(T)->getElementCount(),
                                         Exponent);
      }
      CallInst *Pow = B.CreateIntrinsic(Intrinsic::pow, {T},
                                        {Call->getArgOperand(0), Exponent});
      if (isa<FPMathOperator>(Call))
        Pow->setFastMathFlags(Call->getFastMathFlags());
      // The name is taken before the old call is erased, so pow's result keeps the name its users
      // saw.
      Pow->takeName(Call);
      Call->replaceAllUsesWith(Pow);
      Call->eraseFromParent();
      ++NumPowiReplaced;
    }
  }
}

// C's square roots become LLVM's where they are called with their own type;
// other uses keep the C function.
void replaceSquareRoots(Module &M) {
  // Only a one-argument function whose result has the argument's type is swapped, so llvm.sqrt of
  // that type fits each call unchanged. A call through another prototype, or a use that is not the
  // callee, keeps F. F is erased only once no use is left.
  for (StringRef Name : {"sqrtf", "sqrt"}) {
    Function *F = M.getFunction(Name);
    if (!F || F->arg_size() != 1)
      continue;
    Type *T = F->getArg(0)->getType();
    if (!T->isFPOrFPVectorTy() || F->getReturnType() != T)
      continue;
    Function *Sqrt =
        Intrinsic::getOrInsertDeclaration(&M, Intrinsic::sqrt, {T});
    for (Use &U : make_early_inc_range(F->uses())) {
      auto *Call = dyn_cast<CallInst>(U.getUser());
      if (Call && Call->isCallee(&U) &&
          Call->getFunctionType() == F->getFunctionType())
        Call->setCalledFunction(Sqrt);
    }
    if (F->use_empty())
      F->eraseFromParent();
  }
}

// Local and link-once definitions may be dropped when no use is left here; other linkages may be
// needed by other objects.
bool isErasable(const Function &F) {
  return F.hasLocalLinkage() || F.hasLinkOnceLinkage();
}

} // namespace

PreservedAnalyses SleefInjectionPass::run(Module &M,
                                          ModuleAnalysisManager &MAM) {
  // llvm.pow declarations created here are ordinary declarations in the walk below, so the
  // resolvers are asked about them too.
  replacePowi(M);

  SmallVector<Function *, 8> Unreferenced;
  SmallVector<CallInst *, 16> Worklist;
  DenseMap<CallInst *, Function *> Callers;
  ArrayRef<ModuleResolver> Resolvers = getSleefInjectionResolvers();
  // Resolvers append clones and declarations, which are visited too.
  for (Function &F : M) {
    // Erasure waits until after the walk, because erasing F here would break the iteration over M.
    if (F.isDeclaration() && isUnreferencedValue(&F)) {
      Unreferenced.push_back(&F);
      continue;
    }
    // any_of stops at the first resolver that returns true, so later resolvers are not asked about
    // that declaration.
    bool Collect =
        (InlineAllAlwaysInline && F.hasFnAttribute(Attribute::AlwaysInline)) ||
        (F.isDeclaration() && any_of(Resolvers, [&](ModuleResolver Resolve) {
           return Resolve(&F, &Target, /*fromFinalize=*/false);
         }));
    if (!Collect)
      continue;
    // Callers records the function that holds each call when it is queued, so the loop below can
    // skip a call whose function has since been erased.
    for (User *U : F.users())
      if (auto *Call = dyn_cast<CallInst>(U))
        if (Call->getCalledOperand() == &F) {
          Worklist.push_back(Call);
          Callers[Call] = Call->getFunction();
        }
  }
  if (Unreferenced.empty() && Worklist.empty())
    return PreservedAnalyses::all();

  SmallPtrSet<Function *, 8> Erased;
  for (Function *F : Unreferenced) {
    // Checked again because the resolvers may have added references after the declaration was
    // recorded.
    if (!isUnreferencedValue(F))
      continue;
    LLVM_DEBUG(dbgs() << "Erasing unreferenced " << F->getName() << "\n");
    ++NumDeclarationsErased;
    // Any remaining users, which are not references, are pointed at undef so that no use is left
    // dangling once F is erased.
    F->replaceAllUsesWith(UndefValue::get(F->getType()));
    Erased.insert(F);
    F->eraseFromParent();
  }

  // Used with a cost threshold of 300 when deciding whether calls copied in by an inline are
  // inlined in turn.
  InlineParams Params = getInlineParams(300);
  replaceSquareRoots(M);
  for (Function &F : M)
    if (F.getName().starts_with("llvm."))
      F.addFnAttr(Attribute::StrictFP);

  auto &FAM = MAM.getResult<FunctionAnalysisManagerModuleProxy>(M).getManager();
  // The analyses are fetched on demand. Because the caller is invalidated after each inline, the
  // next decision sees fresh results.
  auto GetTTI = [&FAM](Function &F) -> TargetTransformInfo & {
    return FAM.getResult<TargetIRAnalysis>(F);
  };
  auto GetTLI = [&FAM](Function &F) -> const TargetLibraryInfo & {
    return FAM.getResult<TargetLibraryAnalysis>(F);
  };
  auto GetAC = [&FAM](Function &F) -> AssumptionCache & {
    return FAM.getResult<AssumptionAnalysis>(F);
  };
  // The worklist is popped from the back, so calls copied in by an inline are handled before older
  // entries, depth first.
  while (!Worklist.empty()) {
    CallInst *Call = Worklist.pop_back_val();
    // A call recorded in a function that was erased no longer exists. Only its pointer is used, as
    // a key, before it is skipped.
    auto Recorded = Callers.find(Call);
    if (Recorded != Callers.end() && Erased.count(Recorded->second))
      continue;
    // Indirect calls, calls through a mismatched prototype, declarations still without a body, and
    // direct self-calls are left alone.
    auto *Callee = dyn_cast<Function>(Call->getCalledOperand());
    if (!Callee || Callee->getFunctionType() != Call->getFunctionType() ||
        Callee->isDeclaration() || Callee == Call->getFunction())
      continue;
    Function *Caller = Call->getFunction();
    InlineFunctionInfo IFI;
    InlineResult Inlined =
        InlineFunction(*Call, IFI, /*MergeAttributes=*/false);
    // A failed inline leaves the call in place. Its callee then keeps a call user and is not
    // erased below.
    if (!Inlined.isSuccess()) {
      LLVM_DEBUG(dbgs() << "Not inlining " << Callee->getName() << " into "
                        << Caller->getName() << ": "
                        << Inlined.getFailureReason() << "\n");
      continue;
    }
    ++NumCallsInlined;
    // The inlined body changed the caller: its cached results are stale.
    FAM.invalidate(*Caller, PreservedAnalyses::none());
    // A copied call joins the worklist only if it passes computeInlineDecision. It is recorded
    // against Caller, where it now lives.
    for (CallBase *Site : IFI.InlinedCallSites) {
      auto *Inner = dyn_cast<CallInst>(Site);
      if (!Inner)
        continue;
      // True for an always-inline decision or a cost below the threshold.
      if (computeInlineDecision(*Inner, GetTTI, GetTLI, GetAC, Params,
                                nullptr)) {
        Worklist.push_back(Inner);
        Callers[Inner] = Caller;
      }
    }
    // A callee still called elsewhere stays. For example, after the first of two calls is inlined
    // it stays, and after the second it is erased.
    if (any_of(Callee->users(), [](User *U) { return isa<CallInst>(U); }))
      continue;
    // Only this module's own copies go; an exported or address-taken
    // function keeps its body.
    if (!isErasable(*Callee) || !Callee->use_empty())
      continue;
    Erased.insert(Callee);
    ++NumFunctionsErased;
    // Cached results of the callee are dropped before it is erased, so none is left referring to a
    // deleted function.
    FAM.clear(*Callee, Callee->getName());
    Callee->eraseFromParent();
  }
  // Only the alias analysis results are reported as kept.
  PreservedAnalyses PA = PreservedAnalyses::none();
  PA.preserve<AAManager>();
  return PA;
}

void addSleefInjectionPass(ModulePassManager &MPM, ZeltoTargetMachine &Target,
                           bool Vectorizing) {
  MPM.addPass(SleefInjectionPass(Target, Vectorizing));
}
