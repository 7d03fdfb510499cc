// Loops whose iterations check conditions in the front end's shape (load the
// handler from "zelto_abort_Ptr", call it, unreachable), built at every level:
// each build must report the abort that running the iterations in order
// reaches first, the first failing check of the first failing iteration, with
// every store made before that check and none after it. The reference is
// clang -O0's build of the same IR with the same driver.

#include "CpuKind.h"
#include "OptimizeFixture.h"
#include "target/JitFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/Support/FormatVariadic.h"

#include <algorithm>

#include <csetjmp>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// checked(x, y, out, n) over n elements of x and y, writing Stores elements
// of out per iteration.
struct Program {
  const char *File;
  int64_t Stores;
};

const Program Programs[] = {
    {"two_checks.ll", 1},
    {"one_check.ll", 1},
    {"stores_around_checks.ll", 3},
    {"two_checks_forced.ll", 1},
};

// Elements past the last full chunk of eight and of sixteen lanes.
constexpr int64_t Count = 37;

// Which elements of x and of y are negative; x[i] is otherwise i + 1 and y[i]
// 2i + 1.
struct Inputs {
  std::vector<int64_t> BadX, BadY;
};

const Inputs InputSets[] = {
    {{}, {}},          // no abort
    {{6}, {5}},        // the second check of 5 comes before the first of 6
    {{13}, {13}},      // both checks of one iteration fail
    {{9}, {8, 10}},    // the second check comes first, a later one also fails
    {{0}, {}},         // the first iteration
    {{}, {31}},        // the last lane of the last full chunk
    {{33}, {35}},      // the elements past the last full chunk
    {{}, {Count - 1}}, // the last element
};

// The driver's data: one line of 0 and 1 per input set and array.
std::string badLines(std::vector<int64_t> Inputs::*Bad) {
  std::string Text;
  for (const Inputs &Set : InputSets) {
    std::string Line(Count, '0');
    for (int64_t I : Set.*Bad)
      Line[I] = '1';
    Text += "  \"" + Line + "\",\n";
  }
  return Text;
}

// Runs checked over every input set and prints, per set, the abort it ended
// in and what out then held.
std::string driverSource(int64_t Stores) {
  return "#include <setjmp.h>\n#include <stdio.h>\nenum { N = " +
         std::to_string(Count) + ", Stores = " + std::to_string(Stores) +
         ", Sets = " + std::to_string(std::size(InputSets)) +
         " };\nstatic const char *const BadX[Sets] = {\n" +
         badLines(&Inputs::BadX) +
         "};\nstatic const char *const BadY[Sets] = {\n" +
         badLines(&Inputs::BadY) + "};\n" + R"(
extern void (*zelto_abort_Ptr)(long long, long long);
void checked(const int *x, const int *y, int *out, long long n);
static jmp_buf Back;
static long long First, Second;
static void handler(long long first, long long second) {
  First = first;
  Second = second;
  longjmp(Back, 1);
}
static int X[N], Y[N], Out[N * Stores];
int main(void) {
  zelto_abort_Ptr = handler;
  for (int s = 0; s < Sets; ++s) {
    for (int i = 0; i < N; ++i) {
      X[i] = BadX[s][i] == '1' ? -(i + 1) : i + 1;
      Y[i] = BadY[s][i] == '1' ? -(2 * i + 1) : 2 * i + 1;
    }
    for (int i = 0; i < N * Stores; ++i)
      Out[i] = -7;
    if (!setjmp(Back)) {
      checked(X, Y, Out, N);
      printf("no abort:");
    } else {
      printf("abort(%lld, %lld):", First, Second);
    }
    for (int i = 0; i < N * Stores; ++i)
      printf(" %d", Out[i]);
    printf("\n");
  }
  return 0;
}
)";
}

// The same runs for wasm32, which has no C library: run_set(s) runs checked
// over input set s with a handler that reports its arguments and traps, and
// dump() reports what out holds.
std::string wasmDriverSource(int64_t Stores) {
  return "enum { N = " + std::to_string(Count) +
         ", Stores = " + std::to_string(Stores) +
         ", Sets = " + std::to_string(std::size(InputSets)) +
         " };\nstatic const char *const BadX[Sets] = {\n" +
         badLines(&Inputs::BadX) +
         "};\nstatic const char *const BadY[Sets] = {\n" +
         badLines(&Inputs::BadY) + "};\n" + R"(
__attribute__((import_module("env"), import_name("aborted")))
void aborted(long long, long long);
__attribute__((import_module("env"), import_name("value"))) void value(int);
extern void (*zelto_abort_Ptr)(long long, long long);
void checked(const int *x, const int *y, int *out, long long n);
static void handler(long long first, long long second) {
  aborted(first, second);
  __builtin_trap();
}
static int X[N], Y[N], Out[N * Stores];
void run_set(int s) {
  for (int i = 0; i < N; ++i) {
    X[i] = BadX[s][i] == '1' ? -(i + 1) : i + 1;
    Y[i] = BadY[s][i] == '1' ? -(2 * i + 1) : 2 * i + 1;
  }
  for (int i = 0; i < N * Stores; ++i)
    Out[i] = -7;
  zelto_abort_Ptr = handler;
  checked(X, Y, Out, N);
}
void dump(void) {
  for (int i = 0; i < N * Stores; ++i)
    value(Out[i]);
}
)";
}

