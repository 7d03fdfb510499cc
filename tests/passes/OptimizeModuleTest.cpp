// zelto_OptimizeModule as a host sees it: what the levels and the float mode
// change in the IR and the emitted code, what the call tidies up afterwards,
// and the diagnostic handler it leaves behind.

#include "FileCheckIR.h"
#include "passes/OptimizeFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>
#include <sleef.h>

#include <cfenv>
#include <fpu_control.h>
#include <xmmintrin.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace llvm;

namespace {

const char *const SaxpySource = R"(
void saxpy(float *restrict y, const float *restrict x, float a, int n) {
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}
)";

unsigned countOf(const Function &F, unsigned Opcode) {
  unsigned Count = 0;
  for (const Instruction &I : instructions(F))
    Count += I.getOpcode() == Opcode;
  return Count;
}

// Any instruction that makes or takes a vector.
bool hasVectorCode(const Function &F) {
  for (const Instruction &I : instructions(F)) {
    if (I.getType()->isVectorTy())
      return true;
    for (const Value *Operand : I.operands())
      if (Operand->getType()->isVectorTy())
        return true;
  }
  return false;
}

std::vector<std::string> instructionTexts(const Function &F) {
  std::vector<std::string> Texts;
  for (const Instruction &I : instructions(F))
    Texts.push_back(printed(I));
  return Texts;
}

// The texts a host's diagnostic callback received.
struct CapturedDiagnostics {
  std::vector<std::string> Texts;

  static void callback(void *UserData, int32_t, int32_t, const char *, size_t,
                       const char *Text, size_t Length) {
    static_cast<CapturedDiagnostics *>(UserData)->Texts.emplace_back(Text,
                                                                     Length);
  }
};

// A loop that asks for vectorisation around a call nothing can vectorise:
// LLVM reports the failure at level 2.
const char *const ForcedLoopAroundOpaqueCallSource = R"(
void opaque(int);
void callsOpaque(int n) {
#pragma clang loop vectorize(enable)
  for (int i = 0; i < n; ++i) opaque(i);
}
)";

} // namespace

class OptimizeModuleTest : public LinkFixture {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  std::unique_ptr<Module> compileC(const std::string &Source) {
    return std::unique_ptr<Module>(readModule(Ctx, unoptimizedIR(Source)));
  }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(OptimizeModuleTest,
       StackSlotsGoFromLevelOneAndYmmVectorsComeAtLevelTwo) {
  struct Case {
    int32_t Level;
    bool StackSlots;
    bool Ymm;
  };
  const Case Cases[] = {
      {0, true, false}, {1, false, false}, {2, false, true}, {3, false, true}};
  TargetRecord Avx2 = createTarget(2, 6);
  for (const Case &C : Cases) {
    SCOPED_TRACE("level " + std::to_string(C.Level));
    std::unique_ptr<Module> M = compileC(SaxpySource);
    ASSERT_TRUE(M);
    optimizeForTarget(M.get(), Avx2.get(), C.Level);
    EXPECT_EQ(countOf(*M->getFunction("saxpy"), Instruction::Alloca) != 0,
              C.StackSlots);
    std::string Code =
        tool("llvm-objdump", {"-d", "--no-show-raw-insn",
                              objectFile(Avx2.get(), *M, "saxpy.o")});
    ASSERT_NE(Code.find("<saxpy>:"), std::string::npos) << Code;
    EXPECT_EQ(Code.find("ymm") != std::string::npos, C.Ymm) << Code;
  }
}

using OptimizeModuleDeathTest = OptimizeModuleTest;

TEST_F(OptimizeModuleDeathTest, LevelOutsideZeroToThreeEndsInFatalText) {
  TargetRecord Avx2 = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2);
  std::unique_ptr<Module> M = compileC(SaxpySource);
  ASSERT_TRUE(M);
  for (int32_t Level : {4, 100, -1, INT32_MIN}) {
    SCOPED_TRACE(Level);
    EXPECT_DEATH(zelto_OptimizeModule(M.get(), Avx2.get(), nullptr, nullptr,
                                      Level, false, 0),
                 "LLVM ERROR: zelto_OptimizeModule: level " +
                     std::to_string(Level) + " is outside 0 to 3\\.\n");
  }
  EXPECT_FALSE(verifyModule(*M, &errs()));
}

