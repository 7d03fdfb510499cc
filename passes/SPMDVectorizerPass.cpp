// Loops that call SPMD kernels made parallel, and the kernels inlined.

#include "SPMDVectorizerPass.h"
#include "FunctionAttributes.h"
#include "OwnPasses.h"

#include "ZeltoNames.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Analysis/VectorUtils.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-spmd-vectorizer"

STATISTIC(NumLoopsMarked, "Loops around kernel calls declared parallel");
STATISTIC(NumKernelCallsInlined, "Kernel calls inlined");
STATISTIC(NumKernelsErased, "Kernels erased once inlined everywhere");

namespace {

bool isMemoryAccess(const Instruction &I) {
  return I.mayReadFromMemory() || I.mayHaveSideEffects();
}

void tagAccesses(Instruction &I, MDNode *Group) {
  if (isMemoryAccess(I))
    I.setMetadata(
        LLVMContext::MD_access_group,
        uniteAccessGroups(I.getMetadata(LLVMContext::MD_access_group), Group));
}

// Declares L's accesses to the group parallel and asks for vectorisation,
// keeping the properties L already has.
void markLoop(Loop &L, MDNode *Group) {
  LLVMContext &Ctx = Group->getContext();
  MDNode *Parallel = MDNode::get(
      Ctx, {MDString::get(Ctx, "llvm.loop.parallel_accesses"), Group});
  MDNode *Enable =
      MDNode::get(Ctx, {MDString::get(Ctx, "llvm.loop.vectorize.enable"),
                        ConstantAsMetadata::get(ConstantInt::getTrue(Ctx))});
  L.setLoopID(makePostTransformationMetadata(Ctx, L.getLoopID(), {},
                                             {Parallel, Enable}));
  for (BasicBlock *BB : L.blocks())
    for (Instruction &I : *BB)
      tagAccesses(I, Group);
}

// Moves to the end of each single predecessor what its successor computes
// and may compute there anyway: no side effect, safe to execute at the
// predecessor's branch (a guarded load or division is not), operands already
// available, and no read after a write that stays behind.
void speculate(Function &K, FunctionAnalysisManager &FAM) {
  auto &DT = FAM.getResult<DominatorTreeAnalysis>(K);
  auto &AC = FAM.getResult<AssumptionAnalysis>(K);
  for (BasicBlock &B : K) {
    BasicBlock *Pred = B.getSinglePredecessor();
    if (!B.hasOneUse() || !Pred || Pred == &B)
      continue;
    Instruction *T = Pred->getTerminator();
    bool WriteStays = false;
    for (Instruction &I : make_early_inc_range(B)) {
      bool Movable =
          !isa<PHINode>(I) && !I.isTerminator() && !I.mayHaveSideEffects() &&
          !(WriteStays && I.mayReadFromMemory()) &&
          none_of(I.operands(),
                  [&B, T](const Use &Op) {
                    auto *Def = dyn_cast<Instruction>(Op.get());
                    // T's own result (an invoke's) exists only after T.
                    return Def && (Def->getParent() == &B || Def == T);
                  }) &&
          isSafeToSpeculativelyExecute(&I, T, &AC, &DT);
      if (!Movable) {
        WriteStays |= I.mayWriteToMemory();
        continue;
      }
      // What held only under the branch may not hold before it; the access
      // group still does.
      I.dropUBImplyingAttrsAndMetadata({LLVMContext::MD_access_group});
      I.moveBefore(T->getIterator());
    }
  }
}

} // namespace

