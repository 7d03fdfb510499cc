/*
 * Tests the peephole function pass on small IR modules, each parsed through PassFixture and then
 * inspected after "function(zelto-peephole)" or a full optimisation has run. Shift rewrites and
 * the square-root level check are also judged by JIT-compiling code and comparing results, so a
 * rewrite must keep behaviour and not just take the expected shape. The compare tests cover which
 * fast-math flags and constants let a sqrt be dropped. The last test covers llvm.expect calls
 * turning into branch weights.
 */
#include "JitRunner.h"
#include "OptimizeFixture.h"
#include "PassFixture.h"
#include "target/JitFixture.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/ProfDataUtils.h"
#include "llvm/IR/ValueSymbolTable.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace llvm;

namespace {

// Adds the peephole run and a lookup of one instruction by opcode to PassFixture; both act on the
// module last parsed into M.
class PeepholePassTest : public PassFixture {
protected:
  void runPass() { run("function(zelto-peephole)"); }

  // Returns the first instruction with Opcode, in the function's block order. When there is none,
  // it records a non-fatal failure and hands back the entry block's terminator, so the caller gets
  // a reference and the test goes on to report mismatches.
  Instruction &only(StringRef Function, unsigned Opcode) {
    for (Instruction &I : instructions(*M->getFunction(Function)))
      if (I.getOpcode() == Opcode)
        return I;
    ADD_FAILURE() << "no such instruction in " << Function.str();
    return *M->getFunction(Function)->getEntryBlock().getTerminator();
  }
};

// Each shift rewrite against the original, JIT-compiled, for every i8 x and
// every amount below 8 where the original is defined; Defined says where.
const struct {
  const char *Name;
  const char *Body;
  unsigned Rewritten; // opcode the result must come from afterwards
  // True where the original i8 code has a defined result. For shl nuw, x = 64 and y = 2 give 64 <<
  // 2 = 256, which is not below 256, so that pair is skipped. For exact ashr, x = 6 and y = 1 give
  // 6 & 1 = 0, which is defined, while x = 5 gives 1 and is skipped.
  std::function<bool(int8_t, uint8_t)> Defined;
} ShiftCases[] = {
    {"ashr of a non-negative value", R"(
define i32 @f(i8 %x, i8 %y) {
  %a = and i8 %x, 127
  %s = ashr i8 %a, %y
  %r = sext i8 %s to i32
  ret i32 %r
})",
     Instruction::LShr, [](int8_t, uint8_t) { return true; }},
    {"zext of shl nuw", R"(
define i32 @f(i8 %x, i8 %y) {
  %s = shl nuw i8 %x, %y
  %r = zext i8 %s to i32
  ret i32 %r
})",
     Instruction::Shl,
     [](int8_t X, uint8_t Y) { return (uint8_t(X) << Y) < 256; }},
    {"sext of exact ashr", R"(
define i32 @f(i8 %x, i8 %y) {
  %s = ashr exact i8 %x, %y
  %r = sext i8 %s to i32
  ret i32 %r
})",
     Instruction::AShr,
     [](int8_t X, uint8_t Y) { return (uint8_t(X) & ((1u << Y) - 1)) == 0; }},
};

} // namespace

TEST_F(PeepholePassTest, ShiftRewritesKeepEveryDefinedI8Result) {
  for (const auto &Case : ShiftCases) {
    SCOPED_TRACE(Case.Name);
    parse(Case.Body);
    // The copy is taken before the pass runs, so Before compiles the untouched function.
    std::unique_ptr<Module> Original = CloneModule(*M);
    runPass();
    auto *Ret =
        cast<ReturnInst>(M->getFunction("f")->getEntryBlock().getTerminator());
    Value *Result = Ret->getReturnValue();
    // A cast around the result is looked through once, so the opcode check works whether or not
    // the extension is still there.
    if (auto *Ext = dyn_cast<CastInst>(Result))
      Result = Ext->getOperand(0);
    ASSERT_TRUE(isa<Instruction>(Result));
    EXPECT_EQ(cast<Instruction>(Result)->getOpcode(), Case.Rewritten);
    // Both modules are compiled, so each defined input is run through the original code and
    // through the rewritten code.
    JitRunner Before(*Original), After(*M);
    auto *Want = Before.get<int32_t(int8_t, int8_t)>("f");
    auto *Got = After.get<int32_t(int8_t, int8_t)>("f");
    ASSERT_TRUE(Want && Got);
    // Covers all 256 values of x; amounts of 8 or more make an i8 shift poison, so they are not
    // tried. +Y prints the amount as a number rather than a character.
    for (int X = -128; X < 128; ++X)
      for (uint8_t Y = 0; Y < 8; ++Y)
        if (Case.Defined(int8_t(X), Y))
          ASSERT_EQ(Got(int8_t(X), Y), Want(int8_t(X), Y)) << X << " " << +Y;
  }
}

