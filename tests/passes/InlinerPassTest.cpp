/*
 * Tests the system's inliner pass and its decision function. Each case parses a fresh module, asks
 * computeInlineDecision about the caller's first call, and then runs the inliner the way an
 * optimisation run installs it, to see whether the call survives. The fixture's decide and
 * runInliner each build their own level-2 analyses over the same module M. Tests call decide
 * first, because once the inliner has inlined the call, decide would find no call to ask about.
 * Other tests compare which calls survive with opt's own inliner at the same thresholds, or run
 * whole optimisation levels through the JIT and compare the results with level 0 or with a clang
 * -O0 build.
 */
#include "InlinerPass.h"
#include "ClangOracle.h"
#include "OptimizeFixture.h"
#include "PassFixture.h"
#include "ZeltoTargetMachine.h"
#include "target/JitFixture.h"
#include "target/OutputCapture.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/FormatVariadic.h"
#include "llvm/Target/TargetMachine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Returns true when any call or invoke in Caller directly names Callee. Calls through a pointer
// have no called function and are skipped, so an indirect call never counts.
bool stillCalls(const Function &Caller, StringRef Callee) {
  for (const Instruction &I : instructions(Caller))
    if (const auto *Call = dyn_cast<CallBase>(&I))
      if (const Function *F = Call->getCalledFunction())
        if (F->getName() == Callee)
          return true;
  return false;
}

// A void callee of Count store pairs through its argument, with Attributes.
std::string storingCallee(unsigned Count, StringRef Attributes) {
  // Each iteration adds a getelementptr and a store, so a Count of 1000 gives 2,000 instructions
  // plus the ret. For example, a Count of 2 stores %x to element offsets 0 and 1. Attributes is
  // pasted after the parameter list, so an empty string leaves the definition with no attributes.
  std::string Text =
      "define void @callee(ptr %p, i32 %x) " + Attributes.str() + " {\n";
  for (unsigned I = 0; I != Count; ++I)
    Text += formatv("  %q{0} = getelementptr i32, ptr %p, i32 {0}\n"
                    "  store i32 %x, ptr %q{0}\n",
                    I)
                .str();
  return Text + "  ret void\n}\n";
}

// The same size, but reading through its argument.
std::string readingCallee(unsigned Count) {
  // The loads are volatile, so they are not dropped as dead and the callee keeps its size. There
  // is no memory attribute either, so unlike storingCallee's callee this one is not marked as only
  // writing through its argument.
  std::string Text = "define void @callee(ptr %p, i32 %x) {\n";
  for (unsigned I = 0; I != Count; ++I)
    Text += formatv("  %q{0} = getelementptr i32, ptr %p, i32 {0}\n"
                    "  %v{0} = load volatile i32, ptr %q{0}\n",
                    I)
                .str();
  return Text + "  ret void\n}\n";
}

// Appended after either callee generator. Its single direct call passes 7 as %x, which matches
// both generated signatures.
const char *const PlainCaller = R"(
define void @caller(ptr %p) {
  call void @callee(ptr %p, i32 7)
  ret void
}
)";

// Each helper builds its own level-2 analyses over the module M that parse filled, so the helpers
// share nothing cached with each other.
class InlinerPassTest : public PassFixture {
protected:
  // Runs the inliner alone over every SCC, the system's advisor installed as
  // an optimisation run installs it.
  void runInliner(bool SizeFlag) {
    // The advisor goes into these module analyses before the pipeline is parsed and run.
    // RunWithoutTheAdvisorIsFatal shows that a run without the advisor dies.
    OptimizationAnalyses Analyses(*Ctx, *Target, 2);
    installInlineAdvisor(*M, Analyses.moduleAnalyses());
    ModulePassManager MPM;
    // The <size> option picks the inliner's size variant. A pipeline that fails to parse returns
    // from this helper before any pass runs.
    ASSERT_FALSE(errorToBool(Analyses.parsePassPipeline(
        MPM,
        SizeFlag ? "cgscc(zelto-inliner<size>)" : "cgscc(zelto-inliner)")));
    MPM.run(*M, Analyses.moduleAnalyses());
    EXPECT_TRUE(isValid(*M));
  }

