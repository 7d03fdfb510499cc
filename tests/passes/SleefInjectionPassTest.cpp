// The Sleef Injection pass on small modules, run in the JIT against SLEEF and
// exact arithmetic, and read back from the emitted object.

#include "SleefInjectionPass.h"
#include "OptimizationAnalyses.h"
#include "target/JitFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Object/ObjectFile.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <sleef.h>

#include <cstring>
#include <map>

using namespace llvm;

namespace {

// Parses Text into Ctx, binds it to Target and runs the pass over it with the
// analyses of a level-2 run; the module must verify afterwards.
std::pair<Module *, PreservedAnalyses>
runPass(ZeltoCustomContext *Ctx, ZeltoTargetMachine *Target, StringRef Text,
        bool InlineAllAlwaysInline = false) {
  SMDiagnostic Error;
  std::unique_ptr<Module> Parsed = parseAssemblyString(Text, Error, *Ctx);
  EXPECT_TRUE(Parsed) << Error.getMessage().str();
  // Ownership leaves the unique_ptr here: the tests either hand the module to the JIT harness with
  // H.add or free it with zelto_DestroyModule before destroying its context.
  Module *M = Parsed.release();
  zelto_SetTargetMachineForModule(M, Target);
  OptimizationAnalyses Analyses(*Ctx, *Target, 2);
  PreservedAnalyses PA = SleefInjectionPass(*Target, InlineAllAlwaysInline)
                             .run(*M, Analyses.moduleAnalyses());
  std::string Errors;
  raw_string_ostream OS(Errors);
  // verifyModule returns true when the module is broken and writes the reasons to OS.
  EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  return {M, PA};
}

// Looks at function declarations, not call sites, so a false result also requires the pass to drop
// each powi declaration once its calls are gone.
bool anyPowi(Module &M) {
  return any_of(
      M, [](Function &F) { return F.getIntrinsicID() == Intrinsic::powi; });
}

// Three forms of powi: a fast float call and a double call with the constant exponent 3, and a
// four-lane vector whose exponent arrives at run time. Each result is an exact cube, so plain
// equality holds: (-3)^3 = -27, 1.5^3 = 3.375, and the lanes give 8, -0.125, 125 and 1.
TEST(SleefInjectionPassTest, PowiBecomesPowOnEveryType) {
  JitHarness H(4);
  auto [M, PA] = runPass(H.Ctx, H.Record, R"(
define void @cubef(ptr %out, ptr %in) {
  %x = load float, ptr %in
  %r = call fast float @llvm.powi.f32.i32(float %x, i32 3)
  store float %r, ptr %out
  ret void
}
define void @cube(ptr %out, ptr %in) {
  %x = load double, ptr %in
  %r = call double @llvm.powi.f64.i32(double %x, i32 3)
  store double %r, ptr %out
  ret void
}
define void @cubev(ptr %out, ptr %in, i32 %n) {
  %x = load <4 x float>, ptr %in
  %r = call <4 x float> @llvm.powi.v4f32.i32(<4 x float> %x, i32 %n)
  store <4 x float> %r, ptr %out
  ret void
}
)");
  // The pass rewrote calls, so it must not report every analysis preserved.
  EXPECT_FALSE(PA.areAllPreserved());
  EXPECT_FALSE(anyPowi(*M));
  H.add(M);
  using Cube = void(void *, const void *);
  float F = -3.0f, FOut = 0;
  H.compile<Cube>(M, "cubef")(&FOut, &F);
  EXPECT_EQ(FOut, -27.0f);
  double D = 1.5, DOut = 0;
  H.compile<Cube>(M, "cube")(&DOut, &D);
  EXPECT_EQ(DOut, 3.375);
  const float V[4] = {2.0f, -0.5f, 5.0f, 1.0f};
  float VOut[4] = {};
  H.compile<void(void *, const void *, int32_t)>(M, "cubev")(VOut, V, 3);
  for (unsigned L = 0; L < 4; ++L)
    EXPECT_EQ(VOut[L], V[L] * V[L] * V[L]) << L;
}

// LLVM's vectoriser widens a powi with an invariant exponent and keeps the
// exponent scalar; the whole level-2 pipeline then runs the pass.
TEST(SleefInjectionPassTest, VectorisedPowiLoopRuns) {
  // A kind above the one the host reports is skipped, since the JIT could not run its code here.
  for (int32_t CpuKind : {4, 6}) {
    SCOPED_TRACE(CpuKind);
    if (zelto_GetTargetCpuFromHost() < CpuKind)
      continue;
    JitHarness H(CpuKind);
    SMDiagnostic Error;
    Module *M = parseAssemblyString(R"(
define void @cubes(ptr noalias %out, ptr noalias %in, i32 %n) {
entry:
  %any = icmp sgt i32 %n, 0
  br i1 %any, label %loop, label %exit
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %at = getelementptr float, ptr %in, i32 %i
  %x = load float, ptr %at
  %r = call float @llvm.powi.f32.i32(float %x, i32 3)
  %to = getelementptr float, ptr %out, i32 %i
  store float %r, ptr %to
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret void
}
)",
                                    Error, *H.Ctx)
                    .release();
    ASSERT_NE(M, nullptr) << Error.getMessage().str();
    zelto_SetTargetMachineForModule(M, H.Record);
    // The pass is not called directly here; finding no powi afterwards shows that the level-2
    // pipeline ran it on the widened call.
    zelto_FinalizeModule(M, H.Record);
    zelto_OptimizeModule(M, H.Record, nullptr, nullptr, 2, false, 0);
    EXPECT_FALSE(anyPowi(*M));
    H.add(M);
    // 37 is not a multiple of 2, 4 or 8, so a widened loop cannot cover every element in whole
    // vectors. In holds -5 to 5, whose cubes, at most 125 in magnitude, are exact in float.
    float In[37], Out[37];
    for (int I = 0; I < 37; ++I)
      In[I] = float(I % 11) - 5.0f;
    H.compile<void(float *, const float *, int32_t)>(M, "cubes")(Out, In, 37);
    for (int I = 0; I < 37; ++I)
      EXPECT_EQ(Out[I], In[I] * In[I] * In[I]) << I;
  }
}

