// The assumptions that restate a call's "range" metadata: where they go, what
// they say, and that they carry the range through inlining.

#include "PreInliningAssumePropagationPass.h"
#include "FileCheckIR.h"
#include "OptimizeModule.h"
#include "OwnPasses.h"
#include "PassFixture.h"

#include "llvm/IR/ConstantRange.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Transforms/IPO/Inliner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace llvm;

namespace {

class AssumePropagationTest : public PassFixture {
protected:
  // Runs the pass over every function of the parsed module.
  std::string propagate(StringRef Text) {
    parse(Text);
    propagate();
    return printed(*M);
  }
  void propagate() { run("function(zelto-pre-inlining-assume-propagation)"); }
};

// "%r = call TYPE @src(), !range !0" then a use of %r; !0 is RANGE.
std::string rangedCall(StringRef Type, StringRef Range) {
  return ("declare " + Type + " @src()\ndeclare void @sink(" + Type +
          ")\ndefine void @f() {\n  %r = call " + Type +
          " @src(), !range !0\n  call void @sink(" + Type +
          " %r)\n  ret void\n}\n!0 = !{" + Range + "}\n")
      .str();
}

} // namespace

TEST_F(AssumePropagationTest, RangeBecomesComparisonAndAssumeAfterTheCall) {
  const struct {
    const char *Name, *Type, *Range, *Checks;
  } Cases[] = {
      {"[0, 256)", "i32", "i32 0, i32 256", R"(
CHECK: %r = call i32 @src(), !range
CHECK-NEXT: [[C:%.*]] = icmp ult i32 %r, 256
CHECK-NEXT: call void @llvm.assume(i1 [[C]])
CHECK-NEXT: call void @sink(i32 %r)
)"},
      {"[5, unsigned maximum]", "i32", "i32 5, i32 0", R"(
CHECK: [[C:%.*]] = icmp uge i32 %r, 5
CHECK-NEXT: call void @llvm.assume(i1 [[C]])
)"},
      {"one value", "i16", "i16 7, i16 8", R"(
CHECK: [[C:%.*]] = icmp eq i16 %r, 7
CHECK-NEXT: call void @llvm.assume(i1 [[C]])
)"},
      {"all values but one", "i16", "i16 8, i16 7", R"(
CHECK: [[C:%.*]] = icmp ne i16 %r, 7
CHECK-NEXT: call void @llvm.assume(i1 [[C]])
)"},
      {"from the signed minimum", "i64", "i64 -9223372036854775808, i64 -3",
       R"(
CHECK: [[C:%.*]] = icmp slt i64 %r, -3
CHECK-NEXT: call void @llvm.assume(i1 [[C]])
)"},
      {"[10, 20) needs an offset", "i32", "i32 10, i32 20", R"(
CHECK: %r = call i32 @src(), !range
CHECK-NEXT: call void @sink(i32 %r)
CHECK-NOT: llvm.assume
)"},
      {"<4 x i32> [0, 100)", "<4 x i32>", "i32 0, i32 100", R"(
CHECK: %r = call <4 x i32> @src(), !range
CHECK-NEXT: [[C:%.*]] = icmp ult <4 x i32> %r, splat (i32 100)
CHECK-NEXT: [[L0:%.*]] = extractelement <4 x i1> [[C]], i64 0
CHECK-NEXT: call void @llvm.assume(i1 [[L0]])
CHECK-NEXT: [[L1:%.*]] = extractelement <4 x i1> [[C]], i64 1
CHECK-NEXT: call void @llvm.assume(i1 [[L1]])
CHECK-NEXT: [[L2:%.*]] = extractelement <4 x i1> [[C]], i64 2
CHECK-NEXT: call void @llvm.assume(i1 [[L2]])
CHECK-NEXT: [[L3:%.*]] = extractelement <4 x i1> [[C]], i64 3
CHECK-NEXT: call void @llvm.assume(i1 [[L3]])
CHECK-NEXT: call void @sink(<4 x i32> %r)
)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TearDown();
    SetUp();
    EXPECT_TRUE(
        fileCheck(propagate(rangedCall(Case.Type, Case.Range)), Case.Checks));
  }
}

