// The shared image's CPU feature level functions, copied out and run: the
// x86-64 one in this process against the processor's own answers, and each
// architecture's one linked into a program that qemu runs on CPU models whose
// features are known.

#include "HostCpu.h"
#include "JitRunner.h"
#include "data/ImageCopy.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "CpuKind.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;

namespace {

// This processor's level by the compiler's own CPU feature checks.
int32_t builtinSimdLevel() {
  if (!__builtin_cpu_supports("sse2"))
    return 0;
  if (!__builtin_cpu_supports("sse3"))
    return 1;
  if (!__builtin_cpu_supports("sse4.1"))
    return 2;
  if (!__builtin_cpu_supports("sse4.2") || !__builtin_cpu_supports("popcnt"))
    return 3;
  if (!__builtin_cpu_supports("avx"))
    return 4;
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
      !__builtin_cpu_supports("f16c"))
    return 5;
  return 6;
}

TEST(CpuFeatureLevelsTest, X86_64LevelIsThisProcessorsLevel) {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  Module *M = zelto_BeginModule(Ctx, "level");
  bindModuleToHost(*M);
  copyFromImage(
      *zelto_GetSharedModule(Ctx)->getFunction("zelto.cpu_get_feature_x86_64"),
      *M, "level");
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  {
    JitRunner Jit(*M);
    auto *Level = Jit.get<int32_t()>("level");
    EXPECT_NE(Level, nullptr);
    if (Level) {
      EXPECT_EQ(Level(), builtinSimdLevel());
      EXPECT_EQ(Level(), getHostSimdLevel());
    }
  }
  zelto_DestroyContext(Ctx);
}

// A program around one level function that exits with its answer.
struct LevelProgram {
  const char *Function;
  int32_t CpuKind;
  const char *ClangTarget;
  const char *Qemu;
  // Without a C library where the function needs none.
  std::vector<std::string> LinkFlags;
};

const char *const StartSource = R"(
int level(void) __asm__(LEVEL_FUNCTION);
#if defined(__aarch64__)
int main(void) { return level(); }
#else
void _start(void) {
  int answer = level();
#if defined(__x86_64__)
  __asm__ volatile("syscall" : : "a"(60), "D"(answer));
#else
  __asm__ volatile("int $0x80" : : "a"(1), "b"(answer));
#endif
  __builtin_unreachable();
}
#endif
)";

class CpuFeatureLevelsUnderQemuTest : public LinkFixture {
protected:
  // Links the level function, copied out of the shared image and emitted for
  // the program's CPU kind, with a driver; returns the program's path.
  std::string build(const LevelProgram &Program) {
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    TargetRecord Target =
        createTarget(ZELTO_PLATFORM_LINUX_GENERIC, Program.CpuKind);
    Module *M = zelto_BeginModule(Ctx, "level");
    zelto_SetTargetMachineForModule(M, Target.get());
    copyFromImage(*zelto_GetSharedModule(Ctx)->getFunction(Program.Function),
                  *M, Program.Function);
    std::string LevelObject = finishedObject(Target.get(), M, "level.o");
    zelto_DestroyContext(Ctx);

    std::string Start = writeFile("start.c", StartSource);
    std::string Exe = path("level");
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::string Define =
        std::string("-DLEVEL_FUNCTION=\"") + Program.Function + "\"";
    std::vector<StringRef> Args = {Clang,     Program.ClangTarget,
                                   "-O2",     "-fuse-ld=lld",
                                   "-static", Define,
                                   Start,     LevelObject,
                                   "-o",      Exe};
    Args.insert(Args.end(), Program.LinkFlags.begin(), Program.LinkFlags.end());
    EXPECT_EQ(sys::ExecuteAndWait(Clang, Args), 0);
    return Exe;
  }

  // The program's exit code on a CPU model; qemu's notes on features it
  // leaves out go to a file.
  int runOn(StringRef Qemu, StringRef Model, StringRef Exe) {
    std::string Notes = path("qemu-notes.txt");
    std::optional<StringRef> Redirects[] = {std::nullopt, std::nullopt, Notes};
    return sys::ExecuteAndWait(Qemu, {Qemu, "-cpu", Model, Exe}, std::nullopt,
                               Redirects, 60);
  }
};

TEST_F(CpuFeatureLevelsUnderQemuTest, LevelsOfKnownProcessors) {
  const std::vector<std::string> NoLibC = {"-nostdlib", "-ffreestanding"};
  struct ModelCase {
    const char *Model;
    int Level;
  };
  struct ProgramCase {
    LevelProgram Program;
    std::vector<ModelCase> Models;
  };
  // qemu's models: pentium3 has no SSE2; athlon SSE2 without SSE3; core2duo
  // SSE3 and SSSE3 without SSE4.1; Penryn SSE4.1 without SSE4.2; Nehalem
  // SSE4.2 and POPCNT; SandyBridge AVX; Haswell AVX2, FMA and F16C. The Arm
  // auxiliary vectors: cortex-a53 lacks half-precision SIMD, cortex-a76 has
  // all but SVE2, max has SVE2.
  const ProgramCase Cases[] = {
      {{"zelto.cpu_get_feature_x86", ZELTO_CPU_X86_SSE2,
        "--target=i686-linux-gnu", "qemu-i386", NoLibC},
       {{"pentium3", 0},
        {"athlon", 1},
        {"core2duo", 2},
        {"Penryn", 3},
        {"Nehalem", 4},
        {"SandyBridge", 5},
        {"Haswell", 6}}},
      {{"zelto.cpu_get_feature_x86_64", ZELTO_CPU_X64_SSE2,
        "--target=x86_64-linux-gnu", "qemu-x86_64", NoLibC},
       {{"core2duo", 2},
        {"Penryn", 3},
        {"Nehalem", 4},
        {"SandyBridge", 5},
        {"Haswell", 6}}},
      {{"zelto.cpu_get_feature_armv8",
        ZELTO_CPU_ARMV8A,
        "--target=aarch64-linux-gnu",
        "qemu-aarch64",
        {}},
       {{"cortex-a53", 0}, {"cortex-a76", 1}, {"max", 2}}},
  };
  for (const ProgramCase &Case : Cases) {
    SCOPED_TRACE(Case.Program.Function);
    auto Qemu = sys::findProgramByName(Case.Program.Qemu);
    ASSERT_TRUE(bool(Qemu)) << Case.Program.Qemu << " is not installed";
    std::string Exe = build(Case.Program);
    for (const ModelCase &Model : Case.Models) {
      SCOPED_TRACE(Model.Model);
      EXPECT_EQ(runOn(*Qemu, Model.Model, Exe), Model.Level);
    }
  }
}

} // namespace
