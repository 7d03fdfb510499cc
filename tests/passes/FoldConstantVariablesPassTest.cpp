// Which globals the constant-variable pass marks, read from IR text, and two
// programs that a wrong mark breaks, run in the JIT after the level-2
// pipeline.

#include "ClangOracle.h"
#include "FileCheckIR.h"
#include "PassFixture.h"
#include "passes/OptimizeFixture.h"
#include "target/JitFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace llvm;

namespace {

class FoldConstantVariablesTest : public PassFixture {
protected:
  // Whether @g is constant after the pass ran over Text.
  bool markedConstant(StringRef Text) {
    parse(Text);
    run("zelto-fold-constant-variables");
    // If the text has no @g the expectation fails without stopping the test, and the null check
    // returns false instead of dereferencing, so the loop in the table test goes on to the next
    // case.
    GlobalVariable *G = M->getNamedGlobal("g");
    EXPECT_NE(G, nullptr);
    return G && G->isConstant();
  }
};

} // namespace

// The module may mark only what it alone can write: every pointer derived from
// the address is followed, any escape of the address counts as a write, and
// globals that others see or initialise are left alone, declarations included.
TEST_F(FoldConstantVariablesTest, MarksOnlyGlobalsNothingCanWrite) {
  // Each case is a whole module that defines or declares one global named g, and Constant is the
  // answer markedConstant must give. A load inside a function named with the zelto.initialize.
  // prefix keeps @g unmarked. So do volatile and atomic accesses, exported or external linkage,
  // and externally_initialized. The last case shows that a global already constant stays constant
  // even though its address then reaches an ordinary call.
  const struct {
    const char *Name;
    const char *Text;
    bool Constant;
  } Cases[] = {
      {"only loaded",
       "@g = internal global i32 7\n"
       "define i32 @f() {\n  %v = load i32, ptr @g\n  ret i32 %v\n}",
       true},
      {"private, loaded through a constant getelementptr",
       "@g = private global [4 x i32] [i32 1, i32 2, i32 3, i32 4]\n"
       "define i32 @f() {\n  %v = load i32, ptr getelementptr ([4 x i32], "
       "ptr @g, i64 0, i64 2)\n  ret i32 %v\n}",
       true},
      {"loaded through a variable index, a select and a phi",
       "@g = internal global [4 x i32] zeroinitializer\n"
       "define i32 @f(i64 %i, i1 %c, ptr %q) {\n"
       "entry:\n  %p = getelementptr [4 x i32], ptr @g, i64 0, i64 %i\n"
       "  %s = select i1 %c, ptr %p, ptr %q\n  br label %next\n"
       "next:\n  %m = phi ptr [ %s, %entry ]\n  %v = load i32, ptr %m\n"
       "  ret i32 %v\n}",
       true},
      {"address only compared",
       "@g = internal global i32 7\n"
       "define i1 @f(ptr %p) {\n  %e = icmp eq ptr @g, %p\n  ret i1 %e\n}",
       true},
      {"passed to a read-only call that keeps nothing",
       "@g = internal global i32 7\n"
       "declare void @look(ptr readonly captures(none))\n"
       "define void @f() {\n  call void @look(ptr @g)\n  ret void\n}",
       true},
      {"copied from",
       "@g = internal global [4 x i8] c\"abcd\"\n"
       "define void @f(ptr %d) {\n  call void @llvm.memcpy.p0.p0.i64(ptr %d, "
       "ptr @g, i64 4, i1 false)\n  ret void\n}\n"
       "declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)",
       true},
      {"loaded in an initialiser",
       "@g = internal global i32 7\n"
       "define i32 @\"zelto.initialize.X\"() {\n  %v = load i32, ptr @g\n"
       "  ret i32 %v\n}",
       false},
      {"loaded in an initialiser through a variable index",
       "@g = internal global [4 x i32] zeroinitializer\n"
       "define i32 @\"zelto.initialize.X\"(i64 %i) {\n"
       "  %p = getelementptr [4 x i32], ptr @g, i64 0, i64 %i\n"
       "  %v = load i32, ptr %p\n  ret i32 %v\n}",
       false},
      {"stored by an initialiser",
       "@g = internal global i32 7\n"
       "define void @\"zelto.initialize.X\"() {\n  store i32 1, ptr @g\n"
       "  ret void\n}",
       false},
      {"stored through getelementptr @g, 0, %i",
       "@g = internal global [4 x i32] zeroinitializer\n"
       "define void @f(i64 %i) {\n"
       "  %p = getelementptr [4 x i32], ptr @g, i64 0, i64 %i\n"
       "  store i32 1, ptr %p\n  ret void\n}",
       false},
      {"stored through a constant getelementptr",
       "@g = internal global [4 x i32] zeroinitializer\n"
       "define void @f() {\n  store i32 1, ptr getelementptr ([4 x i32], "
       "ptr @g, i64 0, i64 1)\n  ret void\n}",
       false},
      {"stored through a phi",
       "@g = internal global i32 0\n"
       "define void @f(i1 %c, ptr %q) {\n"
       "entry:\n  br i1 %c, label %join, label %other\n"
       "other:\n  br label %join\n"
       "join:\n  %m = phi ptr [ @g, %entry ], [ %q, %other ]\n"
       "  store i32 1, ptr %m\n  ret void\n}",
       false},
      {"copied to",
       "@g = internal global [4 x i8] zeroinitializer\n"
       "define void @f(ptr %s) {\n  call void @llvm.memcpy.p0.p0.i64(ptr @g, "
       "ptr %s, i64 4, i1 false)\n  ret void\n}\n"
       "declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)",
       false},
      {"address passed to an ordinary call",
       "@g = internal global i32 7\n"
       "declare void @use(ptr)\n"
       "define void @f() {\n  call void @use(ptr @g)\n  ret void\n}",
       false},
      {"passed to a read-only call that may keep it",
       "@g = internal global i32 7\n"
       "declare void @look(ptr readonly)\n"
       "define void @f() {\n  call void @look(ptr @g)\n  ret void\n}",
       false},
      {"address stored",
       "@g = internal global i32 7\n"
       "define void @f(ptr %p) {\n  store ptr @g, ptr %p\n  ret void\n}",
       false},
      {"address returned",
       "@g = internal global i32 7\n"
       "define ptr @f() {\n  ret ptr @g\n}",
       false},
      {"address turned into an integer",
       "@g = internal global i32 7\n"
       "define i64 @f() {\n  %a = ptrtoint ptr @g to i64\n  ret i64 %a\n}",
       false},
      {"address in another global's initializer",
       "@g = internal global i32 7\n@h = global ptr @g\n", false},
      {"volatile load",
       "@g = internal global i32 7\n"
       "define i32 @f() {\n  %v = load volatile i32, ptr @g\n  ret i32 %v\n}",
       false},
      {"atomic read-modify-write",
       "@g = internal global i32 7\n"
       "define i32 @f() {\n  %v = atomicrmw add ptr @g, i32 1 seq_cst\n"
       "  ret i32 %v\n}",
       false},
      // Written from outside the module: by whoever defines it, by whoever
      // links against it, by the host before the code runs.
      {"external declaration",
       "@g = external global i32\n"
       "define i32 @f() {\n  %v = load i32, ptr @g\n  ret i32 %v\n}",
       false},
      {"exported definition",
       "@g = global i32 7\n"
       "define i32 @f() {\n  %v = load i32, ptr @g\n  ret i32 %v\n}",
       false},
      {"externally initialised",
       "@g = internal externally_initialized global i32 7\n"
       "define i32 @f() {\n  %v = load i32, ptr @g\n  ret i32 %v\n}",
       false},
      {"already constant",
       "@g = internal constant i32 7\n"
       "define void @f() {\n  call void @use(ptr @g)\n  ret void\n}\n"
       "declare void @use(ptr)",
       true},
  };
  // Calling TearDown and SetUp by hand resets the fixture between cases within the one test, so
  // each case's text is parsed on its own. SCOPED_TRACE names the case in any failure.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(markedConstant(Case.Text), Case.Constant);
  }
}

