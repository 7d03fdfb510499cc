/*
 * Checks the target machines that zelto_CreateTargetMachine builds for every platform and CPU kind
 * against tables kept here. expect() predicts each combination's outcome: a record with a given
 * triple and feature string, or one of several fatal errors whose text fatalText() rebuilds. The
 * main test creates every combination expected to succeed, compares it field by field, and then
 * has llc compile a small function for each distinct triple and feature pair. The death test
 * creates every combination expected to fail and matches its error text. Other tests cover object
 * formats, optimisation and float modes, WebAssembly threads, Arm float ABI, missing OS versions
 * and running JIT code in this process.
 */
#include "HostCpu.h"
#include "OutputCapture.h"
#include "TargetRecord.h"
#include "ZeltoCustomContext.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/ExecutionEngine/ExecutionEngine.h"
#include "llvm/ExecutionEngine/MCJIT.h"
#include "llvm/ExecutionEngine/SectionMemoryManager.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Verifier.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <tuple>

using namespace llvm;

namespace {

// Passed as the OS version to every create(), so the Apple triples in PlatformRest end in "17.2".
constexpr const char *OsVersion = "17.2";
// Platforms 0 to 20 are known and index PlatformRest and PlatformArch, which each have 21 entries.
constexpr int32_t FirstUnknownPlatform = 21;
// CPU kinds 0 to 13 are known and index CpuKindArch and CpuKindFeatures, which each have 14
// entries.
constexpr int32_t FirstUnknownCpuKind = 14;

// What follows the architecture in each platform's triple; null for the
// platforms that start from an empty triple.
const char *const PlatformRest[] = {"-pc-windows-msvc",
                                    "-apple-darwin13",
                                    "-pc-linux",
                                    "--linux-android",
                                    "-apple-ios17.2",
                                    "-scei-ps4",
                                    nullptr,
                                    "-unknown-unknown",
                                    "-pc-windows-msvc",
                                    "--linux-android",
                                    "-nvidia-freebsd",
                                    nullptr,
                                    "-apple-tvos17.2",
                                    "-unknown-linux",
                                    "-pc-windows-msvc",
                                    "-pc-windows-msvc",
                                    "-sie-ps5",
                                    "-unknown-qnxnto",
                                    "-apple-xros17.2",
                                    "-apple-xros17.2-simulator",
                                    "-nvidia-freebsd"};

// The architecture a platform keeps when the CPU kind sets none.
const char *const PlatformArch[] = {
    "x86_64", "x86_64", "x86_64",  "unknown", "unknown", "x86_64",  "",
    "wasm32", "x86_64", "aarch64", "aarch64", "",        "unknown", "",
    "x86_64", "x86_64", "x86_64",  "",        "unknown", "unknown", "aarch64"};

// The architecture each CPU kind forces. An empty entry leaves the platform's architecture in
// place, as kind 0 and the WebAssembly kinds 7 and 13 do.
const char *const CpuKindArch[] = {
    "", "i386",  "i386",    "x86_64",   "x86_64",  "x86_64",  "x86_64",
    "", "armv7", "aarch64", "thumbv7a", "aarch64", "aarch64", ""};

// Shared by kind 4, by the AVX kinds after their own additions, and by ahead-of-time "auto" on
// platforms 0 to 2.
const char *const X64SSE4 =
    "+crc32,+popcnt,+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse";
// Feature string expected for each CPU kind, in the exact order the target machine reports it.
const std::string CpuKindFeatures[] = {
    "",
    "+sse2,+sse",
    "+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse",
    "+sse2,+sse",
    X64SSE4,
    std::string("+avx,") + X64SSE4,
    std::string("+avx2,+fma,+f16c,+bmi,+bmi2,+avx,") + X64SSE4,
    "-simd128",
    "+neon,+armv7-a,+thumb-mode,+dsp,+vfp3",
    "+fp-armv8",
    "+neon",
    "+fullfp16,+dotprod,+crypto,+crc,+rdm,+lse,+pauth,+bti",
    "+v9a,+sve2",
    "-simd128"};

// Each value other than Record names one kind of fatal error, whose text fatalText() builds.
enum class Outcome {
  Record,
  Unsupported,
  AutoUnsupported,
  NoTarget,
  NotRunnable
};

// The prediction for one platform, CPU kind and JIT choice. Triple and Features are only
// meaningful when Result is Record, and Problem is set only when Result is Unsupported.
struct CaseOutcome {
  Outcome Result = Outcome::Record;
  // Why the codes themselves are refused.
  const char *Problem = nullptr;
  std::string Triple;
  std::string Features;
  // The CPU kind the record should keep, which differs from the one requested only for
  // ahead-of-time "auto".
  int32_t RecordCpuKind = 0;
  // JIT code for "auto" takes the host's features, checked on their own.
  bool HostFeatures = false;
};

// Predicts a combination step by step: it validates the codes, builds the triple from the platform
// rest and the architecture, handles "auto" (kind 0), adds a JIT object-format suffix, and finally
// decides whether a target can be found. For example, (2, 0, false) gives "x86_64-pc-linux" with
// X64SSE4 and record kind 4. (6, 0, false) gives an empty triple and NoTarget, and (7, 13, false)
// gives "wasm64-unknown-unknown" with "-simd128".
CaseOutcome expect(int32_t Platform, int32_t CpuKind, bool Jit) {
  CaseOutcome E;
  E.RecordCpuKind = CpuKind;
  // Kinds 7 and 13 are the WebAssembly kinds, and they must pair with platform 7.
  bool WasmKind = CpuKind == 7 || CpuKind == 13;
  // The checks run in order and the first failure is the one reported. So a bad platform hides a
  // bad CPU kind, and "auto" (kind 0) skips the WebAssembly pairing check.
  if (Platform < 0 || Platform >= FirstUnknownPlatform)
    E.Problem = "unknown platform";
  else if (CpuKind < 0 || CpuKind >= FirstUnknownCpuKind)
    E.Problem = "unknown CPU kind";
  else if (CpuKind != 0 && WasmKind != (Platform == 7))
    E.Problem = "WebAssembly needs both the WebAssembly platform and a "
                "WebAssembly CPU kind";
  if (E.Problem) {
    E.Result = Outcome::Unsupported;
    return E;
  }

  const char *Rest = PlatformRest[Platform];
  std::string Arch = PlatformArch[Platform];
  if (Platform == 7 && CpuKind == 13)
    Arch = "wasm64";
  if (*CpuKindArch[CpuKind])
    Arch = CpuKindArch[CpuKind];
  E.Features = CpuKindFeatures[CpuKind];

  // "auto" takes x86_64 on platforms 0 to 2. Ahead of time it becomes kind 4 with fixed SSE4
  // features. For the JIT it keeps kind 0 and reads host features, so Features is not compared.
  if (CpuKind == 0) {
    if (Platform >= 0 && Platform <= 2) {
      Arch = "x86_64";
      if (Jit) {
        E.HostFeatures = true;
      } else {
        E.RecordCpuKind = 4;
        E.Features = X64SSE4;
      }
    } else if (Platform != 6 && Platform != 8 && Platform != 11) {
      E.Result = Outcome::AutoUnsupported;
      return E;
    }
  }

  // A platform with no rest gets Arch + "--", so kind 3 gives "x86_64--". If the architecture is
  // also empty ahead of time, the triple stays "". Under the JIT it becomes "--", so (6, 0, true)
  // ends as "---elf".
  E.Triple = Rest ? Arch + Rest : (Arch.empty() && !Jit ? "" : Arch + "--");
  if (Jit) {
    // JIT triples always carry an object format: MachO for platform 1, COFF for platform 0 and ELF
    // otherwise.
    E.Triple += Platform == 1 ? "-macho" : Platform == 0 ? "-coff" : "-elf";
    bool Windows = Rest && StringRef(Rest).contains("windows");
    // Only non-Windows x86_64 JIT targets can run here. Platform 0 under the JIT is therefore
    // always NotRunnable, even though it is x86_64.
    if (WasmKind || Arch != "x86_64" || Windows) {
      E.Result = Outcome::NotRunnable;
      return E;
    }
  }
  // An empty or "unknown" architecture has no registered target. Reaching here with JIT on means
  // the architecture is x86_64, so this only fires ahead of time.
  if (Arch.empty() || Arch == "unknown")
    E.Result = Outcome::NoTarget;
  return E;
}

// Backslash-escapes regular-expression metacharacters so that the fatal text, which contains dots,
// brackets or plus signs from triples and features, matches literally in EXPECT_DEATH.
std::string escapeRegex(StringRef Text) {
  std::string Escaped;
  for (char C : Text) {
    if (StringRef("\\^$.|?*+()[]{}").contains(C))
      Escaped += '\\';
    Escaped += C;
  }
  return Escaped;
}

// Rebuilds the message each failing outcome ends with. The NoTarget text appends every registered
// target in TargetRegistry order, so it matches only if the library lists them the same way.
// Record has no message and yields "".
std::string fatalText(const CaseOutcome &E, int32_t Platform, int32_t CpuKind) {
  switch (E.Result) {
  case Outcome::Unsupported:
    return "Cannot create a target machine for platform " +
           std::to_string(Platform) + " and CPU kind " +
           std::to_string(CpuKind) + ": " + E.Problem;
  case Outcome::AutoUnsupported:
    return "Platform does not support auto target!";
  case Outcome::NotRunnable:
    return "Cannot run JIT code for triple " + E.Triple + " and CPU kind " +
           std::to_string(CpuKind) + " in this process";
  case Outcome::NoTarget: {
    std::string Text =
        "Can't find target using triple: " + E.Triple + " Enabled targets: ";
    for (const Target &T : TargetRegistry::targets())
      Text +=
          std::string("     ") + T.getName() + " -- " + T.getShortDescription();
    return Text;
  }
  case Outcome::Record:
    break;
  }
  return "";
}

class TargetMachinesTest : public testing::Test {
protected:
  // Each test gets a fresh context, and the fatal assertion stops the test before Ctx is used as
  // null.
  void SetUp() override {
    Ctx = zelto_CreateContext();
    ASSERT_NE(Ctx, nullptr);
  }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // Wraps zelto_CreateTargetMachine with fixed values for the OS version, high math precision and
  // branch protection 0, so tests name only the arguments they vary.
  static TargetRecord create(int32_t Platform, int32_t CpuKind, bool Jit,
                             int32_t ObjectFormat = ZELTO_OBJECT_FORMAT_DEFAULT,
                             int32_t OptLevel = 2,
                             int32_t FloatMode = ZELTO_FLOAT_MODE_STANDARD,
                             bool WasmThreads = false) {
    return TargetRecord(zelto_CreateTargetMachine(
        Platform, OsVersion, CpuKind, Jit, ObjectFormat,
        ZELTO_MATH_PRECISION_HIGH, OptLevel, FloatMode, 0, WasmThreads));
  }

