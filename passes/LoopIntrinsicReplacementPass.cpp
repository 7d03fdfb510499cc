// Loop expectations turned into loop metadata.

#include "LoopIntrinsicReplacementPass.h"
#include "LoopProperties.h"
#include "OwnPasses.h"
#include "ZeltoDiagnosticInfo.h"
#include "ZeltoNames.h"

#include "zelto.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

#include <string>

using namespace llvm;

#define DEBUG_TYPE "zelto-loop-intrinsic-replacement"

STATISTIC(NumExpectationsRecorded, "Loop expectations recorded on their loop");
STATISTIC(NumMarkersOutsideLoops, "Loop expectations outside any loop");
STATISTIC(NumMarkersRemoved, "Loop expectation markers removed");

namespace {

// Returns the string held as metadata in the marker's first argument. Any other first argument,
// including metadata that is not a string, gives an empty location, and the diagnostics carry that
// location unchanged.
StringRef locationText(const CallInst &Call) {
  if (const auto *Tag = dyn_cast<MetadataAsValue>(Call.getArgOperand(0)))
    if (const auto *Text = dyn_cast<MDString>(Tag->getMetadata()))
      return Text->getString();
  return "";
}

// Builds a node of four operands: the expectation name, the sequence number as a 16-bit integer,
// the expected state as a boolean, and the location. The validation pass reads operands 1 to 3 by
// position and rejects a node with any other operand count, so both layouts must change together.
MDNode *expectationNode(LLVMContext &C, unsigned Sequence, bool Vectorized,
                        StringRef Location) {
  return MDNode::get(
      C,
      {MDString::get(C, LoopExpectationName),
       ConstantAsMetadata::get(ConstantInt::get(Type::getInt16Ty(C), Sequence)),
       ConstantAsMetadata::get(ConstantInt::getBool(C, Vectorized)),
       MDString::get(C, Location)});
}

// The vectoriser hands the follow-up properties' contents to every loop it
// makes, so the expectation survives on each of them. The property names are
// string literals inside LLVM's vectoriser, not exported constants.
void recordExpectation(Loop &L, MDNode *Expectation) {
  LLVMContext &C = L.getHeader()->getContext();
  // Each property is a name followed by an i1 value.
  auto property = [&](StringRef Name, int64_t Value) {
    return MDNode::get(C, {MDString::get(C, Name),
                           ConstantAsMetadata::get(
                               ConstantInt::get(Type::getInt1Ty(C), Value))});
  };
  // Every loop the vectoriser makes is marked as vectorised, which is the property the validation
  // pass reads. Each such loop also gets the expectation node itself.
  MDNode *All =
      MDNode::get(C, {MDString::get(C, "llvm.loop.vectorize.followup_all"),
                      property("llvm.loop.isvectorized", 1), Expectation});
  // The epilogue gets runtime unrolling turned off, and it carries the expectation as well.
  MDNode *Epilogue = MDNode::get(
      C, {MDString::get(C, "llvm.loop.vectorize.followup_epilogue"),
          property("llvm.loop.unroll.runtime.disable", 1), Expectation});
  // The expectation is placed directly on L, so a loop the vectoriser leaves alone still carries
  // it. No prefixes are passed, so every existing option is kept.
  addLoopProperties(L, {Expectation, All, Epilogue});
}

} // namespace

PreservedAnalyses
LoopIntrinsicReplacementPass::run(Function &F, FunctionAnalysisManager &FAM) {
  Module &M = *F.getParent();
  // Index 0 is the vectorised marker and index 1 the other. Either may be missing from the module.
  // When both are missing, no call can name them.
  Function *Markers[] = {M.getFunction(VectorizedMarkerName),
                         M.getFunction(NotVectorizedMarkerName)};
  if (!Markers[0] && !Markers[1])
    return PreservedAnalyses::all();
  // Program order, so the first marker of a loop is the one written first.
  SmallVector<CallInst *, 8> Calls;
  // Only direct calls to a marker match. The calls are collected before any are erased, because
  // erasing while walking instructions(F) would break the walk.
  for (Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallInst>(&I);
        Call && is_contained(Markers, Call->getCalledOperand()))
      Calls.push_back(Call);
  if (Calls.empty())
    return PreservedAnalyses::all();

  // Counted before the branch, so both modes count the markers they erase.
  NumMarkersRemoved += Calls.size();
  // This mode asks for no LoopInfo, records no metadata and keeps the marker declarations.
  if (RemoveOnly) {
    LLVM_DEBUG(dbgs() << "Loop expectations of " << F.getName()
                      << " removed unread\n");
    for (CallInst *Call : Calls)
      Call->eraseFromParent();
    return PreservedAnalyses::none();
  }

  LoopInfo &LI = FAM.getResult<LoopAnalysis>(F);
  LLVMContext &C = F.getContext();
  // A null entry stands for "outside any loop".
  SmallPtrSet<Loop *, 8> Handled;
  SmallVector<Metadata *, 8> Expectations;
  for (CallInst *Call : Calls) {
    Loop *L = LI.getLoopFor(Call->getParent());
    // Only the first marker met for each innermost loop is read. Later markers in the same loop
    // are erased with no effect. For example, ExpectVectorized followed by ExpectNotVectorized in
    // one loop records "vectorised". In the same way, only the first marker outside any loop
    // raises a diagnostic.
    if (Handled.insert(L).second) {
      StringRef Location = locationText(*Call);
      bool Vectorized = Call->getCalledOperand() == Markers[0];
      if (L) {
        // The sequence is the tuple's size before the push, so it equals the node's index in the
        // function tuple. The third loop met gets 2.
        MDNode *Expectation =
            expectationNode(C, Expectations.size(), Vectorized, Location);
        recordExpectation(*L, Expectation);
        Expectations.push_back(Expectation);
        LLVM_DEBUG(dbgs() << "Loop at " << L->getHeader()->getName()
                          << " expected " << (Vectorized ? "" : "not ")
                          << "vectorised\n");
        ++NumExpectationsRecorded;
      } else {
        std::string Message =
            std::string("`Vamel.Zelto.CompilerServices.Loop.") +
            (Vectorized ? "ExpectVectorized" : "ExpectNotVectorized") +
            "()` must be called inside a loop.";
        LLVM_DEBUG(dbgs() << "Loop expectation outside any loop:" << *Call
                          << "\n");
        ++NumMarkersOutsideLoops;
        C.diagnose(ZeltoDiagnosticInfo(
            ZELTO_DIAGNOSTIC_LOOP_MARKER_OUTSIDE_LOOP, Location, Message));
      }
    }
    // Every collected call is erased, whether it was read or skipped.
    Call->eraseFromParent();
  }
  // The tuple is set even when it is empty, which happens when every marker was outside a loop.
  // Any earlier tuple is replaced.
  F.setMetadata(LoopExpectationName, MDTuple::get(C, Expectations));
  // A declaration is erased only once no use is left anywhere in the module. Other functions may
  // still call it until this pass runs on them.
  for (Function *Marker : Markers)
    if (Marker && Marker->use_empty())
      Marker->eraseFromParent();
  return PreservedAnalyses::none();
}

void addLoopIntrinsicReplacementPass(FunctionPassManager &FPM,
                                     bool LevelBelowTwo) {
  // Below level 2 the markers are only erased.
  FPM.addPass(LoopIntrinsicReplacementPass(LevelBelowTwo));
}
