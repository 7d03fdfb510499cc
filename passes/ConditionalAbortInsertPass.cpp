// The conditional-abort bodies: the scalar abort and its vector variants.

#include "ConditionalAbortInsertPass.h"
#include "AbortContext.h"
#include "BodyBuilder.h"
#include "Fatal.h"
#include "LaneReduction.h"
#include "OwnPasses.h"
#include "SetJump.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/Statistic.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-conditional-abort-insert"

STATISTIC(NumBodiesBuilt, "Conditional-abort functions given their bodies");
STATISTIC(NumDeclarationsErased, "Uncalled conditional-abort declarations");
STATISTIC(NumTrapsInserted, "Debug traps after calls of the abort handler");

namespace {

constexpr int32_t LinkOnceODRFastLinkage = 5;

// The vector-function mapping keeps the variants' declarations alive through
// this global; without it the unused ones can go.
bool eraseCompilerUsed(Module &M) {
  GlobalVariable *Used = M.getGlobalVariable("llvm.compiler.used", true);
  if (!Used)
    return false;
  // The initializer is taken before the global goes, and is destroyed only when nothing else uses
  // it and it is not itself a global, so no global is removed by accident.
  Constant *Init = Used->hasInitializer() ? Used->getInitializer() : nullptr;
  Used->eraseFromParent();
  if (Init && Init->use_empty() && !isa<GlobalValue>(Init))
    Init->destroyConstant();
  return true;
}

// A handler that returns would run on into code that assumed it never
// does: stop there under a debugger instead.
bool trapAfterHandlerCalls(Module &M) {
  Function *DebugTrap = nullptr;
  bool Changed = false;
  for (CallInst *Call : findAbortHandlerCalls(M)) {
    if (!DebugTrap)
      DebugTrap = Intrinsic::getOrInsertDeclaration(&M, Intrinsic::debugtrap);
    Instruction *Next = Call->getNextNode();
    // The trap goes in before the instruction that follows the call, taking that instruction's
    // debug location.
    CallInst *Trap = CallInst::Create(DebugTrap, "", Next->getIterator());
    Trap->setDebugLoc(Next->getDebugLoc());
    ++NumTrapsInserted;
    Changed = true;
  }
  return Changed;
}

void buildBody(Function &F) {
  Module &M = *F.getParent();
  Type *Result = F.getReturnType();
  // The false path returns a quiet NaN of the return type, which needs a floating-point type.
  if (!Result->isFPOrFPVectorTy())
    zeltoFatal(F.getName() + " must return a floating-point value or vector");
  // With the set-jump flag the body must leave through a long jump on the context's buffer, so a
  // missing context function is fatal rather than quietly falling back to a trap.
  bool SjLj = M.getModuleFlag(UsesSjLjFlagName);
  Function *Context = SjLj ? findAbortContextFunction(M) : nullptr;
  if (SjLj && !Context)
    zeltoFatal("Module '" + M.getModuleIdentifier() +
               "' uses zelto_SetJump but has no context function " +
               AbortContextFunctionName + " for " + F.getName());

  zelto_SetFunctionLinkage(&F, LinkOnceODRFastLinkage);
  // The body loads and calls: it is not free of memory effects.
  F.removeFnAttr(Attribute::Memory);
  for (User *U : F.users())
    if (auto *Call = dyn_cast<CallBase>(U))
      Call->removeFnAttr(Attribute::Memory);
  F.addFnAttr(Attribute::AlwaysInline);

  auto *Lanes = dyn_cast<VectorType>(F.getArg(0)->getType());
  BodyBuilder *B = zelto_BeginFunctionBody(&F, 0);
  BasicBlock *True = zelto_CreateLabel(B, "true");
  BasicBlock *False = zelto_CreateLabel(B, "false");
  // A vector condition is reduced to one bit that is true when any lane holds.
  Value *Any = Lanes ? createLaneOrReduction(*B, F.getArg(0)) : F.getArg(0);
  B->CreateCondBr(Any, True, False);

  zelto_EmitLabel(B, True);
  Value *Cell = F.getArg(1), *First = F.getArg(2), *Second = F.getArg(3);
  if (Lanes) {
    // The lowest lane whose condition holds.
    Type *Numbers = VectorType::get(B->getInt32Ty(), Lanes->getElementCount());
    // Inactive lanes get all-ones so they never win the unsigned minimum: for the condition
    // <0,1,0,1> the select gives <all-ones,1,all-ones,3> and the result is lane 1. This block is
    // reached only when some lane holds, so the index is always a real lane.
    Value *Active = B->CreateUnaryIntrinsic(
        Intrinsic::vector_reduce_umin,
        B->CreateSelect(F.getArg(0), B->CreateStepVector(Numbers),
                        Constant::getAllOnesValue(Numbers)));
    Cell = B->CreateExtractElement(Cell, Active);
    First = B->CreateExtractElement(First, Active);
    Second = B->CreateExtractElement(Second, Active);
  }
  // The handler's type is the check's: that of the call it replaced.
  Value *Handler = B->CreateLoad(B->getPtrTy(), Cell);
  B->CreateCall(FunctionType::get(B->getVoidTy(),
                                  {First->getType(), Second->getType()}, false),
                Handler, {First, Second});
  if (Context) {
    CallInst *Buffer = B->CreateCall(Context);
    Buffer->setCallingConv(Context->getCallingConv());
    emitLongJump(*B, Buffer, "The conditional abort's long jump");
  } else {
    zelto_DebugTrap(B);
  }
  // Neither the handler nor the jump or trap returns, so the block ends unreachable.
  zelto_Unreachable(B);

  zelto_EmitLabel(B, False);
  zelto_Return(B, ConstantFP::getQNaN(Result));
  zelto_EndFunctionBody(B);
}

} // namespace

PreservedAnalyses ConditionalAbortInsertPass::run(Module &M,
                                                  ModuleAnalysisManager &) {
  // The used list goes first: its constant users would otherwise keep the uncalled declarations
  // alive in the loop below.
  bool Changed = eraseCompilerUsed(M);
  Changed |= trapAfterHandlerCalls(M);
  // Erasure waits until after the walk, because erasing a function while iterating the module
  // would break the iteration.
  SmallVector<Function *, 4> Unused;
  for (Function &F : M) {
    if (!F.isDeclaration() || !F.getName().starts_with(ConditionalAbortName))
      continue;
    // Leftover constant users, such as those freed by erasing the used list, must not count as
    // calls.
    F.removeDeadConstantUsers();
    if (F.use_empty()) {
      LLVM_DEBUG(dbgs() << "Erasing uncalled " << F.getName() << "\n");
      Unused.push_back(&F);
      ++NumDeclarationsErased;
    } else {
      LLVM_DEBUG(dbgs() << "Building the body of " << F.getName() << "\n");
      buildBody(F);
      ++NumBodiesBuilt;
    }
    // The vector variants append "." and a suffix to the scalar name.
    if (F.getName()
            .drop_front(StringRef(ConditionalAbortName).size())
            .starts_with("."))
      tagFunctionWithTargetMeta(F);
    Changed = true;
  }
  for (Function *F : Unused)
    F->eraseFromParent();
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

// The bodies are the same for every target.
void addConditionalAbortInsertPass(ModulePassManager &MPM,
                                   ZeltoTargetMachine &) {
  MPM.addPass(ConditionalAbortInsertPass());
}