  ZeltoCustomContext *Ctx = nullptr;
};

// Picks the feature row the JIT's "auto" target may use from the host SIMD level: 6 gives row 3, 5
// gives row 2, 3 or 4 give row 1, and anything else gives row 0. Rows shorter than 14 are padded
// with null pointers, which the loop skips.
std::vector<std::string> hostRowFeatures() {
  static const char *const Rows[][14] = {
      {"sse2", "sse"},
      {"crc32", "popcnt", "sse4.2", "sse4.1", "ssse3", "sse3", "sse2", "sse"},
      {"avx", "crc32", "popcnt", "sse4.2", "sse4.1", "ssse3", "sse3", "sse2",
       "sse"},
      {"avx2", "fma", "f16c", "bmi", "bmi2", "avx", "crc32", "popcnt", "sse4.2",
       "sse4.1", "ssse3", "sse3", "sse2", "sse"}};
  int32_t Level = getHostSimdLevel();
  int32_t Row = Level == 6 ? 3 : Level == 5 ? 2 : Level >= 3 ? 1 : 0;
  std::vector<std::string> Features;
  for (const char *F : Rows[Row])
    if (F)
      Features.push_back(F);
  return Features;
}

// Runs one past the last known platform and adds 99 and -1, so the "unknown platform" path is
// exercised from both ends.
const int32_t Platforms[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 99, -1};
// Likewise runs past the last CPU kind, with 14, 99 and -1.
const int32_t CpuKinds[] = {0, 1,  2,  3,  4,  5,  6,  7, 8,
                            9, 10, 11, 12, 13, 14, 99, -1};

} // namespace