  // computeInlineDecision on the first call in caller, with the getters of an
  // optimisation run.
  InlineCost decide(bool SizeFlag) {
    // Fresh analyses, so nothing cached by an earlier runInliner carries over into the decision.
    OptimizationAnalyses Analyses(*Ctx, *Target, 2);
    FunctionAnalysisManager &FAM =
        Analyses.moduleAnalyses()
            .getResult<FunctionAnalysisManagerModuleProxy>(*M)
            .getManager();
    // The search stops at the first CallBase in caller. Every caller here has one call or invoke,
    // and the loads and volatile stores before it are skipped.
    CallBase *Call = nullptr;
    for (Instruction &I : instructions(*M->getFunction("caller")))
      if ((Call = dyn_cast<CallBase>(&I)))
        break;
    EXPECT_NE(Call, nullptr);
    // The three getters fetch per-function results lazily from the function analysis manager. The
    // threshold is 5 with the size flag and 300 without, the same pair the comparison with opt
    // passes as -inline-threshold.
    return computeInlineDecision(
        *Call,
        [&](Function &F) -> TargetTransformInfo & {
          return FAM.getResult<TargetIRAnalysis>(F);
        },
        [&](Function &F) -> const TargetLibraryInfo & {
          return FAM.getResult<TargetLibraryAnalysis>(F);
        },
        [&](Function &F) -> AssumptionCache & {
          return FAM.getResult<AssumptionAnalysis>(F);
        },
        getInlineParams(SizeFlag ? 5 : 300), nullptr);
  }
};

// The kind of InlineCost a case expects. Never and Always also compare the reason text, while
// CostModel checks only that the cost is variable.
enum class Decision { Never, Always, CostModel };