// Only calls that something may follow: an invoke's result lives in another
// block, and nothing may stand between a musttail call and its return. A call
// right before its terminator gets the assumption in between.
TEST_F(AssumePropagationTest, InvokesAndMusttailCallsAreLeftAlone) {
  std::string Text = propagate(R"(
declare i32 @src()
declare i32 @personality(...)
define i32 @invoked() personality ptr @personality {
entry:
  %r = invoke i32 @src() to label %done unwind label %failed, !range !0
done:
  ret i32 %r
failed:
  %lp = landingpad { ptr, i32 } cleanup
  ret i32 0
}
define i32 @tail() {
  %r = musttail call i32 @src(), !range !0
  ret i32 %r
}
define i32 @last() {
  %r = call i32 @src(), !range !0
  ret i32 %r
}
!0 = !{i32 0, i32 256}
)");
  EXPECT_TRUE(fileCheck(Text, R"(
CHECK-LABEL: define i32 @invoked()
CHECK-NOT: llvm.assume
CHECK-LABEL: define i32 @tail()
CHECK-NEXT: %r = musttail call i32 @src(), !range
CHECK-NEXT: ret i32 %r
CHECK-LABEL: define i32 @last()
CHECK-NEXT: %r = call i32 @src(), !range
CHECK-NEXT: [[C:%.*]] = icmp ult i32 %r, 256
CHECK-NEXT: call void @llvm.assume(i1 [[C]])
CHECK-NEXT: ret i32 %r
)"));
}

// The assumption takes the debug location of the instruction it is placed
// before, and the pass tells whether it changed anything.
TEST_F(AssumePropagationTest, InsertedCodeTakesTheNextLocation) {
  parse(R"(
declare i32 @src()
define i32 @f() !dbg !4 {
  %r = call i32 @src(), !range !8
  ret i32 %r, !dbg !9
}
define i32 @none() {
  %r = call i32 @src()
  ret i32 %r
}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, emissionKind: FullDebug)
!1 = !DIFile(filename: "f.c", directory: "/")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = distinct !DISubprogram(name: "f", scope: !1, file: !1, line: 1, type: !5, unit: !0, spFlags: DISPFlagDefinition)
!5 = !DISubroutineType(types: !{})
!8 = !{i32 0, i32 256}
!9 = !DILocation(line: 3, column: 7, scope: !4)
)");
  FunctionAnalysisManager FAM;
  PreInliningAssumePropagationPass Pass;
  EXPECT_TRUE(Pass.run(*M->getFunction("none"), FAM).areAllPreserved());
  EXPECT_FALSE(Pass.run(*M->getFunction("f"), FAM).areAllPreserved());
  EXPECT_FALSE(verifyModule(*M, &errs()));
  unsigned Inserted = 0;
  for (Instruction &I : instructions(*M->getFunction("f")))
    if (isa<ICmpInst>(I) || isa<AssumeInst>(I)) {
      ++Inserted;
      ASSERT_TRUE(I.getDebugLoc());
      EXPECT_EQ(I.getDebugLoc().getLine(), 3u);
      EXPECT_EQ(I.getDebugLoc().getCol(), 7u);
    }
  EXPECT_EQ(Inserted, 2u);
}

// For random ranges the comparison is LLVM's offset-free equivalent, absent
// exactly when there is none; on i8 every value satisfies it exactly when it
// lies in the range.
TEST_F(AssumePropagationTest, ComparisonHoldsExactlyInsideRandomRanges) {
  parse("");
  std::mt19937_64 Random(20261217);
  Type *Void = Type::getVoidTy(*Ctx);
  Function *F = Function::Create(FunctionType::get(Void, false),
                                 GlobalValue::ExternalLinkage, "f", *M);
  IRBuilder<> B(BasicBlock::Create(*Ctx, "entry", F));
  MDBuilder MDB(*Ctx);
  std::vector<std::pair<CallInst *, ConstantRange>> Calls;
  for (unsigned Width : {8u, 32u, 64u}) {
    Type *Int = B.getIntNTy(Width);
    FunctionCallee Src =
        M->getOrInsertFunction("src" + std::to_string(Width), Int);
    FunctionCallee Sink =
        M->getOrInsertFunction("sink" + std::to_string(Width), Void, Int);
    // Bounds near zero and near both minimums come up often, so that every
    // kind of comparison is drawn.
    auto Bound = [&]() {
      uint64_t Raw = Random();
      switch (Raw % 4) {
      case 0:
        return APInt(Width, Raw >> 60);
      case 1:
        return APInt::getSignedMinValue(Width) + (Raw >> 61);
      case 2:
        return APInt::getMaxValue(Width) - (Raw >> 61);
      default:
        return APInt(Width, Raw, /*isSigned=*/false, /*implicitTrunc=*/true);
      }
    };
    for (int I = 0; I < 300; ++I) {
      APInt Lo = Bound(), Hi = Bound();
      if (Lo == Hi)
        continue;
      CallInst *Call = B.CreateCall(Src);
      Call->setMetadata(LLVMContext::MD_range, MDB.createRange(Lo, Hi));
      B.CreateCall(Sink, {Call});
      Calls.push_back({Call, ConstantRange(Lo, Hi)});
    }
  }
  B.CreateRetVoid();
  propagate();

  unsigned Assumed = 0;
  for (auto &[Call, Range] : Calls) {
    std::string Shown;
    raw_string_ostream(Shown) << Range;
    SCOPED_TRACE("range " + Shown);
    CmpInst::Predicate Pred;
    APInt RHS;
    bool Expressible = Range.getEquivalentICmp(Pred, RHS);
    auto *Cmp = dyn_cast<ICmpInst>(Call->getNextNode());
    ASSERT_EQ(Cmp != nullptr, Expressible);
    if (!Cmp)
      continue;
    ++Assumed;
    EXPECT_EQ(Cmp->getPredicate(), Pred);
    EXPECT_EQ(Cmp->getOperand(0), Call);
    auto *Constant = dyn_cast<ConstantInt>(Cmp->getOperand(1));
    ASSERT_NE(Constant, nullptr);
    EXPECT_EQ(Constant->getValue(), RHS);
    auto *Assume = dyn_cast<AssumeInst>(Cmp->getNextNode());
    ASSERT_NE(Assume, nullptr);
    EXPECT_EQ(Assume->getArgOperand(0), Cmp);
    if (RHS.getBitWidth() == 8)
      for (unsigned V = 0; V < 256; ++V)
        ASSERT_EQ(ICmpInst::compare(APInt(8, V), RHS, Pred),
                  Range.contains(APInt(8, V)))
            << "value " << V;
  }
  // Some of each kind: with and without an offset-free comparison.
  EXPECT_GT(Assumed, 100u);
  EXPECT_LT(Assumed, Calls.size());
}

