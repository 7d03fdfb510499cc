/*
 * Tests the pipeline that optimizeModule and buildZeltoPipeline build. One test records every pass
 * instrumented on a small kernel and compares the result with a hand-written list built phase by
 * phase. One prints the pipeline text and looks for pass arguments. One parses each own pass by
 * its registered name, and one links C++ emitted by clang++ after optimising it at each level. The
 * expected-list helpers append to ExpectedPasses in run order, so their call order in
 * writtenPipeline must follow the real phases.
 */
#include "Pipeline.h"
#include "InlinerPass.h"
#include "OptimizeFixture.h"
#include "OptimizeModule.h"
#include "PassFixture.h"
#include "ZeltoTargetMachine.h"
#include "target/LinkFixture.h"
#include "llvm/Passes/PassBuilder.h"

#include "llvm/ADT/Any.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/Analysis/LazyCallGraph.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/PassInstrumentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// kernel: a loop calling helper, which the walk visits first. helper stays a
// call, so the loop is never vectorised into several loops that each loop pass
// would visit.
const char *const KernelText = R"(
define i32 @helper(i32 %x) noinline {
  %d = mul i32 %x, 3
  ret i32 %d
}

define i32 @kernel(ptr %a, i32 %n) {
entry:
  %empty = icmp sle i32 %n, 0
  br i1 %empty, label %exit, label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %sum = phi i32 [ 0, %entry ], [ %add, %loop ]
  %p = getelementptr i32, ptr %a, i32 %i
  %x = load i32, ptr %p
  %h = call i32 @helper(i32 %x)
  %add = add i32 %sum, %h
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  %r = phi i32 [ 0, %entry ], [ %add, %loop ]
  ret i32 %r
}
)";

// Nested pass manager types as instrumentation names them. They are compared as exact strings, so
// any change in how a type name prints breaks the sequence test.
constexpr const char *FunctionPassManagerName =
    "PassManager<class llvm::Function,class llvm::AnalysisManager<class "
    "llvm::Function> >";
constexpr const char *CGSCCPassManagerName =
    "PassManager<LazyCallGraph::SCC, CGSCCAnalysisManager, LazyCallGraph &, "
    "CGSCCUpdateResult &>";

// A sequence of pass names in the order they run on kernel.
struct ExpectedPasses {
  // Names in the order they are expected to run, compared whole against the recorded list.
  std::vector<std::string> Names;

  void add(std::initializer_list<const char *> Passes) {
    Names.insert(Names.end(), Passes.begin(), Passes.end());
  }
  void own(const char *Title) { Names.push_back(Title); }
  // Instrumentation reports an adaptor and then the manager it wraps before any inner pass, so
  // both names go in first.
  void functionAdaptor() {
    add({"ModuleToFunctionPassAdaptor", FunctionPassManagerName});
  }
  void cgsccFunctionAdaptor() {
    add({"CGSCCToFunctionPassAdaptor", FunctionPassManagerName});
  }
  // LLVM's loop adaptor first brings the loop into canonical form.
  void loopAdaptor(std::initializer_list<const char *> LoopPasses) {
    // "PassManager<Function>" is the adaptor's own inner manager that runs LoopSimplify and LCSSA
    // before the loop manager.
    add({"FunctionToLoopPassAdaptor", "PassManager<Function>",
         "LoopSimplifyPass", "LCSSAPass",
         "PassManager<Loop, LoopAnalysisManager, LoopStandardAnalysisResults "
         "&, LPMUpdater &>"});
    add(LoopPasses);
  }
};

