// One kernel built through the exports only and carried the whole way: bound
// to a target, finalised, verified, emitted, linked and run (loaded in
// process, JIT-compiled, under node, under qemu), each answer checked against
// clang's code for the same C.

#include "ClangOracle.h"
#include "JitFixture.h"
#include "LinkFixture.h"
#include "TargetRecord.h"
#include "kernel.h"

#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace llvm;

namespace {

using KernelFunction = int32_t(const int32_t *, int32_t);

// The C that buildKernel builds through the interface.
const char *const KernelSource = R"(
static int twice(int x) { return x + x; }
int kernel(const int *data, int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    int x = data[i];
    if (x < 0) x = -x;
    sum += twice(x);
  }
  return sum;
}
)";

struct KernelInput {
  const char *Name;
  std::vector<int32_t> Data;
  int32_t Count;
};

const std::vector<KernelInput> &kernelInputs() {
  static const std::vector<KernelInput> Inputs = {
      {"mixed", {3, -1, 4, -1, 5, -9, 2, 6}, 8},
      {"empty", {}, 0},
      {"negative count", {}, -3},
      {"all negative", {-7, -100000, -3}, 3},
      {"zero", {0}, 1},
      {"large", {123456, -654321, 99999, -1, 7}, 5},
  };
  return Inputs;
}

// Bound right after it is begun, finalised once complete, then verified, in
// the order of a real compile.
Module *kernelModule(ZeltoCustomContext *Ctx, ZeltoTargetMachine *Target,
                     const char *Name) {
  Module *M = zelto_BeginModule(Ctx, Name);
  zelto_SetTargetMachineForModule(M, Target);
  buildKernel(Ctx, M);
  zelto_FinalizeModule(M, Target);
  CapturedMessages Messages;
  EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
      << Messages.joined();
  return M;
}

// An Arm Linux program with no C library: exits with the kernel's answer on
// the first COUNT elements of the mixed input.
const char *const StartSource = R"(
#ifdef __aarch64__
#define RESULT "x0"
#define NUMBER "x8"
#define EXIT 93
#else
#define RESULT "r0"
#define NUMBER "r7"
#define EXIT 1
#endif
int kernel(const int *data, int n);
static const int data[] = {3, -1, 4, -1, 5, -9, 2, 6};
void _start(void) {
  register long code __asm__(RESULT) = kernel(data, COUNT);
  register long number __asm__(NUMBER) = EXIT;
  __asm__ volatile("svc #0" : : "r"(code), "r"(number));
  __builtin_unreachable();
}
)";

} // namespace

class EndToEndTest : public LinkFixture {
protected:
  void SetUp() override {
    Ctx = zelto_CreateContext();
    Kernel = Oracle.get<KernelFunction>("kernel");
    ASSERT_NE(Kernel, nullptr);
  }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // The kernel's object for Target, written to the scratch directory.
  std::string kernelObject(ZeltoTargetMachine *Target, StringRef Name) {
    Module *M = kernelModule(Ctx, Target, "kernel");
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target, M, &Object, CapturedOutput::write,
                                    CapturedOutput::pwrite);
    zelto_DestroyModule(M);
    EXPECT_FALSE(Object.PWriteBeyondDelivered);
    return writeFile(Name, Object.Bytes);
  }

  int32_t expected(const KernelInput &Input) {
    return Kernel(Input.Data.data(), Input.Count);
  }

  // Links the kernel with a freestanding _start for Triple and checks the
  // exit code under Qemu for a few prefixes of the mixed input.
  void runUnderQemu(ZeltoTargetMachine *Target, StringRef Triple,
                    const std::string &Qemu) {
    std::string KernelObject = kernelObject(Target, "kernel.o");
    const KernelInput &Mixed = kernelInputs()[0];
    for (int32_t Count : {8, 5, 0}) {
      SCOPED_TRACE(Count);
      std::string Start =
          compile("start", StartSource, Triple,
                  {"-ffreestanding", "-fno-pic", "-fno-stack-protector",
                   "-DCOUNT=" + std::to_string(Count)});
      std::string Exe = path("start");
      LinkResult R = link({"zelto", "-flavor", "ld", "-static", "-e", "_start",
                           Start, KernelObject, "-o", Exe});
      ASSERT_EQ(R.Code, 0) << R.Text;
      int32_t Want = Kernel(Mixed.Data.data(), Count);
      ASSERT_LT(Want, 256);
      EXPECT_EQ(run(Qemu, {Qemu, Exe}), Want);
    }
  }

  ZeltoCustomContext *Ctx = nullptr;
  ClangOracle Oracle{KernelSource};
  KernelFunction *Kernel = nullptr;
};

