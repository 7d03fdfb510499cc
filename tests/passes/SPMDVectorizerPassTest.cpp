#include "SPMDVectorizerPass.h"
#include "GuardedPages.h"
#include "JitRunner.h"
#include "OptimizationAnalyses.h"
#include "OptimizeFixture.h"
#include "PassFixture.h"
#include "target/JitFixture.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Transforms/IPO/AlwaysInliner.h"
#include "llvm/Transforms/Vectorize/LoopVectorize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class SPMDVectorizerPassTest : public PassFixture {
protected:
  // The loop marking first, as the pipeline runs it: a call it never pinned
  // declares no loop parallel.
  void runPass(bool ThenVectorize = false) {
    run(std::string("function(zelto-spmd-loop-marking),zelto-spmd-vectorizer") +
        (ThenVectorize ? ",function(loop-vectorize)" : ""));
  }
};

unsigned vectorBodies(const Function &F) {
  unsigned Count = 0;
  for (const BasicBlock &BB : F)
    Count += BB.getName().starts_with("vector.body");
  return Count;
}

// Signature's for (i = 0; i < Bound; ++i) { Body }: the loop a kernel's
// caller writes around the call.
std::string forLoop(StringRef Signature, StringRef Bound, StringRef Body) {
  return "define void @" + Signature.str() + " {\n" +
         "entry:\n"
         "  %empty = icmp sle i64 %" +
         Bound.str() + ", 0\n" +
         "  br i1 %empty, label %exit, label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]\n" +
         Body.str() +
         "  %i.next = add nuw nsw i64 %i, 1\n"
         "  %more = icmp slt i64 %i.next, %" +
         Bound.str() + "\n" +
         "  br i1 %more, label %loop, label %exit\n"
         "exit:\n"
         "  ret void\n"
         "}\n"
         "!0 = !{}\n";
}

// f(a, n): do { Body } while (++i < n); AfterLoop.
std::string doWhileLoop(StringRef Body, StringRef AfterLoop = "") {
  return "define void @f(ptr %a, i64 %n) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]\n" +
         Body.str() +
         "  %i.next = add i64 %i, 1\n"
         "  %more = icmp slt i64 %i.next, %n\n"
         "  br i1 %more, label %loop, label %exit\n"
         "exit:\n" +
         AfterLoop.str() +
         "  ret void\n"
         "}\n";
}

// a[idx[i]] += v: nothing tells LLVM that idx holds no index twice.
const std::string Scatter = R"(
define void @k(ptr %a, ptr %idx, i64 %i, float %v) noinline !zelto.spmd !0 {
  %ip = getelementptr inbounds i32, ptr %idx, i64 %i
  %j = load i32, ptr %ip
  %j64 = sext i32 %j to i64
  %p = getelementptr inbounds float, ptr %a, i64 %j64
  %x = load float, ptr %p
  %y = fadd float %x, %v
  store float %y, ptr %p
  ret void
}
)" + forLoop("scatter(ptr %a, ptr %idx, float %v, i64 %n)", "n",
             "  call void @k(ptr %a, ptr %idx, i64 %i, float %v)\n");

} // namespace

// LLVM's vectoriser is the oracle: the scatter loop is vectorised after the
// pass, and not when the kernel is only inlined. Both give the scalar
// reference's memory for a permutation index.
TEST_F(SPMDVectorizerPassTest, IndirectScatterVectorisesOnlyWithThePass) {
  constexpr int N = 1000;
  std::vector<int32_t> Index(N);
  std::iota(Index.begin(), Index.end(), 0);
  std::shuffle(Index.begin(), Index.end(), std::mt19937(29));
  std::vector<float> Initial(N);
  for (int I = 0; I < N; ++I)
    Initial[I] = float(I % 37) * 0.25f;
  std::vector<float> Reference = Initial;
  for (int I = 0; I < N; ++I)
    Reference[Index[I]] += 1.5f;

  for (bool WithPass : {true, false}) {
    SCOPED_TRACE(WithPass ? "with the pass" : "inlined only");
    parse(Scatter, /*CpuKind=*/6);
    if (WithPass) {
      runPass(/*ThenVectorize=*/true);
    } else {
      Function &K = *M->getFunction("k");
      K.removeFnAttr(Attribute::NoInline);
      K.addFnAttr(Attribute::AlwaysInline);
      ModulePassManager MPM;
      MPM.addPass(AlwaysInlinerPass());
      MPM.addPass(createModuleToFunctionPassAdaptor(LoopVectorizePass()));
      run(MPM);
    }
    EXPECT_EQ(vectorBodies(*M->getFunction("scatter")), WithPass ? 1u : 0u);

    JitRunner Jit(*M);
    auto *Fn =
        Jit.get<void(float *, const int32_t *, float, int64_t)>("scatter");
    ASSERT_TRUE(Fn);
    std::vector<float> A = Initial;
    Fn(A.data(), Index.data(), 1.5f, N);
    EXPECT_EQ(A, Reference);
  }
}