class PipelineTest : public PassFixture {
protected:
  // The passes that ran on kernel, on its call-graph node and its loop, and
  // on the whole module, in order.
  std::vector<std::string> recordPasses(uint32_t Level, bool Size,
                                        int32_t FloatMode) {
    // Each call replaces the module and target, so the recorded passes belong to this level and
    // float mode only.
    parse(KernelText, /*CpuKind=*/6, FloatMode);
    std::vector<std::string> Names;
    auto Record = [&Names](PassInstrumentationCallbacks &PIC) {
      PIC.registerBeforeNonSkippedPassCallback(
          [&Names](StringRef Name, Any IR) {
            // The IR unit arrives as Any. A loop maps to its header's function and an SCC maps to
            // its first node's function. Module passes leave Fn null and are always kept, while
            // passes on other functions, such as helper, are dropped.
            const Function *Fn = nullptr;
            if (const auto *F = any_cast<const Function *>(&IR))
              Fn = *F;
            else if (const auto *L = any_cast<const Loop *>(&IR))
              Fn = (*L)->getHeader()->getParent();
            else if (const auto *C = any_cast<const LazyCallGraph::SCC *>(&IR))
              Fn = &(*C)->begin()->getFunction();
            if (Fn && Fn->getName() != "kernel")
              return;
            Names.push_back(Name.str());
          });
    };
    // Record is handed to the optimiser so that the callback sits on the instrumentation its
    // passes report to.
    optimizeModule(*M, *Target, nullptr, nullptr, Level, Size, 0, Record);
    return Names;
  }
};

// The pipeline as written down, phase by phase: L is the level, compared
// unsigned, so 4 and -1 take every "at least" branch and no "exactly 3" one.
void earlySimplification(ExpectedPasses &E, uint32_t L) {
  // Own passes are listed by their titles and LLVM's by their class names, as instrumentation
  // reports them.
  E.own("Group IndexMeta To External Functions Pass");
  E.functionAdaptor();
  E.own("Zelto Early Mem Opts");
  if (L >= 2)
    E.own("Zelto SPMD Loop Marking");
  if (L >= 1) {
    E.add({"SimplifyCFGPass", "SROAPass", "EarlyCSEPass"});
    E.own("Zelto Deterministic Constant Folding");
  }
  E.own("Zelto Loop Intrinsic Replacement");
}

// At level 2 this gives the adaptor pair, then InstCombine, then folding, then assume propagation.
// At level 0 it gives only the adaptor pair.
void preInliningSimplification(ExpectedPasses &E, uint32_t L) {
  E.cgsccFunctionAdaptor();
  if (L >= 1) {
    E.add({"InstCombinePass"});
    E.own("Zelto Deterministic Constant Folding");
  }
  if (L == 3) {
    E.own("Zelto Peephole");
    E.add({"SimplifyCFGPass"});
  }
  if (L >= 2)
    E.own("Zelto Pre Inlining Assume Propagation");
}

// The guards alternate because the level-3 additions sit between level-2 passes. At level 3,
// SimplifyCFG, AggressiveInstCombine, InstCombine and Peephole follow the first folding.
void postInliningSimplification(ExpectedPasses &E, uint32_t L) {
  E.cgsccFunctionAdaptor();
  if (L >= 2) {
    E.add({"SROAPass", "EarlyCSEPass", "JumpThreadingPass",
           "CorrelatedValuePropagationPass"});
    E.own("Zelto Deterministic Constant Folding");
  }
  if (L == 3) {
    E.add({"SimplifyCFGPass", "AggressiveInstCombinePass", "InstCombinePass"});
    E.own("Zelto Peephole");
  }
  if (L >= 2) {
    E.add({"TailCallElimPass", "SimplifyCFGPass", "ReassociatePass"});
    E.loopAdaptor({"LoopRotatePass", "LICMPass", "SimpleLoopUnswitchPass",
                   "LoopSimplifyCFGPass", "IndVarSimplifyPass",
                   "LoopIdiomRecognizePass", "LoopDeletionPass"});
    E.add(
        {"MergedLoadStoreMotionPass", "GVNPass", "MemCpyOptPass", "SCCPPass"});
    // BDCE uses > 2 rather than == 3, so it also runs at 4 and UINT32_MAX.
    if (L > 2)
      E.add({"BDCEPass"});
    E.add({"InstCombinePass"});
    E.own("Zelto Deterministic Constant Folding");
    E.own("Zelto Peephole");
  }
  if (L == 3)
    E.add({"JumpThreadingPass", "CorrelatedValuePropagationPass"});
  if (L >= 2)
    E.add({"DSEPass"});
  if (L == 3)
    E.loopAdaptor({"LICMPass"});
  if (L >= 2) {
    E.add({"ADCEPass", "SimplifyCFGPass", "InstCombinePass"});
    E.own("Zelto Deterministic Constant Folding");
    E.own("Zelto Dead Loop Removal");
    E.add({"SROAPass", "MemCpyOptPass"});
  }
}