// Each case with and without the size flag: the decision's kind and reason,
// and whether the call is gone after the inliner ran.
TEST_F(InlinerPassTest, DecisionTable) {
  // Each row has one Inlined value that is checked with both flag settings, so every case must end
  // the same way with and without the size flag. Inlined means that no call of any kind is left in
  // caller.
  const struct {
    const char *Name;
    std::string Text;
    Decision Kind;
    const char *Reason;
    bool Inlined;
  } Cases[] = {
      {"indirect call",
       R"(
define void @caller(ptr %p) {
  %f = load ptr, ptr %p
  call void %f(ptr %p, i32 7)
  ret void
})",
       Decision::Never, "Function pointer calls cannot be inlined", false},
      {"llvm. callee", R"(
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
define void @caller(ptr %p) {
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 8, i1 false)
  ret void
})",
       Decision::Never, "Intrinsics cannot be inlined", false},
      {"void store-only callee of 2,000 instructions",
       storingCallee(1000, "memory(argmem: write)") + PlainCaller,
       Decision::Always, "Function is void-return and only writes data", true},
      {"the same, noinline",
       storingCallee(1000, "noinline memory(argmem: write)") + PlainCaller,
       Decision::Never, "noinline function attribute", false},
      {"the same, weak",
       [] {
         std::string Text =
             storingCallee(1000, "memory(argmem: write)") + PlainCaller;
         // Replaces the six characters "define" at the callee's definition with "define weak",
         // giving the callee weak linkage, which the decision reports as interposable.
         return Text.replace(Text.find("define void @callee"), 6,
                             "define weak");
       }(),
       Decision::Never, "interposable", false},
      {"the same, into an optnone caller",
       storingCallee(1000, "memory(argmem: write)") + R"(
define void @caller(ptr %p) noinline optnone {
  call void @callee(ptr %p, i32 7)
  ret void
})",
       Decision::Never, "optnone attribute", false},
      {"the same, into a caller past the size budget",
       storingCallee(1000, "memory(argmem: write)") + [] {
         // The caller has 1,100 volatile store pairs, so 2,200 instructions come before its call.
         // This puts the caller itself past the size budget the case is named for, and the
         // decision falls back to the cost model, which keeps the call.
         std::string Text = "define void @caller(ptr %p) {\n";
         for (unsigned I = 0; I != 1100; ++I)
           Text += formatv("  %c{0} = getelementptr i32, ptr %p, i32 {0}\n"
                           "  store volatile i32 0, ptr %c{0}\n",
                           I)
                       .str();
         // The call comes after the stores. The stores are not CallBase, so decide's search still
         // finds this call.
         return Text + "  call void @callee(ptr %p, i32 7)\n  ret void\n}\n";
       }(),
       Decision::CostModel, nullptr, false},
      {"void callee that reads memory", readingCallee(1000) + PlainCaller,
       Decision::CostModel, nullptr, false},
      {"small callee that reads memory", readingCallee(1) + PlainCaller,
       Decision::CostModel, nullptr, true},
  };
  for (const auto &Case : Cases)
    for (bool Size : {false, true}) {
      SCOPED_TRACE(testing::Message() << Case.Name << ", size " << Size);
      // Tearing down and setting up again gives each case and flag value a fresh module and
      // target, so an inline from an earlier iteration cannot leak into the next one.
      TearDown();
      SetUp();
      parse(Case.Text);
      // Decide must come before runInliner: after an inline, caller would have no call left to
      // find.
      InlineCost Cost = decide(Size);
      switch (Case.Kind) {
      case Decision::Never:
        EXPECT_TRUE(Cost.isNever());
        EXPECT_STREQ(Cost.getReason(), Case.Reason);
        break;
      case Decision::Always:
        EXPECT_TRUE(Cost.isAlways());
        EXPECT_STREQ(Cost.getReason(), Case.Reason);
        break;
      case Decision::CostModel:
        EXPECT_TRUE(Cost.isVariable());
        break;
      }
      // Any CallBase counts as kept. The memset intrinsic call in the llvm. case stays a call,
      // which is why that row expects Inlined to be false.
      runInliner(Size);
      bool Kept = any_of(instructions(*M->getFunction("caller")),
                         [](Instruction &I) { return isa<CallBase>(I); });
      EXPECT_EQ(!Kept, Case.Inlined);
    }
}

// An invoke is refused by the advisor before any rule is asked, even of a
// callee the rules would always inline.
TEST_F(InlinerPassTest, InvokeIsNeverInlined) {
  // The callee is store-only with one store pair, the kind the rules mark Always, but the call to
  // it is an invoke with a cleanup landing pad.
  parse(storingCallee(1, "memory(argmem: write)") + R"(
declare i32 @__gxx_personality_v0(...)
define void @caller(ptr %p) personality ptr @__gxx_personality_v0 {
  invoke void @callee(ptr %p, i32 7) to label %ok unwind label %bad
ok:
  ret void
bad:
  %l = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %l
})");
  // The decision function alone still answers Always. Only the advisor refuses the invoke, so the
  // call must survive the inliner.
  EXPECT_TRUE(decide(false).isAlways());
  runInliner(false);
  EXPECT_TRUE(stillCalls(*M->getFunction("caller"), "callee"));
}

