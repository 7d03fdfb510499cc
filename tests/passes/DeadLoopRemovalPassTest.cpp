#include "JitRunner.h"
#include "OptimizeFixture.h"
#include "PassFixture.h"
#include "target/JitFixture.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <gtest/gtest.h>

#include <string>

using namespace llvm;

namespace {

class DeadLoopRemovalPassTest : public PassFixture {
protected:
  void runPass() { run("function(zelto-dead-loop-removal)"); }
};

unsigned loopCount(Function &F) {
  DominatorTree DT(F);
  LoopInfo LI(DT);
  return LI.getLoopsInPreorder().size();
}

// The end of every counting loop: on to %loop while i + 1 < n, else into the
// block exit, which follows.
const char *CountToN = "  %i.next = add nsw i32 %i, 1\n"
                       "  %more = icmp slt i32 %i.next, %n\n"
                       "  br i1 %more, label %loop, label %exit\n"
                       "exit:\n";

// Globals, then i32 @f(i32 %n) running Body for i = 0, 1, ... while i + 1 < n;
// Exit returns after the loop.
std::string countingLoop(StringRef Globals, StringRef Body, StringRef Exit) {
  return Globals.str() +
         "define i32 @f(i32 %n) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]\n" +
         Body.str() + CountToN + Exit.str() + "}\n";
}

// x = 1; do x *= 3; while (x != 0): x stays odd, so the loop never ends.
std::string endlessLoop(StringRef Attributes) {
  return "define i32 @f(i32 %n)" + Attributes.str() +
         " {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %x = phi i32 [ 1, %entry ], [ %x.next, %loop ]\n"
         "  %x.next = mul i32 %x, 3\n"
         "  %done = icmp eq i32 %x.next, 0\n"
         "  br i1 %done, label %exit, label %loop\n"
         "exit:\n"
         "  ret i32 %n\n"
         "}\n";
}

// Each case is i32 @f(i32 %n); Runs says whether it may be executed (it
// calls nothing external and ends for every n tried).
struct Case {
  const char *Name;
  bool Removed;
  bool Runs;
  std::string Body;
};

const Case Cases[] = {
    {"dead counter", true, true, countingLoop("", "", "  ret i32 %n\n")},
    {"counter used after the loop", false, true,
     countingLoop("", "",
                  "  %r = phi i32 [ %i.next, %loop ]\n"
                  "  ret i32 %r\n")},
    {"store", false, true,
     countingLoop("@g = global i32 0\n", "  store i32 %i, ptr @g\n",
                  "  %v = load i32, ptr @g\n"
                  "  ret i32 %v\n")},
    {"call that may not return", false, false,
     countingLoop("declare void @spin() memory(none) nounwind\n",
                  "  call void @spin()\n", "  ret i32 %n\n")},
    {"two exits", false, true, R"(
define i32 @f(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %latch ]
  %early = icmp eq i32 %i, 7
  br i1 %early, label %exit, label %latch
latch:
)" + std::string(CountToN) + "  ret i32 %n\n}\n"},
    {"exit also reached from outside", false, true, R"(
define i32 @f(i32 %n) {
entry:
  %skip = icmp slt i32 %n, 0
  br i1 %skip, label %exit, label %pre
pre:
  br label %loop
loop:
  %i = phi i32 [ 0, %pre ], [ %i.next, %loop ]
)" + std::string(CountToN) + "  ret i32 %n\n}\n"},
    {"outer values used only in the inner loop", false, true, R"(
define i32 @f(i32 %n) {
entry:
  br label %outer
outer:
  %i = phi i32 [ 0, %entry ], [ %i.next, %outer.latch ]
  br label %inner
inner:
  %j = phi i32 [ 0, %outer ], [ %j.next, %inner ]
  %s = add i32 %j, %i
  %j.next = add nsw i32 %j, 1
  %j.more = icmp slt i32 %j.next, %n
  br i1 %j.more, label %inner, label %outer.latch
outer.latch:
  %i.next = add nsw i32 %i, 1
  %i.more = icmp slt i32 %i.next, %n
  br i1 %i.more, label %outer, label %exit
exit:
  ret i32 %n
})"},
    // Without forward progress an endless loop must keep hanging.
    {"endless without side effects", false, false, endlessLoop("")},
    // The same in a function that must make progress may go.
    {"endless but must progress", true, false, endlessLoop(" mustprogress")},
    // No dedicated preheader, and a PHI of one entry in the exit.
    {"no preheader", false, true, R"(
define i32 @f(i32 %n) {
entry:
  %odd = icmp slt i32 %n, 3
  br i1 %odd, label %loop, label %other
other:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ 1, %other ], [ %i.next, %loop ]
)" + std::string(CountToN) + R"(  %p = phi i32 [ %n, %loop ]
  ret i32 %p
}
)"},
};

} // namespace