TEST_F(EndToEndTest, X64LinuxSharedLibraryAndJitAgreeWithClang) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO);
  std::string Library = path("libkernel.so");
  LinkResult R = link({"zelto", "-flavor", "gnu", "-shared",
                       kernelObject(Target.get(), "kernel.o"), "-o", Library});
  ASSERT_EQ(R.Code, 0) << R.Text;
  void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  auto *Linked = reinterpret_cast<KernelFunction *>(dlsym(Handle, "kernel"));
  ASSERT_NE(Linked, nullptr);
  // The helper is internal: only the kernel leaves the library.
  EXPECT_EQ(dlsym(Handle, "twice"), nullptr);

  JitHarness Jit;
  ASSERT_NE(Jit.Jit, nullptr);
  Module *M = kernelModule(Jit.Ctx, Jit.Record, "jit");
  Jit.add(M);
  auto *Compiled = Jit.compile<KernelFunction>(M, "kernel");
  ASSERT_NE(Compiled, nullptr);

  for (const KernelInput &Input : kernelInputs()) {
    SCOPED_TRACE(Input.Name);
    int32_t Want = expected(Input);
    EXPECT_EQ(Linked(Input.Data.data(), Input.Count), Want);
    EXPECT_EQ(Compiled(Input.Data.data(), Input.Count), Want);
  }
  dlclose(Handle);
}

TEST_F(EndToEndTest, Wasm32ModuleUnderNodeAgreesWithClang) {
  auto Node = sys::findProgramByName("node");
  if (!Node)
    GTEST_SKIP() << "node is not installed";
  TargetRecord Target(zelto_CreateTargetMachine(
      ZELTO_PLATFORM_WEBASSEMBLY, nullptr, ZELTO_CPU_WASM32, false,
      ZELTO_OBJECT_FORMAT_WASM, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false));
  std::string Module = path("kernel.wasm");
  LinkResult R =
      link({"zelto", "-flavor", "wasm", "--no-entry", "--export=kernel",
            kernelObject(Target.get(), "kernel.o"), "-o", Module});
  ASSERT_EQ(R.Code, 0) << R.Text;

  // The inputs go, one after another, into a page grown past everything the
  // module placed in its memory; one answer per line.
  std::string Script = writeFile("run.js", R"(
const fs = require('fs');
const inputs = JSON.parse(process.argv[3]);
WebAssembly.instantiate(fs.readFileSync(process.argv[2])).then(({instance}) => {
  const {kernel, memory} = instance.exports;
  const base = memory.grow(1) * 65536;
  for (const [data, count] of inputs) {
    new Int32Array(memory.buffer, base, data.length).set(data);
    console.log(kernel(base, count));
  }
});
)");
  std::string Inputs = "[", Want;
  for (const KernelInput &Input : kernelInputs()) {
    Inputs += Inputs.size() > 1 ? ",[[" : "[[";
    for (size_t I = 0; I < Input.Data.size(); ++I)
      Inputs += (I ? "," : "") + std::to_string(Input.Data[I]);
    Inputs += "]," + std::to_string(Input.Count) + "]";
    Want += std::to_string(expected(Input)) + "\n";
  }
  Inputs += "]";
  std::string Out;
  EXPECT_EQ(run(*Node, {*Node, Script, Module, Inputs}, &Out), 0);
  EXPECT_EQ(Out, Want);
}

TEST_F(EndToEndTest, AArch64LinuxExecutableUnderQemuAgreesWithClang) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  // The generic Linux platform and Android, both AArch64 by CPU kind.
  for (int32_t Platform :
       {ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_PLATFORM_ANDROID_AARCH64}) {
    SCOPED_TRACE(Platform);
    TargetRecord Target = createTarget(Platform, ZELTO_CPU_ARMV8A);
    runUnderQemu(Target.get(), "aarch64-linux-gnu", *Qemu);
  }
}

TEST_F(EndToEndTest, Armv7LinuxExecutableUnderQemuAgreesWithClang) {
  auto Qemu = sys::findProgramByName("qemu-arm");
  if (!Qemu)
    GTEST_SKIP() << "qemu-arm is not installed";
  TargetRecord Target =
      createTarget(ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV7A);
  runUnderQemu(Target.get(), "armv7a-linux-gnueabi", *Qemu);
}

// The example host's add4, which asks for the Arm Neon function vaddq_f32 by
// name, in a freestanding AArch64 program: exits with 42 when the four sums
// are right.
TEST_F(EndToEndTest, AArch64NeonAddUnderQemuAddsFourLanes) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  TargetRecord Target =
      createTarget(ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV8A);
  Module *M = zelto_BeginModule(Ctx, "add4");
  zelto_SetTargetMachineForModule(M, Target.get());
  buildNeonAdd(Ctx, M);
  std::string Object = finishedObject(Target.get(), M, "add4.o");
  std::string Start =
      compile("start", R"(
void add4(const float *a, const float *b, float *out);
static const float a[4] = {1.5f, -2.0f, 1e30f, 0.25f};
static const float b[4] = {2.5f, 2.0f, 1e30f, -0.125f};
void _start(void) {
  float out[4];
  add4(a, b, out);
  register long code __asm__("x0") = out[0] == 4.0f && out[1] == 0.0f &&
                                     out[2] == 2e30f && out[3] == 0.125f
                                     ? 42 : 1;
  register long number __asm__("x8") = 93;
  __asm__ volatile("svc #0" : : "r"(code), "r"(number));
  __builtin_unreachable();
}
)",
              "aarch64-linux-gnu",
              {"-ffreestanding", "-fno-pic", "-fno-stack-protector"});
  std::string Exe = path("add4");
  LinkResult R = link({"zelto", "-flavor", "ld", "-static", "-e", "_start",
                       Start, Object, "-o", Exe});
  ASSERT_EQ(R.Code, 0) << R.Text;
  EXPECT_EQ(run(*Qemu, {*Qemu, Exe}), 42);
}
