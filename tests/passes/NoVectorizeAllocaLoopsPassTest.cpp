#include "NoVectorizeAllocaLoopsPass.h"
#include "OptimizeFixture.h"
#include "PassFixture.h"
#include "target/JitFixture.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/Transforms/Vectorize/LoopVectorize.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class NoVectorizeAllocaLoopsPassTest : public PassFixture {
protected:
  void runPass(bool ThenVectorize = false) {
    FunctionPassManager FPM;
    FPM.addPass(NoVectorizeAllocaLoopsPass());
    if (ThenVectorize)
      FPM.addPass(LoopVectorizePass());
    ModulePassManager MPM;
    MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    run(MPM);
  }

  // The vectorisation width and interleave count of the loop whose header
  // is the block named Header, as LLVM's loop utilities read them.
  std::pair<std::optional<int>, std::optional<int>>
  properties(StringRef Name, StringRef Header) {
    Function *F = M->getFunction(Name);
    DominatorTree DT(*F);
    LoopInfo LI(DT);
    for (Loop *L : LI.getLoopsInPreorder())
      if (L->getHeader()->getName() == Header)
        return {getOptionalIntLoopAttribute(L, "llvm.loop.vectorize.width"),
                getOptionalIntLoopAttribute(L, "llvm.loop.interleave.count")};
    ADD_FAILURE() << "no loop at " << Header.str();
    return {};
  }
};

// Three loops nested, the alloca in the innermost, and a sibling of the
// outermost without one, which already asks for width 4 like the middle one.
const char *Nest = R"(
define void @nest(ptr %a, i32 %n) {
entry:
  %entry.slot = alloca i32
  br label %outer
outer:
  %i = phi i32 [ 0, %entry ], [ %i.next, %outer.latch ]
  br label %middle
middle:
  %j = phi i32 [ 0, %outer ], [ %j.next, %middle.latch ]
  br label %inner
inner:
  %k = phi i32 [ 0, %middle ], [ %k.next, %inner ]
  %slot = alloca i32
  store i32 %k, ptr %slot
  %k.next = add i32 %k, 1
  %k.more = icmp slt i32 %k.next, %n
  br i1 %k.more, label %inner, label %middle.latch
middle.latch:
  %j.next = add i32 %j, 1
  %j.more = icmp slt i32 %j.next, %n
  br i1 %j.more, label %middle, label %outer.latch, !llvm.loop !0
outer.latch:
  %i.next = add i32 %i, 1
  %i.more = icmp slt i32 %i.next, %n
  br i1 %i.more, label %outer, label %sibling
sibling:
  %s = phi i32 [ 0, %outer.latch ], [ %s.next, %sibling ]
  %p = getelementptr i32, ptr %a, i32 %s
  store i32 %s, ptr %p
  %s.next = add i32 %s, 1
  %s.more = icmp slt i32 %s.next, %n
  br i1 %s.more, label %sibling, label %exit, !llvm.loop !2
exit:
  ret void
}
!0 = distinct !{!0, !1}
!1 = !{!"llvm.loop.vectorize.width", i32 4}
!2 = distinct !{!2, !1}
)";

} // namespace

TEST_F(NoVectorizeAllocaLoopsPassTest, MarksTheAllocatingLoopAndItsParents) {
  parse(Nest);
  runPass();
  const struct {
    const char *Header;
    std::optional<int> Width, Interleave;
  } Expected[] = {
      {"outer", 1, 1},
      {"middle", 1, 1}, // its width 4 becomes 1
      {"inner", 1, 1},
      {"sibling", 4, std::nullopt},
  };
  for (const auto &Loop : Expected) {
    SCOPED_TRACE(Loop.Header);
    auto [Width, Interleave] = properties("nest", Loop.Header);
    EXPECT_EQ(Width, Loop.Width);
    EXPECT_EQ(Interleave, Loop.Interleave);
  }
}

