/*
 * Parses small IR functions behind shared marker declarations and runs the loop-intrinsic
 * replacement pass on them. It then checks the loop identifiers and the function's "zelto.loop"
 * tuple that the pass leaves, and the diagnostics it raises. runPass captures every
 * ZeltoDiagnosticInfo into Seen only for the length of the run, so each test reads Seen right
 * after calling it. loopID recomputes loop analysis on the rewritten function, so loops are found
 * by header name after their metadata has changed.
 */
#include "ZeltoDiagnosticInfo.h"
#include "passes/PassFixture.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"

#include <string>
#include <tuple>
#include <vector>

using namespace llvm;

namespace {

// runPass puts this text before every function, so test bodies can call the two markers and an
// opaque external without declaring them.
const char *const Declarations = R"IR(
declare void @llvm.zelto.loop.expect.vectorized(metadata)
declare void @llvm.zelto.loop.expect.not.vectorized(metadata)
declare void @opaque()
)IR";

// Equality over all three fields lets a whole vector of captures be compared with EXPECT_EQ, in
// the order they were raised.
struct Raised {
  int32_t Code;
  std::string Location;
  std::string Message;
  bool operator==(const Raised &O) const {
    return std::tie(Code, Location, Message) ==
           std::tie(O.Code, O.Location, O.Message);
  }
};

class LoopIntrinsicReplacementPassTest : public PassFixture {
protected:
  // Diagnostics of other classes are dropped; Self is the fixture that runPass registered.
  static void handler(const DiagnosticInfo *DI, void *Self) {
    if (const auto *Own = dyn_cast<ZeltoDiagnosticInfo>(DI))
      static_cast<LoopIntrinsicReplacementPassTest *>(Self)->Seen.push_back(
          {Own->getCode(), Own->getLocation().str(), Own->getMessage().str()});
  }

  Function &runPass(const std::string &Function, bool RemoveOnly = false) {
    parse(Declarations + Function);
    // The handler is installed only around the run and cleared afterwards, so Seen holds what the
    // pipeline raised.
    Ctx->setDiagnosticHandlerCallBack(handler, this);
    run(RemoveOnly ? "function(zelto-loop-intrinsic-replacement<remove-only>)"
                   : "function(zelto-loop-intrinsic-replacement)");
    Ctx->setDiagnosticHandlerCallBack(nullptr, nullptr);
    return *M->getFunction("f");
  }

  // The loop identifiers of F's loops, by header name.
  MDNode *loopID(Function &F, StringRef Header) {
    // Built fresh on each call, so the result reflects the metadata as the pass left it; it
    // returns null and records a failure when no loop has that header.
    DominatorTree DT(F);
    LoopInfo LI(DT);
    for (Loop *L : LI.getLoopsInPreorder())
      if (L->getHeader()->getName() == Header)
        return L->getLoopID();
    ADD_FAILURE() << "no loop at " << Header.str();
    return nullptr;
  }

  std::vector<Raised> Seen;
};

// A missing or non-string operand gives a marker text instead of a crash, so a wrong shape shows
// up as a readable mismatch.
std::string text(const Metadata *MD) {
  if (const auto *S = dyn_cast_or_null<MDString>(MD))
    return S->getString().str();
  return "<not a string>";
}

// Anything that is not a constant integer gives -1000, which no check here expects, so such an
// operand fails the comparison instead of crashing.
int64_t number(const Metadata *MD) {
  if (auto *C = mdconst::dyn_extract_or_null<ConstantInt>(MD))
    return C->getSExtValue();
  return -1000;
}

// Checks an expectation node's four operands.
void expectNode(const MDNode *Node, int64_t Sequence, bool Vectorized,
                const char *Location) {
  // An ASSERT failure here only leaves this helper; the calling test goes on with its own checks.
  ASSERT_TRUE(Node);
  ASSERT_EQ(Node->getNumOperands(), 4u);
  EXPECT_EQ(text(Node->getOperand(0)), "zelto.loop");
  auto *Seq = mdconst::dyn_extract<ConstantInt>(Node->getOperand(1));
  ASSERT_TRUE(Seq);
  EXPECT_EQ(Seq->getBitWidth(), 16u);
  EXPECT_EQ(Seq->getSExtValue(), Sequence);
  auto *Flag = mdconst::dyn_extract<ConstantInt>(Node->getOperand(2));
  ASSERT_TRUE(Flag);
  EXPECT_EQ(Flag->getBitWidth(), 1u);
  EXPECT_EQ(Flag->isOne(), Vectorized);
  EXPECT_EQ(text(Node->getOperand(3)), Location);
}