// Prints the wasm32 driver's lines as the C driver prints them. Each set runs
// in a fresh instance, as a trap leaves the stack pointer where it was.
constexpr const char *WasmRunner = R"(
const fs = require('fs');
const wasm = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
for (let s = 0; s < Number(process.argv[3]); ++s) {
  let line = 'no abort:';
  const env = {
    aborted: (first, second) => { line = `abort(${first}, ${second}):`; },
    value: (v) => { line += ' ' + v; },
  };
  const {run_set, dump} = new WebAssembly.Instance(wasm, {env}).exports;
  try {
    run_set(s);
  } catch (e) {
    if (!line.startsWith('abort')) line = e.message;
  }
  dump();
  console.log(line);
}
)";

std::string describe(bool Aborted, int64_t First, int64_t Second,
                     const std::vector<int32_t> &Out) {
  std::string Text =
      Aborted ? formatv("abort({0}, {1}):", First, Second).str() : "no abort:";
  for (int32_t V : Out)
    Text += " " + std::to_string(V);
  return Text + "\n";
}

std::jmp_buf Back;
int64_t First, Second;
bool HandlerCalled;
void jumpingHandler(int64_t A, int64_t B) {
  First = A;
  Second = B;
  HandlerCalled = true;
  std::longjmp(Back, 1);
}
// Under setjmp/longjmp the compiled code jumps back itself after the call.
void recordingHandler(int64_t A, int64_t B) {
  First = A;
  Second = B;
  HandlerCalled = true;
}

// The module's own jump point in front of checked, as a front end that uses
// zelto_SetJump builds it: guarded returns 1 after an abort, else 0.
constexpr const char *SetJumpEntry = R"(
@jump.buffer = global [5 x ptr] zeroinitializer, align 16
define ptr @zelto_get_ptr_context() {
  ret ptr @jump.buffer
}
define i32 @guarded(ptr %x, ptr %y, ptr %out, i64 %n) {
entry:
  %fp = call ptr @llvm.frameaddress.p0(i32 0)
  store ptr %fp, ptr @jump.buffer, align 8
  %sp = call ptr @llvm.stacksave.p0()
  store ptr %sp, ptr getelementptr (ptr, ptr @jump.buffer, i64 2), align 8
  %r = call i32 @llvm.eh.sjlj.setjmp(ptr @jump.buffer)
  %jumped = icmp ne i32 %r, 0
  br i1 %jumped, label %back, label %run
run:
  call void @checked(ptr %x, ptr %y, ptr %out, i64 %n)
  ret i32 0
back:
  ret i32 1
}
declare ptr @llvm.frameaddress.p0(i32)
declare ptr @llvm.stacksave.p0()
declare i32 @llvm.eh.sjlj.setjmp(ptr)
!llvm.module.flags = !{!100}
!100 = !{i32 4, !"vamel.zelto.uses.sjlj.meta", i32 1936354410}
)";

// One build of a program through the JIT.
struct Build {
  int32_t CpuKind, Level, FloatMode;
  bool SetJump;
};

std::vector<Build> x86Builds() {
  std::vector<Build> Builds;
  for (int32_t Kind : {ZELTO_CPU_X64_SSE4, ZELTO_CPU_AVX2})
    for (int32_t Level = 0; Level <= 3; ++Level)
      Builds.push_back({Kind, Level, ZELTO_FLOAT_MODE_STANDARD, false});
  for (int32_t Level : {2, 3}) {
    Builds.push_back({ZELTO_CPU_AVX2, Level, ZELTO_FLOAT_MODE_STRICT, false});
    Builds.push_back({ZELTO_CPU_AVX2, Level, ZELTO_FLOAT_MODE_STANDARD, true});
  }
  return Builds;
}

class ConditionalAbortOrderTest : public LinkFixture {
protected:
  static std::string programText(const Program &P) {
    return readFile(std::string(ZELTO_CONDITIONAL_ABORT_DIR "/") + P.File);
  }