// LLVM's optnone instrumentation skips every pass that is not required on the
// marked function; the other function of the module is optimised as usual.
TEST_F(OptimizeModuleTest, OptnoneFunctionGetsNoFunctionPass) {
  std::unique_ptr<Module> M = compileC(R"(
__attribute__((optnone, noinline)) int keptAsWritten(int *p) {
  int a = *p;
  int b = *p;
  return a + b;
}
int optimised(int *p) {
  int a = *p;
  int b = *p;
  return a + b;
}
)");
  ASSERT_TRUE(M);
  Function *Kept = M->getFunction("keptAsWritten");
  Function *Optimised = M->getFunction("optimised");
  ASSERT_TRUE(Kept && Optimised);
  std::vector<std::string> Written = instructionTexts(*Kept);
  ASSERT_EQ(countOf(*Kept, Instruction::Alloca), 3u);

  TargetRecord Target = createTarget(2, 0);
  optimizeForTarget(M.get(), Target.get(), 3);
  EXPECT_EQ(instructionTexts(*Kept), Written);
  EXPECT_EQ(countOf(*Optimised, Instruction::Alloca), 0u);
  EXPECT_EQ(countOf(*Optimised, Instruction::Load), 1u);
}

// The strict float mode leaves the loop vectoriser only the loops that ask for
// it and drops the SLP vectoriser; the default mode vectorises all three.
TEST_F(OptimizeModuleTest, StrictFloatModeVectorisesOnlyTheLoopThatAsksForIt) {
  const char *Source = R"(
void saxpy(float *restrict y, const float *restrict x, float a, int n) {
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}
void saxpyAsked(float *restrict y, const float *restrict x, float a, int n) {
#pragma clang loop vectorize(enable)
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}
void add4(float *restrict a, const float *restrict b) {
  a[0] += b[0];
  a[1] += b[1];
  a[2] += b[2];
  a[3] += b[3];
}
)";
  struct Case {
    int32_t FloatMode;
    int32_t Level;
    bool PlainLoop, AskingLoop, StraightLine;
  };
  const Case Cases[] = {{0, 2, true, true, true},
                        {0, 3, true, true, true},
                        {2, 2, false, true, false},
                        {2, 3, false, true, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE("float mode " + std::to_string(C.FloatMode) + ", level " +
                 std::to_string(C.Level));
    TargetRecord Target = createTarget(2, 6, C.FloatMode);
    std::unique_ptr<Module> M = compileC(Source);
    ASSERT_TRUE(M);
    optimizeForTarget(M.get(), Target.get(), C.Level);
    EXPECT_EQ(hasVectorCode(*M->getFunction("saxpy")), C.PlainLoop);
    EXPECT_EQ(hasVectorCode(*M->getFunction("saxpyAsked")), C.AskingLoop);
    EXPECT_EQ(hasVectorCode(*M->getFunction("add4")), C.StraightLine);
  }
}

// Stock LLVM turns the loop into a call of memset_pattern16, which only some C
// libraries have; the library never does.
TEST_F(OptimizeModuleTest, PatternStoresNeverBecomeMemsetPatternOnMacOS) {
  TargetRecord MacOS = createTarget(1, 0);
  std::unique_ptr<Module> M = compileC(R"(
void fill(double *p, long n) {
  for (long i = 0; i < n; ++i) p[i] = 1.5;
}
)");
  ASSERT_TRUE(M);
  zelto_SetTargetMachineForModule(M.get(), MacOS.get());
  zelto_FinalizeModule(M.get(), MacOS.get());
  std::string Finalised = writeFile("fill.ll", printed(*M));
  std::string Optimised = path("fill-opt.ll"), Stock = path("fill-stock.o");
  tool("opt", {"-O2", "-S", Finalised, "-o", Optimised});
  tool("llc", {"-filetype=obj", Optimised, "-o", Stock});
  EXPECT_NE(tool("llvm-nm", {Stock}).find("_memset_pattern16"),
            std::string::npos);

  zelto_OptimizeModule(M.get(), MacOS.get(), nullptr, nullptr, 2, false, 0);
  EXPECT_TRUE(isValid(*M));
  std::string Symbols =
      tool("llvm-nm", {objectFile(MacOS.get(), *M, "fill.o")});
  EXPECT_NE(Symbols.find("_fill"), std::string::npos) << Symbols;
  EXPECT_EQ(Symbols.find("memset_pattern"), std::string::npos) << Symbols;
}