// Below level 2 only AlwaysInliner runs, ahead of the CGSCC adaptor. From level 2, the own inliner
// and PostOrderFunctionAttrs sit between the two simplification phases inside the same CGSCC
// manager.
void inlining(ExpectedPasses &E, uint32_t L) {
  if (L == 3)
    E.add({"IPSCCPPass", "GlobalOptPass"});
  if (L < 2)
    E.add({"AlwaysInlinerPass"});
  E.add({"ModuleToPostOrderCGSCCPassAdaptor", CGSCCPassManagerName});
  preInliningSimplification(E, L);
  if (L >= 2) {
    E.own("InlinerPass");
    E.add({"PostOrderFunctionAttrsPass"});
  }
  postInliningSimplification(E, L);
  // Added at every level, after the CGSCC manager's passes.
  E.own("Zelto Post Inlining Function Elimination");
}

// Called only from level 2, through writtenPipeline.
void vectorizationPreparation(ExpectedPasses &E) {
  E.add({"GlobalOptPass"});
  E.own("Zelto Fold Constant Variables");
  E.own("Zelto SPMD Vectorize");
  E.own("Zelto Conditional Abort Transform");
  E.own("Zelto No Alias Cloning");
}

// StrictFloat removes only the SLP vectorizer. The loop adaptor is present at every level, empty
// below 2, so LoopSimplify and LCSSA are still recorded at levels 0 and 1.
void vectorization(ExpectedPasses &E, uint32_t L, bool StrictFloat) {
  E.functionAdaptor();
  E.add({"InjectTLIMappings", "LowerConstantIntrinsicsPass"});
  E.own("Zelto VZAA Intrinsic Replacement");
  if (L >= 2)
    E.loopAdaptor({"LICMPass", "LoopRotatePass"});
  else
    E.loopAdaptor({});
  if (L >= 2) {
    E.add({"LoopDistributePass"});
    E.own("Zelto No Vectorize Alloca Loops");
    E.add({"LoopVectorizePass", "LoopLoadEliminationPass", "InstCombinePass",
           "SimplifyCFGPass"});
    if (!StrictFloat)
      E.add({"SLPVectorizerPass"});
    E.add({"VectorCombinePass"});
    if (L == 3)
      E.add({"InstCombinePass"});
    E.add({"LoopUnrollPass", "SROAPass", "GVNPass", "InstCombinePass"});
    if (L == 3) {
      E.loopAdaptor({"LICMPass"});
      E.add({"InstSimplifyPass", "SimplifyCFGPass"});
    }
    E.add({"WarnMissedTransformationsPass"});
    E.own("Zelto Loop Intrinsic Validation");
  }
}

void lowering(ExpectedPasses &E, uint32_t L) {
  if (L >= 2)
    E.own("Zelto Conditional Abort Insertion");
  E.own("Zelto Sleef Injection");
  E.own("Zelto Intrinsic Implementations");
}

// At level 0 this phase adds nothing.
void lateFolding(ExpectedPasses &E, uint32_t L) {
  if (L >= 1) {
    E.functionAdaptor();
    E.own("Zelto Deterministic Constant Folding");
  }
  if (L >= 2)
    E.add({"ConstantMergePass"});
}