// Every combination that expect() says yields a record is checked for triple, features, kept
// arguments and code and relocation models. Its distinct triple and feature pair is then collected
// for llc.
TEST_F(TargetMachinesTest, RecordsFollowPlatformAndCpuKindTables) {
  std::set<std::tuple<std::string, std::string, bool>> Compiled;
  for (bool Jit : {false, true})
    for (int32_t Platform : Platforms)
      for (int32_t CpuKind : CpuKinds) {
        CaseOutcome E = expect(Platform, CpuKind, Jit);
        if (E.Result != Outcome::Record)
          continue;
        SCOPED_TRACE(testing::Message() << "platform " << Platform << " kind "
                                        << CpuKind << " jit " << Jit);
        TargetRecord R = create(Platform, CpuKind, Jit);
        ASSERT_NE(R->targetMachine, nullptr);
        const TargetMachine &TM = *R->targetMachine;
        EXPECT_EQ(TM.getTargetTriple().str(), E.Triple);
        // No combination names a CPU; everything rides on the feature string.
        EXPECT_EQ(TM.getTargetCPU(), "");
        if (!E.HostFeatures)
          EXPECT_EQ(TM.getTargetFeatureString(), E.Features);
        EXPECT_EQ(R->platform, Platform);
        EXPECT_EQ(R->cpuKind, E.RecordCpuKind);
        // JIT machines use the large code model. Ahead-of-time machines use the small one with
        // position-independent code.
        EXPECT_EQ(TM.getCodeModel(), Jit ? CodeModel::Large : CodeModel::Small);
        if (!Jit)
          EXPECT_EQ(TM.getRelocationModel(), Reloc::PIC_);
        else // LLVM's own default.
          EXPECT_EQ(TM.getRelocationModel(), TM.getTargetTriple().isOSDarwin()
                                                 ? Reloc::PIC_
                                                 : Reloc::Static);
        // The set removes duplicates so that llc runs once per distinct (triple, features, JIT)
        // triple.
        Compiled.insert({TM.getTargetTriple().str(),
                         TM.getTargetFeatureString().str(), Jit});
      }

  // LLVM's own compiler accepts every combination.
  ScratchDir Dir;
  // A minimal function every architecture can compile, used to check that each triple and feature
  // pair is accepted.
  std::string Source = Dir.write("f.ll", "define i32 @f(i32 %a, i32 %b) {\n"
                                         "  %s = add i32 %a, %b\n"
                                         "  ret i32 %s\n}\n");
  // One line of three words per pair. Empty features become "-" so that xargs still sees three
  // fields.
  std::string Lines;
  for (const auto &[Triple, Features, Jit] : Compiled)
    Lines += Triple + ' ' + (Features.empty() ? "-" : Features) + ' ' +
             (Jit ? "--code-model=large" : "--relocation-model=pic") + '\n';
  std::string List = Dir.write("list", Lines);
  std::string Failures = Dir.file("failures");
  // xargs runs llc eight at a time, three words per call. Inside sh -c the triple is $0, the
  // features are $1 and the mode flag is $2. A failing compile echoes its triple and features into
  // the failures file instead of failing the pipeline, so system() returns 0 even when llc rejects
  // something.
  std::string Script =
      "xargs -P 8 -n 3 sh -c '"
      "a=$1; [ \"$a\" = - ] && a=; " LLVM_TOOLS_DIR "/llc -mtriple=$0 "
      "-mattr=$a $2 -filetype=obj -o /dev/null " +
      Source + " 2>/dev/null || echo \"$0 $1\"' < " + List + " > " + Failures;
  ASSERT_EQ(system(Script.c_str()), 0);
  auto Rejected = MemoryBuffer::getFile(Failures);
  ASSERT_TRUE(bool(Rejected));
  // An empty failures file means llc accepted every pair.
  EXPECT_EQ((*Rejected)->getBuffer(), "");
  // Guards against the tables or expect() silently shrinking the set of combinations that get
  // compiled.
  EXPECT_GT(Compiled.size(), 200u);
}

