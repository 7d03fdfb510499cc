// Loops that call SPMD kernels made parallel, and the kernels inlined.

#include "SPMDVectorizerPass.h"
#include "FunctionAttributes.h"
#include "LoopProperties.h"
#include "OwnPasses.h"

#include "ZeltoNames.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/MemoryLocation.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Analysis/VectorUtils.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-spmd-vectorizer"

STATISTIC(NumLoopsMarked, "Loops around kernel calls declared parallel");
STATISTIC(NumLoopsKeptInOrder,
          "Parallel loops with a float reduction not vectorised, strict mode");
STATISTIC(NumLoopsGone, "Kernel calls whose pinned loop is gone");
STATISTIC(NumIterationSlotAccesses,
          "Accesses to one iteration's stack slots kept out of the group");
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

// Whether L carries a floating-point value from one iteration to the next: a
// reduction that LLVM reorders once vectorisation is asked for.
bool carriesFloat(const Loop &L) {
  return any_of(L.getHeader()->phis(), [](const PHINode &Phi) {
    return Phi.getType()->getScalarType()->isFloatingPointTy();
  });
}

// Declares L's accesses to the group parallel and asks for vectorisation,
// unless AskVectorize is false, keeping the properties L already has.
void markLoop(Loop &L, MDNode *Group, bool AskVectorize) {
  LLVMContext &Ctx = Group->getContext();
  SmallVector<MDNode *, 2> Properties = {MDNode::get(
      Ctx, {MDString::get(Ctx, "llvm.loop.parallel_accesses"), Group})};
  if (AskVectorize)
    Properties.push_back(
        MDNode::get(Ctx, {MDString::get(Ctx, "llvm.loop.vectorize.enable"),
                          ConstantAsMetadata::get(ConstantInt::getTrue(Ctx))}));
  addLoopProperties(L, Properties, {SpmdLoopName});
  for (BasicBlock *BB : L.blocks())
    for (Instruction &I : *BB)
      tagAccesses(I, Group);
}

// Whether L is the loop the front end wrote around Call. A call without a pin
// is one the loop marking never saw as a kernel call (made direct later, from
// a pointer, a table or a switch): nothing says which loop was written around
// it, so it declares none.
bool isPinnedLoop(const Loop &L, const CallInst &Call) {
  MDNode *Pin = Call.getMetadata(SpmdLoopName);
  return Pin && Pin->isDistinct() &&
         findLoopProperty(L, SpmdLoopName) == Pin;
}

// Groups without Group: the rest of a list, or null when nothing is left.
MDNode *withoutGroup(MDNode *Groups, MDNode *Group) {
  if (Groups == Group)
    return nullptr;
  SmallVector<Metadata *, 4> Kept;
  for (const MDOperand &Op : Groups->operands())
    if (Op.get() != Group)
      Kept.push_back(Op.get());
  if (Groups->getNumOperands() == 0 || Kept.size() == Groups->getNumOperands())
    return Groups;
  if (Kept.size() == 1)
    return cast<MDNode>(Kept.front());
  return Kept.empty() ? nullptr : MDNode::get(Groups->getContext(), Kept);
}

// A stack slot allocated, or whose lifetime starts, inside L belongs to one
// iteration: a kernel's or a helper's local array that inlining hoisted to
// the entry block is one slot for every iteration, so no access that may
// touch it is declared parallel, and the loop is left to LLVM's own
// dependence analysis.
void keepIterationSlotsOutOfGroup(Loop &L, MDNode *Group, AAResults &AA) {
  SmallVector<const AllocaInst *, 4> Slots;
  for (BasicBlock *BB : L.blocks())
    for (Instruction &I : *BB) {
      if (auto *Slot = dyn_cast<AllocaInst>(&I))
        Slots.push_back(Slot);
      else if (auto *Start = dyn_cast<IntrinsicInst>(&I);
               Start && Start->getIntrinsicID() == Intrinsic::lifetime_start)
        if (auto *Slot = dyn_cast<AllocaInst>(
                getUnderlyingObject(Start->getArgOperand(0))))
          Slots.push_back(Slot);
    }
  if (Slots.empty())
    return;
  for (BasicBlock *BB : L.blocks())
    for (Instruction &I : *BB) {
      MDNode *Groups = I.getMetadata(LLVMContext::MD_access_group);
      if (!Groups || none_of(Slots, [&](const AllocaInst *Slot) {
            return isModOrRefSet(
                AA.getModRefInfo(&I, MemoryLocation::getBeforeOrAfter(Slot)));
          }))
        continue;
      ++NumIterationSlotAccesses;
      I.setMetadata(LLVMContext::MD_access_group, withoutGroup(Groups, Group));
    }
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
  SmallPtrSet<MDNode *, 8> ParallelLoopIDs;
  // The functions that hold parallel loops, now or once inlining is done.
  SetVector<Function *> Callers;
  for (CallInst *Call : Calls) {
    Function &Caller = *Call->getFunction();
    Loop *L = FAM.getResult<LoopAnalysis>(Caller).getLoopFor(Call->getParent());
    if (!L || Marked.contains(L))
      continue;
    if (!isPinnedLoop(*L, *Call)) {
      LLVM_DEBUG(dbgs() << "Call of " << Call->getCalledFunction()->getName()
                        << " in " << Caller.getName()
                        << " is no longer in the loop written around it\n");
      ++NumLoopsGone;
      continue;
    }
    LLVM_DEBUG(dbgs() << "Loop at " << L->getHeader()->getName() << " in "
                      << Caller.getName() << " declared parallel\n");
    ++NumLoopsMarked;
    Marked.insert(L);
    Callers.insert(&Caller);
    bool KeepOrder = StrictFloat && carriesFloat(*L);
    NumLoopsKeptInOrder += KeepOrder;
    markLoop(*L, Group, /*AskVectorize=*/!KeepOrder);
    ParallelLoopIDs.insert(L->getLoopID());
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
    // Lifetime markers show which of the slots hoisted to the caller's entry
    // belong to one iteration.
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
    Callers.insert(&Caller);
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

  // Inlined copies of a parallel loop (a kernel's own) keep its identifier.
  for (Function *Caller : Callers) {
    AAResults &AA = FAM.getResult<AAManager>(*Caller);
    for (Loop *L : FAM.getResult<LoopAnalysis>(*Caller).getLoopsInPreorder())
      if (ParallelLoopIDs.contains(L->getLoopID()))
        keepIterationSlotsOutOfGroup(*L, Group, AA);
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

void addSPMDVectorizerPass(ModulePassManager &MPM, bool StrictFloat) {
  MPM.addPass(SPMDVectorizerPass(StrictFloat));
}