namespace {

// What one case expects of a loop, by its header's name.
struct LoopExpectation {
  const char *Header;
  bool Marked;
};

struct MetadataCase {
  const char *Name;
  std::string Callers;
  std::vector<LoopExpectation> Loops;
  bool KernelKept;
};

const char *Kernel = R"(
define internal void @k(ptr %a, i64 %i) noinline !zelto.spmd !0 {
  %p = getelementptr float, ptr %a, i64 %i
  %x = load float, ptr %p
  %y = fadd float %x, 1.0
  store float %y, ptr %p
  ret void
}
declare void @apply(ptr, ptr)
!0 = !{}
)";

const MetadataCase MetadataCases[] = {
    {"two calls in one loop",
     doWhileLoop("  call void @k(ptr %a, i64 %i)\n"
                 "  call void @k(ptr %a, i64 %i)\n"),
     {{"loop", true}},
     false},
    {"sibling loops",
     R"(
define void @f(ptr %a, i64 %n) {
entry:
  br label %first
first:
  %i = phi i64 [ 0, %entry ], [ %i.next, %first ]
  call void @k(ptr %a, i64 %i)
  %i.next = add i64 %i, 1
  %more = icmp slt i64 %i.next, %n
  br i1 %more, label %first, label %second
second:
  %j = phi i64 [ 0, %first ], [ %j.next, %second ]
  call void @k(ptr %a, i64 %j)
  %j.next = add i64 %j, 1
  %again = icmp slt i64 %j.next, %n
  br i1 %again, label %second, label %exit
exit:
  ret void
})",
     {{"first", true}, {"second", true}},
     false},
    // The outer loop's own access sits in the inner loop and joins the group.
    {"nested loops",
     R"(
define void @f(ptr %a, ptr %b, i64 %n) {
entry:
  br label %outer
outer:
  %i = phi i64 [ 0, %entry ], [ %i.next, %outer.latch ]
  br label %inner
inner:
  %j = phi i64 [ 0, %outer ], [ %j.next, %inner ]
  call void @k(ptr %a, i64 %j)
  store i64 %i, ptr %b
  %j.next = add i64 %j, 1
  %j.more = icmp slt i64 %j.next, %n
  br i1 %j.more, label %inner, label %outer.latch
outer.latch:
  %i.next = add i64 %i, 1
  %i.more = icmp slt i64 %i.next, %n
  br i1 %i.more, label %outer, label %exit
exit:
  ret void
})",
     {{"outer", false}, {"inner", true}},
     false},
    {"call outside any loop",
     R"(
define void @f(ptr %a) {
  call void @k(ptr %a, i64 3)
  ret void
})",
     {},
     false},
    // Only the direct call is a kernel call; the other keeps k alive.
    {"kernel passed as an argument",
     doWhileLoop("  call void @k(ptr %a, i64 %i)\n",
                 "  call void @apply(ptr @k, ptr %a)\n"),
     {{"loop", true}},
     true},
};

// How many properties of L's identifier carry Name, and the operand of the
// last one.
std::pair<unsigned, Metadata *> loopProperty(const Loop &L, StringRef Name) {
  std::pair<unsigned, Metadata *> Found{0, nullptr};
  MDNode *ID = L.getLoopID();
  if (!ID)
    return Found;
  for (const MDOperand &Op : drop_begin(ID->operands()))
    if (auto *Property = dyn_cast<MDNode>(Op.get()))
      if (auto *Key = dyn_cast<MDString>(Property->getOperand(0));
          Key && Key->getString() == Name) {
        ++Found.first;
        Found.second = Property->getNumOperands() > 1
                           ? Property->getOperand(1).get()
                           : nullptr;
      }
  return Found;
}

bool inGroup(const Instruction &I, const MDNode *Group) {
  const MDNode *Tag = I.getMetadata(LLVMContext::MD_access_group);
  if (!Tag)
    return false;
  if (Tag == Group)
    return true;
  return is_contained(Tag->operands(), Group);
}

} // namespace