// LLVM's global optimiser gives up on a global whose address reaches a call;
// once marked, the level-2 pipeline folds the later load to the initialiser.
TEST(FoldConstantVariablesPipelineTest, LoadAfterReadOnlyCallFoldsAtLevel2) {
  // The harness supplies the context the module is parsed into and the target record the level-2
  // pipeline is run for.
  JitHarness H;
  Module *M = readModule(H.Ctx, R"(
@g = internal global i32 41
declare void @look(ptr readonly captures(none))
define i32 @f() {
  call void @look(ptr @g)
  %v = load i32, ptr @g
  %r = add i32 %v, 1
  ret i32 %r
}
)");
  ASSERT_NE(M, nullptr);
  optimizeForTarget(M, H.Record, 2);
  // CHECK-NEXT demands that the call is directly followed by the return. So the load and the add
  // must both be gone, folded from the initialiser: 41 + 1 gives ret i32 42. The global must also
  // be printed as constant.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: @g = internal constant i32 41
CHECK: define {{.*}}i32 @f()
CHECK-NEXT: call void @look(ptr {{.*}}@g)
CHECK-NEXT: ret i32 42
)"));
  // The module was never handed to the harness, so it is destroyed here through the library call.
  zelto_DestroyModule(M);
}

// A global array written through a variable index: if the write were missed,
// the reads would give the initialiser.
TEST(FoldConstantVariablesPipelineTest, ArrayWrittenByIndexKeepsItsWrites) {
  // poke stores into slot i & 7, counts the call and returns the next slot. total adds count *
  // 1000 and each slot weighted by its index plus one. After the first write {3, 5}: table[3] = 5
  // and count = 1, so poke returns table[4] = 0 and total gives 1000 + 5 * 4 = 1020. If table or
  // count were marked constant, the reads would fold to zero and these numbers would differ from
  // the reference.
  const char *Source = R"(
static int table[8];
static int count;
int poke(int i, int v) { table[i & 7] = v; ++count; return table[(i + 1) & 7]; }
int total(void) {
  int s = count * 1000;
  for (int i = 0; i < 8; ++i) s += table[i] * (i + 1);
  return s;
}
)";
  // The reference functions come from the same source built with -O0. The JIT gets the unoptimised
  // IR of that source and runs it through the level-2 pipeline itself.
  ClangOracle Oracle(Source, "-O0");
  std::string IR = unoptimizedIR(Source);
  ASSERT_FALSE(IR.empty());
  JitHarness H;
  Module *M = readModule(H.Ctx, IR);
  ASSERT_NE(M, nullptr);
  optimizeForTarget(M, H.Record, 2);
  H.add(M);
  using Poke = int(int, int);
  using Total = int();
  auto *JitPoke = H.compile<Poke>(M, "poke");
  auto *JitTotal = H.compile<Total>(M, "total");
  auto *RefPoke = Oracle.get<Poke>("poke");
  auto *RefTotal = Oracle.get<Total>("total");
  ASSERT_TRUE(JitPoke && JitTotal && RefPoke && RefTotal);
  // The index wraps through & 7: {11, 7} lands on slot 3 again, overwriting the 5, and {-1, 4}
  // lands on slot 7 in two's complement and returns table[0].
  const int Writes[][2] = {{3, 5}, {2, 9}, {11, 7}, {-1, 4}, {6, -2}};
  for (const auto &Write : Writes) {
    SCOPED_TRACE(testing::Message()
                 << "table[" << Write[0] << " & 7] = " << Write[1]);
    // Both sides keep their statics across iterations, so each pair of checks compares the effect
    // of all writes so far, in order.
    EXPECT_EQ(JitPoke(Write[0], Write[1]), RefPoke(Write[0], Write[1]));
    EXPECT_EQ(JitTotal(), RefTotal());
  }
}

