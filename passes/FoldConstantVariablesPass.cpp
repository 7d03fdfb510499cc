// Local global variables that nothing writes marked constant.

#include "FoldConstantVariablesPass.h"
#include "OwnPasses.h"
#include "ZeltoNames.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-fold-constant-variables"

STATISTIC(NumGlobalsMarkedConstant,
          "Global variables marked constant since nothing writes them");

namespace {

// The front end's initialiser functions run before anything else and may set
// up what they read, so a global they read keeps its flag.
bool isInitializer(const Function &F) {
  return F.getName().starts_with(InitializerName);
}

// Whether a call that receives the address as operand OpNo can neither write
// through it nor keep it.
bool callOnlyReadsOperand(const CallBase &Call, unsigned OpNo) {
  if (!Call.isArgOperand(&Call.getOperandUse(OpNo)))
    return false;
  if (Call.paramHasAttr(OpNo, Attribute::Returned))
    return false;
  return (Call.onlyReadsMemory() || Call.onlyReadsMemory(OpNo)) &&
         Call.doesNotCapture(OpNo);
}

// Whether the module may write the global or must leave its contents to an
// initialiser: follows every pointer derived from the address and counts any
// way the address can escape as a write.
bool mayBeWritten(GlobalVariable &G) {
  SmallVector<Value *, 8> Pointers = {&G};
  SmallPtrSet<Value *, 8> Seen = {&G};
  auto Derive = [&](Value *V) {
    if (Seen.insert(V).second)
      Pointers.push_back(V);
  };
  while (!Pointers.empty()) {
    Value *Pointer = Pointers.pop_back_val();
    for (Use &U : Pointer->uses()) {
      User *Usr = U.getUser();
      if (auto *CE = dyn_cast<ConstantExpr>(Usr)) {
        unsigned Opcode = CE->getOpcode();
        if (Opcode != Instruction::GetElementPtr &&
            Opcode != Instruction::BitCast &&
            Opcode != Instruction::AddrSpaceCast)
          return true;
        Derive(CE);
        continue;
      }
      auto *I = dyn_cast<Instruction>(Usr);
      if (!I)
        return true;
      if (isInitializer(*I->getFunction()) && I->mayReadFromMemory())
        return true;
      switch (I->getOpcode()) {
      case Instruction::Load:
        if (!cast<LoadInst>(I)->isUnordered())
          return true;
        break;
      case Instruction::ICmp:
        break;
      case Instruction::GetElementPtr:
      case Instruction::BitCast:
      case Instruction::AddrSpaceCast:
      case Instruction::Select:
      case Instruction::PHI:
        Derive(I);
        break;
      case Instruction::Call:
      case Instruction::Invoke:
        if (!callOnlyReadsOperand(*cast<CallBase>(I), U.getOperandNo()))
          return true;
        break;
      default:
        // Stores, atomics, returns, ptrtoint and everything else.
        return true;
      }
    }
  }
  return false;
}

} // namespace

PreservedAnalyses FoldConstantVariablesPass::run(Module &M,
                                                 ModuleAnalysisManager &) {
  for (GlobalVariable &G : M.globals()) {
    if (G.isConstant() || !G.hasLocalLinkage() || !G.hasInitializer() ||
        G.isExternallyInitialized())
      continue;
    if (mayBeWritten(G))
      continue;
    LLVM_DEBUG(dbgs() << "Nothing writes " << G.getName() << "\n");
    ++NumGlobalsMarkedConstant;
    G.setConstant(true);
  }
  return PreservedAnalyses::all();
}

void addFoldConstantVariablesPass(ModulePassManager &MPM) {
  MPM.addPass(FoldConstantVariablesPass());
}