PreservedAnalyses SPMDVectorizerPass::run(Module &M,
                                          ModuleAnalysisManager &MAM) {
  SmallVector<CallInst *, 16> Calls;
  for (Function &K : M) {
    if (K.isDeclaration() || !K.getMetadata(SpmdMetaName))
      continue;
    K.removeFnAttr(Attribute::NoInline);
    K.addFnAttr(Attribute::AlwaysInline);
    // Only calls of K itself: a call passing K along calls something else.
    for (User *U : K.users())
      if (auto *Call = dyn_cast<CallInst>(U);
          Call && Call->getCalledOperand() == &K &&
          Call->getFunctionType() == K.getFunctionType())
        Calls.push_back(Call);
  }
  if (Calls.empty())
    return PreservedAnalyses::all();

  FunctionAnalysisManager &FAM =
      MAM.getResult<FunctionAnalysisManagerModuleProxy>(M).getManager();
  MDNode *Group = MDNode::getDistinct(M.getContext(), {});
  SmallPtrSet<Loop *, 8> Marked;
  for (CallInst *Call : Calls) {
    Function &Caller = *Call->getFunction();
    Loop *L = FAM.getResult<LoopAnalysis>(Caller).getLoopFor(Call->getParent());
    if (L && Marked.insert(L).second) {
      LLVM_DEBUG(dbgs() << "Loop at " << L->getHeader()->getName() << " in "
                        << Caller.getName() << " declared parallel\n");
      ++NumLoopsMarked;
      markLoop(*L, Group);
    }
  }

  SetVector<Function *> Kernels;
  for (CallInst *Call : Calls) {
    Function *K = Call->getCalledFunction();
    if (!Kernels.insert(K))
      continue;
    for (Instruction &I : instructions(*K))
      tagAccesses(I, Group);
  }
  for (Function *K : Kernels) {
    speculate(*K, FAM);
    FAM.invalidate(*K, PreservedAnalyses::none());
  }

  // Kernel calls that inlining copies in (a kernel calling another) are
  // inlined as well, unless their kernel is already being inlined along that
  // chain (recursion). Each entry: a call and the chain it came in by.
  SmallVector<std::pair<CallBase *, int>, 16> Worklist;
  SmallVector<std::pair<Function *, int>, 8> Chains; // kernel, its parent
  for (CallInst *Call : Calls)
    Worklist.push_back({Call, -1});
  for (size_t I = 0; I < Worklist.size(); ++I) {
    auto [Call, Chain] = Worklist[I];
    Function &Caller = *Call->getFunction();
    Function *K = Call->getCalledFunction();
    InlineFunctionInfo IFI;
    // Lifetime markers keep a kernel's stack slots, hoisted to the caller's
    // entry and shared by every iteration, from being claimed parallel.
    bool Inlined = InlineFunction(*Call, IFI, /*MergeAttributes=*/false,
                                  &FAM.getResult<AAManager>(*K),
                                  /*InsertLifetime=*/true)
                       .isSuccess();
    FAM.invalidate(Caller, PreservedAnalyses::none());
    if (!Inlined) {
      LLVM_DEBUG(dbgs() << "Kernel " << K->getName() << " not inlined into "
                        << Caller.getName() << "\n");
      continue;
    }
    ++NumKernelCallsInlined;
    Chains.push_back({K, Chain});
    int Inner = Chains.size() - 1;
    for (CallBase *Copied : IFI.InlinedCallSites) {
      Function *Callee = Copied->getCalledFunction();
      if (!Callee || !Kernels.contains(Callee) || !isa<CallInst>(Copied) ||
          Copied->getFunctionType() != Callee->getFunctionType())
        continue;
      bool Recursive = false;
      for (int C = Inner; C >= 0 && !Recursive; C = Chains[C].second)
        Recursive = Chains[C].first == Callee;
      if (!Recursive)
        Worklist.push_back({Copied, Inner});
    }
  }

  // An exported kernel stays: other objects may still call it.
  for (Function *K : Kernels)
    if (K->use_empty() && K->isDiscardableIfUnused()) {
      ++NumKernelsErased;
      FAM.clear(*K, K->getName());
      K->eraseFromParent();
    }
  return PreservedAnalyses::none();
}

void addSPMDVectorizerPass(ModulePassManager &MPM) {
  MPM.addPass(SPMDVectorizerPass());
}