// Removed or kept as the rules say; what is removed leaves a function that
// gives the original's answers.
TEST_F(DeadLoopRemovalPassTest, RemovesOnlyLoopsNobodyObserves) {
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    parse(C.Body);
    std::unique_ptr<Module> Original = CloneModule(*M);
    runPass();
    Function &F = *M->getFunction("f");
    EXPECT_EQ(loopCount(F),
              C.Removed ? 0u : loopCount(*Original->getFunction("f")));
    if (C.Removed) {
      // The code before the loop runs straight into the exit, merged with it.
      EXPECT_EQ(F.size(), 1u);
    }
    if (!C.Runs)
      continue;
    JitRunner Before(*Original), After(*M);
    auto *Want = Before.get<int32_t(int32_t)>("f");
    auto *Got = After.get<int32_t(int32_t)>("f");
    ASSERT_TRUE(Want && Got);
    for (int32_t N : {-3, 0, 1, 2, 9, 1000})
      EXPECT_EQ(Got(N), Want(N)) << N;
  }
}

// An untouched function reports everything preserved.
TEST_F(DeadLoopRemovalPassTest, KeptLoopChangesNothing) {
  parse(Cases[1].Body);
  std::string Before = moduleText();
  runPass();
  std::string After = moduleText();
  EXPECT_EQ(Before, After);
}

namespace {

// x stays 1, which only SCCP's optimistic reading of the loop's PHIs proves:
// the store goes after the loop passes, leaving a loop that does nothing.
const char *DeadAfterSCCP = R"(
@sink = global i32 0
define i32 @f(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %latch ]
  %x = phi i32 [ 1, %entry ], [ %x.next, %latch ]
  %odd = icmp ne i32 %x, 1
  br i1 %odd, label %bump, label %latch
bump:
  %x.b = add i32 %x, 1
  store i32 %x.b, ptr @sink
  br label %latch
latch:
  %x.next = phi i32 [ %x.b, %bump ], [ %x, %loop ]
  %i.next = add nsw i32 %i, 1
  %more = icmp slt i32 %i.next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %n
}
)";

} // namespace

// LLVM's passes of the level-2 function pipeline, up to this pass, leave the
// loop empty; this pass removes it.
TEST_F(DeadLoopRemovalPassTest, RemovesTheLoopSCCPEmptied) {
  parse(DeadAfterSCCP);
  PassBuilder PB;
  ModulePassManager MPM;
  ASSERT_FALSE(errorToBool(PB.parsePassPipeline(
      MPM, "function(loop-mssa(loop-rotate,licm,simple-loop-unswitch<"
           "nontrivial;trivial>,loop-simplifycfg,indvars,loop-idiom,loop-"
           "deletion),mldst-motion,gvn,memcpyopt,sccp,instcombine,dse,adce,"
           "simplifycfg,instcombine)")));
  run(MPM);
  Function &F = *M->getFunction("f");
  ASSERT_EQ(loopCount(F), 1u);
  EXPECT_TRUE(none_of(instructions(F),
                      [](Instruction &I) { return isa<StoreInst>(I); }));
  runPass();
  EXPECT_EQ(loopCount(F), 0u);
}

// The whole level-2 pipeline, where this pass runs after SCCP.
TEST(DeadLoopRemovalPipelineTest, LevelTwoRemovesTheLoopSCCPEmptied) {
  JitHarness Jit(/*CpuKind=*/0);
  Module *Mod = readModule(Jit.Ctx, DeadAfterSCCP);
  ASSERT_TRUE(Mod);
  optimizeForTarget(Mod, Jit.Record, /*Level=*/2);
  EXPECT_EQ(loopCount(*Mod->getFunction("f")), 0u);
  Jit.add(Mod);
  auto *F = Jit.compile<int32_t(int32_t)>(Mod, "f");
  ASSERT_TRUE(F);
  for (int32_t N : {-3, 0, 1, 1000})
    EXPECT_EQ(F(N), N);
}
