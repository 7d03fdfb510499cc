// Per-CPU names for tagged functions, and long jumps after abort calls.

#include "RenameTaggedInfoAndInjectSJLJPass.h"
#include "AbortContext.h"
#include "CpuKind.h"
#include "Fatal.h"
#include "OwnPasses.h"
#include "SetJump.h"
#include "TargetTags.h"
#include "ZeltoNames.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-rename-tagged-inject-sjlj"

STATISTIC(NumFunctionsRenamed, "Tagged functions given their CPU kind's name");
STATISTIC(NumJumpsInjected,
          "Long jumps back to the saved context after the abort handler");

namespace {

bool renameTaggedFunctions(Module &M, StringRef CpuName) {
  bool Changed = false;
  for (Function &F : M) {
    if (!F.hasMetadata(TargetMetaName))
      continue;
    LLVM_DEBUG(dbgs() << "Renaming " << F.getName() << " for " << CpuName
                      << "\n");
    F.setName(F.getName() + "_" + CpuName);
    F.setMetadata(TargetMetaName, nullptr);
    ++NumFunctionsRenamed;
    Changed = true;
    Comdat *Old = F.getComdat();
    if (!Old)
      continue;
    // COFF rejects a comdat whose key symbol is gone while members remain, so
    // the whole group follows the function.
    Comdat *New = M.getOrInsertComdat(F.getName());
    for (GlobalObject &GO : M.global_objects())
      if (GO.getComdat() == Old)
        GO.setComdat(New);
  }
  return Changed;
}

// The abort-handler calls that are not already followed by a fetch of the
// saved context.
SmallSetVector<CallInst *, 4> callsWithoutJump(Module &M,
                                               const Function *Context) {
  SmallSetVector<CallInst *, 4> Calls;
  for (CallInst *Call : findAbortHandlerCalls(M)) {
    auto *Next = dyn_cast_or_null<CallInst>(Call->getNextNode());
    if (Context && Next && Next->getCalledOperand() == Context &&
        Next->getFunctionType() == Context->getFunctionType())
      continue;
    Calls.insert(Call);
  }
  return Calls;
}

// Splits the block after Call and sends control through a new block that
// long-jumps to the saved context; the rest stays behind a constant branch.
void injectJumpAfter(CallInst &Call, Function &Context) {
  LLVM_DEBUG(dbgs() << "Long jump after" << Call << "\n");
  ++NumJumpsInjected;
  Instruction *Next = Call.getNextNode();
  BasicBlock *Rest = Call.getParent()->splitBasicBlock(Next);
  Function &F = *Call.getFunction();
  BasicBlock *Jump = BasicBlock::Create(F.getContext(), "sjlj", &F);
  Instruction *Split = Call.getParent()->getTerminator();
  IRBuilder<> B(Split);
  B.CreateCondBr(B.getTrue(), Jump, Rest);
  Split->eraseFromParent();
  B.SetInsertPoint(Jump);
  B.SetCurrentDebugLocation(Next->getDebugLoc());
  CallInst *Buffer = B.CreateCall(&Context);
  Buffer->setCallingConv(Context.getCallingConv());
  emitLongJump(B, Buffer, "The abort handler's long jump");
  B.CreateUnreachable();
}

} // namespace

PreservedAnalyses
RenameTaggedInfoAndInjectSJLJPass::run(Module &M, ModuleAnalysisManager &) {
  StringRef CpuName = getCpuKindName(getModuleTargetCpuKind(M));
  bool Changed = renameTaggedFunctions(M, CpuName);
  if (M.getModuleFlag(UsesSjLjFlagName)) {
    Function *Context = findAbortContextFunction(M);
    SmallSetVector<CallInst *, 4> Calls = callsWithoutJump(M, Context);
    if (!Calls.empty() && !Context)
      zeltoFatal("Module '" + M.getModuleIdentifier() +
                 "' calls the abort handler after zelto_SetJump but has no "
                 "context function " +
                 AbortContextFunctionName + "_" + CpuName);
    for (CallInst *Call : Calls)
      injectJumpAfter(*Call, *Context);
    Changed |= !Calls.empty();
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addRenameTaggedInfoAndInjectSJLJPass(ModulePassManager &MPM) {
  MPM.addPass(RenameTaggedInfoAndInjectSJLJPass());
}
