// Loop expectations checked against what the vectoriser did.

#include "LoopIntrinsicValidationPass.h"
#include "LoopProperties.h"
#include "OwnPasses.h"
#include "ZeltoDiagnosticInfo.h"
#include "ZeltoNames.h"

#include "zelto.h"
#include "llvm/ADT/SmallSet.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Support/Debug.h"

#include <string>

using namespace llvm;

#define DEBUG_TYPE "zelto-loop-intrinsic-validation"

STATISTIC(NumVectorizationsContradicted,
          "Loops vectorised against their expectation, or not vectorised");
STATISTIC(NumLoopsOptimizedAway, "Loops with an expectation optimised away");

namespace {

// Location points into an MDString that the context owns.
struct Expectation {
  int16_t Sequence;
  bool Vectorized;
  StringRef Location;
};

// Operand 0 is not checked. For a loop property, findLoopProperty has already matched the name.
// For tuple entries, only the count and the kinds of operands are checked.
std::optional<Expectation> readExpectation(const MDNode *Node) {
  if (!Node || Node->getNumOperands() != 4)
    return std::nullopt;
  auto *Sequence = mdconst::dyn_extract<ConstantInt>(Node->getOperand(1));
  auto *Vectorized = mdconst::dyn_extract<ConstantInt>(Node->getOperand(2));
  auto *Location = dyn_cast<MDString>(Node->getOperand(3));
  if (!Sequence || !Vectorized || !Location)
    return std::nullopt;
  // The sequence is sign-extended from its 16 bits. The i1 flag is true only when it is all ones.
  return Expectation{static_cast<int16_t>(Sequence->getSExtValue()),
                     Vectorized->isAllOnesValue(), Location->getString()};
}

// The reading rule of getOptionalBoolLoopAttribute, which LLVM 22 ends in
// llvm_unreachable for a property of three or more operands.
bool isVectorized(const Loop &L) {
  MDNode *Property = findLoopProperty(L, "llvm.loop.isvectorized");
  // A missing property means not vectorised and a bare name means vectorised. A non-integer value
  // also counts as vectorised. Only an integer zero, as in {"llvm.loop.isvectorized", i32 0},
  // counts as not vectorised.
  if (!Property)
    return false;
  if (Property->getNumOperands() == 1)
    return true;
  if (auto *Value = mdconst::dyn_extract<ConstantInt>(Property->getOperand(1)))
    return !Value->isZero();
  return true;
}

const char *vectorizedWords(bool Vectorized) {
  return Vectorized ? "is vectorized" : "is not vectorized";
}

} // namespace

PreservedAnalyses
LoopIntrinsicValidationPass::run(Function &F, FunctionAnalysisManager &FAM) {
  LoopInfo &LI = FAM.getResult<LoopAnalysis>(F);
  LLVMContext &C = F.getContext();
  // Holds the sequence numbers still found on some loop. After vectorisation several loops can
  // carry one sequence, and each of them is checked against its own property.
  SmallSet<int16_t, 8> Seen;
  // Preorder puts outer loops before inner ones, so the diagnostics come out in the same order on
  // every run.
  for (Loop *L : LI.getLoopsInPreorder()) {
    std::optional<Expectation> Expected =
        readExpectation(findLoopProperty(*L, LoopExpectationName));
    if (!Expected)
      continue;
    Seen.insert(Expected->Sequence);
    bool Vectorized = isVectorized(*L);
    LLVM_DEBUG(dbgs() << "Loop at " << L->getHeader()->getName() << " is "
                      << (Vectorized ? "" : "not ") << "vectorised, expected "
                      << (Expected->Vectorized ? "" : "not ")
                      << "vectorised\n");
    if (Vectorized == Expected->Vectorized)
      continue;
    ++NumVectorizationsContradicted;
    std::string Message = std::string("The loop ") +
                          vectorizedWords(Vectorized) +
                          " where it was expected that it " +
                          vectorizedWords(Expected->Vectorized) + ".";
    C.diagnose(ZeltoDiagnosticInfo(ZELTO_DIAGNOSTIC_LOOP_VECTORIZATION,
                                   Expected->Location, Message));
  }
  // This pass depends on Seen being complete, so it must run after the loop walk. A tuple node
  // with no loop carrying its sequence is reported as an optimised-away loop.
  if (MDNode *Made = F.getMetadata(LoopExpectationName))
    for (const MDOperand &Operand : Made->operands()) {
      std::optional<Expectation> Expected =
          readExpectation(dyn_cast<MDNode>(Operand));
      // Unreadable entries and sequences some loop still carries are skipped.
      if (!Expected || Seen.count(Expected->Sequence))
        continue;
      LLVM_DEBUG(dbgs() << "Loop expectation " << Expected->Sequence << " of "
                        << F.getName() << " has no loop left\n");
      ++NumLoopsOptimizedAway;
      std::string Message =
          std::string("The loop was optimized away but it was expected that "
                      "it would ") +
          (Expected->Vectorized ? "be vectorized" : "not be vectorized") + ".";
      C.diagnose(ZeltoDiagnosticInfo(ZELTO_DIAGNOSTIC_LOOP_REMOVED,
                                     Expected->Location, Message));
    }
  return PreservedAnalyses::none();
}

void addLoopIntrinsicValidationPass(FunctionPassManager &FPM) {
  FPM.addPass(LoopIntrinsicValidationPass());
}