// The list keeps its function alive through the pipeline (GlobalOpt deletes
// an unreferenced internal function) and is gone afterwards; "llvm.used",
// which the linker reads, stays.
TEST_F(OptimizeModuleTest, CompilerUsedListIsDroppedAfterKeepingItsFunction) {
  const char *Functions = R"(
define internal i32 @keptForThePipeline(i32 %x) {
  ret i32 %x
}
define internal i32 @keptForTheLinker(i32 %x) {
  ret i32 %x
}
@llvm.used = appending global [1 x ptr] [ptr @keptForTheLinker], section "llvm.metadata"
)";
  const char *CompilerUsed = R"(
@llvm.compiler.used = appending global [1 x ptr] [ptr @keptForThePipeline], section "llvm.metadata"
)";
  struct Case {
    int32_t Level;
    bool Listed;
  };
  const Case Cases[] = {{0, true}, {2, true}, {3, true}, {2, false}};
  TargetRecord Target = createTarget(2, 0);
  for (const Case &C : Cases) {
    SCOPED_TRACE("level " + std::to_string(C.Level) +
                 (C.Listed ? ", listed" : ", not listed"));
    std::string Text = std::string(Functions) + (C.Listed ? CompilerUsed : "");
    std::unique_ptr<Module> M(readModule(Ctx, Text));
    ASSERT_TRUE(M);
    optimizeForTarget(M.get(), Target.get(), C.Level);
    EXPECT_EQ(M->getGlobalVariable("llvm.compiler.used", true), nullptr);
    EXPECT_EQ(M->getFunction("keptForThePipeline") != nullptr,
              C.Listed || C.Level < 2);
    GlobalVariable *Used = M->getGlobalVariable("llvm.used", true);
    ASSERT_NE(Used, nullptr);
    EXPECT_EQ(Used->getInitializer()->getOperand(0),
              M->getFunction("keptForTheLinker"));
  }
}

