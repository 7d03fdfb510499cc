// Fixtures where an unsound alias answer changes what a program computes,
// optimised at levels 2 and 3 and JIT-run against their level-0 build.

#include "passes/OptimizeFixture.h"
#include "target/JitFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace llvm;

namespace {

// Each program gives a fixed result only if stores through aliasing pointers are seen as aliasing.
// @callWithGlobal stores 1 to @G, then 2 through %p, which is @G, and reads back 2. @reloaded with
// equal indices reloads %a itself, so it also reads back 2. @storeBeforeKernel(7) triples 7 to 21.
const char *const Fixtures = R"IR(
@G = global i32 0

; A global against an argument that points at it.
define i32 @globalThroughArgument(ptr %p) noinline {
  store i32 1, ptr @G
  store i32 2, ptr %p
  %v = load i32, ptr @G
  ret i32 %v
}

define i32 @callWithGlobal() {
  %v = call i32 @globalThroughArgument(ptr @G)
  ret i32 %v
}

; A pointer reloaded from a slot is the argument stored there; the variable
; indices keep the slots in memory and the reload unforwarded.
define i32 @reloaded(ptr %a, i64 %i, i64 %j) {
  %slots = alloca [4 x ptr]
  %slot = getelementptr [4 x ptr], ptr %slots, i64 0, i64 %i
  store ptr %a, ptr %slot
  %again = getelementptr [4 x ptr], ptr %slots, i64 0, i64 %j
  %p = load ptr, ptr %again
  store i32 1, ptr %a
  store i32 2, ptr %p
  %v = load i32, ptr %a
  ret i32 %v
}

; A kernel reads and writes what its caller stored before the call.
define void @kernel(ptr %x) noinline !zelto.spmd !0 {
  %v = load i32, ptr %x
  %w = mul i32 %v, 3
  store i32 %w, ptr %x
  ret void
}

define i32 @storeBeforeKernel(i32 %n) {
  %s = alloca i32
  store i32 %n, ptr %s
  call void @kernel(ptr %s)
  %r = load i32, ptr %s
  ret i32 %r
}

!0 = !{}
)IR";

TEST(AliasMiscompileTest, LevelsTwoAndThreeKeepTheUnoptimisedResults) {
  // The rows are levels 0, 2 and 3 in that order, and the columns are the three functions in the
  // order they are called.
  int32_t Results[3][3] = {};
  const int32_t Levels[] = {0, 2, 3};
  for (int L = 0; L < 3; ++L) {
    SCOPED_TRACE(Levels[L]);
    // A new harness per level gives each level its own context, module and JIT, so no optimisation
    // carries over between levels.
    JitHarness Jit;
    ASSERT_NE(Jit.Jit, nullptr);
    Module *M = readModule(Jit.Ctx, Fixtures);
    ASSERT_NE(M, nullptr);
    optimizeForTarget(M, Jit.Record, Levels[L]);
    Jit.add(M);
    auto *CallWithGlobal = Jit.compile<int32_t()>(M, "callWithGlobal");
    auto *Reloaded =
        Jit.compile<int32_t(int32_t *, int64_t, int64_t)>(M, "reloaded");
    auto *StoreBeforeKernel =
        Jit.compile<int32_t(int32_t)>(M, "storeBeforeKernel");
    ASSERT_TRUE(CallWithGlobal && Reloaded && StoreBeforeKernel);
    int32_t Cell = 0;
    Results[L][0] = CallWithGlobal();
    // Both indices are 3, so the reload reads the slot that %a was stored into, and both stores
    // land in Cell.
    Results[L][1] = Reloaded(&Cell, 3, 3);
    Results[L][2] = StoreBeforeKernel(7);
  }
  // Level 0 must give the values the IR computes, 2, 2 and 21.
  EXPECT_EQ(Results[0][0], 2);
  EXPECT_EQ(Results[0][1], 2);
  EXPECT_EQ(Results[0][2], 21);
  // Levels 2 and 3 are compared with level 0 rather than with constants, and a failure names the
  // level and the function index.
  for (int L = 1; L < 3; ++L)
    for (int I = 0; I < 3; ++I)
      EXPECT_EQ(Results[L][I], Results[0][I]) << Levels[L] << " " << I;
}

} // namespace