// get's result is checked by check; the call of get carries the range that
// makes the check false.
const char *const CheckedRangeText = R"(
declare i32 @opaque(i32)
declare void @abort() noreturn
define internal i32 @get(i32 %x) {
  %v = call i32 @opaque(i32 %x)
  ret i32 %v
}
define internal void @check(i32 %r) {
  %big = icmp uge i32 %r, 256
  br i1 %big, label %fail, label %ok
fail:
  call void @abort()
  unreachable
ok:
  ret void
}
define void @caller(i32 %x) {
  %r = call i32 @get(i32 %x), !range !0
  call void @check(i32 %r)
  ret void
}
!0 = !{i32 0, i32 256}
)";

// The range of a call whose result an inlined callee checks: with the pass
// right before LLVM's inliner, as in the pipeline, -O2 afterwards proves the
// check false; without it the abort stays, as the metadata goes with the call.
// (Before inlining, InstCombine drops an assumption the metadata proves.)
TEST_F(AssumePropagationTest, RangeSurvivesInliningAndRemovesTheCheck) {
  for (bool Propagate : {true, false}) {
    SCOPED_TRACE(Propagate ? "assumed" : "not assumed");
    TearDown();
    SetUp();
    parse(CheckedRangeText);
    LoopAnalysisManager LAM;
    FunctionAnalysisManager FAM;
    CGSCCAnalysisManager CGAM;
    ModuleAnalysisManager MAM;
    PassBuilder PB;
    PB.registerModuleAnalyses(MAM);
    PB.registerCGSCCAnalyses(CGAM);
    PB.registerFunctionAnalyses(FAM);
    PB.registerLoopAnalyses(LAM);
    PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
    CGSCCPassManager CGPM;
    if (Propagate) {
      FunctionPassManager FPM;
      addPreInliningAssumePropagationPass(FPM);
      CGPM.addPass(createCGSCCToFunctionPassAdaptor(std::move(FPM)));
    }
    CGPM.addPass(llvm::InlinerPass());
    ModulePassManager MPM;
    MPM.addPass(createModuleToPostOrderCGSCCPassAdaptor(std::move(CGPM)));
    MPM.addPass(PB.buildPerModuleDefaultPipeline(OptimizationLevel::O2));
    MPM.run(*M, MAM);
    EXPECT_FALSE(verifyModule(*M, &errs()));
    Function *Caller = M->getFunction("caller");
    ASSERT_NE(Caller, nullptr);
    bool Aborts = false;
    for (Instruction &I : instructions(*Caller))
      if (auto *Call = dyn_cast<CallInst>(&I))
        Aborts |= Call->getCalledFunction() == M->getFunction("abort");
    EXPECT_EQ(Aborts, !Propagate);
  }
}

// The whole pipeline at level 2: the own inliner takes the assumption along,
// and the check is gone.
TEST_F(AssumePropagationTest, PipelineAtLevelTwoRemovesTheCheck) {
  parse(CheckedRangeText);
  optimizeModule(*M, *Target, nullptr, nullptr, 2, false, 0);
  EXPECT_FALSE(verifyModule(*M, &errs()));
  Function *Caller = M->getFunction("caller");
  ASSERT_NE(Caller, nullptr);
  for (Instruction &I : instructions(*Caller))
    if (auto *Call = dyn_cast<CallInst>(&I))
      EXPECT_NE(Call->getCalledFunction(), M->getFunction("abort"));
}