// Two sibling loops, the first already carrying a property of its own and
// marked "vectorized", the second marked "not vectorized".
const char *Siblings = R"IR(
define void @f(i32 %n) {
entry:
  br label %first
first:
  %i = phi i32 [ 0, %entry ], [ %i.next, %first ]
  call void @llvm.zelto.loop.expect.vectorized(metadata !"a.c(3,5)")
  %i.next = add i32 %i, 1
  %i.done = icmp eq i32 %i.next, %n
  br i1 %i.done, label %between, label %first, !llvm.loop !0
between:
  br label %second
second:
  %j = phi i32 [ 0, %between ], [ %j.next, %second ]
  call void @opaque()
  call void @llvm.zelto.loop.expect.not.vectorized(metadata !"a.c(8,5)")
  %j.next = add i32 %j, 1
  %j.done = icmp eq i32 %j.next, %n
  br i1 %j.done, label %exit, label %second
exit:
  ret void
}
!0 = distinct !{!0, !1}
!1 = !{!"llvm.loop.mustprogress"}
)IR";

TEST_F(LoopIntrinsicReplacementPassTest, RecordsExpectationsOnTheLoops) {
  Function &F = runPass(Siblings);
  EXPECT_TRUE(Seen.empty());
  EXPECT_FALSE(M->getFunction("llvm.zelto.loop.expect.vectorized"));
  EXPECT_FALSE(M->getFunction("llvm.zelto.loop.expect.not.vectorized"));

  // The tuple has one entry per recorded loop in sequence order; the loop below compares each
  // entry by pointer with the node in that loop's identifier.
  MDNode *Tuple = F.getMetadata("zelto.loop");
  ASSERT_TRUE(Tuple);
  ASSERT_EQ(Tuple->getNumOperands(), 2u);
  const struct {
    const char *Header;
    int64_t Sequence;
    bool Vectorized;
    const char *Location;
    std::vector<std::string> Properties;
  } Loops[] = {
      {"first",
       0,
       true,
       "a.c(3,5)",
       {"llvm.loop.mustprogress", "zelto.loop",
        "llvm.loop.vectorize.followup_all",
        "llvm.loop.vectorize.followup_epilogue"}},
      {"second",
       1,
       false,
       "a.c(8,5)",
       {"zelto.loop", "llvm.loop.vectorize.followup_all",
        "llvm.loop.vectorize.followup_epilogue"}},
  };
  for (const auto &Case : Loops) {
    SCOPED_TRACE(Case.Header);
    MDNode *ID = loopID(F, Case.Header);
    ASSERT_TRUE(ID);
    // The first operand refers to the identifier itself; the first loop keeps its distinct node
    // and its mustprogress option, while the second loop gets a new identifier.
    EXPECT_EQ(ID->getOperand(0), ID);
    std::vector<std::string> Names;
    for (unsigned I = 1; I < ID->getNumOperands(); ++I)
      Names.push_back(text(cast<MDNode>(ID->getOperand(I))->getOperand(0)));
    ASSERT_EQ(Names, Case.Properties);

    // The pass appends three options at the end: the first loop has 5 operands, so First is 2, and
    // the second has 4, so First is 1.
    unsigned First = ID->getNumOperands() - 3;
    auto *Node = cast<MDNode>(ID->getOperand(First));
    expectNode(Node, Case.Sequence, Case.Vectorized, Case.Location);
    // The sequence also indexes the function tuple, so the same node is reached from the tuple and
    // from the loop.
    EXPECT_EQ(Tuple->getOperand(Case.Sequence), Node);

    const struct {
      unsigned Index;
      const char *Property;
    } Followups[] = {{First + 1, "llvm.loop.isvectorized"},
                     {First + 2, "llvm.loop.unroll.runtime.disable"}};
    for (const auto &Followup : Followups) {
      SCOPED_TRACE(Followup.Property);
      // Each followup option is {name, property, expectation node}, so loops made from this one
      // under either followup get isvectorized and the same expectation.
      auto *Outer = cast<MDNode>(ID->getOperand(Followup.Index));
      ASSERT_EQ(Outer->getNumOperands(), 3u);
      auto *Property = dyn_cast<MDNode>(Outer->getOperand(1));
      ASSERT_TRUE(Property);
      ASSERT_EQ(Property->getNumOperands(), 2u);
      EXPECT_EQ(text(Property->getOperand(0)), Followup.Property);
      // Sign-extending a one-bit true gives -1.
      EXPECT_EQ(number(Property->getOperand(1)), -1); // i1 true
      EXPECT_EQ(Outer->getOperand(2), Node);
    }
  }
}