TEST_F(SPMDVectorizerPassTest, LoopPropertiesAndInlining) {
  for (const MetadataCase &Case : MetadataCases) {
    SCOPED_TRACE(Case.Name);
    parse(std::string(Kernel) + Case.Callers);
    runPass();
    Function &F = *M->getFunction("f");
    DominatorTree DT(F);
    LoopInfo LI(DT);
    MDNode *Group = nullptr;
    for (const LoopExpectation &Expected : Case.Loops) {
      SCOPED_TRACE(Expected.Header);
      const Loop *L = nullptr;
      for (const Loop *Each : LI.getLoopsInPreorder())
        if (Each->getHeader()->getName() == Expected.Header)
          L = Each;
      ASSERT_TRUE(L);
      auto [Parallel, Accessed] =
          loopProperty(*L, "llvm.loop.parallel_accesses");
      auto [Enable, Flag] = loopProperty(*L, "llvm.loop.vectorize.enable");
      EXPECT_EQ(Parallel, Expected.Marked ? 1u : 0u);
      EXPECT_EQ(Enable, Expected.Marked ? 1u : 0u);
      if (!Expected.Marked)
        continue;
      EXPECT_EQ(Flag,
                ConstantAsMetadata::get(ConstantInt::getTrue(M->getContext())));
      // One group for every loop of the run, with no operands.
      auto *LoopGroup = cast<MDNode>(Accessed);
      EXPECT_TRUE(LoopGroup->isDistinct());
      EXPECT_EQ(LoopGroup->getNumOperands(), 0u);
      if (Group)
        EXPECT_EQ(LoopGroup, Group);
      Group = LoopGroup;
      for (BasicBlock *BB : L->blocks())
        for (Instruction &I : *BB)
          if (I.mayReadOrWriteMemory())
            EXPECT_TRUE(inGroup(I, Group));
    }
    bool DirectCall = false;
    for (Instruction &I : instructions(F))
      if (auto *Call = dyn_cast<CallInst>(&I))
        DirectCall |= Call->getCalledFunction() == M->getFunction("k");
    EXPECT_FALSE(DirectCall);
    Function *K = M->getFunction("k");
    EXPECT_EQ(K != nullptr, Case.KernelKept);
    if (K)
      EXPECT_TRUE(K->hasFnAttribute(Attribute::AlwaysInline));
  }
}

namespace {

// Calls of f, by callee name.
std::vector<std::string> calleesOf(const Function &F) {
  std::vector<std::string> Names;
  for (const Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallInst>(&I))
      if (const Function *Callee = Call->getCalledFunction();
          Callee && !Callee->isIntrinsic())
        Names.push_back(Callee->getName().str());
  return Names;
}

} // namespace

