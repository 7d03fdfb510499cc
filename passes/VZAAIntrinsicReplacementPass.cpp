// Alias expectations checked against the alias chain, then removed.

#include "VZAAIntrinsicReplacementPass.h"
#include "OwnPasses.h"
#include "ZeltoDiagnosticInfo.h"
#include "ZeltoNames.h"

#include "zelto.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/MemoryLocation.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

#include <string>

using namespace llvm;

#define DEBUG_TYPE "zelto-vzaa-intrinsic-replacement"

// Counts every expectation call found, including those removed unchecked under RemoveOnly; it is
// added before any call is erased.
STATISTIC(NumExpectationsRemoved, "Alias expectations removed");
STATISTIC(NumExpectationsContradicted,
          "Alias expectations the alias analyses contradict");

namespace {

// Sizes beyond LocationSize's precise range become "after the pointer".
MemoryLocation accessLocation(const CallInst &Call, unsigned PtrArg) {
  // Operand PtrArg is the pointer and PtrArg + 1 its size: a constant 8 gives a precise 8-byte
  // location from Ptr, and a non-constant size gives the whole range around Ptr.
  const Value *Ptr = Call.getArgOperand(PtrArg);
  if (const auto *Size = dyn_cast<ConstantInt>(Call.getArgOperand(PtrArg + 1)))
    return MemoryLocation(Ptr, LocationSize::precise(Size->getZExtValue()));
  return MemoryLocation::getBeforeOrAfter(Ptr);
}

StringRef locationText(const CallInst &Call) {
  // Operand 4 holds the source position as an MDString wrapped in metadata; any other form yields
  // empty text for the diagnostic.
  if (const auto *Tag = dyn_cast<MetadataAsValue>(Call.getArgOperand(4)))
    if (const auto *Text = dyn_cast<MDString>(Tag->getMetadata()))
      return Text->getString();
  return "";
}

const char *aliasWords(bool MayAlias) {
  return MayAlias ? "may alias" : "do not alias";
}

void check(CallInst &Call, AAResults &AA) {
  // Asks the whole alias chain about operands 0/1 against 2/3; MayAlias, PartialAlias and
  // MustAlias all count as "may alias", and only NoAlias does not.
  bool MayAlias = AA.alias(accessLocation(Call, 0), accessLocation(Call, 2)) !=
                  AliasResult::NoAlias;
  // The expected answer comes from which declaration is called; run collects only calls whose
  // called operand is one of the two declarations, so the callee is never null here.
  bool ExpectedMayAlias =
      Call.getCalledFunction()->getName() == MayAliasExpectationName;
  LLVM_DEBUG(dbgs() << "Pointers " << aliasWords(MayAlias) << ", expected to "
                    << aliasWords(ExpectedMayAlias) << ":" << Call << "\n");
  // An agreeing expectation is silent; only a mismatch is counted and diagnosed.
  if (MayAlias == ExpectedMayAlias)
    return;
  ++NumExpectationsContradicted;
  std::string Message = std::string("The pointer arguments ") +
                        aliasWords(MayAlias) +
                        " with each other where it was expected that they " +
                        aliasWords(ExpectedMayAlias) + ".";
  // The diagnostic goes to the context's handler, and the call is still erased by the caller
  // afterwards.
  Call.getContext().diagnose(ZeltoDiagnosticInfo(
      ZELTO_DIAGNOSTIC_ALIAS_EXPECTATION, locationText(Call), Message));
}

} // namespace

PreservedAnalyses
VZAAIntrinsicReplacementPass::run(Function &F, FunctionAnalysisManager &FAM) {
  Module &M = *F.getParent();
  // Either declaration may be absent from the module; null entries are skipped below.
  Function *Expectations[] = {M.getFunction(MayAliasExpectationName),
                              M.getFunction(NoAliasExpectationName)};
  SmallVector<CallInst *, 8> Calls;
  // Calls are gathered first so that erasing them does not disturb the users list being walked;
  // only calls inside F that call the declaration itself are taken, not calls that pass it as an
  // argument.
  for (Function *Expectation : Expectations)
    if (Expectation)
      for (User *U : Expectation->users())
        if (auto *Call = dyn_cast<CallInst>(U);
            Call && Call->getFunction() == &F &&
            Call->getCalledOperand() == Expectation)
          Calls.push_back(Call);
  // Nothing was changed, so every analysis stays valid.
  if (Calls.empty())
    return PreservedAnalyses::all();

  NumExpectationsRemoved += Calls.size();
  // Removal alone never builds the alias chain and leaves the declarations in the module.
  if (RemoveOnly) {
    for (CallInst *Call : Calls)
      Call->eraseFromParent();
  } else {
    AAResults &AA = FAM.getResult<AAManager>(F);
    for (CallInst *Call : Calls) {
      check(*Call, AA);
      Call->eraseFromParent();
    }
    // A declaration goes only when no function still calls it; calls in functions not yet visited
    // keep it until their own run.
    for (Function *Expectation : Expectations)
      if (Expectation && Expectation->use_empty())
        Expectation->eraseFromParent();
  }
  // Erasing calls leaves the CFG intact, and the alias results are declared preserved.
  PreservedAnalyses PA;
  PA.preserveSet<CFGAnalyses>();
  PA.preserve<AAManager>();
  return PA;
}

void addVZAAIntrinsicReplacementPass(FunctionPassManager &FPM,
                                     bool LevelBelowTwo) {
  // LevelBelowTwo becomes RemoveOnly, so below level two expectations are dropped without being
  // checked.
  FPM.addPass(VZAAIntrinsicReplacementPass(LevelBelowTwo));
}