// Random small callees returning a value, so only LLVM's cost model decides:
// which calls go must match opt's inliner with the same threshold.
TEST_F(InlinerPassTest, DecisionsMatchLLVMsInlinerAtBothThresholds) {
  // A fixed seed, so the same callees are generated, and the same calls survive, on every run.
  std::mt19937 Random(20251217);
  std::string Text = "declare i32 @ext(i32)\n";
  constexpr unsigned CalleeCount = 50;
  for (unsigned I = 0; I != CalleeCount; ++I) {
    // In formatv a doubled brace is the escape for a literal {.
    Text += formatv("define i32 @callee{0}(ptr %p, i32 %x) {{\n", I).str();
    std::string Last = "%x";
    // Each callee gets 1 to 60 steps, and each step is chained on the previous value. Two of the
    // five outcomes of Random() % 5 fall to the default branch and call @ext, so calls are the
    // most frequent step.
    unsigned Length = 1 + Random() % 60;
    for (unsigned J = 0; J != Length; ++J) {
      std::string Name = formatv("%v{0}", J).str();
      switch (Random() % 5) {
      case 0:
        Text += formatv("  {0} = add i32 {1}, {2}\n", Name, Last, J).str();
        break;
      case 1:
        Text += formatv("  {0} = mul i32 {1}, %x\n", Name, Last).str();
        break;
      case 2:
        // The previous value serves as the element index, so the load's address depends on the
        // chain.
        Text += formatv("  {0}.p = getelementptr i32, ptr %p, i32 {1}\n"
                        "  {0} = load i32, ptr {0}.p\n",
                        Name, Last)
                    .str();
        break;
      default:
        Text += formatv("  {0} = call i32 @ext(i32 {1})\n", Name, Last).str();
        break;
      }
      Last = Name;
    }
    // Each callee returns its last value. Each callee also gets its own caller that passes the
    // arguments straight through, so every pair is judged on its own.
    Text += formatv("  ret i32 {0}\n}\n"
                    "define i32 @caller{1}(ptr %p, i32 %x) {{\n"
                    "  %r = call i32 @callee{1}(ptr %p, i32 %x)\n"
                    "  ret i32 %r\n}\n",
                    Last, I)
                .str();
  }
  for (bool Size : {false, true}) {
    SCOPED_TRACE(testing::Message() << "size " << Size);
    TearDown();
    SetUp();
    // A fresh module for each flag value, since the inliner below changes it.
    parse(Text);
    ScratchDir Scratch;
    std::string Input;
    raw_string_ostream OS(Input);
    // The module as parsed is printed to a scratch file as opt's input, so both inliners start
    // from the same IR.
    M->print(OS, nullptr);
    std::string Path = Scratch.write("input.ll", Input);
    const TargetMachine &TM = *Target->targetMachine;
    // opt runs LLVM's own inliner with the threshold decide uses for this flag, 5 or 300, and with
    // the target machine's CPU and feature string.
    CommandResult Opt = runCommand(
        std::string(LLVM_TOOLS_DIR) + "/opt -S -passes='cgscc(inline)' " +
        "-inline-threshold=" + (Size ? "5" : "300") +
        " -mcpu=" + TM.getTargetCPU().str() + " -mattr='" +
        TM.getTargetFeatureString().str() + "' " + Path);
    ASSERT_TRUE(Opt.Succeeded);
    SMDiagnostic Error;
    // opt's output is parsed into the same context only to read which calls it kept.
    std::unique_ptr<Module> Expected =
        parseAssemblyString(Opt.Output, Error, *Ctx);
    ASSERT_TRUE(Expected) << Error.getMessage().str();
    runInliner(Size);
    unsigned Inlined = 0;
    for (unsigned I = 0; I != CalleeCount; ++I) {
      std::string Caller = formatv("caller{0}", I).str();
      std::string Callee = formatv("callee{0}", I).str();
      // Each pair must match: a call kept here must be kept by opt, and an inlined one must be
      // inlined by opt.
      bool Kept = stillCalls(*M->getFunction(Caller), Callee);
      EXPECT_EQ(Kept, stillCalls(*Expected->getFunction(Caller), Callee))
          << Callee;
      Inlined += !Kept;
    }
    // Both answers occur, so the comparison tells the thresholds apart.
    EXPECT_GT(Inlined, 0u);
    EXPECT_LT(Inlined, CalleeCount);
  }
}