// A kernel calling a kernel defined after it: the loop ends with both bodies
// whatever the order of the module, and its accesses join the group.
TEST_F(SPMDVectorizerPassTest, NestedKernelsAreInlinedThroughout) {
  parse(std::string(R"(
define internal void @outer(ptr %a, i64 %i) noinline !zelto.spmd !0 {
  call void @inner(ptr %a, i64 %i)
  ret void
}
define internal void @inner(ptr %a, i64 %i) noinline !zelto.spmd !0 {
  %p = getelementptr float, ptr %a, i64 %i
  store float 1.0, ptr %p
  ret void
}
!0 = !{}
)") + doWhileLoop("  call void @outer(ptr %a, i64 %i)\n"));
  runPass();
  Function &F = *M->getFunction("f");
  EXPECT_TRUE(calleesOf(F).empty());
  EXPECT_FALSE(M->getFunction("outer"));
  EXPECT_FALSE(M->getFunction("inner"));
  unsigned Stores = 0;
  for (Instruction &I : instructions(F))
    if (isa<StoreInst>(I)) {
      ++Stores;
      EXPECT_TRUE(I.getMetadata(LLVMContext::MD_access_group));
    }
  EXPECT_EQ(Stores, 1u);
}

// A recursive kernel is inlined once into its caller; the recursion stays a
// call, so the kernel stays too.
TEST_F(SPMDVectorizerPassTest, RecursiveKernelIsInlinedOnce) {
  parse(std::string(R"(
define internal void @self(ptr %a, i64 %i) noinline !zelto.spmd !0 {
entry:
  %more = icmp sgt i64 %i, 0
  br i1 %more, label %recurse, label %done
recurse:
  %j = sub i64 %i, 1
  call void @self(ptr %a, i64 %j)
  br label %done
done:
  %p = getelementptr float, ptr %a, i64 %i
  store float 1.0, ptr %p
  ret void
}
!0 = !{}
)") + doWhileLoop("  call void @self(ptr %a, i64 %i)\n"));
  runPass();
  EXPECT_EQ(calleesOf(*M->getFunction("f")), std::vector<std::string>{"self"});
  ASSERT_TRUE(M->getFunction("self"));
}

// Other objects may call an exported kernel, so inlining every call of it
// here leaves it defined.
TEST_F(SPMDVectorizerPassTest, ExportedKernelStaysDefined) {
  std::string Exported = Kernel;
  Exported.replace(Exported.find("internal "), 9, "");
  parse(Exported + MetadataCases[0].Callers);
  runPass();
  Function *K = M->getFunction("k");
  ASSERT_TRUE(K);
  EXPECT_FALSE(K->isDeclaration());
  EXPECT_TRUE(K->use_empty());
}

// Without kernels nothing changes and every analysis is kept.
TEST_F(SPMDVectorizerPassTest, ModuleWithoutKernelsIsUnchanged) {
  parse(std::string(R"(
define void @k(ptr %a, i64 %i) noinline {
  store i64 %i, ptr %a
  ret void
}
)") + doWhileLoop("  call void @k(ptr %a, i64 %i)\n"));
  std::string Before = moduleText();
  OptimizationAnalyses Analyses(*Ctx, *Target, 2);
  EXPECT_TRUE(SPMDVectorizerPass(/*StrictFloat=*/false)
                  .run(*M, Analyses.moduleAnalyses())
                  .areAllPreserved());
  std::string After = moduleText();
  EXPECT_EQ(Before, After);
}

namespace {

// A kernel whose block "then" has one predecessor, ending in the instruction
// named guard; probe is the instruction that may or may not move there.
struct SpeculationCase {
  const char *Name;
  std::string Kernel;
  bool Moves;
};

// k(Params) { if (%guard = Guard) { Then } }
std::string guardedKernel(StringRef Params, StringRef Guard, StringRef Then) {
  return "define internal void @k(" + Params.str() +
         ") noinline !zelto.spmd !0 {\n"
         "entry:\n"
         "  %guard = " +
         Guard.str() +
         "\n"
         "  br i1 %guard, label %then, label %done\n"
         "then:\n" +
         Then.str() +
         "  br label %done\n"
         "done:\n"
         "  ret void\n"
         "}\n";
}

// a holds at least four i32.
const char *Dereferenceable =
    "ptr dereferenceable(16) align 4 %a, ptr %out, i32 %c";
const char *Plain = "ptr %a, ptr %out, i32 %c";

const SpeculationCase SpeculationCases[] = {
    // a[3] is known to exist: the address and the load move, the store
    // stays.
    {"dereferenceable load",
     guardedKernel(Dereferenceable, "icmp sgt i32 %c, 0",
                   "  %p = getelementptr inbounds i32, ptr %a, i64 3\n"
                   "  %probe = load i32, ptr %p\n"
                   "  %y = add i32 %probe, %c\n"
                   "  store i32 %y, ptr %out\n"),
     true},
    // if (i < n) x = a[i]: the element may lie past the array.
    {"load past the guard",
     guardedKernel(Plain, "icmp sgt i32 %c, 0",
                   "  %p = getelementptr inbounds i32, ptr %a, i32 %c\n"
                   "  %probe = load i32, ptr %p\n"
                   "  store i32 %probe, ptr %out\n"),
     false},
    {"division guarded by d != 0",
     guardedKernel(Plain, "icmp ne i32 %c, 0",
                   "  %probe = sdiv i32 100, %c\n"
                   "  store i32 %probe, ptr %out\n"),
     false},
    // The load reads what the store before it wrote.
    {"load after a store",
     guardedKernel(Dereferenceable, "icmp sgt i32 %c, 0",
                   "  store i32 %c, ptr %a\n"
                   "  %probe = load i32, ptr %a\n"
                   "  store i32 %probe, ptr %out\n"),
     false},
    // The invoke's result exists only on its normal edge.
    {"user of an invoke result", R"(
declare i32 @g()
define internal void @k(ptr %a, ptr %out, i32 %c) noinline
    personality ptr @personality !zelto.spmd !0 {
entry:
  %guard = invoke i32 @g() to label %then unwind label %pad
then:
  %probe = add i32 %guard, %c
  store i32 %probe, ptr %out
  br label %done
pad:
  %lp = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %lp
done:
  ret void
})",
     false},
};

} // namespace

TEST_F(SPMDVectorizerPassTest, SpeculatesOnlyWhatIsSafeBeforeTheBranch) {
  for (const SpeculationCase &Case : SpeculationCases) {
    SCOPED_TRACE(Case.Name);
    parse(Case.Kernel + R"(
define void @f(ptr %a, ptr %out, i32 %c) personality ptr @personality {
  call void @k(ptr %a, ptr %out, i32 %c)
  ret void
}
declare i32 @personality(...)
!0 = !{}
)");
    runPass();
    ASSERT_FALSE(M->getFunction("k"));
    Function &F = *M->getFunction("f");
    Instruction *Guard = nullptr, *Probe = nullptr;
    for (Instruction &I : instructions(F)) {
      if (I.getName() == "guard.i")
        Guard = &I;
      if (I.getName() == "probe.i")
        Probe = &I;
    }
    ASSERT_TRUE(Guard && Probe);
    BasicBlock *GuardBlock = Guard->getParent();
    EXPECT_EQ(Probe->getParent() == GuardBlock, Case.Moves);
    // Moved or not, a load keeps its access group: the loop it lands in is
    // parallel only while all of its accesses carry one.
    if (Probe->mayReadFromMemory())
      EXPECT_TRUE(Probe->getMetadata(LLVMContext::MD_access_group));
    for (Instruction &I : instructions(F))
      if (isa<StoreInst>(I))
        EXPECT_NE(I.getParent(), GuardBlock);
  }
}

namespace {

// Runs Fn, optimised at Level on this machine's kind, on the arguments the
// caller binds.
template <typename FnType, typename Call>
void runOptimised(StringRef IR, const char *Name, int32_t Level,
                  Call &&Invoke) {
  JitHarness Jit(/*CpuKind=*/0);
  Module *Mod = readModule(Jit.Ctx, IR);
  ASSERT_TRUE(Mod);
  optimizeForTarget(Mod, Jit.Record, Level);
  Jit.add(Mod);
  auto *Fn = Jit.compile<FnType>(Mod, Name);
  ASSERT_TRUE(Fn);
  Invoke(Fn);
}

// if (i < n) out[i] = a[i]: a ends at an inaccessible page.
const std::string GuardedLoad = R"(
define void @k(ptr %a, ptr %out, i64 %i, i64 %n) noinline !zelto.spmd !0 {
entry:
  %in = icmp slt i64 %i, %n
  br i1 %in, label %then, label %else
then:
  %p = getelementptr inbounds float, ptr %a, i64 %i
  %x = load float, ptr %p
  %o = getelementptr inbounds float, ptr %out, i64 %i
  store float %x, ptr %o
  ret void
else:
  %e = getelementptr inbounds float, ptr %out, i64 %i
  store float -1.0, ptr %e
  ret void
}
)" + forLoop("copy(ptr %a, ptr %out, i64 %n, i64 %m)", "m",
             "  call void @k(ptr %a, ptr %out, i64 %i, i64 %n)\n");

// q[i] = d[i] != 0 ? x[i] / d[i] : 0
const std::string GuardedDivision = R"(
define void @k(ptr %q, ptr %x, ptr %d, i64 %i) noinline !zelto.spmd !0 {
entry:
  %dp = getelementptr inbounds i32, ptr %d, i64 %i
  %dv = load i32, ptr %dp
  %qp = getelementptr inbounds i32, ptr %q, i64 %i
  %nonzero = icmp ne i32 %dv, 0
  br i1 %nonzero, label %then, label %else
then:
  %xp = getelementptr inbounds i32, ptr %x, i64 %i
  %xv = load i32, ptr %xp
  %r = sdiv i32 %xv, %dv
  store i32 %r, ptr %qp
  ret void
else:
  store i32 0, ptr %qp
  ret void
}
)" + forLoop("divide(ptr %q, ptr %x, ptr %d, i64 %n)", "n",
             "  call void @k(ptr %q, ptr %x, ptr %d, i64 %i)\n");