// n counts four-float vectors, and the loop runs its body before testing n, so n = 2 covers all
// eight inputs. Expected values come from calling the same SLEEF routine directly and are compared
// with memcmp over 16 bytes. That makes the result for -0.0 and for the float subnormal 1e-40
// match bit for bit.
TEST(SleefInjectionPassTest, ResolvedSinIsInlinedAndErased) {
  JitHarness H(3, 2, 0, 1);
  auto [M, PA] = runPass(H.Ctx, H.Record, R"(
declare <4 x float> @zelto.intrinsic.sin.30.v4f32(<4 x float>)
define void @sines(ptr %out, ptr %in, i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %at = getelementptr <4 x float>, ptr %in, i32 %i
  %x = load <4 x float>, ptr %at
  %r = call <4 x float> @zelto.intrinsic.sin.30.v4f32(<4 x float> %x)
  %to = getelementptr <4 x float>, ptr %out, i32 %i
  store <4 x float> %r, ptr %to
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret void
}
)");
  EXPECT_FALSE(PA.areAllPreserved());
  EXPECT_EQ(M->getFunction("zelto.intrinsic.sin.30.v4f32"), nullptr);
  // The clone forwards with one call, which costs less than the threshold.
  EXPECT_EQ(M->getFunction("zelto.Sleef_sinf4_u10sse2"), nullptr);
  // The only declaration left may be the SLEEF routine itself; the resolved intrinsic and its
  // clone are both gone.
  for (Function &F : *M)
    if (F.isDeclaration())
      EXPECT_EQ(F.getName(), "Sleef_sinf4_u10sse2");
  H.add(M);
  float In[8] = {0.5f, -1.0f, 3.0f, 100.0f, -0.0f, 1e-40f, 7.0f, -20.0f};
  float Out[8];
  H.compile<void(float *, const float *, int32_t)>(M, "sines")(Out, In, 2);
  for (unsigned C = 0; C < 2; ++C) {
    __m128 R = Sleef_sinf4_u10sse2(_mm_loadu_ps(In + 4 * C));
    float Expected[4];
    _mm_storeu_ps(Expected, R);
    EXPECT_EQ(std::memcmp(Out + 4 * C, Expected, 16), 0) << C;
  }
}

// doubled is external; tripled is internal, but @table stores its address; halved is internal, and
// its only use is the direct call in sum. All three are alwaysinline. With x = 2, sum gives 4 + 6
// + 1 = 11, and viaTable reaches tripled for 6.
constexpr const char *AlwaysInlineModule = R"(
@table = global ptr @tripled
define float @doubled(float %x) alwaysinline {
  %r = fmul float %x, 2.0
  ret float %r
}
define internal float @tripled(float %x) alwaysinline {
  %r = fmul float %x, 3.0
  ret float %r
}
define internal float @halved(float %x) alwaysinline {
  %r = fmul float %x, 0.5
  ret float %r
}
define float @sum(float %x) {
  %a = call float @doubled(float %x)
  %b = call float @tripled(float %x)
  %c = call float @halved(float %x)
  %ab = fadd float %a, %b
  %r = fadd float %ab, %c
  ret float %r
}
define float @viaTable(float %x) {
  %f = load ptr, ptr @table
  %r = call float %f(float %x)
  ret float %r
}
)";