// A dead constant expression over an intrinsic fails the verifier (an
// intrinsic's address is never taken), so the call removes those; one over an
// ordinary function is the host's business.
TEST_F(OptimizeModuleTest, DeadConstantsOverLlvmFunctionsAreRemoved) {
  TargetRecord Target = createTarget(2, 0);
  for (int32_t Level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    std::unique_ptr<Module> M(readModule(Ctx, R"(
declare double @llvm.sin.f64(double)
declare i64 @ordinary()
define i64 @caller() {
  %r = call i64 @ordinary()
  ret i64 %r
}
)"));
    ASSERT_TRUE(M);
    Function *Sin = M->getFunction("llvm.sin.f64");
    Function *Ordinary = M->getFunction("ordinary");
    Type *I64 = Type::getInt64Ty(*Ctx);
    ConstantExpr::getPtrToInt(Sin, I64);
    ConstantExpr::getPtrToInt(Ordinary, I64);
    testing::AssertionResult Before = isValid(*M);
    ASSERT_FALSE(Before);
    EXPECT_NE(std::string(Before.message())
                  .find("Invalid user of intrinsic instruction!"),
              std::string::npos)
        << Before.message();

    optimizeForTarget(M.get(), Target.get(), Level);
    // The optimiser may erase the unused declaration: look it up again.
    Sin = M->getFunction("llvm.sin.f64");
    EXPECT_TRUE(!Sin || Sin->use_empty());
    Ordinary = M->getFunction("ordinary");
    ASSERT_NE(Ordinary, nullptr);
    EXPECT_FALSE(Ordinary->use_empty());
    EXPECT_TRUE(isValid(*M));
  }
}

// A handler the host installed before the call sees none of the run's
// diagnostics and is not restored afterwards.
TEST_F(OptimizeModuleTest, ContextIsLeftWithoutADiagnosticHandler) {
  TargetRecord Target = createTarget(2, 0);
  for (bool InstalledBefore : {false, true}) {
    SCOPED_TRACE(InstalledBefore ? "installed before" : "none before");
    std::unique_ptr<Module> M = compileC(ForcedLoopAroundOpaqueCallSource);
    ASSERT_TRUE(M);
    int Earlier = 0;
    if (InstalledBefore)
      Ctx->setDiagnosticHandlerCallBack(
          [](const DiagnosticInfo *, void *Count) {
            ++*static_cast<int *>(Count);
          },
          &Earlier);
    CapturedDiagnostics Diagnostics;
    optimizeForTarget(M.get(), Target.get(), 2, false, &Diagnostics,
                      CapturedDiagnostics::callback);
    EXPECT_FALSE(Diagnostics.Texts.empty());
    EXPECT_EQ(Earlier, 0);
    EXPECT_EQ(Ctx->getDiagnosticHandlerCallBack(), nullptr);
    EXPECT_EQ(Ctx->getDiagnosticContext(), nullptr);
  }
}

TEST_F(OptimizeModuleTest, NullCallbackDropsTheDiagnosticsOfTheRun) {
  TargetRecord Target = createTarget(2, 0);
  std::unique_ptr<Module> Reported = compileC(ForcedLoopAroundOpaqueCallSource);
  ASSERT_TRUE(Reported);
  CapturedDiagnostics Diagnostics;
  optimizeForTarget(Reported.get(), Target.get(), 2, false, &Diagnostics,
                    CapturedDiagnostics::callback);
  ASSERT_EQ(Diagnostics.Texts.size(), 2u)
      << testing::PrintToString(Diagnostics.Texts);

  std::unique_ptr<Module> Dropped = compileC(ForcedLoopAroundOpaqueCallSource);
  ASSERT_TRUE(Dropped);
  optimizeForTarget(Dropped.get(), Target.get(), 2);
  EXPECT_EQ(printed(*Dropped->getFunction("callsOpaque")),
            printed(*Reported->getFunction("callsOpaque")));
}

// sin(1.6) is where the host's C library and SLEEF differ in the last bit: a
// constant sine folds to SLEEF's bits on every host, and the C library's sin
// stays a call.
TEST_F(OptimizeModuleTest, SineOfAConstantIsNeverFoldedWithTheHostLibrary) {
  const char *Text = R"(
declare double @llvm.sin.f64(double)
declare double @"zelto.intrinsic.sin.30.f64"(double)
declare double @sin(double)
define double @intrinsic() {
  %r = call double @llvm.sin.f64(double 1.6)
  ret double %r
}
define double @zelto() {
  %r = call double @"zelto.intrinsic.sin.30.f64"(double 1.6)
  ret double %r
}
define double @libcall() {
  %r = call double @sin(double 1.6)
  ret double %r
}
)";
  const char *Folded = "ret double 0x3FEFFC81C7E042C5";
  std::string Stock = tool("opt", {"-O2", "-S", "-mtriple=x86_64-linux-gnu",
                                   writeFile("sin.ll", Text)});
  EXPECT_NE(Stock.find(Folded), std::string::npos) << Stock;
  const uint64_t SleefBits = bit_cast<uint64_t>(Sleef_sin_u10(1.6));
  ASSERT_NE(SleefBits, UINT64_C(0x3FEFFC81C7E042C5));

  TargetRecord Target = createTarget(2, 0);
  for (int32_t Level : {1, 2, 3}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    std::unique_ptr<Module> M(readModule(Ctx, Text));
    ASSERT_TRUE(M);
    optimizeForTarget(M.get(), Target.get(), Level);
    auto returned = [&](const char *Name) {
      return cast<ReturnInst>(
                 M->getFunction(Name)->getEntryBlock().getTerminator())
          ->getReturnValue();
    };
    for (const char *Name : {"intrinsic", "zelto"}) {
      SCOPED_TRACE(Name);
      auto *Sine = dyn_cast<ConstantFP>(returned(Name));
      ASSERT_TRUE(Sine) << printed(*M->getFunction(Name));
      EXPECT_EQ(Sine->getValueAPF().bitcastToAPInt().getZExtValue(), SleefBits);
    }
    EXPECT_TRUE(isa<CallInst>(returned("libcall")))
        << printed(*M->getFunction("libcall"));
    EXPECT_EQ(printed(*M).find(Folded), std::string::npos);
  }
}