// Whether a loop copying a[0, n) past its end, a ending at an inaccessible
// page, gives the copy and -1 beyond it.
bool guardedLoadIsRight() {
  constexpr int64_t N = 61, M = 128;
  GuardedPages Pages(N * sizeof(float));
  auto *A = reinterpret_cast<float *>(
      Pages.area(N * sizeof(float), /*AgainstUpper=*/true));
  for (int64_t I = 0; I < N; ++I)
    A[I] = float(I) + 0.5f;
  std::vector<float> Out(M, 0.0f);
  runOptimised<void(const float *, float *, int64_t, int64_t)>(
      GuardedLoad, "copy", 2, [&](auto *Fn) { Fn(A, Out.data(), N, M); });
  bool Right = true;
  for (int64_t I = 0; I < M; ++I)
    Right &= Out[I] == (I < N ? float(I) + 0.5f : -1.0f);
  return Right;
}

bool guardedDivisionIsRight() {
  constexpr int64_t N = 100;
  std::vector<int32_t> Q(N, -7), X(N), D(N);
  for (int64_t I = 0; I < N; ++I) {
    X[I] = int32_t(I * 13 - 400);
    D[I] = I % 3 == 0 ? 0 : int32_t(I % 7) - 3;
  }
  runOptimised<void(int32_t *, const int32_t *, const int32_t *, int64_t)>(
      GuardedDivision, "divide", 2,
      [&](auto *Fn) { Fn(Q.data(), X.data(), D.data(), N); });
  bool Right = true;
  for (int64_t I = 0; I < N; ++I)
    Right &= Q[I] == (D[I] ? X[I] / D[I] : 0);
  return Right;
}

} // namespace

