// Branches to the abort handler made straight-line conditional-abort calls.

#include "ConditionalAbortTransformPass.h"
#include "AbortContext.h"
#include "OwnPasses.h"
#include "TargetTags.h"
#include "ZeltoNames.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-conditional-abort-transform"

STATISTIC(NumAbortsTransformed,
          "Branches to the abort handler made conditional-abort calls");
STATISTIC(NumChecksHoisted,
          "Conditional-abort calls moved over an enclosing condition");

namespace {

// The conditional branch that is the only way into BB, or null.
BranchInst *singleConditionalEntry(BasicBlock &BB) {
  BasicBlock *Pred = BB.getSinglePredecessor();
  if (!Pred || Pred == &BB)
    return nullptr;
  auto *Br = dyn_cast<BranchInst>(Pred->getTerminator());
  return Br && Br->isConditional() ? Br : nullptr;
}

bool isDefinedOutside(const Value *V, const BasicBlock &BB) {
  if (isa<Constant>(V))
    return true;
  auto *I = dyn_cast<Instruction>(V);
  return I && I->getParent() != &BB;
}

// The handler's two arguments, each a pointer or a 64-bit integer, become
// the conditional abort's.
bool hasHandlerArguments(const CallInst &Call) {
  if (Call.arg_size() != 2)
    return false;
  for (const Value *Arg : Call.args())
    if (!Arg->getType()->isPointerTy() && !Arg->getType()->isIntegerTy(64))
      return false;
  return true;
}

// An abort block holds the handler call and nothing else that acts or that
// code outside it uses: deleting the block must lose nothing but the call,
// and values it gives a successor's PHI would turn into poison.
bool isEligible(const CallInst &Call) {
  const BasicBlock &BB = *Call.getParent();
  if (!Call.use_empty() || !hasHandlerArguments(Call) ||
      !singleConditionalEntry(const_cast<BasicBlock &>(BB)))
    return false;
  for (const Value *Arg : Call.args())
    if (!isDefinedOutside(Arg, BB))
      return false;
  for (const Instruction &I : BB) {
    if (&I == &Call)
      continue;
    if (I.mayHaveSideEffects())
      return false;
    for (const User *U : I.users())
      if (cast<Instruction>(U)->getParent() != &BB)
        return false;
  }
  return true;
}

// The condition under which Br goes to Target, inverted where needed: a
// compare gets an inverse copy after it, another instruction a logical not
// after it, anything else a logical not before the branch.
Value *edgeCondition(BranchInst &Br, BasicBlock &Target) {
  Value *Cond = Br.getCondition();
  if (Br.getSuccessor(0) == &Target)
    return Cond;
  if (auto *Cmp = dyn_cast<CmpInst>(Cond)) {
    auto *Inverse = cast<CmpInst>(Cmp->clone());
    Inverse->setPredicate(Cmp->getInversePredicate());
    Inverse->insertAfter(Cmp->getIterator());
    return Inverse;
  }
  if (auto *I = dyn_cast<Instruction>(Cond)) {
    BasicBlock::iterator After = std::next(I->getIterator());
    while (isa<PHINode>(*After))
      ++After;
    return IRBuilder<>(I->getParent(), After).CreateNot(Cond);
  }
  return IRBuilder<>(&Br).CreateNot(Cond);
}

// The name of the check that calls the handler with arguments of these
// types: the front end's own for two pointers, else one that names them.
std::string conditionalAbortName(Type *First, Type *Second) {
  if (First->isPointerTy() && Second->isPointerTy())
    return ConditionalAbortName;
  auto typeName = [](Type *T) { return T->isPointerTy() ? "ptr" : "i64"; };
  return (Twine(ConditionalAbortName) + "_" + typeName(First) + "_" +
          typeName(Second))
      .str();
}

// The check for a handler call with these argument types. Its body calls the
// handler with them: on a 32-bit target a pointer and a 64-bit integer are
// passed differently, so the handler must see the types the front end gave.
Function *getOrCreateConditionalAbort(Module &M, Type *First, Type *Second) {
  LLVMContext &C = M.getContext();
  Type *Ptr = PointerType::getUnqual(C);
  auto *Ty = FunctionType::get(Type::getFloatTy(C),
                               {Type::getInt1Ty(C), Ptr, First, Second}, false);
  std::string Name = conditionalAbortName(First, Second);
  if (Function *Existing = M.getFunction(Name);
      Existing && Existing->getFunctionType() == Ty)
    return Existing;
  Function *F = Function::Create(Ty, GlobalValue::ExternalWeakLinkage, Name, M);
  // The handler reads what the program stored before the check, and a check
  // may not return: stores stay on their side of it.
  F->setOnlyReadsMemory();
  tagFunctionWithTargetMeta(*F);
  return F;
}

CallInst *replaceByConditionalAbort(CallInst &Call, GlobalVariable &Cell,
                                    Function &Abort) {
  BasicBlock &BB = *Call.getParent();
  BranchInst &Br = *singleConditionalEntry(BB);
  IRBuilder<> B(&Br);
  B.SetCurrentDebugLocation(Br.getDebugLoc());
  Value *Cond = edgeCondition(Br, BB);
  Value *Args[] = {Cond, &Cell, Call.getArgOperand(0), Call.getArgOperand(1)};
  CallInst *New = B.CreateCall(&Abort, Args);
  New->setCallingConv(Abort.getCallingConv());
  SmallVector<std::pair<unsigned, MDNode *>, 4> MDs;
  Call.getAllMetadata(MDs);
  for (const auto &[Kind, Node] : MDs)
    New->setMetadata(Kind, Node);
  New->setDebugLoc(Call.getDebugLoc());
  Call.eraseFromParent();
  return New;
}

// Moves the check over enclosing conditions while its block is entered only
// through one; a side effect before it in the block would then happen after
// the check, or not at all, so it stops there.
void hoist(CallInst &Check) {
  while (true) {
    BasicBlock &BB = *Check.getParent();
    BranchInst *Br = singleConditionalEntry(BB);
    if (!Br)
      return;
    for (const Value *Arg : Check.args())
      if (!isDefinedOutside(Arg, BB))
        return;
    for (const Instruction &I : BB) {
      if (&I == &Check)
        break;
      if (I.mayHaveSideEffects())
        return;
    }
    LLVM_DEBUG(dbgs() << "Hoisting over the condition of" << *Br << "\n");
    ++NumChecksHoisted;
    IRBuilder<> B(Br);
    Value *Outer = edgeCondition(*Br, BB);
    Check.setArgOperand(0, B.CreateAnd(Check.getArgOperand(0), Outer));
    Check.moveBefore(Br->getIterator());
  }
}

// The branch into a handled abort block goes straight to its other target,
// and the block, now unreachable, goes.
void removeAbortBlock(BasicBlock &BB) {
  if (!BB.hasOneUse())
    return;
  auto *Br = dyn_cast<BranchInst>(BB.user_back());
  if (!Br || !Br->isConditional())
    return;
  BasicBlock *Other =
      Br->getSuccessor(0) == &BB ? Br->getSuccessor(1) : Br->getSuccessor(0);
  BranchInst::Create(Other, Br->getIterator());
  auto *Cond = dyn_cast<Instruction>(Br->getCondition());
  Br->eraseFromParent();
  if (Cond && Cond->use_empty() && !Cond->mayHaveSideEffects())
    Cond->eraseFromParent();
  DeleteDeadBlock(&BB, /*DTU=*/nullptr, /*KeepOneInputPHIs=*/false);
}

} // namespace

