/*
 * Tests that the post-inlining function elimination pass erases function definitions that nothing
 * refers to, and keeps exported functions, functions referred to from data, and declarations. A
 * pass instrumentation callback records whether the pass reported all analyses preserved: false
 * when it erased something, true when it erased nothing. Each run also verifies the module, so a
 * reference left pointing at an erased function fails the test.
 */
#include "OwnPasses.h"
#include "PassFixture.h"

#include "llvm/IR/PassInstrumentation.h"

#include <gtest/gtest.h>

#include <optional>

using namespace llvm;

namespace {

class PostInliningFunctionEliminationPassTest : public PassFixture {
protected:
  // Runs the pass over the module and returns whether it answered that every
  // analysis is preserved, as a pass recorder sees it.
  std::optional<bool> runElimination() {
    // Stays empty if no pass with the watched name finished, so a test can tell "not run" apart
    // from either answer.
    std::optional<bool> AllPreserved;
    auto Record = [&AllPreserved](PassInstrumentationCallbacks &PIC) {
      PIC.registerAfterPassCallback(
          [&AllPreserved](StringRef Name, Any, const PreservedAnalyses &PA) {
            // The after-pass callback fires for every pass the manager runs, so only the answer of
            // the pass with this name is kept.
            if (Name == "Zelto Post Inlining Function Elimination")
              AllPreserved = PA.areAllPreserved();
          });
    };
    // The recorder is handed over here so the callback is in place before the module pass manager
    // runs.
    OptimizationAnalyses Analyses(*Ctx, *Target, 2, Record);
    ModulePassManager MPM;
    addPostInliningFunctionEliminationPass(MPM);
    MPM.run(*M, Analyses.moduleAnalyses());
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    return AllPreserved;
  }
};

TEST_F(PostInliningFunctionEliminationPassTest, ErasesWhatNothingReaches) {
  parse(R"(
@table = global ptr @stored

define internal void @unused() {
  ret void
}
define linkonce_odr void @odr() {
  ret void
}
define void @external() {
  ret void
}
define internal void @stored() {
  ret void
}
define internal void @deadCaller() {
  call void @deadCallee()
  ret void
}
define internal void @deadCallee() {
  ret void
}
declare void @llvm.trap()
)");
  // false means the pass reported a change, as it should after erasing functions.
  EXPECT_EQ(runElimination(), false);
  const struct {
    const char *Name;
    bool Kept;
  } Cases[] = {
      {"unused", false},   {"odr", false},        {"external", true},
      {"stored", true},    {"deadCaller", false}, {"deadCallee", true},
      {"llvm.trap", true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // deadCallee is expected to stay: erasing deadCaller removes its only caller, and the pass is
    // expected not to go round again to erase the callee.
    EXPECT_EQ(M->getFunction(Case.Name) != nullptr, Case.Kept);
  }
}

// A reachable link-once-ODR function and a reachable internal one stay, and
// the pass reports that nothing changed.
TEST_F(PostInliningFunctionEliminationPassTest, NothingErasedPreservesAll) {
  parse(R"(
define linkonce_odr void @odr() {
  call void @helper()
  ret void
}
define internal void @helper() {
  ret void
}
define void @kernel() {
  call void @odr()
  ret void
}
)");
  EXPECT_EQ(runElimination(), true);
  for (const char *Name : {"odr", "helper", "kernel"})
    EXPECT_NE(M->getFunction(Name), nullptr) << Name;
}

} // namespace