// Each combination expected to fail must die with "LLVM ERROR: " followed by the text fatalText()
// rebuilds, escaped so that it matches literally.
TEST_F(TargetMachinesTest, UnsupportedCombinationsEndInFatalText) {
  for (bool Jit : {false, true})
    for (int32_t Platform : Platforms)
      for (int32_t CpuKind : CpuKinds) {
        CaseOutcome E = expect(Platform, CpuKind, Jit);
        if (E.Result == Outcome::Record)
          continue;
        SCOPED_TRACE(testing::Message() << "platform " << Platform << " kind "
                                        << CpuKind << " jit " << Jit);
        EXPECT_DEATH(create(Platform, CpuKind, Jit),
                     "LLVM ERROR: " +
                         escapeRegex(fatalText(E, Platform, CpuKind)));
      }
}

// Optimisation levels above 3 or below 0, including INT32_MIN, must die with a message that echoes
// the value. The final dot is escaped and the newline is part of the match.
TEST_F(TargetMachinesTest, OptimisationLevelOutsideZeroToThreeEndsInFatalText) {
  for (int32_t OptLevel : {4, 100, -1, INT32_MIN}) {
    SCOPED_TRACE(OptLevel);
    EXPECT_DEATH(create(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2, false,
                        ZELTO_OBJECT_FORMAT_DEFAULT, OptLevel),
                 "LLVM ERROR: zelto_CreateTargetMachine: optLevel " +
                     std::to_string(OptLevel) + " is outside 0 to 3\\.\n");
  }
}