// A shl with only nsw is not widened: for negative values the wide shift
// would differ.
TEST_F(PeepholePassTest, ShlWithOnlyNoSignedWrapStays) {
  parse(R"(
define i32 @f(i8 %x, i8 %y) {
  %s = shl nsw i8 %x, %y
  %r = zext i8 %s to i32
  ret i32 %r
})");
  runPass();
  // The zext's operand must still be the i8 shl.
  EXPECT_EQ(cast<Instruction>(only("f", Instruction::ZExt).getOperand(0))
                ->getOpcode(),
            Instruction::Shl);
}

// i.next starts at 0 and stays below 100, so both flags can be proved for it. flagged keeps its
// nsw but gains no nuw, since %a may be all ones. unknown adds two arbitrary values, so it gets
// nothing.
TEST_F(PeepholePassTest, NoWrapFlagsOnlyWhereProven) {
  parse(R"(
define void @f(ptr %p, i32 %a, i32 %b) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  %i.next = add i32 %i, 1
  %flagged = add nsw i32 %a, 1
  %unknown = add i32 %a, %b
  %q = getelementptr i32, ptr %p, i32 %i
  store i32 %flagged, ptr %q
  store i32 %unknown, ptr %q
  %more = icmp ult i32 %i.next, 100
  br i1 %more, label %loop, label %exit
exit:
  ret void
})");
  runPass();
  // Finds a value by its IR name through the function's symbol table and returns the pair (nsw,
  // nuw).
  auto flags = [&](StringRef Name) {
    auto *I = cast<BinaryOperator>(
        M->getFunction("f")->getValueSymbolTable()->lookup(Name));
    return std::make_pair(I->hasNoSignedWrap(), I->hasNoUnsignedWrap());
  };
  EXPECT_EQ(flags("i.next"), std::make_pair(true, true));
  EXPECT_EQ(flags("flagged"), std::make_pair(true, false));
  EXPECT_EQ(flags("unknown"), std::make_pair(false, false));
}

// Compares of square roots: rewritten only with no-NaNs and approximate
// functions, and only against exact squares of non-negative constants.
TEST_F(PeepholePassTest, SquareRootComparesRewrittenOnlyWhenSound) {
  // Worked case: ogt of sqrt(a) against 3.0 becomes a against 9.0, because both sides are squared.
  // The fast flag carries both nnan and afn. oeq and one stay unchanged, and so does a compare
  // that lacks either flag.
  const struct {
    const char *Compare;
    const char *Operands; // over %ra, %rb (the roots) and constants
    const char *Expected; // operands afterwards, or null when unchanged
  } Cases[] = {
      {"fcmp nnan afn olt double", "%ra, %rb", "%a, %b"},
      {"fcmp nnan afn ogt double", "%ra, 3.0", "%a, 9.000000e+00"},
      {"fcmp fast ule double", "2.0, %rb", "4.000000e+00, %b"},
      {"fcmp nnan afn ogt double", "%ra, 1.1", nullptr},
      {"fcmp nnan afn ogt double", "%ra, -2.0", nullptr},
      {"fcmp nnan afn oeq double", "%ra, %rb", nullptr},
      {"fcmp nnan afn one double", "%ra, %rb", nullptr},
      {"fcmp nnan olt double", "%ra, %rb", nullptr},
      {"fcmp afn olt double", "%ra, %rb", nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Compare) + " " + Case.Operands);
    // The compare text is spliced between the two sqrt calls and the ret.
    parse(std::string(R"(
declare double @llvm.sqrt.f64(double)
define i1 @f(double %a, double %b) {
  %ra = call double @llvm.sqrt.f64(double %a)
  %rb = call double @llvm.sqrt.f64(double %b)
  %c = )") +
          Case.Compare + " " + Case.Operands + R"(
  ret i1 %c
})");
    // Prints both operands without types, as they appear in IR, so the expected strings can be
    // compared directly. Doubles print in exponent form, such as 9.000000e+00.
    auto operands = [&] {
      auto &C = only("f", Instruction::FCmp);
      std::string Text;
      raw_string_ostream OS(Text);
      C.getOperand(0)->printAsOperand(OS, false);
      OS << ", ";
      C.getOperand(1)->printAsOperand(OS, false);
      return Text;
    };
    std::string Before = operands();
    runPass();
    // A null Expected means the operands must read exactly as they did before the pass.
    EXPECT_EQ(operands(), Case.Expected ? Case.Expected : Before);
  }
}