void outputPreparation(ExpectedPasses &E) {
  E.own("Zelto Rename ODR tagged CPU METADATA Pass");
  E.own("Zelto Save Context State For Safe Zelto Abort");
  E.own("Zelto Strip Debug Info Pass");
  E.own("Zelto Make Exports Debug Friendly");
}

// The phases are joined in pipeline order. At level 0 the list is the early passes without the
// level-gated ones, AlwaysInliner, the CGSCC pair, two empty function adaptor pairs, function
// elimination, the vectorization adaptor with an empty loop manager, Sleef and intrinsic
// implementations, and then the four output passes.
std::vector<std::string> writtenPipeline(uint32_t L, bool StrictFloat) {
  ExpectedPasses E;
  earlySimplification(E, L);
  inlining(E, L);
  if (L >= 2)
    vectorizationPreparation(E);
  vectorization(E, L, StrictFloat);
  lowering(E, L);
  lateFolding(E, L);
  outputPreparation(E);
  return E.Names;
}

} // namespace

// Every level, with and without the size flag, in strict and fast float mode:
// the passes that run on a loop calling a function are exactly the written
// pipeline's.
TEST_F(PipelineTest, PassesRunInTheWrittenOrderAtEveryLevel) {
  // Size reaches recordPasses but not writtenPipeline, so the test requires the same sequence with
  // and without it.
  for (uint32_t Level : {0u, 1u, 2u, 3u, 4u, UINT32_MAX})
    for (bool Size : {false, true})
      for (int32_t FloatMode :
           {ZELTO_FLOAT_MODE_STRICT, ZELTO_FLOAT_MODE_FAST}) {
        SCOPED_TRACE(testing::Message()
                     << "level " << int32_t(Level) << " size " << Size
                     << " float mode " << FloatMode);
        // Gives each combination a fresh context, so no module from an earlier iteration shares
        // it.
        TearDown();
        SetUp();
        EXPECT_EQ(recordPasses(Level, Size, FloatMode),
                  writtenPipeline(Level, FloatMode == ZELTO_FLOAT_MODE_STRICT));
      }
}