  // What clang -O0's build of P prints with the driver.
  std::string referenceOutput(const Program &P) {
    std::string IR = writeFile("reference.ll", programText(P));
    std::string Driver = writeFile("driver.c", driverSource(P.Stores));
    std::string Exe = path("reference");
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    EXPECT_EQ(
        sys::ExecuteAndWait(Clang, {Clang, "-O0", "-w", Driver, IR, "-o", Exe}),
        0);
    std::string Out;
    EXPECT_EQ(run(Exe, {Exe}, &Out), 0);
    EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'),
              std::ptrdiff_t(std::size(InputSets)))
        << Out;
    return Out;
  }

  // P built by the library for Target at Level, as an object.
  std::string libraryObject(const Program &P, ZeltoTargetMachine *Target,
                            int32_t Level, StringRef Name) {
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    Module *M = readModule(Ctx, programText(P));
    if (!M) {
      zelto_DestroyContext(Ctx);
      return "";
    }
    zelto_SetTargetMachineForModule(M, Target);
    std::string Object = finishedObject(Target, M, Name, Level);
    zelto_DestroyContext(Ctx);
    return Object;
  }

  // What the library's build of P prints for every input set, run in this
  // process.
  std::string jitOutput(const Program &P, const Build &B) {
    JitHarness Jit(B.CpuKind, ZELTO_PLATFORM_LINUX, B.FloatMode);
    std::string Text = programText(P);
    if (B.SetJump)
      Text += SetJumpEntry;
    Module *M = readModule(Jit.Ctx, Text);
    if (!M)
      return "";
    optimizeForTarget(M, Jit.Record, B.Level);
    Jit.add(M);
    using Checked = void(const int32_t *, const int32_t *, int32_t *, int64_t);
    using Guarded =
        int32_t(const int32_t *, const int32_t *, int32_t *, int64_t);
    auto *RunChecked = Jit.compile<Checked>(M, "checked");
    auto *RunGuarded = B.SetJump ? Jit.compile<Guarded>(M, "guarded") : nullptr;
    if (!RunChecked || (B.SetJump && !RunGuarded)) {
      ADD_FAILURE() << "not compiled";
      return "";
    }
    zelto_JITRegisterExternalFunction(
        Jit.Jit, nullptr, "zelto_abort",
        reinterpret_cast<void *>(B.SetJump ? recordingHandler
                                           : jumpingHandler));
    std::string Output;
    for (const Inputs &Set : InputSets) {
      std::vector<int32_t> X(Count), Y(Count), Out(Count * P.Stores, -7);
      for (int32_t I = 0; I < Count; ++I) {
        X[I] = I + 1;
        Y[I] = 2 * I + 1;
      }
      for (int64_t I : Set.BadX)
        X[I] = -X[I];
      for (int64_t I : Set.BadY)
        Y[I] = -Y[I];
      HandlerCalled = false;
      bool Aborted;
      if (B.SetJump) {
        Aborted = RunGuarded(X.data(), Y.data(), Out.data(), Count);
        EXPECT_EQ(Aborted, HandlerCalled);
      } else if (!setjmp(Back)) {
        RunChecked(X.data(), Y.data(), Out.data(), Count);
        Aborted = false;
      } else {
        Aborted = true;
      }
      Output += describe(Aborted, First, Second, Out);
    }
    return Output;
  }
};

TEST_F(ConditionalAbortOrderTest,
       ReportsTheFirstFailingCheckAfterEarlierStores) {
  bool HasAvx2 = zelto_GetTargetCpuFromHost() >= ZELTO_CPU_AVX2;
  if (!HasAvx2)
    std::printf("this processor lacks AVX2: CPU kind 6 is left out\n");
  for (const Program &P : Programs) {
    SCOPED_TRACE(P.File);
    std::string Reference = referenceOutput(P);
    for (const Build &B : x86Builds()) {
      if (B.CpuKind == ZELTO_CPU_AVX2 && !HasAvx2)
        continue;
      SCOPED_TRACE(testing::Message()
                   << "CPU kind " << B.CpuKind << ", level " << B.Level
                   << ", float mode " << B.FloatMode
                   << (B.SetJump ? ", setjmp/longjmp" : ""));
      EXPECT_EQ(jitOutput(P, B), Reference);
    }
  }
}

// The repro's own expectation: the second check of iteration 5 aborts, after
// the stores of iterations 0 to 4.
TEST_F(ConditionalAbortOrderTest,
       TwoChecksReferenceAbortsAtTheSecondCheckOfFive) {
  std::string Reference = referenceOutput(Programs[0]);
  std::string Line = Reference.substr(Reference.find('\n') + 1);
  Line = Line.substr(0, Line.find('\n'));
  std::string Expected = "abort(2, 5): 2 5 8 11 14";
  for (int64_t I = 5; I < Count; ++I)
    Expected += " -7";
  EXPECT_EQ(Line, Expected);
}