// Loads and divisions a kernel guards stay guarded at level 2: a child
// process runs them, so a fault fails the test instead of the suite.
TEST(SPMDVectorizerTrapTest, GuardedLoadAtPageEndDoesNotFault) {
  EXPECT_EXIT(std::exit(guardedLoadIsRight() ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

TEST(SPMDVectorizerTrapTest, GuardedDivisionByZeroDoesNotTrap) {
  EXPECT_EXIT(std::exit(guardedDivisionIsRight() ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

namespace {

// Both pick tests: pick(a, b, sel, out, n) over 64 elements, optimised at
// Level, against out[i] = sel[i] & 1 ? b[i] : a[i].
void expectPicks(StringRef IR, int32_t Level) {
  constexpr int64_t N = 64;
  std::vector<float> A(N), B(N), Expected(N), Out(N, 0.0f);
  std::vector<int32_t> Sel(N);
  std::mt19937 Random(116);
  for (int64_t I = 0; I < N; ++I) {
    A[I] = float(I);
    B[I] = float(-I - 100);
    Sel[I] = int32_t(Random());
    Expected[I] = Sel[I] & 1 ? B[I] : A[I];
  }
  runOptimised<void(const float *, const float *, const int32_t *, float *,
                    int64_t)>(IR, "pick", Level, [&](auto *Fn) {
    Fn(A.data(), B.data(), Sel.data(), Out.data(), N);
  });
  EXPECT_EQ(Out, Expected) << "level " << Level;
}

// float t[2] = {a[i], b[i]}, in the slot %t.
const char *FillSlot = R"(  %t = alloca [2 x float]
  %ap = getelementptr inbounds float, ptr %a, i64 %i
  %av = load float, ptr %ap
  store float %av, ptr %t
  %bp = getelementptr inbounds float, ptr %b, i64 %i
  %bv = load float, ptr %bp
  %t1 = getelementptr inbounds float, ptr %t, i64 1
  store float %bv, ptr %t1
)";

// out[i] = t[sel[i] & 1]
const char *ReadSlot = R"(  %sp = getelementptr inbounds i32, ptr %sel, i64 %i
  %s = load i32, ptr %sp
  %s1 = and i32 %s, 1
  %s64 = zext i32 %s1 to i64
  %tp = getelementptr inbounds float, ptr %t, i64 %s64
  %r = load float, ptr %tp
  %op = getelementptr inbounds float, ptr %out, i64 %i
  store float %r, ptr %op
)";

// The kernel fills and reads the array: inlined, the array is one slot of
// the caller for every iteration.
const std::string ScratchArray =
    std::string("define void @k(ptr %a, ptr %b, ptr %sel, ptr %out, i64 %i)\n"
                "    noinline !zelto.spmd !0 {\n") +
    FillSlot + ReadSlot + "  ret void\n}\n" +
    forLoop("pick(ptr %a, ptr %b, ptr %sel, ptr %out, i64 %n)", "n",
            "  call void @k(ptr %a, ptr %b, ptr %sel, ptr %out, i64 %i)\n");

} // namespace

TEST(SPMDVectorizerScratchTest, KernelStackArrayKeepsLevelZeroResults) {
  for (int32_t Level : {0, 2})
    expectPicks(ScratchArray, Level);
}

namespace {

// The caller fills a per-iteration slot in the loop body and hands it to the
// kernel, which reads it. The loop is declared parallel, yet its one slot
// must not serve every lane at once.
const std::string CallerSlot =
    std::string("define internal void @k(ptr %t, ptr %sel, ptr %out, i64 %i)\n"
                "    noinline !zelto.spmd !0 {\n") +
    ReadSlot + "  ret void\n}\n" +
    forLoop("pick(ptr %a, ptr %b, ptr %sel, ptr %out, i64 %n)", "n",
            std::string(FillSlot) +
                "  call void @k(ptr %t, ptr %sel, ptr %out, i64 %i)\n");

} // namespace

TEST(SPMDVectorizerScratchTest, CallerSlotInTheLoopKeepsLevelZeroResults) {
  for (int32_t Level : {0, 2})
    expectPicks(CallerSlot, Level);
}

namespace {

// k(o, i) stores to o[i].
const char *StoreOneKernel = R"IR(
define internal void @k(ptr %o, i64 %i) noinline !zelto.spmd !0 {
  %p = getelementptr inbounds i32, ptr %o, i64 %i
  store i32 1, ptr %p
  ret void
}
)IR";

// f(o, n): the loop "outer" over i in [0, n) runs Body, which ends in the
// block Latch.
std::string outerLoop(StringRef Body, StringRef Latch) {
  return "define void @f(ptr %o, i64 %n) {\n"
         "entry:\n"
         "  br label %outer\n"
         "outer:\n"
         "  %i = phi i64 [ 0, %entry ], [ %i.next, %" +
         Latch.str() + " ]\n" + Body.str() +
         "  %i.next = add nuw nsw i64 %i, 1\n"
         "  %more = icmp ult i64 %i.next, %n\n"
         "  br i1 %more, label %outer, label %exit\n"
         "exit:\n"
         "  ret void\n"
         "}\n"
         "!0 = !{}\n";
}

// f calls k inside a loop of one iteration nested in the loop over n.
const std::string WidthOneNest =
    StoreOneKernel + outerLoop(R"IR(  br label %inner
inner:
  %j = phi i64 [ 0, %outer ], [ %j.next, %inner ]
  %ij = add i64 %i, %j
  call void @k(ptr %o, i64 %ij)
  %j.next = add nuw nsw i64 %j, 1
  %j.more = icmp ult i64 %j.next, 1
  br i1 %j.more, label %inner, label %outer.latch
outer.latch:
)IR",
                               "outer.latch");

// The kernel call sits in a helper with no loop, which is inlined into f's.
const std::string HelperInLoop = StoreOneKernel + std::string(R"IR(
define internal void @h(ptr %o, i64 %i) alwaysinline {
  call void @k(ptr %o, i64 %i)
  ret void
}
)IR") + outerLoop("  call void @h(ptr %o, i64 %i)\n", "outer");

// The same helper given the kernel as a pointer: the call it makes is direct
// only once the helper is inlined, after the loop marking.
const std::string PointerHelperInLoop = StoreOneKernel + std::string(R"IR(
define internal void @h(ptr %kernel, ptr %o, i64 %i) alwaysinline {
  call void %kernel(ptr %o, i64 %i)
  ret void
}
)IR") + outerLoop("  call void @h(ptr @k, ptr %o, i64 %i)\n", "outer");

// for (j = 0; j < 4; ++j) { k(o, i + j); break; }: the written loop's branch
// back is in a block no path reaches.
const std::string DeadBranchBack =
    StoreOneKernel + outerLoop(R"IR(  br label %cond
cond:
  %j = phi i64 [ 0, %outer ], [ %j.next, %inc ]
  %j.more = icmp ult i64 %j, 4
  br i1 %j.more, label %body, label %outer.latch
body:
  %ij = add i64 %i, %j
  call void @k(ptr %o, i64 %ij)
  br label %outer.latch
inc:
  %j.next = add i64 %j, 1
  br label %cond
outer.latch:
)IR",
                               "outer.latch");

// A loop made with gotos around the call, entered at the call or past it.
const std::string GotoLoop = StoreOneKernel + outerLoop(R"IR(  %odd = trunc i64 %i to i1
  br i1 %odd, label %again, label %next
again:
  %j = phi i64 [ 0, %outer ], [ %j.next, %next ]
  %ij = add i64 %i, %j
  call void @k(ptr %o, i64 %ij)
  br label %next
next:
  %j.now = phi i64 [ 0, %outer ], [ %j, %again ]
  %j.next = add i64 %j.now, 1
  %j.more = icmp ult i64 %j.next, 2
  br i1 %j.more, label %again, label %outer.latch
outer.latch:
)IR",
                                                        "outer.latch");

// The written loop itself has a branch back that no path reaches: it is
// still the loop around the call.
const std::string DeadBranchToHeader = std::string(StoreOneKernel) + R"IR(
define void @f(ptr %o, i64 %n) {
entry:
  br label %outer
outer:
  %i = phi i64 [ 0, %entry ], [ %i.next, %outer ], [ 0, %dead ]
  call void @k(ptr %o, i64 %i)
  %i.next = add nuw nsw i64 %i, 1
  %more = icmp ult i64 %i.next, %n
  br i1 %more, label %outer, label %exit
dead:
  br label %outer
exit:
  ret void
}
!0 = !{}
)IR";