// The pipeline's text as LLVM prints it, arguments included.
TEST_F(PipelineTest, PassArgumentsFollowLevelSizeAndFloatMode) {
  // The default form keeps loops and turns no switches into lookups. The late form forwards switch
  // conditions, builds lookup tables, hoists and sinks common instructions, and does not keep
  // loops.
  const std::string DefaultSimplifyCFG =
      "simplifycfg<bonus-inst-threshold=1;no-forward-switch-cond;no-switch-"
      "range-to-icmp;no-switch-to-arithmetic;no-switch-to-lookup;keep-loops;"
      "no-hoist-common-insts;no-hoist-loads-stores-with-cond-faulting;no-sink-"
      "common-insts;speculate-blocks;simplify-cond-branch;no-speculate-"
      "unpredictables>";
  const std::string LateSimplifyCFG =
      "simplifycfg<bonus-inst-threshold=1;forward-switch-cond;no-switch-range-"
      "to-icmp;no-switch-to-arithmetic;switch-to-lookup;no-keep-loops;hoist-"
      "common-insts;no-hoist-loads-stores-with-cond-faulting;sink-common-"
      "insts;speculate-blocks;simplify-cond-branch;no-speculate-"
      "unpredictables>";
  // Present fragments must appear in the printed text and Absent ones must not. At level 2 with
  // size, loop-rotate drops header duplication, unswitching is trivial only, and loop-vectorize
  // handles forced loops only. Strict float removes slp-vectorizer.
  const struct {
    uint32_t Level;
    bool Size;
    int32_t FloatMode;
    std::vector<std::string> Present, Absent;
  } Cases[] = {
      {3,
       false,
       ZELTO_FLOAT_MODE_FAST,
       {"early-cse<>", "early-cse<memssa>", "ipsccp",
        "loop-rotate<header-duplication;no-prepare-for-lto>",
        "licm<allowspeculation>", "simple-loop-unswitch<nontrivial;trivial>",
        "indvars", "mldst-motion<no-split-footer-bb>", "gvn<memdep;>",
        "sroa<preserve-cfg>",
        "instcombine<max-iterations=1;no-verify-fixpoint>",
        "loop-vectorize<no-interleave-forced-only;no-vectorize-forced-only;>",
        "slp-vectorizer", "vector-combine", "loop-unroll<O3>", "loop-mssa(",
        DefaultSimplifyCFG, LateSimplifyCFG},
       {}},
      {2,
       true,
       ZELTO_FLOAT_MODE_STRICT,
       {"loop-rotate<no-header-duplication;no-prepare-for-lto>",
        "simple-loop-unswitch<no-nontrivial;trivial>",
        "loop-vectorize<no-interleave-forced-only;vectorize-forced-only;>",
        "loop-unroll<O2>", LateSimplifyCFG},
       {"early-cse<memssa>", "slp-vectorizer", "ipsccp"}},
      {UINT32_MAX,
       false,
       0,
       {"early-cse<memssa>", "loop-unroll<O-1>", "bdce"},
       {"ipsccp", "aggressive-instcombine"}},
      {1,
       false,
       0,
       {"early-cse<>", "instcombine<max-iterations=1;no-verify-fixpoint>",
        "function(inject-tli-mappings,lower-constant-intrinsics,Zelto VZAA "
        "Intrinsic Replacement,loop-mssa())"},
       {"loop-vectorize", "gvn", "transform-warning", LateSimplifyCFG}},
  };
  parse(KernelText);
  PassInstrumentationCallbacks PIC;
  // Building the PassBuilder with PIC fills PIC's map from class names to registered names, which
  // the printer below relies on.
  PassBuilder PB(Target->targetMachine, PipelineTuningOptions(), std::nullopt,
                 &PIC);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "level " << int32_t(Case.Level));
    // A local copy, so setting floatMode for one case leaves the fixture's Target as it was.
    ZeltoTargetMachine Record = *Target;
    Record.floatMode = Case.FloatMode;
    ModulePassManager MPM;
    // The pipeline is only built and printed here; nothing runs on the module.
    buildZeltoPipeline(MPM, Case.Level, Case.Size, Record, 0);
    std::string Text;
    raw_string_ostream OS(Text);
    // A class that PIC cannot name is printed under its class name.
    MPM.printPipeline(OS, [&PIC](StringRef ClassName) {
      StringRef PassName = PIC.getPassNameForClassName(ClassName);
      return PassName.empty() ? ClassName : PassName;
    });
    for (const std::string &Fragment : Case.Present)
      EXPECT_NE(Text.find(Fragment), std::string::npos) << Fragment;
    for (const std::string &Fragment : Case.Absent)
      EXPECT_EQ(Text.find(Fragment), std::string::npos) << Fragment;
  }
}