// On 32-bit targets a pointer and a 64-bit integer are passed differently:
// the handler, a C function of void (long long, long long) as the front end
// calls it, must receive the two integers at every level.
TEST_F(ConditionalAbortOrderTest, Armv7UnderQemuHandsTheHandlerItsIntegers) {
  auto Qemu = sys::findProgramByName("qemu-arm");
  if (!Qemu)
    GTEST_SKIP() << "qemu-arm is not installed";
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_ARMV7A);
  for (const Program &P : Programs) {
    SCOPED_TRACE(P.File);
    std::string Reference = referenceOutput(P);
    std::string Driver = writeFile("driver.c", driverSource(P.Stores));
    for (int32_t Level = 0; Level <= 3; ++Level) {
      SCOPED_TRACE(testing::Message() << "level " << Level);
      std::string Object = libraryObject(P, Target.get(), Level, "checked.o");
      std::string Exe = path("driver");
      ASSERT_EQ(sys::ExecuteAndWait(
                    Clang, {Clang, "--target=arm-linux-gnueabihf", "-O2",
                            "-fuse-ld=lld", Driver, Object, "-o", Exe}),
                0);
      std::string Out;
      ASSERT_EQ(
          run(*Qemu, {*Qemu, "-L", "/usr/arm-linux-gnueabihf", Exe}, &Out), 0)
          << Out;
      EXPECT_EQ(Out, Reference);
    }
  }
}

// Under wasm32 a call whose type is not the callee's traps.
TEST_F(ConditionalAbortOrderTest, Wasm32UnderNodeCallsTheHandlerAsWritten) {
  auto Node = sys::findProgramByName("node");
  if (!Node)
    GTEST_SKIP() << "node is not installed";
  TargetRecord Target(zelto_CreateTargetMachine(
      ZELTO_PLATFORM_WEBASSEMBLY, nullptr, ZELTO_CPU_WASM32, false,
      ZELTO_OBJECT_FORMAT_WASM, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false));
  std::string Runner = writeFile("run.cjs", WasmRunner);
  for (const Program &P : Programs) {
    SCOPED_TRACE(P.File);
    std::string Reference = referenceOutput(P);
    std::string Driver =
        compile("driver", wasmDriverSource(P.Stores), "wasm32");
    for (int32_t Level = 0; Level <= 3; ++Level) {
      SCOPED_TRACE(testing::Message() << "level " << Level);
      std::string Object = libraryObject(P, Target.get(), Level, "checked.o");
      std::string Wasm = path("checked.wasm");
      LinkResult R =
          link({"zelto", "-flavor", "wasm", "--no-entry", "--export=run_set",
                "--export=dump", Driver, Object, "-o", Wasm});
      ASSERT_EQ(R.Code, 0) << R.Text;
      std::string Out;
      ASSERT_EQ(run(*Node,
                    {*Node, Runner, Wasm, std::to_string(std::size(InputSets))},
                    &Out),
                0);
      EXPECT_EQ(Out, Reference);
    }
  }
}

TEST_F(ConditionalAbortOrderTest, AArch64AgreesUnderQemu) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  // Each build is a static link and a run under qemu, so only the two
  // programs with stores on both sides of a check: the first at levels 0, 2
  // and 3, the other at level 2.
  struct AArch64Build {
    const Program &P;
    std::vector<int32_t> Levels;
  } Builds[] = {{Programs[0], {0, 2, 3}}, {Programs[2], {2}}};
  for (const auto &[P, Levels] : Builds) {
    SCOPED_TRACE(P.File);
    std::string Reference = referenceOutput(P);
    for (int32_t Level : Levels) {
      SCOPED_TRACE(testing::Message() << "level " << Level);
      ZeltoCustomContext *Ctx = zelto_CreateContext();
      TargetRecord Target =
          createTarget(ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV8A);
      Module *M = readModule(Ctx, programText(P));
      ASSERT_NE(M, nullptr);
      zelto_SetTargetMachineForModule(M, Target.get());
      std::string Object = finishedObject(Target.get(), M, "checked.o", Level);
      zelto_DestroyContext(Ctx);
      std::string Exe =
          linkAArch64Program("driver", driverSource(P.Stores), {Object});
      std::string Out;
      ASSERT_EQ(run(*Qemu, {*Qemu, Exe}, &Out), 0) << Out;
      EXPECT_EQ(Out, Reference);
    }
  }
}

} // namespace