namespace {

// The calling thread's floating-point state as a host may leave it, and as
// the optimiser must leave it again.
struct FloatingPointState {
  unsigned Csr;
  fpu_control_t X87;
  int Rounding, Flags, Traps;

  static FloatingPointState read() {
    FloatingPointState S;
    S.Csr = _mm_getcsr();
    _FPU_GETCW(S.X87);
    S.Rounding = fegetround();
    S.Flags = fetestexcept(FE_ALL_EXCEPT);
    S.Traps = fegetexcept();
    return S;
  }
  bool operator==(const FloatingPointState &O) const {
    return std::tie(Csr, X87, Rounding, Flags, Traps) ==
           std::tie(O.Csr, O.X87, O.Rounding, O.Flags, O.Traps);
  }
};

} // namespace

// Folding computes on the host's floating-point unit in the default
// environment, whatever the calling thread's: flushed or rounded otherwise,
// or with exceptions unmasked, the same module folds to the same IR, and the
// thread gets its state back unchanged, the flags it had raised included.
TEST_F(OptimizeModuleTest, FoldingIgnoresTheHostsFloatingPointEnvironment) {
  // The square roots and exponential of the example that showed it, beside
  // SLEEF folds that overflow or divide by zero.
  const char *Text = R"(
declare double @llvm.sqrt.f64(double)
declare float @llvm.sqrt.f32(float)
declare double @llvm.exp.f64(double)
declare double @"zelto.intrinsic.pow.29.f64.f64"(double, double)
declare double @"zelto.intrinsic.log.27.f64"(double)
declare float @"zelto.intrinsic.sin.30.f32"(float)
define double @sqrt_denormal() {
  %r = call double @llvm.sqrt.f64(double 0x0000000000000010)
  ret double %r
}
define float @sqrtf_denormal() {
  %r = call float @llvm.sqrt.f32(float 0x36B0000000000000)
  ret float %r
}
define double @sqrt_two() {
  %r = call double @llvm.sqrt.f64(double 2.0)
  ret double %r
}
define double @exp_one() {
  %r = call double @llvm.exp.f64(double 1.0)
  ret double %r
}
define double @pow_overflow() {
  %r = call double @"zelto.intrinsic.pow.29.f64.f64"(double 10.0, double 400.0)
  ret double %r
}
define double @log_zero() {
  %r = call double @"zelto.intrinsic.log.27.f64"(double 0.0)
  ret double %r
}
define float @sin_small() {
  %r = call float @"zelto.intrinsic.sin.30.f32"(float 0x3E80000000000000)
  ret float %r
}
)";
  struct Environment {
    const char *Name;
    std::function<void()> Enter;
  };
  const Environment Environments[] = {
      {"default", [] {}},
      // What a host built with -ffast-math starts with.
      {"DAZ and FTZ", [] { _mm_setcsr(_mm_getcsr() | 0x8040); }},
      {"downward", [] { fesetround(FE_DOWNWARD); }},
      {"upward", [] { fesetround(FE_UPWARD); }},
      {"toward zero", [] { fesetround(FE_TOWARDZERO); }},
      {"unmasked exceptions, inexact raised",
       [] {
         feraiseexcept(FE_INEXACT);
         feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
       }},
  };
  TargetRecord Target = createTarget(2, ZELTO_CPU_X64_SSE4);
  std::string DefaultIR;
  for (const Environment &E : Environments) {
    SCOPED_TRACE(E.Name);
    std::unique_ptr<Module> M(readModule(Ctx, Text));
    ASSERT_TRUE(M);
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    zelto_FinalizeModule(M.get(), Target.get());
    E.Enter();
    FloatingPointState Before = FloatingPointState::read();
    zelto_OptimizeModule(M.get(), Target.get(), nullptr, nullptr, 2, false, 0);
    FloatingPointState After = FloatingPointState::read();
    fedisableexcept(FE_ALL_EXCEPT);
    fesetenv(FE_DFL_ENV);
    _mm_setcsr(0x1F80);
    EXPECT_TRUE(Before == After)
        << std::hex << "MXCSR " << Before.Csr << " became " << After.Csr;
    EXPECT_TRUE(isValid(*M));
    for (Function &F : *M)
      if (!F.isDeclaration())
        EXPECT_TRUE(
            isa<Constant>(cast<ReturnInst>(F.getEntryBlock().getTerminator())
                              ->getReturnValue()))
            << printed(F);
    if (DefaultIR.empty())
      DefaultIR = printed(*M);
    else
      EXPECT_EQ(printed(*M), DefaultIR);
  }
}