// Every own pass runs under its registered name, parameters included, through
// the optimiser's own set-up, as LLVM's do under theirs in opt -passes=, and
// prints back under that name. A parameter a pass does not take is named as
// LLVM names one of its own passes'; a pass inside the wrong kind of pass
// manager is unknown there.
TEST_F(PipelineTest, OwnPassesRunByTheirNames) {
  const struct {
    const char *Pipeline, *Title;
  } Cases[] = {
      {"zelto-early-index-meta-group",
       "Group IndexMeta To External Functions Pass"},
      {"function(zelto-early-mem-opts)", "Zelto Early Mem Opts"},
      {"function(zelto-spmd-loop-marking)", "Zelto SPMD Loop Marking"},
      {"function(zelto-deterministic-constant-folding)",
       "Zelto Deterministic Constant Folding"},
      {"function(zelto-loop-intrinsic-replacement<remove-only>)",
       "Zelto Loop Intrinsic Replacement"},
      {"function(zelto-peephole)", "Zelto Peephole"},
      {"function(zelto-pre-inlining-assume-propagation)",
       "Zelto Pre Inlining Assume Propagation"},
      {"cgscc(zelto-inliner<size>)", "InlinerPass"},
      {"function(zelto-dead-loop-removal)", "Zelto Dead Loop Removal"},
      {"zelto-post-inlining-function-elimination",
       "Zelto Post Inlining Function Elimination"},
      {"zelto-fold-constant-variables", "Zelto Fold Constant Variables"},
      {"zelto-spmd-vectorizer", "Zelto SPMD Vectorize"},
      {"zelto-conditional-abort-transform",
       "Zelto Conditional Abort Transform"},
      {"zelto-no-alias-cloning<size>", "Zelto No Alias Cloning"},
      {"function(zelto-vzaa-intrinsic-replacement)",
       "Zelto VZAA Intrinsic Replacement"},
      {"function(zelto-no-vectorize-alloca-loops)",
       "Zelto No Vectorize Alloca Loops"},
      {"function(zelto-loop-intrinsic-validation)",
       "Zelto Loop Intrinsic Validation"},
      {"zelto-conditional-abort-insert", "Zelto Conditional Abort Insertion"},
      {"zelto-sleef-injection<inline-always-inline>", "Zelto Sleef Injection"},
      {"zelto-intrinsic-implementations<skip-constant-lengths>",
       "Zelto Intrinsic Implementations"},
      {"zelto-rename-tagged-inject-sjlj",
       "Zelto Rename ODR tagged CPU METADATA Pass"},
      {"zelto-save-context-for-abort",
       "Zelto Save Context State For Safe Zelto Abort"},
      {"zelto-strip-debug-info<keep-line-tables;keep-all>",
       "Zelto Strip Debug Info Pass"},
      {"zelto-debug-friendly-exports", "Zelto Make Exports Debug Friendly"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Pipeline);
    TearDown();
    SetUp();
    parse(KernelText);
    std::vector<std::string> Names;
    PassInstrumentationCallbacks *Callbacks = nullptr;
    // Keeps a pointer to the callbacks the analyses pass in, so the printer can ask them for
    // registered names.
    auto Record = [&](PassInstrumentationCallbacks &PIC) {
      Callbacks = &PIC;
      PIC.registerBeforeNonSkippedPassCallback(
          [&Names](StringRef Name, Any) { Names.push_back(Name.str()); });
    };
    OptimizationAnalyses Analyses(*Ctx, *Target, 2, Record);
    // Done for every case, before parsing, on the same module analyses the run uses.
    installInlineAdvisor(*M, Analyses.moduleAnalyses());
    ModulePassManager MPM;
    ASSERT_FALSE(errorToBool(Analyses.parsePassPipeline(MPM, Case.Pipeline)));
    std::string Printed;
    raw_string_ostream OS(Printed);
    MPM.printPipeline(OS, [Callbacks](StringRef ClassName) {
      return Callbacks->getPassNameForClassName(ClassName);
    });
    // The expected print is the pipeline with its first <...> group removed, as parameters are not
    // printed back. For example, "zelto-no-alias-cloning<size>" becomes "zelto-no-alias-cloning",
    // and "function(zelto-peephole)" stays as it is.
    std::string Unparametrised = Case.Pipeline;
    if (size_t Open = Unparametrised.find('<'); Open != std::string::npos)
      Unparametrised.erase(Open, Unparametrised.find('>') - Open + 1);
    EXPECT_EQ(Printed, Unparametrised);
    MPM.run(*M, Analyses.moduleAnalyses());
    // The title must be among the passes that were not skipped, so the pass really ran.
    EXPECT_TRUE(is_contained(Names, Case.Title));
  }

  const struct {
    const char *Pipeline, *Error;
  } Refused[] = {
      {"zelto-no-alias-cloning<fast>",
       "invalid zelto-no-alias-cloning pass parameter 'fast'"},
      {"zelto-strip-debug-info<keep-line-tables;keep>",
       "invalid zelto-strip-debug-info pass parameter 'keep'"},
      {"function(zelto-vzaa-intrinsic-replacement<remove>)",
       "invalid zelto-vzaa-intrinsic-replacement pass parameter 'remove'"},
      {"function(zelto-peephole<size>)",
       "unknown function pass 'zelto-peephole<size>'"},
      {"function(zelto-inliner)", "unknown function pass 'zelto-inliner'"},
      {"function(zelto-fold-constant-variables)",
       "unknown function pass 'zelto-fold-constant-variables'"},
  };
  // One Analyses serves every refused case, since nothing is run on the module.
  OptimizationAnalyses Analyses(*Ctx, *Target, 2);
  for (const auto &Case : Refused) {
    SCOPED_TRACE(Case.Pipeline);
    ModulePassManager MPM;
    // toString consumes the Error. A successful parse would give an empty string and fail the
    // comparison.
    EXPECT_EQ(toString(Analyses.parsePassPipeline(MPM, Case.Pipeline)),
              Case.Error);
  }
}