// A helper making two calls (LLVM's cost about 45) stays a call when
// optimising for size and is inlined otherwise; both runs compute what
// level 0 computes.
TEST_F(InlinerPassTest, SizeFlagKeepsAMidSizedCallee) {
  // @ext is noinline, so helper's two calls stay at every level. @kernel's single call to helper
  // is the decision under test.
  const char *const Text = R"(
define i32 @ext(i32 %x) noinline {
  %y = mul i32 %x, 3
  ret i32 %y
}
define i32 @helper(i32 %x) {
  %a = call i32 @ext(i32 %x)
  %b = call i32 @ext(i32 %a)
  %c = add i32 %a, %b
  ret i32 %c
}
define i32 @kernel(i32 %x) {
  %r = call i32 @helper(i32 %x)
  %s = add i32 %r, 1
  ret i32 %s
}
)";
  // Each run gets a fresh JIT and module and is optimised at Level with Size. It records whether
  // kernel still calls helper before the module is handed to the JIT. It returns kernel's results
  // for 0, 5 and -7, and a failed compile gives -1 for each input.
  auto Run = [Text](uint32_t Level, bool Size, bool &Called) {
    JitHarness Jit;
    Module *M = readModule(Jit.Ctx, Text);
    optimizeForTarget(M, Jit.Record, Level, Size);
    Called = stillCalls(*M->getFunction("kernel"), "helper");
    Jit.add(M);
    auto *Kernel = Jit.compile<int32_t(int32_t)>(M, "kernel");
    std::vector<int32_t> Results;
    for (int32_t X : {0, 5, -7})
      Results.push_back(Kernel ? Kernel(X) : -1);
    return Results;
  };
  bool Called = false;
  // Level 0 is the reference and must keep the call. kernel computes 3x, then 9x, sums them and
  // adds 1, giving 1, 61 and -83.
  std::vector<int32_t> Reference = Run(0, false, Called);
  EXPECT_TRUE(Called);
  for (bool Size : {false, true}) {
    SCOPED_TRACE(testing::Message() << "size " << Size);
    EXPECT_EQ(Run(2, Size, Called), Reference);
    // The call remains exactly when optimising for size.
    EXPECT_EQ(Called, Size);
  }
}

// At level 2 with the size flag, an internal helper of 400 stores, called
// twice, is inlined once the call-graph walk has found that it only writes
// through its argument, and is then erased; the kernel writes what level 0
// writes.
TEST_F(InlinerPassTest, StoreOnlyHelperIsInlinedAndErasedAtLevelTwo) {
  // Each of the 200 steps is a multiply, a getelementptr and a store, 600 instructions in all.
  // Step i writes x times (7i + 1) to element i.
  std::string Text = "define internal void @fill(ptr %p, i32 %x) {\n";
  for (unsigned I = 0; I != 200; ++I)
    Text += formatv("  %v{0} = mul i32 %x, {1}\n"
                    "  %q{0} = getelementptr i32, ptr %p, i32 {0}\n"
                    "  store i32 %v{0}, ptr %q{0}\n",
                    I, I * 7 + 1)
                .str();
  // The second call starts at element 200 with x + 1, so together the two calls fill all 400 slots
  // the run checks.
  Text += R"(  ret void
}
define void @kernel(ptr %out, i32 %x) {
  call void @fill(ptr %out, i32 %x)
  %second = getelementptr i32, ptr %out, i32 200
  %y = add i32 %x, 1
  call void @fill(ptr %second, i32 %y)
  ret void
}
)";
  // The size flag is on at both levels. The lambda records whether fill survives and returns the
  // 400 slots, which stay -1 wherever nothing was written or compilation failed.
  auto Run = [&Text](uint32_t Level, bool &HelperLeft) {
    JitHarness Jit;
    Module *M = readModule(Jit.Ctx, Text);
    optimizeForTarget(M, Jit.Record, Level, /*SizeFlag=*/true);
    HelperLeft = M->getFunction("fill") != nullptr;
    Jit.add(M);
    auto *Kernel = Jit.compile<void(int32_t *, int32_t)>(M, "kernel");
    std::vector<int32_t> Out(400, -1);
    if (Kernel)
      Kernel(Out.data(), 12345);
    return Out;
  };
  bool HelperLeft = false;
  // Level 0 keeps fill, and its output is the reference. For example, element 0 holds 12345 and
  // element 200 holds 12346.
  std::vector<int32_t> Reference = Run(0, HelperLeft);
  EXPECT_TRUE(HelperLeft);
  EXPECT_EQ(Run(2, HelperLeft), Reference);
  // fill is internal, so once both calls are inlined nothing refers to it and it is erased.
  EXPECT_FALSE(HelperLeft);
}