// Allocas in the entry block are outside every loop: nothing changes.
TEST_F(NoVectorizeAllocaLoopsPassTest, EntryBlockAllocasChangeNothing) {
  parse(R"(
define void @f(ptr %a, i32 %n) {
entry:
  %slot = alloca i32
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  store i32 %i, ptr %slot
  %i.next = add i32 %i, 1
  %more = icmp slt i32 %i.next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret void
}
)");
  std::string Before = moduleText();
  runPass();
  std::string After = moduleText();
  EXPECT_EQ(Before, After);
}

namespace {

// Two sibling loops over b[i] = 3 * a[i] + i: the first keeps 3 * a[i] in a
// stack slot of its own iteration and claims parallel accesses, which lets
// LLVM vectorise it with one slot for every lane.
const char *Siblings = R"(
define void @siblings(ptr noalias %a, ptr noalias %b, ptr noalias %c) {
entry:
  br label %slotted
slotted:
  %i = phi i64 [ 0, %entry ], [ %i.next, %slotted ]
  %slot = alloca i32
  %pa = getelementptr i32, ptr %a, i64 %i
  %x = load i32, ptr %pa, !llvm.access.group !1
  %x3 = mul i32 %x, 3
  store i32 %x3, ptr %slot, !llvm.access.group !1
  %y = load i32, ptr %slot, !llvm.access.group !1
  %i32 = trunc i64 %i to i32
  %r = add i32 %y, %i32
  %pb = getelementptr i32, ptr %b, i64 %i
  store i32 %r, ptr %pb, !llvm.access.group !1
  %i.next = add i64 %i, 1
  %more = icmp ult i64 %i.next, 64
  br i1 %more, label %slotted, label %plain, !llvm.loop !0
plain:
  %j = phi i64 [ 0, %slotted ], [ %j.next, %plain ]
  %qa = getelementptr i32, ptr %a, i64 %j
  %u = load i32, ptr %qa
  %u3 = mul i32 %u, 3
  %qc = getelementptr i32, ptr %c, i64 %j
  store i32 %u3, ptr %qc
  %j.next = add i64 %j, 1
  %again = icmp ult i64 %j.next, 64
  br i1 %again, label %plain, label %exit
exit:
  ret void
}
!0 = distinct !{!0, !2}
!1 = distinct !{}
!2 = !{!"llvm.loop.parallel_accesses", !1}
)";

unsigned vectorBodies(const Function &F) {
  unsigned Count = 0;
  for (const BasicBlock &BB : F)
    Count += BB.getName().starts_with("vector.body");
  return Count;
}

} // namespace

// LLVM's vectoriser is the oracle: it vectorises both loops unless the pass
// marks the first, and then only the sibling.
TEST_F(NoVectorizeAllocaLoopsPassTest, VectoriserLeavesOnlyTheMarkedLoop) {
  parse(Siblings);
  {
    FunctionPassManager FPM;
    FPM.addPass(LoopVectorizePass());
    ModulePassManager MPM;
    MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    run(MPM);
  }
  EXPECT_EQ(vectorBodies(*M->getFunction("siblings")), 2u);
  parse(Siblings);
  runPass(/*ThenVectorize=*/true);
  EXPECT_EQ(vectorBodies(*M->getFunction("siblings")), 1u);
}

// Through the whole pipeline: level 2 writes what level 0 writes.
TEST_F(NoVectorizeAllocaLoopsPassTest, LevelTwoKeepsLevelZeroResults) {
  auto Run = [](int32_t Level) {
    JitHarness Jit(/*CpuKind=*/0);
    Module *Mod = readModule(Jit.Ctx, Siblings);
    optimizeForTarget(Mod, Jit.Record, Level);
    Jit.add(Mod);
    auto *Kernel = Jit.compile<void(const int32_t *, int32_t *, int32_t *)>(
        Mod, "siblings");
    std::vector<int32_t> A(64), B(64, -1), C(64, -1);
    for (int I = 0; I < 64; ++I)
      A[I] = I * 7 - 100;
    if (Kernel)
      Kernel(A.data(), B.data(), C.data());
    B.insert(B.end(), C.begin(), C.end());
    return B;
  };
  EXPECT_EQ(Run(2), Run(0));
}