// C++ as clang emits it before its own passes carries libstdc++'s
// alwaysinline available_externally bodies, which the shared library does not
// export: at every level they are inlined, so the object links with clang++
// and prints what clang's own build prints.
class AlwaysInlineLinkTest : public LinkFixture {};

TEST_F(AlwaysInlineLinkTest, CxxLinksAndRunsAtEveryLevel) {
  std::string Source = writeFile("program.cpp", R"(
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
int main(int argc, char **) {
  std::map<std::string, int> counts;
  const char *words[] = {"alpha", "beta", "alpha",
                         "a word longer than the small-string buffer"};
  for (const char *w : words) counts[w] += int(std::string(w).size());
  std::string joined;
  for (const auto &[key, value] : counts)
    joined += key + "=" + std::to_string(value) + ";";
  try {
    if (argc < 5)
      throw std::runtime_error("thrown " + std::to_string(counts.size()));
  } catch (const std::exception &e) {
    joined += e.what();
  }
  std::printf("%s\n", joined.c_str());
  return int(counts.size());
}
)");
  std::string Clang = LLVM_TOOLS_DIR "/clang++";
  std::string Reference = path("reference");
  // The reference is built at -O0 with clang++. argc is 1, so the exception is thrown and the
  // return value is the 3 keys: "a word…", which sorts first, then alpha with 5 + 5 = 10 and beta
  // with 4.
  ASSERT_EQ(run(Clang, {Clang, "-O0", Source, "-o", Reference}), 0);
  std::string Expected;
  ASSERT_EQ(run(Reference, {Reference}, &Expected), 3);
  // -disable-llvm-passes keeps clang's IR from before its own optimisation, so the alwaysinline
  // bodies are still there for this optimiser; the assertion checks that the input really
  // exercises that.
  std::string IR = tool("clang++", {"-O1", "-Xclang", "-disable-llvm-passes",
                                    "-S", "-emit-llvm", "-o", "-", Source});
  ASSERT_NE(IR.find("alwaysinline"), std::string::npos);
  for (int32_t Level : {0, 1, 2, 3}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    TargetRecord Target = createTarget(2, 4);
    Module *M = readModule(Ctx, IR);
    ASSERT_NE(M, nullptr);
    optimizeForTarget(M, Target.get(), Level);
    std::string Object = objectFile(Target.get(), *M, "program.o");
    // The module is destroyed before its context, which is the reverse of creation order.
    zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
    std::string Program = path("program");
    // The object has to link with clang++ and produce the reference's output and exit code.
    ASSERT_EQ(run(Clang, {Clang, Object, "-o", Program}), 0);
    std::string Out;
    EXPECT_EQ(run(Program, {Program}, &Out), 3);
    EXPECT_EQ(Out, Expected);
  }
}