// A chain of void store-only functions, each calling the next twice, would
// grow into 2^18 stores in its root if every call were inlined: the rule's
// budget bounds the optimised functions, and the result is clang -O0's.
TEST_F(InlinerPassTest, StoreOnlyChainStaysBounded) {
  // f0 to f17 each call the next function twice, and f18 stores once, so full inlining would put
  // 2^18 stores into f0.
  constexpr unsigned Depth = 18;
  std::string Source = "int buf[4096];\n";
  Source += formatv("static void f{0}(int *p, unsigned v) {{ p[v & 4095] = "
                    "(int)v; }\n",
                    Depth)
                .str();
  // The loop counts down from 17 to 0, so each function is emitted after the one it calls, because
  // the source has no prototypes. f_I calls f_{I+1} with v*3 + (I+1) and with v*5 + (I+2).
  for (unsigned I = Depth; I-- != 0;)
    Source += formatv("static void f{0}(int *p, unsigned v) {{ f{1}(p, "
                      "v*3u+{1}u); f{1}(p, v*5u+{2}u); }\n",
                      I, I + 1, I + 2)
                  .str();
  // Each slot is weighted by its 1-based index, so the sum depends on which slots were written, on
  // their values, and on which write came last.
  Source += R"(
long checksum(unsigned seed) {
  for (int i = 0; i < 4096; i++) buf[i] = 0;
  f0(buf, seed);
  long s = 0;
  for (int i = 0; i < 4096; i++) s += buf[i] * (long)(i + 1);
  return s;
}
)";
  // A clang -O0 build of the same source gives the reference for every seed.
  ClangOracle Oracle(Source, "-O0");
  auto *Reference = Oracle.get<long(unsigned)>("checksum");
  ASSERT_NE(Reference, nullptr);
  // The optimised runs start from clang's unoptimised IR of the same source.
  std::string IR = unoptimizedIR(Source);
  ASSERT_FALSE(IR.empty());
  for (int32_t Level : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "level " << Level);
    JitHarness Jit;
    Module *M = readModule(Jit.Ctx, IR);
    ASSERT_NE(M, nullptr);
    optimizeForTarget(M, Jit.Record, Level);
    for (Function &F : *M)
      EXPECT_LE(F.getInstructionCount(), 2u * 4096) << F.getName().str();
    Jit.add(M);
    auto *Checksum = Jit.compile<long(unsigned)>(M, "checksum");
    ASSERT_NE(Checksum, nullptr);
    for (unsigned Seed : {1u, 7u, 123456789u})
      EXPECT_EQ(Checksum(Seed), Reference(Seed)) << "seed " << Seed;
  }
}

// Without the system's advisor LLVM's inliner would quietly use its own.
TEST_F(InlinerPassTest, RunWithoutTheAdvisorIsFatal) {
  // Uses the fixture's run, which parses and runs the pipeline without installing the advisor that
  // runInliner installs.
  parse(storingCallee(1, "") + PlainCaller);
  EXPECT_DEATH(run("cgscc(zelto-inliner)"),
               "The inliner runs without the system's inline advisor");
}

} // namespace
