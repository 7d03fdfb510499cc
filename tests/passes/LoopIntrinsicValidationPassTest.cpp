/*
 * Checks the diagnostics of the loop-intrinsic validation pass against expected lists. Some tests
 * write by hand the "zelto.loop" records and loop identifiers that validation reads. Others run
 * replacement first, and one sends the replaced module through an external opt running
 * loop-vectorize, then validates what it reads back. LoopHintPipelineTest compiles small C loops
 * and turns a placeholder call into a marker. It then runs optimizeForTarget at several levels,
 * collecting only non-zero codes.
 */
#include "LoopIntrinsicValidationPass.h"
#include "LoopIntrinsicReplacementPass.h"
#include "OptimizeFixture.h"
#include "ZeltoDiagnosticInfo.h"
#include "passes/PassFixture.h"
#include "target/JitFixture.h"

#include "llvm/Support/Program.h"

#include <string>
#include <tuple>
#include <vector>

using namespace llvm;

namespace {

// The expected lists pair these with code 1321 when a loop's vectorization contradicts its
// expectation, and with 1322 when no loop carries the expectation any more.
constexpr const char *VectorizedInstead =
    "The loop is vectorized where it was expected that it is not vectorized.";
constexpr const char *NotVectorizedInstead =
    "The loop is not vectorized where it was expected that it is vectorized.";
constexpr const char *GoneExpectedVectorized =
    "The loop was optimized away but it was expected that it would be "
    "vectorized.";
constexpr const char *GoneExpectedNotVectorized =
    "The loop was optimized away but it was expected that it would not be "
    "vectorized.";

struct Raised {
  int32_t Code;
  int32_t Severity;
  std::string Location;
  std::string Message;
  bool operator==(const Raised &O) const {
    return std::tie(Code, Severity, Location, Message) ==
           std::tie(O.Code, O.Severity, O.Location, O.Message);
  }
};

// Lets gtest print a Raised when a vector comparison fails.
std::ostream &operator<<(std::ostream &OS, const Raised &R) {
  return OS << "{" << R.Code << ", " << R.Severity << ", " << R.Location << ", "
            << R.Message << "}";
}

class LoopIntrinsicValidationPassTest : public PassFixture {
protected:
  // The severity is not read from the diagnostic, so every capture here has severity 0, and the
  // fixture tests expect 0.
  static void handler(const DiagnosticInfo *DI, void *Self) {
    if (const auto *Own = dyn_cast<ZeltoDiagnosticInfo>(DI))
      static_cast<LoopIntrinsicValidationPassTest *>(Self)->Seen.push_back(
          {Own->getCode(), 0, Own->getLocation().str(),
           Own->getMessage().str()});
  }

  // Wraps a single function pass in a module manager, with the handler installed only for the run.
  template <typename PassT> void runPass(PassT Pass) {
    Ctx->setDiagnosticHandlerCallBack(handler, this);
    FunctionPassManager FPM;
    FPM.addPass(std::move(Pass));
    ModulePassManager MPM;
    MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    run(MPM);
    Ctx->setDiagnosticHandlerCallBack(nullptr, nullptr);
  }