// A pointer global the module only loads is the host's to fill: after level 2
// the call through it still reaches the bound host function.
namespace {
// 2 * Value + Add, so callHost(8) gives 2 * 8 + 5 = 21 and callHost(-4) gives -8 + 5 = -3.
int64_t hostTwice(int64_t Value, int64_t Add) { return 2 * Value + Add; }
} // namespace

TEST(FoldConstantVariablesPipelineTest, PointerGlobalReachesTheHostAtLevel2) {
  JitHarness H;
  // @hostTwice_Ptr has default external linkage and a null initialiser. Since exported definitions
  // are not marked, the load keeps reading memory; a mark would let the pipeline fold the callee
  // to null.
  Module *M = readModule(H.Ctx, R"(
@hostTwice_Ptr = global ptr null
define i64 @callHost(i64 %x) {
  %f = load ptr, ptr @hostTwice_Ptr
  %r = call i64 %f(i64 %x, i64 5)
  ret i64 %r
}
)");
  ASSERT_NE(M, nullptr);
  optimizeForTarget(M, H.Record, 2);
  H.add(M);
  // The host function is registered only after optimisation and after the module is added. The
  // call through the pointer can therefore only work if the load still happens at run time.
  zelto_JITRegisterExternalFunction(H.Jit, nullptr, "hostTwice",
                                    reinterpret_cast<void *>(&hostTwice));
  auto *CallHost = H.compile<int64_t(int64_t)>(M, "callHost");
  ASSERT_NE(CallHost, nullptr);
  EXPECT_EQ(CallHost(8), 21);
  EXPECT_EQ(CallHost(-4), -3);
}