PreservedAnalyses ConditionalAbortTransformPass::run(Module &M,
                                                     ModuleAnalysisManager &) {
  bool Changed = false;
  for (GlobalVariable &Cell : M.globals()) {
    if (!isAbortHandlerGlobal(Cell))
      continue;
    SmallVector<LoadInst *, 8> Loads;
    SmallSetVector<CallInst *, 8> Eligible;
    for (User *U : Cell.users()) {
      auto *Load = dyn_cast<LoadInst>(U);
      if (!Load)
        continue;
      Loads.push_back(Load);
      for (User *LoadUser : Load->users())
        if (auto *Call = dyn_cast<CallInst>(LoadUser))
          if (isAbortHandlerCall(*Call) && isEligible(*Call))
            Eligible.insert(Call);
    }
    SmallSetVector<BasicBlock *, 8> Handled;
    SmallVector<CallInst *, 8> Checks;
    for (CallInst *Call : Eligible) {
      Function *Abort =
          getOrCreateConditionalAbort(M, Call->getArgOperand(0)->getType(),
                                      Call->getArgOperand(1)->getType());
      Handled.insert(Call->getParent());
      Changed = true;
      LLVM_DEBUG(dbgs() << "Conditional abort for" << *Call << "\n");
      ++NumAbortsTransformed;
      Checks.push_back(replaceByConditionalAbort(*Call, Cell, *Abort));
    }
    for (CallInst *Check : Checks)
      hoist(*Check);
    for (LoadInst *Load : Loads)
      if (Load->use_empty())
        Load->eraseFromParent();
    for (BasicBlock *BB : Handled)
      removeAbortBlock(*BB);
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addConditionalAbortTransformPass(ModulePassManager &MPM) {
  MPM.addPass(ConditionalAbortTransformPass());
}