// Only the first marker of a loop in program order counts, whatever its
// kind, and only the first outside loops is reported; every marker goes.
TEST_F(LoopIntrinsicReplacementPassTest, FirstMarkerDecides) {
  // Outside loops only b.c(1,1) is reported, and b.c(2,1) and b.c(7,1) are dropped without a
  // report. Inside the loop b.c(4,3) wins over b.c(5,3), so the single entry has sequence 0 and
  // flag false.
  Function &F = runPass(R"IR(
define void @f(i32 %n) {
entry:
  call void @llvm.zelto.loop.expect.not.vectorized(metadata !"b.c(1,1)")
  call void @llvm.zelto.loop.expect.vectorized(metadata !"b.c(2,1)")
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  call void @llvm.zelto.loop.expect.not.vectorized(metadata !"b.c(4,3)")
  call void @llvm.zelto.loop.expect.vectorized(metadata !"b.c(5,3)")
  %i.next = add i32 %i, 1
  %i.done = icmp eq i32 %i.next, %n
  br i1 %i.done, label %exit, label %loop
exit:
  call void @llvm.zelto.loop.expect.vectorized(metadata !"b.c(7,1)")
  ret void
}
)IR");
  const std::vector<Raised> Expected = {
      {1320, "b.c(1,1)",
       "`Vamel.Zelto.CompilerServices.Loop.ExpectNotVectorized()` must be "
       "called inside a loop."}};
  EXPECT_EQ(Seen, Expected);
  MDNode *Tuple = F.getMetadata("zelto.loop");
  ASSERT_TRUE(Tuple);
  ASSERT_EQ(Tuple->getNumOperands(), 1u);
  expectNode(cast<MDNode>(Tuple->getOperand(0)), 0, false, "b.c(4,3)");
  EXPECT_FALSE(M->getFunction("llvm.zelto.loop.expect.vectorized"));
  EXPECT_FALSE(M->getFunction("llvm.zelto.loop.expect.not.vectorized"));
}

TEST_F(LoopIntrinsicReplacementPassTest, OutsideLoopsGivesAnEmptyTuple) {
  Function &F = runPass(R"IR(
define void @f() {
  call void @llvm.zelto.loop.expect.not.vectorized(metadata !"c.c(1,1)")
  ret void
}
)IR");
  const std::vector<Raised> Expected = {
      {1320, "c.c(1,1)",
       "`Vamel.Zelto.CompilerServices.Loop.ExpectNotVectorized()` must be "
       "called inside a loop."}};
  EXPECT_EQ(Seen, Expected);
  MDNode *Tuple = F.getMetadata("zelto.loop");
  ASSERT_TRUE(Tuple);
  // The tuple is attached even when it stays empty, unlike remove-only mode, which attaches none.
  EXPECT_EQ(Tuple->getNumOperands(), 0u);
}

TEST_F(LoopIntrinsicReplacementPassTest, RemoveOnlyLeavesNoTrace) {
  Function &F = runPass(Siblings, /*RemoveOnly=*/true);
  EXPECT_TRUE(Seen.empty());
  EXPECT_FALSE(F.getMetadata("zelto.loop"));
  for (const char *Name : {"llvm.zelto.loop.expect.vectorized",
                           "llvm.zelto.loop.expect.not.vectorized"}) {
    SCOPED_TRACE(Name);
    // In remove-only mode the declarations stay in the module, and only their calls are erased.
    Function *Marker = M->getFunction(Name);
    ASSERT_TRUE(Marker);
    EXPECT_TRUE(Marker->use_empty());
  }
  // The first loop keeps only its self-reference and mustprogress option, and the second loop is
  // left without an identifier.
  EXPECT_EQ(loopID(F, "first")->getNumOperands(), 2u);
  EXPECT_FALSE(loopID(F, "second"));
}

} // namespace