// Inlined everywhere, an exported function and one whose address is stored
// keep their bodies; an internal one without other uses goes.
TEST(SleefInjectionPassTest, KeepsExportedAndAddressTakenFunctions) {
  // The first context registers the targets that the record needs.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(2, 4);
  // true makes the pass inline every alwaysinline call, after which halved has no use left and is
  // erased.
  auto [M, PA] = runPass(Ctx, Target.get(), AlwaysInlineModule, true);
  EXPECT_FALSE(PA.areAllPreserved());
  EXPECT_EQ(M->getFunction("halved"), nullptr);
  CapturedOutput Object;
  zelto_WriteModuleObjectToMemory(
      Target.get(), M, &Object, CapturedOutput::write, CapturedOutput::pwrite);
  auto File = object::ObjectFile::createObjectFile(
      MemoryBufferRef(Object.Bytes, "sleef-injection.o"));
  ASSERT_TRUE(bool(File)) << toString(File.takeError());
  // Maps each symbol name to whether it lies in a section, that is whether this object defines it;
  // halved must not appear at all.
  std::map<std::string, bool> Defined;
  for (const object::SymbolRef &Symbol : (*File)->symbols()) {
    Expected<StringRef> Name = Symbol.getName();
    Expected<object::section_iterator> Section = Symbol.getSection();
    ASSERT_TRUE(Name && Section);
    Defined[Name->str()] = *Section != (*File)->section_end();
  }
  EXPECT_TRUE(Defined["doubled"]);
  EXPECT_TRUE(Defined["tripled"]);
  EXPECT_TRUE(Defined["sum"]);
  EXPECT_EQ(Defined.count("halved"), 0u);
  // The module is destroyed before the context it was parsed in.
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);

  // The same module again, now run in the JIT, where inlining must keep every result and tripled
  // must still answer the indirect call.
  JitHarness H(4);
  Module *Run = runPass(H.Ctx, H.Record, AlwaysInlineModule, true).first;
  H.add(Run);
  EXPECT_EQ(H.compile<float(float)>(Run, "sum")(2.0f), 11.0f);
  EXPECT_EQ(H.compile<float(float)>(Run, "doubled")(2.0f), 4.0f);
  EXPECT_EQ(H.compile<float(float)>(Run, "viaTable")(2.0f), 6.0f);
}

TEST(SleefInjectionPassTest, ErasesUnreferencedDeclarations) {
  // The first context registers the targets that the record needs.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(2, 4);
  auto [M, PA] = runPass(Ctx, Target.get(), R"(
declare float @unused(float)
declare float @sqrtf(float)
@keep = global ptr @sqrtf
define float @root(float %x) {
  %r = call float @sqrtf(float %x)
  ret float %r
}
)");
  EXPECT_FALSE(PA.areAllPreserved());
  // @unused has no users, so its declaration is erased.
  EXPECT_EQ(M->getFunction("unused"), nullptr);
  // The call takes LLVM's square root; the stored address keeps sqrtf.
  Function *Sqrtf = M->getFunction("sqrtf");
  ASSERT_NE(Sqrtf, nullptr);
  // The one user left is @keep's initializer; no call names sqrtf any more.
  EXPECT_TRUE(
      none_of(Sqrtf->users(), [](User *U) { return isa<CallInst>(U); }));
  Function *Sqrt = M->getFunction("llvm.sqrt.f32");
  ASSERT_NE(Sqrt, nullptr);
  // The square root intrinsic that replaced the call must carry strictfp.
  EXPECT_TRUE(Sqrt->hasFnAttribute(Attribute::StrictFP));
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
}

// InlineAllAlwaysInline stays false, so root keeps its body and the double sqrt declaration
// remains; the pass changes nothing and must report every analysis preserved.
TEST(SleefInjectionPassTest, NothingToDoPreservesAll) {
  // The first context registers the targets that the record needs.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(2, 4);
  auto [M, PA] = runPass(Ctx, Target.get(), R"(
declare double @sqrt(double)
define double @root(double %x) alwaysinline {
  %r = call double @sqrt(double %x)
  ret double %r
}
define double @twice(double %x) {
  %r = call double @root(double %x)
  ret double %r
}
)");
  EXPECT_TRUE(PA.areAllPreserved());
  EXPECT_NE(M->getFunction("sqrt"), nullptr);
  EXPECT_NE(M->getFunction("root"), nullptr);
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
}

} // namespace