// Below level 2 nothing vectorises, so the vector forms of sin kept for the
// vectoriser stay uncalled: they go after the run, and with them the SLEEF
// functions only they call, which a WebAssembly embedder would have to
// provide. The embedder provides the scalar one, and the program runs.
TEST_F(OptimizeModuleTest, UncalledMathHelpersLeaveNoImportsInAWasmProgram) {
  auto Node = sys::findProgramByName("node");
  if (!Node)
    GTEST_SKIP() << "node is not installed";
  TargetRecord Target(zelto_CreateTargetMachine(
      ZELTO_PLATFORM_WEBASSEMBLY, nullptr, ZELTO_CPU_WASM32, false,
      ZELTO_OBJECT_FORMAT_WASM, ZELTO_MATH_PRECISION_STANDARD, 0,
      ZELTO_FLOAT_MODE_STANDARD, 0, false));
  std::string Script = writeFile("run.js", R"(
const fs = require('fs');
const program = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
for (const i of WebAssembly.Module.imports(program))
  console.log(`import ${i.module}.${i.name}`);
const sin = x => Math.fround(Math.sin(x));
const {sine} = new WebAssembly.Instance(program, {env: {Sleef_sinf_u35: sin}})
                   .exports;
console.log(sine(0.5) === sin(0.5) ? 'sine agrees' : `sine gives ${sine(0.5)}`);
)");
  for (int32_t Level : {0, 1, 2}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    Module *M = zelto_BeginModule(Ctx, "sine");
    zelto_SetTargetMachineForModule(M, Target.get());
    Type *F32 = Type::getFloatTy(*Ctx);
    Function *Sine = Function::Create(FunctionType::get(F32, {F32}, false),
                                      GlobalValue::ExternalLinkage, "sine", M);
    BodyBuilder *B = zelto_BeginFunctionBody(Sine, 0);
    zelto_Return(B, zelto_Intrinsic_sin(B, zelto_LoadArgument(B, 0)));
    zelto_EndFunctionBody(B);
    zelto_FinalizeModule(M, Target.get());
    zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, Level, false, 0);
    EXPECT_TRUE(isValid(*M));
    zelto_CleanupModule(M, Target.get());
    std::string Object = objectFile(Target.get(), *M, "sine.o");
    zelto_DestroyModule(M);

    std::vector<std::string> Undefined;
    std::string Symbols = tool("llvm-objdump", {"-t", Object});
    for (StringRef Line : split(Symbols, '\n'))
      if (Line.contains(" F *UND*"))
        Undefined.push_back(Line.rsplit(' ').second.str());
    EXPECT_EQ(Undefined, std::vector<std::string>{"Sleef_sinf_u35"});

    std::string Program = path("sine.wasm");
    LinkResult Linked =
        link({"zelto", "-flavor", "wasm", "--no-entry", "--export=sine",
              "--allow-undefined", Object, "-o", Program});
    ASSERT_EQ(Linked.Code, 0) << Linked.Text;
    std::string Out;
    EXPECT_EQ(run(*Node, {*Node, Script, Program}, &Out), 0);
    EXPECT_EQ(Out, "import env.Sleef_sinf_u35\nsine agrees\n");
  }
}