// Each element of a vector constant is squared on its own, so <2.0, 0.5> becomes <4.0, 0.25>. In
// @inexact one element is not accepted, so the whole compare keeps its sqrt call.
TEST_F(PeepholePassTest, VectorConstantsMapElementByElement) {
  parse(R"(
declare <2 x float> @llvm.sqrt.v2f32(<2 x float>)
define <2 x i1> @exact(<2 x float> %a) {
  %r = call <2 x float> @llvm.sqrt.v2f32(<2 x float> %a)
  %c = fcmp fast olt <2 x float> %r, <float 2.0, float 0.5>
  ret <2 x i1> %c
}
define <2 x i1> @inexact(<2 x float> %a) {
  %r = call <2 x float> @llvm.sqrt.v2f32(<2 x float> %a)
  %c = fcmp fast olt <2 x float> %r, <float 2.0, float 0x3FF19999A0000000>
  ret <2 x i1> %c
})");
  runPass();
  auto *Exact = cast<Constant>(only("exact", Instruction::FCmp).getOperand(1));
  // LLVM constants are uniqued per context, so comparing the pointers compares the values.
  EXPECT_EQ(Exact, ConstantDataVector::get(*Ctx, ArrayRef<float>{4.0f, 0.25f}));
  EXPECT_TRUE(isa<CallInst>(only("inexact", Instruction::FCmp).getOperand(0)));
}

// Rounding makes sqrt monotone but not strictly so: the value just above
// 1.5625 has 1.25 as its rounded root. With no-NaNs alone, level 2 keeps the
// answer level 0 gives.
TEST_F(PeepholePassTest, AdjacentValuesGiveOneAnswerAtLevelsZeroAndTwo) {
  const char *Text = R"(
declare double @llvm.sqrt.f64(double)
define i32 @above(double %a) {
  %r = call double @llvm.sqrt.f64(double %a)
  %c = fcmp nnan ogt double %r, 1.25
  %z = zext i1 %c to i32
  ret i32 %z
})";
  // Just is the next double above 1.5625, which is 1.25 squared. The assertion confirms its
  // rounded root is exactly 1.25, so the original ogt gives 0, while a rewrite to a > 1.5625 would
  // give 1.
  double Just = std::nextafter(1.5625, 2.0);
  ASSERT_EQ(std::sqrt(Just), 1.25);
  // Each run uses a fresh JitHarness and the full optimiser at Level, not the single pass. A
  // failed compile yields -1, so the expectation fails instead of calling through null.
  auto Run = [&](int32_t Level) {
    JitHarness Jit;
    Module *Mod = readModule(Jit.Ctx, Text);
    optimizeForTarget(Mod, Jit.Record, Level);
    Jit.add(Mod);
    auto *Above = Jit.compile<int32_t(double)>(Mod, "above");
    return Above ? Above(Just) : -1;
  };
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(Run(2), 0);
}

TEST_F(PeepholePassTest, ExpectBecomesBranchWeights) {
  parse(R"(
declare i1 @llvm.expect.i1(i1, i1)
define i32 @likely(i1 %c) {
  %e = call i1 @llvm.expect.i1(i1 %c, i1 true)
  br i1 %e, label %yes, label %no
yes:
  ret i32 1
no:
  ret i32 0
}
define i32 @unlikely(i1 %c) {
  %e = call i1 @llvm.expect.i1(i1 %c, i1 false)
  br i1 %e, label %yes, label %no
yes:
  ret i32 1
no:
  ret i32 0
}
define i32 @profiled(i1 %c) {
  %e = call i1 @llvm.expect.i1(i1 %c, i1 true)
  br i1 %e, label %yes, label %no, !prof !0
yes:
  ret i32 1
no:
  ret i32 0
}
!0 = !{!"branch_weights", i32 3, i32 5}
)");
  runPass();
  const struct {
    const char *Function;
    uint64_t True, False;
  } Expected[] = {{"likely", 4294967295u, 0},
                  {"unlikely", 0, 4294967295u},
                  {"profiled", 3, 5}};
  // Each branch must now test the argument directly and carry weights, and the entry block must
  // hold only the branch. likely and unlikely get 4294967295 on the expected side and 0 on the
  // other, while profiled keeps its existing 3 and 5.
  for (const auto &Case : Expected) {
    SCOPED_TRACE(Case.Function);
    Function &F = *M->getFunction(Case.Function);
    auto *Branch = cast<BranchInst>(F.getEntryBlock().getTerminator());
    EXPECT_EQ(Branch->getCondition(), F.getArg(0));
    uint64_t True = 0, False = 0;
    ASSERT_TRUE(extractBranchWeights(*Branch, True, False));
    EXPECT_EQ(True, Case.True);
    EXPECT_EQ(False, Case.False);
    EXPECT_EQ(F.getEntryBlock().size(), 1u);
  }
  // No call to the intrinsic is left in any function.
  EXPECT_EQ(M->getFunction("llvm.expect.i1")->getNumUses(), 0u);
}