TEST(TargetMachinesDeathTest, TargetMachineBeforeAnyContextSetsUpTheProcess) {
  // In a fresh process the record comes first: its target still has every
  // layer, and the process options, which Intel syntax shows, are in place.
  EXPECT_EXIT(
      {
        TargetRecord Target =
            createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
        ZeltoCustomContext *C = zelto_CreateContext();
        Module *M = zelto_BeginModule(C, "first");
        zelto_SetTargetMachineForModule(M, Target.get());
        Type *I32 = Type::getInt32Ty(*C);
        Function *F = Function::Create(FunctionType::get(I32, false),
                                       Function::ExternalLinkage, "answer", M);
        IRBuilder<> B(BasicBlock::Create(*C, "", F));
        B.CreateRet(B.getInt32(42));
        if (verifyModule(*M, &errs()))
          std::_Exit(1);
        CapturedOutput Out;
        zelto_PrintModuleAssembly(Target.get(), false, M, &Out,
                                  CapturedOutput::write);
        std::fputs(Out.Bytes.c_str(), stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\.intel_syntax noprefix.*answer:.*mov[[:space:]]+eax, 42");
}

// For JIT "auto", the features must be exactly the host's row from hostRowFeatures(), kept in row
// order and filtered by what this processor reports. Each enabled feature, with its "+" dropped,
// is checked against the host again.
TEST_F(TargetMachinesTest, HostJitTargetUsesOnlyThisProcessorsFeatures) {
  // Windows is Win64, whose code this process cannot call.
  for (int32_t Platform : {ZELTO_PLATFORM_MACOS, ZELTO_PLATFORM_LINUX}) {
    SCOPED_TRACE(Platform);
    TargetRecord R = create(Platform, ZELTO_CPU_AUTO, true);
    EXPECT_EQ(R->cpuKind, ZELTO_CPU_AUTO);
    std::string Expected;
    for (const std::string &F : hostRowFeatures())
      if (sys::getHostCPUFeatures().lookup(F))
        Expected += (Expected.empty() ? "+" : ",+") + F;
    EXPECT_EQ(R->targetMachine->getTargetFeatureString(), Expected);
    SmallVector<StringRef, 16> Enabled;
    SplitString(R->targetMachine->getTargetFeatureString(), Enabled, ",");
    for (StringRef F : Enabled)
      EXPECT_TRUE(sys::getHostCPUFeatures().lookup(F.drop_front())) << F.str();
  }
}

// Ahead of time, format codes 0 to 3 append elf, coff, macho or wasm to the triple. Codes 4 and -1
// add nothing and leave Linux on ELF. On macOS, 0 forces ELF while 5 leaves the triple bare with
// MachO.
TEST_F(TargetMachinesTest, ObjectFormatFollowsArgumentAheadOfTime) {
  const struct {
    int32_t Platform, ObjectFormat;
    Triple::ObjectFormatType Format;
    const char *Triple;
  } Cases[] = {
      {ZELTO_PLATFORM_WINDOWS, 1, Triple::COFF, "x86_64-pc-windows-msvc-coff"},
      {ZELTO_PLATFORM_LINUX, 0, Triple::ELF, "x86_64-pc-linux-elf"},
      {ZELTO_PLATFORM_LINUX, 1, Triple::COFF, "x86_64-pc-linux-coff"},
      {ZELTO_PLATFORM_LINUX, 2, Triple::MachO, "x86_64-pc-linux-macho"},
      {ZELTO_PLATFORM_LINUX, 3, Triple::Wasm, "x86_64-pc-linux-wasm"},
      {ZELTO_PLATFORM_LINUX, 4, Triple::ELF, "x86_64-pc-linux"},
      {ZELTO_PLATFORM_LINUX, -1, Triple::ELF, "x86_64-pc-linux"},
      {ZELTO_PLATFORM_MACOS, 0, Triple::ELF, "x86_64-apple-darwin13-elf"},
      {ZELTO_PLATFORM_MACOS, 5, Triple::MachO, "x86_64-apple-darwin13"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Triple);
    TargetRecord R =
        create(C.Platform, ZELTO_CPU_X64_SSE4, false, C.ObjectFormat);
    const Triple &T = R->targetMachine->getTargetTriple();
    EXPECT_EQ(T.str(), C.Triple);
    EXPECT_EQ(T.getObjectFormat(), C.Format);
    EXPECT_EQ(R->targetMachine->getTargetFeatureString(), X64SSE4);
    EXPECT_EQ(R->targetMachine->getCodeModel(), CodeModel::Small);
    EXPECT_EQ(R->targetMachine->getRelocationModel(), Reloc::PIC_);
  }
  // The JIT ignores the argument.
  TargetRecord Jit = create(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, true,
                            ZELTO_OBJECT_FORMAT_COFF);
  EXPECT_EQ(Jit->targetMachine->getTargetTriple().getObjectFormat(),
            Triple::ELF);
  TargetRecord MacJit = create(ZELTO_PLATFORM_MACOS, ZELTO_CPU_X64_SSE2, true,
                               ZELTO_OBJECT_FORMAT_ELF);
  EXPECT_EQ(MacJit->targetMachine->getTargetTriple().getObjectFormat(),
            Triple::MachO);
  EXPECT_EQ(MacJit->targetMachine->getTargetTriple().getOSName(), "darwin13");
}

// With threads on, both WebAssembly kinds append atomics, bulk memory and mutable globals after
// "-simd128". An x86-64 kind given the same flag keeps its plain feature string.
TEST_F(TargetMachinesTest, WasmThreadsAddSharedMemoryFeatures) {
  for (int32_t Kind : {ZELTO_CPU_WASM32, ZELTO_CPU_WASM64}) {
    SCOPED_TRACE(Kind);
    TargetRecord R =
        create(ZELTO_PLATFORM_WEBASSEMBLY, Kind, false,
               ZELTO_OBJECT_FORMAT_DEFAULT, 2, ZELTO_FLOAT_MODE_STANDARD, true);
    EXPECT_EQ(R->targetMachine->getTargetTriple().getArch(),
              Kind == ZELTO_CPU_WASM32 ? Triple::wasm32 : Triple::wasm64);
    EXPECT_EQ(R->targetMachine->getTargetFeatureString(),
              "-simd128,+atomics,+bulk-memory,+mutable-globals");
  }
  // Only the WebAssembly kinds read the flag.
  TargetRecord X64 =
      create(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE2, false,
             ZELTO_OBJECT_FORMAT_DEFAULT, 2, ZELTO_FLOAT_MODE_STANDARD, true);
  EXPECT_EQ(X64->targetMachine->getTargetFeatureString(), "+sse2,+sse");
}

// Levels 0 and 1 both map to CodeGenOptLevel::None with fast instruction selection, while 2 and 3
// turn it off. Float mode 2 gives strict fusion and 3 gives fast fusion, any other value gives
// standard, and the record keeps the raw value, even -1.
TEST_F(TargetMachinesTest, OptimisationLevelAndFloatModeSetOptions) {
  const struct {
    int32_t OptLevel;
    CodeGenOptLevel Level;
    bool FastISel;
  } Levels[] = {{0, CodeGenOptLevel::None, true},
                {1, CodeGenOptLevel::None, true},
                {2, CodeGenOptLevel::Default, false},
                {3, CodeGenOptLevel::Aggressive, false}};
  for (const auto &L : Levels) {
    SCOPED_TRACE(L.OptLevel);
    TargetRecord R = create(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2, false,
                            ZELTO_OBJECT_FORMAT_DEFAULT, L.OptLevel);
    EXPECT_EQ(R->targetMachine->getOptLevel(), L.Level);
    EXPECT_EQ(R->targetMachine->Options.EnableFastISel, L.FastISel);
  }
  const struct {
    int32_t Mode;
    FPOpFusion::FPOpFusionMode Fusion;
  } Modes[] = {{0, FPOpFusion::Standard}, {1, FPOpFusion::Standard},
               {2, FPOpFusion::Strict},   {3, FPOpFusion::Fast},
               {4, FPOpFusion::Standard}, {-1, FPOpFusion::Standard}};
  for (const auto &M : Modes) {
    SCOPED_TRACE(M.Mode);
    TargetRecord R = create(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2, false,
                            ZELTO_OBJECT_FORMAT_DEFAULT, 2, M.Mode);
    EXPECT_EQ(R->targetMachine->Options.AllowFPOpFusion, M.Fusion);
    EXPECT_EQ(R->floatMode, M.Mode);
  }
}

// Only ARMv7-A on QNX gets the hard-float ABI. The same kind on Linux or Android, and the other
// Arm kinds on QNX, do not.
TEST_F(TargetMachinesTest, QnxArmV7UsesHardFloatABI) {
  TargetRecord Qnx = create(ZELTO_PLATFORM_QNX, ZELTO_CPU_ARMV7A, false);
  EXPECT_EQ(Qnx->targetMachine->Options.FloatABIType, FloatABI::Hard);
  EXPECT_EQ(Qnx->targetMachine->getTargetTriple().str(),
            "armv7-unknown-qnxnto");
  for (auto [Platform, Kind] :
       {std::pair(ZELTO_PLATFORM_LINUX, ZELTO_CPU_ARMV7A),
        std::pair(ZELTO_PLATFORM_QNX, ZELTO_CPU_ARM_THUMB2),
        std::pair(ZELTO_PLATFORM_QNX, ZELTO_CPU_ARMV8A),
        std::pair(ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV7A)}) {
    SCOPED_TRACE(testing::Message() << Platform << " " << Kind);
    // The Arm target turns the default into soft float on these triples.
    EXPECT_NE(
        create(Platform, Kind, false)->targetMachine->Options.FloatABIType,
        FloatABI::Hard);
  }
}

// The record stores the arguments as passed, including fast math precision, strict float mode and
// branch protection 1.
TEST_F(TargetMachinesTest, RecordKeepsHostArguments) {
  TargetRecord R(zelto_CreateTargetMachine(
      ZELTO_PLATFORM_ANDROID_AARCH64, OsVersion, ZELTO_CPU_ARMV8A_HALFFP, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_FAST, 2,
      ZELTO_FLOAT_MODE_STRICT, 1, false));
  EXPECT_EQ(R->platform, ZELTO_PLATFORM_ANDROID_AARCH64);
  EXPECT_EQ(R->cpuKind, ZELTO_CPU_ARMV8A_HALFFP);
  EXPECT_EQ(R->mathPrecision, ZELTO_MATH_PRECISION_FAST);
  EXPECT_EQ(R->floatMode, ZELTO_FLOAT_MODE_STRICT);
  EXPECT_EQ(R->branchProtection, 1);
}

// For the Apple platforms, a null OS version must build the same triple as an empty one and still
// be recognised as Darwin.
TEST_F(TargetMachinesTest, MissingOsVersionIsEmpty) {
  for (int32_t Platform :
       {ZELTO_PLATFORM_IOS, ZELTO_PLATFORM_TVOS, ZELTO_PLATFORM_VISIONOS,
        ZELTO_PLATFORM_VISIONOS_SIMULATOR}) {
    SCOPED_TRACE(Platform);
    TargetRecord Null(zelto_CreateTargetMachine(
        Platform, nullptr, ZELTO_CPU_ARMV8A, false, ZELTO_OBJECT_FORMAT_DEFAULT,
        ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false));
    TargetRecord Empty(zelto_CreateTargetMachine(
        Platform, "", ZELTO_CPU_ARMV8A, false, ZELTO_OBJECT_FORMAT_DEFAULT,
        ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false));
    EXPECT_EQ(Null->targetMachine->getTargetTriple(),
              Empty->targetMachine->getTargetTriple());
    EXPECT_TRUE(Null->targetMachine->getTargetTriple().isOSDarwin());
  }
  // Other platforms never read it.
  TargetRecord Linux(zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_DEFAULT, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false));
  EXPECT_EQ(Linux->targetMachine->getTargetTriple().str(), "x86_64-pc-linux");
}

// Builds a 64-bit subtraction, hands the target machine to MCJIT and calls the compiled code
// directly. 10000000000 does not fit in 32 bits, so the result also checks that full 64-bit
// arithmetic came out.
TEST_F(TargetMachinesTest, JitTargetsRunInThisProcess) {
  const std::pair<int32_t, int32_t> Targets[] = {
      {ZELTO_PLATFORM_MACOS, ZELTO_CPU_AUTO},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE2},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2},
      {ZELTO_PLATFORM_PS4, ZELTO_CPU_AVX},
      {ZELTO_PLATFORM_PS5, ZELTO_CPU_AVX2},
      {ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_X64_SSE4}};
  for (auto [Platform, Kind] : Targets) {
    SCOPED_TRACE(testing::Message() << Platform << " " << Kind);
    TargetRecord R = create(Platform, Kind, true);
    auto M = std::make_unique<Module>("jit", *Ctx);
    zelto_SetTargetMachineForModule(M.get(), R.get());
    Type *I64 = Type::getInt64Ty(M->getContext());
    Function *F = Function::Create(FunctionType::get(I64, {I64, I64}, false),
                                   Function::ExternalLinkage, "sub", *M);
    IRBuilder<> B(BasicBlock::Create(M->getContext(), "", F));
    B.CreateRet(B.CreateSub(F->getArg(0), F->getArg(1)));
    ASSERT_FALSE(verifyModule(*M, &errs()));

    std::string Error;
    EngineBuilder Builder(std::move(M));
    Builder.setErrorStr(&Error)
        .setEngineKind(EngineKind::JIT)
        .setMCJITMemoryManager(std::make_unique<SectionMemoryManager>());
    // The engine takes the machine over.
    std::unique_ptr<ExecutionEngine> Engine(Builder.create(R->targetMachine));
    // Clearing the field leaves the record holding no pointer to a machine the engine now owns.
    R->targetMachine = nullptr;
    ASSERT_TRUE(Engine) << Error;
    // Code must be finalised before its address is fetched and called.
    Engine->finalizeObject();
    auto *Sub = reinterpret_cast<int64_t (*)(int64_t, int64_t)>(
        Engine->getFunctionAddress("sub"));
    ASSERT_NE(Sub, nullptr);
    EXPECT_EQ(Sub(10000000000, 3), 9999999997);
  }
}