  std::vector<Raised> Seen;
};

// The reading rule of "llvm.loop.isvectorized", on a loop expected not to be
// vectorised, and a tuple entry no loop carries.
TEST_F(LoopIntrinsicValidationPassTest, ReadsTheVectorizedProperty) {
  const struct {
    const char *Name;
    const char *Property;
    bool Vectorized;
  } Cases[] = {
      {"absent", "", false},
      {"name only", ", !{!\"llvm.loop.isvectorized\"}", true},
      {"i1 false", ", !{!\"llvm.loop.isvectorized\", i1 false}", false},
      {"i32 2", ", !{!\"llvm.loop.isvectorized\", i32 2}", true},
      {"a string", ", !{!\"llvm.loop.isvectorized\", !\"no\"}", true},
      {"three operands, 0 first",
       ", !{!\"llvm.loop.isvectorized\", i32 0, i32 1}", false},
      {"three operands, 1 first",
       ", !{!\"llvm.loop.isvectorized\", i32 1, i32 0}", true},
  };
  // Each case parses again and clears Seen, so nothing carries over from the case before.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Seen.clear();
    // The case's text becomes a second option of the loop identifier, placed just before the
    // closing brace; an empty text leaves only the expectation node.
    parse(std::string(R"IR(
define void @f(i32 %n) !zelto.loop !3 {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  %i.next = add i32 %i, 1
  %i.done = icmp eq i32 %i.next, %n
  br i1 %i.done, label %exit, label %loop, !llvm.loop !0
exit:
  ret void
}
!0 = distinct !{!0, !1)IR") +
          Case.Property + R"IR(}
!1 = !{!"zelto.loop", i16 0, i1 false, !"d.c(2,3)"}
!2 = !{!"zelto.loop", i16 -1, i1 true, !"d.c(9,3)"}
!3 = !{!1, !2}
)IR");
    // From the cases: with no option the loop reads as not vectorized; with the option it reads as
    // vectorized unless the first value after the name is an integer zero ("i1 false", "0 first").
    runPass(LoopIntrinsicValidationPass());
    std::vector<Raised> Expected;
    // Entry !1 (flag false, d.c(2,3)) sits on the loop, so 1321 comes only when the option reads
    // as vectorized. Entry !2 (flag true, sequence -1) is on no loop, so it always gives 1322,
    // after the loop's report.
    if (Case.Vectorized)
      Expected.push_back({1321, 0, "d.c(2,3)", VectorizedInstead});
    Expected.push_back({1322, 0, "d.c(9,3)", GoneExpectedVectorized});
    EXPECT_EQ(Seen, Expected);
  }
}

// A verified loop identifier may hold options that are not named by a string:
// a subprogram without a file (a null first operand), an empty node, a number.
// Both passes read and extend such an identifier; a crash fails the child.
TEST_F(LoopIntrinsicValidationPassTest, TakesOptionsNotNamedByAString) {
  // The child exits 0 only when the diagnostics match. No vectorizer runs between the two passes,
  // so the loop that was expected to be vectorized is reported as not vectorized.
  EXPECT_EXIT(
      {
        parse(R"IR(
declare void @llvm.zelto.loop.expect.vectorized(metadata)
define void @f(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  call void @llvm.zelto.loop.expect.vectorized(metadata !"o.c(3,3)")
  %i.next = add i32 %i, 1
  %i.done = icmp eq i32 %i.next, %n
  br i1 %i.done, label %exit, label %loop, !llvm.loop !0
exit:
  ret void
}
!0 = distinct !{!0, !1, !2, !3}
!1 = !DISubprogram(name: "~Rect", spFlags: 0)
!2 = !{}
!3 = !{i32 7}
)IR");
        runPass(LoopIntrinsicReplacementPass(/*RemoveOnly=*/false));
        runPass(LoopIntrinsicValidationPass());
        std::exit(Seen == std::vector<Raised>{{1321, 0, "o.c(3,3)",
                                               NotVectorizedInstead}}
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A rotated saxpy loop marked "not vectorized": replacement, then LLVM's
// vectoriser in a process of its own, then validation. Every loop the
// vectoriser makes carries the expectation and reports it.
const char *Saxpy = R"IR(
target triple = "x86_64-unknown-linux-gnu"
declare void @llvm.zelto.loop.expect.not.vectorized(metadata)
define void @saxpy(ptr noalias %y, ptr noalias %x, float %a, i64 %n) {
entry:
  %skip = icmp sle i64 %n, 0
  br i1 %skip, label %exit, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @llvm.zelto.loop.expect.not.vectorized(metadata !"s.c(5,3)")
  %xp = getelementptr inbounds float, ptr %x, i64 %i
  %xv = load float, ptr %xp
  %yp = getelementptr inbounds float, ptr %y, i64 %i
  %yv = load float, ptr %yp
  %m = fmul float %a, %xv
  %s = fadd float %yv, %m
  store float %s, ptr %yp
  %i.next = add nuw nsw i64 %i, 1
  %done = icmp eq i64 %i.next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}
)IR";

TEST_F(LoopIntrinsicValidationPassTest, FollowsLoopVectorizeCopies) {
  parse(Saxpy);
  // The only marker is inside the loop, so replacement must raise nothing.
  runPass(LoopIntrinsicReplacementPass(/*RemoveOnly=*/false));
  EXPECT_TRUE(Seen.empty());

  ScratchDir Scratch;
  std::string Replaced;
  // The module is printed to text and run through a separate opt process, and the test reads back
  // only the file it writes.
  raw_string_ostream(Replaced) << *M;
  std::string Input = Scratch.write("replaced.ll", Replaced);
  std::string Output = Scratch.file("vectorized.ll");
  std::string Opt = LLVM_TOOLS_DIR "/opt";
  StringRef Args[] = {
      Opt,    "-S", "-passes=loop-vectorize", "-mcpu=haswell", "-o",
      Output, Input};
  // opt must exit 0; -mcpu=haswell gives the vectorizer a vector target.
  ASSERT_EQ(sys::ExecuteAndWait(Opt, Args), 0);
  auto Buffer = MemoryBuffer::getFile(Output);
  ASSERT_TRUE(Buffer);
  std::string Vectorized = (*Buffer)->getBuffer().str();
  // The vector loop, the vectorised epilogue and the scalar remainder.
  EXPECT_EQ(StringRef(Vectorized).count(", !llvm.loop !"), 3u) << Vectorized;

  parse(Vectorized);
  runPass(LoopIntrinsicValidationPass());
  // The followup options give all three loops the expectation node and isvectorized, so the
  // not-vectorized expectation is contradicted three times at one location.
  const std::vector<Raised> Expected(3,
                                     {1321, 0, "s.c(5,3)", VectorizedInstead});
  EXPECT_EQ(Seen, Expected);
}

// Each search starts after the inserted text, so a replacement that contains From is never scanned
// again.
std::string replaceAll(std::string Text, StringRef From, StringRef To) {
  for (size_t At = Text.find(From); At != std::string::npos;
       At = Text.find(From, At + To.size()))
    Text.replace(At, From.size(), To.str());
  return Text;
}

// Through the level-2 pipeline with LLVM's own vectoriser: C loops, each
// marked by a call the test turns into a marker.
class LoopHintPipelineTest : public testing::Test {
protected:
  // Location and text arrive as a pointer and a length and are copied into strings by those
  // lengths.
  static void collect(void *Self, int32_t Code, int32_t Severity,
                      const char *Location, size_t LocationLength,
                      const char *Text, size_t TextLength) {
    // LLVM's own remarks and warnings (code 0) are not what is checked here.
    if (Code != 0)
      static_cast<LoopHintPipelineTest *>(Self)->Seen.push_back(
          {Code, Severity, std::string(Location, LocationLength),
           std::string(Text, TextLength)});
  }

  std::vector<Raised> Seen;
};

TEST_F(LoopHintPipelineTest, DiagnosticsAgreeWithTheVectoriser) {
  const struct {
    const char *Name;
    const char *Source;
    unsigned VectorizedCopies; // loops carrying the node, when vectorised
  } Loops[] = {
      {"saxpy",
       "void f(float *restrict y, const float *restrict x, float a, int n) {\n"
       "  for (int i = 0; i < n; ++i) { MARK(); y[i] += a * x[i]; }\n}\n",
       3},
      {"opaque call",
       "void opaque(int);\n"
       "void f(float *restrict y, const float *restrict x, float a, int n) {\n"
       "  for (int i = 0; i < n; ++i) { MARK(); opaque(i); }\n}\n",
       0},
      // The slot is gone by the time the vectoriser runs.
      {"stack slot stored and reloaded",
       "void f(float *restrict y, const float *restrict x, float a, int n) {\n"
       "  for (int i = 0; i < n; ++i) {\n"
       "    MARK(); float t[n]; t[0] = x[i]; y[i] = t[0] * a;\n  }\n}\n",
       3},
      {"trip count 4",
       "void f(float *restrict y, const float *restrict x, float a, int n) {\n"
       "  for (int i = 0; i < 4; ++i) { MARK(); y[i] += a * x[i]; }\n}\n",
       0},
  };
  // Each loop shape is built twice, once with each expectation, so one of the two runs meets the
  // expectation and the other contradicts it.
  for (const auto &Loop : Loops)
    for (bool ExpectVectorized : {true, false}) {
      SCOPED_TRACE(std::string(Loop.Name) +
                   (ExpectVectorized ? ", expected vectorized"
                                     : ", expected not vectorized"));
      std::string Marker = ExpectVectorized
                               ? "llvm.zelto.loop.expect.vectorized"
                               : "llvm.zelto.loop.expect.not.vectorized";
      // MARK is declared only so the C compiles; both swaps rely on the exact spelling of the
      // declaration and call of a void function with no arguments in the printed IR.
      std::string IR =
          unoptimizedIR(std::string("void MARK(void);\n") + Loop.Source);
      IR = replaceAll(IR, "declare void @MARK()",
                      "declare void @" + Marker + "(metadata)");
      IR = replaceAll(IR, "call void @MARK()",
                      "call void @" + Marker + "(metadata !\"l.c(2,33)\")");

      JitHarness Jit(/*CpuKind=*/6);
      Module *Mod = readModule(Jit.Ctx, IR);
      ASSERT_TRUE(Mod);
      Seen.clear();
      // Only the diagnostics are checked, so the module is destroyed right after optimisation.
      optimizeForTarget(Mod, Jit.Record, /*Level=*/2, false, this, collect);
      zelto_DestroyModule(Mod);

      std::vector<Raised> Expected;
      // Saxpy expected not vectorized gives three VectorizedInstead; opaque call expected
      // vectorized gives one NotVectorizedInstead; met expectations give nothing. The 4-trip loop
      // is gone by validation, so it gives 1322 with a message that names its expectation.
      if (Loop.Name == std::string("trip count 4"))
        Expected.push_back({1322, 0, "l.c(2,33)",
                            ExpectVectorized ? GoneExpectedVectorized
                                             : GoneExpectedNotVectorized});
      else if (ExpectVectorized && !Loop.VectorizedCopies)
        Expected.push_back({1321, 0, "l.c(2,33)", NotVectorizedInstead});
      else if (!ExpectVectorized)
        Expected.assign(Loop.VectorizedCopies,
                        {1321, 0, "l.c(2,33)", VectorizedInstead});
      EXPECT_EQ(Seen, Expected);
    }
}

// Below level 2 nothing validates, so nothing is recorded or reported, not
// even a marker outside loops.
TEST_F(LoopHintPipelineTest, BelowLevelTwoOnlyRemoves) {
  // Where recording runs, the marker in the entry block would give a 1320 outside-loop report, so
  // getting no report at these levels shows that markers are only removed.
  const char *IR = R"IR(
declare void @llvm.zelto.loop.expect.vectorized(metadata)
define void @f(i32 %n) {
entry:
  call void @llvm.zelto.loop.expect.vectorized(metadata !"o.c(1,1)")
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  call void @llvm.zelto.loop.expect.vectorized(metadata !"o.c(3,3)")
  %i.next = add i32 %i, 1
  %i.done = icmp eq i32 %i.next, %n
  br i1 %i.done, label %exit, label %loop
exit:
  ret void
}
)IR";
  for (int32_t Level : {0, 1}) {
    SCOPED_TRACE(Level);
    JitHarness Jit(/*CpuKind=*/6);
    Module *Mod = readModule(Jit.Ctx, IR);
    ASSERT_TRUE(Mod);
    Seen.clear();
    optimizeForTarget(Mod, Jit.Record, Level, false, this, collect);
    EXPECT_TRUE(Seen.empty());
    // No tuple is attached at these levels, and the marker's declaration may be gone or left in
    // place but has no calls either way.
    EXPECT_FALSE(Mod->getFunction("f")->getMetadata("zelto.loop"));
    Function *Marker = Mod->getFunction("llvm.zelto.loop.expect.vectorized");
    EXPECT_TRUE(!Marker || Marker->use_empty());
    zelto_DestroyModule(Mod);
  }
}

} // namespace