// The headers of f's loops, each with whether it is declared parallel.
std::vector<std::pair<std::string, bool>> parallelLoops(Function &F) {
  DominatorTree DT(F);
  LoopInfo LI(DT);
  std::vector<std::pair<std::string, bool>> Loops;
  for (const Loop *L : LI.getLoopsInPreorder())
    Loops.push_back(
        {L->getHeader()->getName().str(),
         findOptionMDForLoop(L, "llvm.loop.parallel_accesses") != nullptr});
  return Loops;
}

} // namespace

// Only the loop written around the call is declared parallel, and only while
// it exists: the loop marking pins the call to it before other passes run.
TEST_F(SPMDVectorizerPassTest, DeclaresOnlyTheLoopWrittenAroundTheCall) {
  using Loops = std::vector<std::pair<std::string, bool>>;
  const struct {
    const char *Name;
    std::string IR;
    const char *Pipeline;
    Loops Expected;
  } Cases[] = {
      {"never pinned",
       WidthOneNest,
       "zelto-spmd-vectorizer",
       {{"outer", false}, {"inner", false}}},
      {"pinned",
       WidthOneNest,
       "function(zelto-spmd-loop-marking),zelto-spmd-vectorizer",
       {{"outer", false}, {"inner", true}}},
      {"pinned, then the width-1 loop deleted",
       WidthOneNest,
       "function(zelto-spmd-loop-marking),function(loop-mssa(loop-deletion)),"
       "function(simplifycfg),zelto-spmd-vectorizer",
       {{"outer", false}}},
      {"pinned, then the helper inlined",
       HelperInLoop,
       "function(zelto-spmd-loop-marking),always-inline,zelto-spmd-vectorizer",
       {{"outer", false}}},
      {"called through a pointer made direct by inlining",
       PointerHelperInLoop,
       "function(zelto-spmd-loop-marking),always-inline,zelto-spmd-vectorizer",
       {{"outer", false}}},
      {"in a loop whose branch back no path reaches",
       DeadBranchBack,
       "function(zelto-spmd-loop-marking),zelto-spmd-vectorizer",
       {{"outer", false}}},
      {"in a loop made with gotos",
       GotoLoop,
       "function(zelto-spmd-loop-marking),zelto-spmd-vectorizer",
       {{"outer", false}}},
      {"in a loop with a dead branch back to its header",
       DeadBranchToHeader,
       "function(zelto-spmd-loop-marking),zelto-spmd-vectorizer",
       {{"outer", true}}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    parse(Case.IR);
    run(Case.Pipeline);
    EXPECT_EQ(parallelLoops(*M->getFunction("f")), Case.Expected);
    EXPECT_FALSE(M->getFunction("k")) << "the kernel call was not inlined";
  }
}

namespace {

// The scratch kernel again, its slot's lifetime marked by the kernel itself.
std::string withKernelLifetimes(std::string IR) {
  auto Replace = [&IR](const std::string &From, const std::string &To) {
    IR.replace(IR.find(From), From.size(), To);
  };
  Replace("  %t = alloca [2 x float]\n",
          "  %t = alloca [2 x float]\n"
          "  call void @llvm.lifetime.start.p0(ptr %t)\n");
  Replace("  store float %r, ptr %op\n  ret void\n",
          "  store float %r, ptr %op\n"
          "  call void @llvm.lifetime.end.p0(ptr %t)\n  ret void\n");
  return IR + "declare void @llvm.lifetime.start.p0(ptr)\n"
              "declare void @llvm.lifetime.end.p0(ptr)\n";
}

} // namespace

// The kernel's array, hoisted to the caller, is one slot for every iteration:
// no access to it joins the group; the kernel's other accesses do.
TEST_F(SPMDVectorizerPassTest, KernelSlotAccessesStayOutOfTheGroup) {
  for (bool KernelLifetimes : {false, true}) {
    SCOPED_TRACE(KernelLifetimes ? "the kernel's own lifetime markers"
                                 : "markers from inlining");
    parse(KernelLifetimes ? withKernelLifetimes(ScratchArray) : ScratchArray);
    run("function(zelto-spmd-loop-marking),zelto-spmd-vectorizer");
    Function &F = *M->getFunction("pick");
    EXPECT_EQ(parallelLoops(F),
              (std::vector<std::pair<std::string, bool>>{{"loop", true}}));
    unsigned SlotAccesses = 0, Others = 0;
    for (Instruction &I : instructions(F)) {
      Value *Pointer = getLoadStorePointerOperand(&I);
      if (!Pointer)
        continue;
      bool Slot = isa<AllocaInst>(getUnderlyingObject(Pointer));
      (Slot ? SlotAccesses : Others)++;
      EXPECT_EQ(I.hasMetadata(LLVMContext::MD_access_group), !Slot)
          << I.getOpcodeName() << " " << I.getName().str();
    }
    EXPECT_EQ(SlotAccesses, 3u);
    EXPECT_EQ(Others, 4u);
  }
}

namespace {

// r = r Op k(a, i) over a[0, n): a reduction of kernel results in a local.
std::string reductionLoop(StringRef Type, StringRef Op, StringRef Zero) {
  std::string T = Type.str();
  return "define internal " + T +
         " @k(ptr %a, i64 %i) noinline !zelto.spmd !0 {\n"
         "  %p = getelementptr inbounds " +
         T + ", ptr %a, i64 %i\n  %x = load " + T +
         ", ptr %p\n"
         "  ret " +
         T + " %x\n}\n" + "define " + T +
         " @f(ptr %a, i64 %n) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]\n"
         "  %r = phi " +
         T + " [ " + Zero.str() + ", %entry ], [ %r.next, %loop ]\n  %x = call " +
         T + " @k(ptr %a, i64 %i)\n  %r.next = " + Op.str() + " " + T +
         " %r, %x\n"
         "  %i.next = add nuw nsw i64 %i, 1\n"
         "  %more = icmp ult i64 %i.next, %n\n"
         "  br i1 %more, label %loop, label %exit\n"
         "exit:\n"
         "  ret " +
         T + " %r.next\n}\n!0 = !{}\n";
}

} // namespace

// Asking for vectorisation lets LLVM reorder a float reduction, which strict
// float mode forbids: there the loop is only declared parallel, and LLVM's
// vectoriser, which strict mode runs on asked-for loops alone, leaves it
// scalar. Other reductions are vectorised in every mode.
TEST_F(SPMDVectorizerPassTest, StrictFloatModeKeepsFloatReductionsInOrder) {
  const struct {
    const char *Name;
    std::string IR;
    int32_t FloatMode;
    bool Asked;
  } Cases[] = {
      {"float sum, standard mode", reductionLoop("float", "fadd", "0.0"), 0,
       true},
      {"float sum, strict mode", reductionLoop("float", "fadd", "0.0"), 2,
       false},
      {"double product, strict mode", reductionLoop("double", "fmul", "1.0"), 2,
       false},
      {"integer sum, strict mode", reductionLoop("i32", "add", "0"), 2, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    parse(Case.IR, /*CpuKind=*/6, Case.FloatMode);
    run("function(zelto-spmd-loop-marking),zelto-spmd-vectorizer");
    Function &F = *M->getFunction("f");
    EXPECT_EQ(parallelLoops(F),
              (std::vector<std::pair<std::string, bool>>{{"loop", true}}));
    DominatorTree DT(F);
    LoopInfo LI(DT);
    EXPECT_EQ(getBooleanLoopAttribute(*LI.begin(), "llvm.loop.vectorize.enable"),
              Case.Asked);
    run("function(loop-vectorize<vectorize-forced-only>)");
    EXPECT_EQ(vectorBodies(F), Case.Asked ? 1u : 0u);
  }
}
