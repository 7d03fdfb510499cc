// Target machines: the triple, subtarget features and LLVM options of a
// platform and CPU kind, and the CPU kind of the host.

#include "CpuKind.h"
#include "Fatal.h"
#include "HostCpu.h"
#include "ProcessOptions.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/Target/TargetOptions.h"
#include "llvm/TargetParser/Host.h"
#include "llvm/TargetParser/SubtargetFeature.h"
#include "llvm/TargetParser/Triple.h"

#include <iterator>
#include <string>

using namespace llvm;

namespace {

// One row of triple text per platform. createTargetMachine starts from it, and the CPU kind, the
// host and the object format then change it.
struct PlatformTriple {
  // Null: the platform starts from an empty triple.
  const char *Arch;
  const char *Vendor;
  const char *OS;
  // Set on the triple only when it is not NoEnvironment.
  Triple::EnvironmentType Environment;
  // The host's OS version text is appended to the operating system.
  bool TakesOsVersion;
};

constexpr Triple::EnvironmentType NoEnvironment = Triple::UnknownEnvironment;
constexpr PlatformTriple WindowsTriple = {"x86_64", "pc", "windows",
                                          Triple::MSVC, false};
constexpr PlatformTriple EmptyTriple = {nullptr, nullptr, nullptr,
                                        NoEnvironment, false};
constexpr PlatformTriple AArch64FreeBSDTriple = {"aarch64", "nvidia", "freebsd",
                                                 NoEnvironment, false};

// Indexed by platform number; the CPU kind then sets the architecture.
const PlatformTriple PlatformTriples[] = {
    /* 0 */ WindowsTriple,
    /* 1 */ {"x86_64", "apple", "darwin13", NoEnvironment, false},
    /* 2 */ {"x86_64", "pc", "linux", NoEnvironment, false},
    /* 3 */ {"unknown", "", "linux", Triple::Android, false},
    /* 4 */ {"unknown", "apple", "ios", NoEnvironment, true},
    /* 5 */ {"x86_64", "scei", "ps4", NoEnvironment, false},
    /* 6 */ EmptyTriple,
    /* 7 */ {"wasm32", "unknown", "unknown", NoEnvironment, false},
    /* 8 */ WindowsTriple,
    /* 9 */ {"aarch64", "", "linux", Triple::Android, false},
    /* 10 */ AArch64FreeBSDTriple,
    /* 11 */ EmptyTriple,
    /* 12 */ {"unknown", "apple", "tvos", NoEnvironment, true},
    /* 13 */ {"", "unknown", "linux", NoEnvironment, false},
    /* 14 */ WindowsTriple,
    /* 15 */ WindowsTriple,
    /* 16 */ {"x86_64", "sie", "ps5", NoEnvironment, false},
    /* 17 */ {"", "unknown", "qnxnto", NoEnvironment, false},
    /* 18 */ {"unknown", "apple", "xros", NoEnvironment, true},
    /* 19 */ {"unknown", "apple", "xros", Triple::Simulator, true},
    /* 20 */ AArch64FreeBSDTriple,
};
// checkSupported tests platform codes against this count before any row is read.
constexpr int32_t NumPlatforms = std::size(PlatformTriples);

// Codes outside the platform and CPU-kind tables, and WebAssembly on one side
// only, end in the fatal path: the WebAssembly kinds set no architecture and
// would keep the platform's, and the other kinds would replace WebAssembly's.
void checkSupported(int32_t Platform, int32_t CpuKind) {
  const char *Problem = nullptr;
  // Checked in order, so only one problem is reported: platform 25 with CPU kind -1 is named an
  // unknown platform, and the CPU kind is never looked at.
  if (Platform < 0 || Platform >= NumPlatforms)
    Problem = "unknown platform";
  else if (CpuKind < 0 || CpuKind >= NumCpuKinds)
    Problem = "unknown CPU kind";
  else if (CpuKind != ZELTO_CPU_AUTO &&
           isWasmCpuKind(CpuKind) != (Platform == ZELTO_PLATFORM_WEBASSEMBLY))
    Problem = "WebAssembly needs both the WebAssembly platform and a "
              "WebAssembly CPU kind";
  if (Problem)
    zeltoFatal("Cannot create a target machine for platform " +
               Twine(Platform) + " and CPU kind " + Twine(CpuKind) + ": " +
               Problem);
}

// "auto" means the host's own x86-64 processor.
bool isPlatformWithHostAuto(int32_t Platform) {
  // Relies on the platform codes from Windows to Linux being consecutive: every code between them
  // counts.
  return Platform >= ZELTO_PLATFORM_WINDOWS && Platform <= ZELTO_PLATFORM_LINUX;
}

bool isPlatformWithFeaturelessAuto(int32_t Platform) {
  // On these platforms "auto" leaves the triple as the row made it and adds no features.
  return Platform == ZELTO_PLATFORM_BARE ||
         Platform == ZELTO_PLATFORM_WINDOWS_FASTCC ||
         Platform == ZELTO_PLATFORM_BARE_11;
}

Triple getPlatformTriple(int32_t Platform, const char *OsVersion,
                         int32_t CpuKind) {
  const PlatformTriple &Row = PlatformTriples[Platform];
  // A row with a null architecture gives an empty triple, and only the CPU kind can then give it
  // an architecture.
  if (!Row.Arch)
    return Triple();
  StringRef Arch = Row.Arch;
  // Only the WASM64 kind changes the row's architecture here, because applyCpuKind sets none for
  // WebAssembly kinds.
  if (Platform == ZELTO_PLATFORM_WEBASSEMBLY && CpuKind == ZELTO_CPU_WASM64)
    Arch = "wasm64";
  std::string OS = Row.OS;
  // Applies only to rows with TakesOsVersion and a non-null version. The text is joined straight
  // onto the OS name, with no separator.
  if (Row.TakesOsVersion && OsVersion)
    OS += OsVersion;
  Triple T(Arch, Row.Vendor, OS);
  if (Row.Environment != NoEnvironment)
    T.setEnvironment(Row.Environment);
  return T;
}

// Each list holds its level's features and those of every lower level, so one list is the whole
// set. Kinds other than the six x86 ones get an empty list.
ArrayRef<const char *> getX86Features(int32_t CpuKind) {
  static const char *const SSE2Features[] = {"sse2", "sse"};
  static const char *const X86SSE4Features[] = {"sse4.2", "sse4.1", "ssse3",
                                                "sse3",   "sse2",   "sse"};
  static const char *const X64SSE4Features[] = {
      "crc32", "popcnt", "sse4.2", "sse4.1", "ssse3", "sse3", "sse2", "sse"};
  static const char *const AVXFeatures[] = {"avx",    "crc32",  "popcnt",
                                            "sse4.2", "sse4.1", "ssse3",
                                            "sse3",   "sse2",   "sse"};
  static const char *const AVX2Features[] = {
      "avx2",   "fma",    "f16c",   "bmi",   "bmi2", "avx",  "crc32",
      "popcnt", "sse4.2", "sse4.1", "ssse3", "sse3", "sse2", "sse"};
  switch (CpuKind) {
  case ZELTO_CPU_X86_SSE2:
  case ZELTO_CPU_X64_SSE2:
    return SSE2Features;
  case ZELTO_CPU_X86_SSE4:
    return X86SSE4Features;
  case ZELTO_CPU_X64_SSE4:
    return X64SSE4Features;
  case ZELTO_CPU_AVX:
    return AVXFeatures;
  case ZELTO_CPU_AVX2:
    return AVX2Features;
  }
  return {};
}

// Sets the architecture for CpuKind and adds its features. "auto" is
// resolved by the caller.
void applyCpuKind(Triple &T, int32_t CpuKind, bool WasmThreads,
                  SubtargetFeatures &Features) {
  auto addAll = [&](ArrayRef<const char *> List) {
    for (const char *Feature : List)
      Features.AddFeature(Feature);
  };
  // Unlisted kinds, such as auto, change neither the triple nor the features.
  switch (CpuKind) {
  case ZELTO_CPU_X86_SSE2:
  case ZELTO_CPU_X86_SSE4:
    T.setArch(Triple::x86);
    addAll(getX86Features(CpuKind));
    return;
  case ZELTO_CPU_X64_SSE2:
  case ZELTO_CPU_X64_SSE4:
  case ZELTO_CPU_AVX:
  case ZELTO_CPU_AVX2:
    T.setArch(Triple::x86_64);
    addAll(getX86Features(CpuKind));
    return;
  // No architecture is set here: checkSupported has already required the WebAssembly platform,
  // whose row gives it.
  case ZELTO_CPU_WASM32:
  case ZELTO_CPU_WASM64:
    Features.AddFeature("-simd128");
    if (WasmThreads)
      addAll({"atomics", "bulk-memory", "mutable-globals"});
    return;
  case ZELTO_CPU_ARMV7A:
    // Set by name rather than by enum value, giving the armv7 text in the triple.
    T.setArchName("armv7");
    addAll({"neon", "armv7-a", "thumb-mode", "dsp", "vfp3"});
    return;
  case ZELTO_CPU_ARMV8A:
    T.setArch(Triple::aarch64);
    Features.AddFeature("fp-armv8");
    return;
  case ZELTO_CPU_ARM_THUMB2:
    T.setArchName("thumbv7a");
    Features.AddFeature("neon");
    return;
  case ZELTO_CPU_ARMV8A_HALFFP:
    T.setArch(Triple::aarch64);
    addAll(
        {"fullfp16", "dotprod", "crypto", "crc", "rdm", "lse", "pauth", "bti"});
    return;
  case ZELTO_CPU_ARMV9A:
    T.setArch(Triple::aarch64);
    addAll({"v9a", "sve2"});
    return;
  }
}

// JIT code for "auto" gets the host's row without the instructions this
// processor lacks: a row's level does not test all of its features.
void applyHostCpu(Triple &T, SubtargetFeatures &Features) {
  // The row comes from the host's SIMD level, and each of its features is kept only when
  // isX86FeatureAvailable finds it in the host's feature bits. For example, a host at the AVX2
  // level that lacks one listed feature gets the AVX2 row without that feature.
  uint32_t HostFeatures = identifyHostCpu().SimdFeatures;
  T.setArch(Triple::x86_64);
  for (const char *Feature :
       getX86Features(getHostRowCpuKind(getHostSimdLevel())))
    if (isX86FeatureAvailable(HostFeatures, Feature))
      Features.AddFeature(Feature);
}

void setObjectFormat(Triple &T, int32_t Platform, bool Jit,
                     int32_t ObjectFormat) {
  if (Jit) {
    // JIT code takes its object format from the platform and ignores ObjectFormat: MachO on macOS,
    // COFF on Windows, ELF elsewhere.
    T.setObjectFormat(Platform == ZELTO_PLATFORM_MACOS     ? Triple::MachO
                      : Platform == ZELTO_PLATFORM_WINDOWS ? Triple::COFF
                                                           : Triple::ELF);
    return;
  }
  // Indexed by ZeltoObjectFormat.
  static const Triple::ObjectFormatType Formats[] = {
      Triple::ELF, Triple::COFF, Triple::MachO, Triple::Wasm};
  // A code outside 0 to 3 leaves the format that LLVM derives from the triple; 3 gives Wasm.
  if (ObjectFormat >= 0 && ObjectFormat < int32_t(std::size(Formats)))
    T.setObjectFormat(Formats[ObjectFormat]);
}

// JIT code is called straight from the host, so it needs the process's
// architecture and calling convention.
void checkRunsInProcess(const Triple &T, int32_t CpuKind) {
  Triple Process(sys::getProcessTriple());
  // A 32-bit x86 kind in an x86-64 process fails here, as does a Windows triple in a non-Windows
  // process.
  if (isWasmCpuKind(CpuKind) || T.getArch() != Process.getArch() ||
      T.isOSWindows() != Process.isOSWindows())
    zeltoFatal("Cannot run JIT code for triple " + T.str() + " and CPU kind " +
               Twine(CpuKind) + " in this process");
}

const Target *lookupRegisteredTarget(Triple &T) {
  std::string Error;
  // Looked up by the triple alone, with no architecture name. On failure, every registered target
  // is listed in the message.
  if (const Target *Found = TargetRegistry::lookupTarget("", T, Error))
    return Found;
  std::string Message =
      "Can't find target using triple: " + T.str() + " Enabled targets: ";
  for (const Target &Registered : TargetRegistry::targets())
    Message += (Twine("     ") + Registered.getName() + " -- " +
                Registered.getShortDescription())
                   .str();
  zeltoFatal(Message);
}

CodeGenOptLevel applyOptLevel(int32_t OptLevel, TargetOptions &Options) {
  // Only 2 and 3 raise the level. Any other accepted value, 1 included, gives no optimisation and
  // turns on fast instruction selection.
  if (OptLevel == 2)
    return CodeGenOptLevel::Default;
  if (OptLevel == 3)
    return CodeGenOptLevel::Aggressive;
  Options.EnableFastISel = true;
  return CodeGenOptLevel::None;
}

FPOpFusion::FPOpFusionMode getFPOpFusion(int32_t Mode) {
  // Any mode other than fast or strict gives standard fusion.
  if (Mode == ZELTO_FLOAT_MODE_FAST)
    return FPOpFusion::Fast;
  if (Mode == ZELTO_FLOAT_MODE_STRICT)
    return FPOpFusion::Strict;
  return FPOpFusion::Standard;
}

ZeltoTargetMachine *createTargetMachine(int32_t Platform, const char *OsVersion,
                                        int32_t CpuKind, bool Jit,
                                        int32_t ObjectFormat,
                                        int32_t MathPrecision, int32_t OptLevel,
                                        int32_t Mode, int32_t BranchProtection,
                                        bool WasmThreads) {
  // A target machine may come before any context, and its target needs every
  // layer that the first context registers.
  setUpProcess();
  // Must come before getPlatformTriple, which indexes the table without a bound check of its own.
  checkSupported(Platform, CpuKind);

  Triple T = getPlatformTriple(Platform, OsVersion, CpuKind);
  SubtargetFeatures Features;
  // Resolving auto: JIT code on host-auto platforms keeps AUTO as the code in the record and takes
  // the host's features. Compiling ahead of time there becomes X64_SSE4, which the record then
  // stores and modules are bound to.
  if (CpuKind != ZELTO_CPU_AUTO) {
    applyCpuKind(T, CpuKind, WasmThreads, Features);
  } else if (isPlatformWithHostAuto(Platform)) {
    if (Jit) {
      applyHostCpu(T, Features);
    } else {
      CpuKind = ZELTO_CPU_X64_SSE4;
      applyCpuKind(T, CpuKind, WasmThreads, Features);
    }
  } else if (!isPlatformWithFeaturelessAuto(Platform)) {
    zeltoFatal("Platform does not support auto target!");
  }

  setObjectFormat(T, Platform, Jit, ObjectFormat);
  // Checked on the triple as finally built, before any target is looked up.
  if (Jit)
    checkRunsInProcess(T, CpuKind);
  const Target *TheTarget = lookupRegisteredTarget(T);

  TargetOptions Options;
  CodeGenOptLevel Level = applyOptLevel(OptLevel, Options);
  if (CpuKind == ZELTO_CPU_ARMV7A && Platform == ZELTO_PLATFORM_QNX)
    Options.FloatABIType = FloatABI::Hard;
  Options.AllowFPOpFusion = getFPOpFusion(Mode);
  // Linked images run .init_array only: ELF constructors must land there.
  Options.UseInitArray = T.isOSBinFormatELF();

  // JIT code may land anywhere in the address space; the JIT flag itself
  // stays false for LLVM.
  std::optional<Reloc::Model> Relocation;
  // Ahead-of-time code is position independent; JIT code leaves the relocation model to LLVM's
  // default.
  if (!Jit)
    Relocation = Reloc::PIC_;
  CodeModel::Model Model = Jit ? CodeModel::Large : CodeModel::Small;

  // The record owns the new LLVM target machine until it is given to a JIT, and
  // zelto_DestroyTargetMachine frees both.
  auto *Record = new ZeltoTargetMachine();
  Record->platform = Platform;
  Record->cpuKind = CpuKind;
  Record->mathPrecision = MathPrecision;
  Record->floatMode = Mode;
  Record->branchProtection = BranchProtection;
  Record->targetMachine = TheTarget->createTargetMachine(
      T, "", Features.getString(), Options, Relocation, Model, Level, false);
  return Record;
}

} // namespace

extern "C" ZeltoTargetMachine *zelto_CreateTargetMachine(
    int32_t platform, const char *osVersion, int32_t cpuKind, bool jit,
    int32_t objectFormat, int32_t mathPrecision, int32_t optLevel,
    int32_t floatMode, int32_t branchProtection, bool wasmThreads) {
  // The level is checked before any process set-up or table lookup.
  requireOptimizationLevel(optLevel, __func__, "optLevel");
  return createTargetMachine(platform, osVersion, cpuKind, jit, objectFormat,
                             mathPrecision, optLevel, floatMode,
                             branchProtection, wasmThreads);
}

extern "C" void zelto_DestroyTargetMachine(ZeltoTargetMachine *target) {
  // A JIT's engine owns the machine and frees it with the record.
  if (target->givenToJit && target->targetMachine)
    zeltoFatal("zelto_DestroyTargetMachine: the record belongs to a JIT, "
               "which frees it.");
  // Reached for a record never given to a JIT, or for one whose machine pointer is already null;
  // deleting a null machine does nothing.
  delete target->targetMachine;
  delete target;
}

extern "C" int32_t zelto_GetTargetCpuFromHost(void) { return getHostCpuKind(); }
