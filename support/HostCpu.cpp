// Identification of the x86 processor the library runs on, and the CPU kinds
// it runs.

#include "HostCpu.h"
#include "zelto.h"

#include "llvm/ADT/StringSwitch.h"

#include <cpuid.h>

using namespace llvm;

namespace {

// Bit positions of features in the CPUID leaf 1 and leaf 7 registers; bitIf moves each to its own
// bit in the feature word.
constexpr uint32_t Leaf1EcxSSE3 = 1u << 0;
constexpr uint32_t Leaf1EcxSSSE3 = 1u << 9;
constexpr uint32_t Leaf1EcxFMA = 1u << 12;
constexpr uint32_t Leaf1EcxSSE41 = 1u << 19;
constexpr uint32_t Leaf1EcxSSE42 = 1u << 20;
constexpr uint32_t Leaf1EcxPOPCNT = 1u << 23;
constexpr uint32_t Leaf1EcxOSXSAVE = 1u << 27;
constexpr uint32_t Leaf1EcxAVX = 1u << 28;
constexpr uint32_t Leaf1EcxF16C = 1u << 29;
constexpr uint32_t Leaf1EdxSSE2 = 1u << 26;
constexpr uint32_t Leaf7EbxBMI1 = 1u << 3;
constexpr uint32_t Leaf7EbxAVX2 = 1u << 5;
constexpr uint32_t Leaf7EbxBMI2 = 1u << 8;
// SSE and AVX register state enabled by the operating system.
constexpr uint64_t Xcr0SSEAndAVXState = 0x6;

// "Genu" and "Auth" as CPUID leaf 0 returns them in EBX.
constexpr uint32_t VendorIntelEbx = 0x756E6547;
constexpr uint32_t VendorAMDEbx = 0x68747541;

// Maps a tested register bit onto the feature word's bit, since the positions differ: SSE2 is EDX
// bit 26 in leaf 1 but bit 4 in the word.
uint32_t bitIf(bool Condition, uint32_t Bit) { return Condition ? Bit : 0; }

CpuidRegisters readCpuid(uint32_t Leaf) {
  CpuidRegisters R;
  __cpuid_count(Leaf, 0, R.Eax, R.Ebx, R.Ecx, R.Edx);
  return R;
}

// ECX 0 selects XCR0; the answer comes split across EDX and EAX and is joined into one 64-bit
// value.
uint64_t readXcr0() {
  uint32_t Low, High;
  asm volatile("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
  return (uint64_t(High) << 32) | Low;
}

} // namespace

// CPUID and XGETBV come in as callbacks, so given register values can be decoded as well as the
// real processor's.
HostCpuInfo decodeHostCpu(function_ref<CpuidRegisters(uint32_t)> Cpuid,
                          function_ref<uint64_t()> ReadXcr0) {
  HostCpuInfo Info;
  CpuidRegisters Leaf0 = Cpuid(0);
  uint32_t HighestLeaf = Leaf0.Eax;
  // With no leaf beyond 0, no feature can be read: the features stay 0 and the vendor is Other,
  // whatever EBX holds.
  if (HighestLeaf == 0) {
    Info.Vendor = HostVendorOther;
    return Info;
  }

  CpuidRegisters Leaf1 = Cpuid(1);
  uint32_t Features = bitIf(Leaf1.Ecx & Leaf1EcxPOPCNT, HostPOPCNT) |
                      bitIf(Leaf1.Edx & Leaf1EdxSSE2, HostSSE2) |
                      bitIf(Leaf1.Ecx & Leaf1EcxSSE3, HostSSE3) |
                      bitIf(Leaf1.Ecx & Leaf1EcxSSSE3, HostSSSE3) |
                      bitIf(Leaf1.Ecx & Leaf1EcxSSE41, HostSSE41) |
                      bitIf(Leaf1.Ecx & Leaf1EcxSSE42, HostSSE42) |
                      bitIf(Leaf1.Ecx & Leaf1EcxFMA, HostFMA) |
                      bitIf(Leaf1.Ecx & Leaf1EcxF16C, HostF16C);
  constexpr uint32_t XsaveAndAVX = Leaf1EcxOSXSAVE | Leaf1EcxAVX;
  // AVX counts only when the processor has it, OSXSAVE is set and XCR0 enables both SSE and AVX
  // state; the && keeps ReadXcr0 from running unless both CPUID bits are set.
  if ((Leaf1.Ecx & XsaveAndAVX) == XsaveAndAVX &&
      (ReadXcr0() & Xcr0SSEAndAVXState) == Xcr0SSEAndAVXState)
    Features |= HostAVX;

  // Leaf 7 is asked for only when leaf 0 says it exists; AVX2 also needs AVX as counted above, so
  // a processor whose OS leaves AVX state off reports neither.
  if (HighestLeaf >= 7) {
    CpuidRegisters Leaf7 = Cpuid(7);
    Features |=
        bitIf((Leaf7.Ebx & Leaf7EbxAVX2) && (Features & HostAVX), HostAVX2) |
        bitIf(Leaf7.Ebx & Leaf7EbxBMI1, HostBMI1) |
        bitIf(Leaf7.Ebx & Leaf7EbxBMI2, HostBMI2);
  }

  Info.SimdFeatures = Features;
  Info.Vendor = Leaf0.Ebx == VendorIntelEbx ? HostVendorIntel
                : Leaf0.Ebx == VendorAMDEbx ? HostVendorAMD
                                            : HostVendorOther;
  return Info;
}

const HostCpuInfo &identifyHostCpu() {
  // A function-local static: the first query may come from any thread.
  static const HostCpuInfo Info = decodeHostCpu(readCpuid, readXcr0);
  return Info;
}

// Returns the highest level whose mask the features fully contain, read through the
// HostSimdFeature bits: 0x10 is SSE2, 0xB0 adds SSE3 and SSE4.1, and 0xC7B4 adds SSE4.2, POPCNT,
// AVX, AVX2, FMA and F16C. Features 0xB0 give level 3; a word without SSE2 gives 0.
int32_t getSimdLevel(uint32_t SimdFeatures) {
  static const uint32_t LevelMasks[] = {0x10, 0x30, 0xB0, 0x1B4, 0x3B4, 0xC7B4};
  for (int32_t Level = 6; Level >= 1; --Level) {
    uint32_t Mask = LevelMasks[Level - 1];
    if ((SimdFeatures & Mask) == Mask)
      return Level;
  }
  return 0;
}

int32_t getHostSimdLevel() {
  return getSimdLevel(identifyHostCpu().SimdFeatures);
}

// Example: "sse4.1" needs SSE3, SSSE3 and SSE4.1, so a word with SSE4.1 but no SSSE3 answers
// false, while "crc32" needs only SSE4.2.
bool isX86FeatureAvailable(uint32_t SimdFeatures, StringRef Feature) {
  // LLVM enables the whole chain below an SSE or AVX feature with it.
  constexpr uint32_t SSE3Chain = HostSSE3;
  constexpr uint32_t SSSE3Chain = SSE3Chain | HostSSSE3;
  constexpr uint32_t SSE41Chain = SSSE3Chain | HostSSE41;
  constexpr uint32_t SSE42Chain = SSE41Chain | HostSSE42;
  constexpr uint32_t AVXChain = SSE42Chain | HostAVX;
  // A requirement that no name maps to, so an unknown name fails the first test.
  constexpr uint32_t Unavailable = ~0u;
  uint32_t Required = StringSwitch<uint32_t>(Feature)
                          // Every x86-64 processor has SSE and SSE2.
                          .Cases({"sse", "sse2"}, 0)
                          .Case("sse3", SSE3Chain)
                          .Case("ssse3", SSSE3Chain)
                          .Case("sse4.1", SSE41Chain)
                          .Case("sse4.2", SSE42Chain)
                          // CRC32 is an SSE4.2 instruction.
                          .Case("crc32", HostSSE42)
                          .Case("popcnt", HostPOPCNT)
                          .Case("avx", AVXChain)
                          .Case("avx2", AVXChain | HostAVX2)
                          .Case("fma", AVXChain | HostFMA)
                          .Case("f16c", AVXChain | HostF16C)
                          .Case("bmi", HostBMI1)
                          .Case("bmi2", HostBMI2)
                          .Default(Unavailable);
  return Required != Unavailable && (SimdFeatures & Required) == Required;
}

// Levels 0 to 2 fall to x64_sse2, and level 3 shares x64_sse4 with level 4.
int32_t getHostRowCpuKind(int32_t SimdLevel) {
  switch (SimdLevel) {
  case 3:
  case 4:
    return ZELTO_CPU_X64_SSE4;
  case 5:
    return ZELTO_CPU_AVX;
  case 6:
    return ZELTO_CPU_AVX2;
  }
  return ZELTO_CPU_X64_SSE2;
}

// Differs from the row kind only at level 3: features 0xB0 give x64_sse2 here but x64_sse4 from
// getHostRowCpuKind.
int32_t getHostCpuKind() {
  int32_t Level = getHostSimdLevel();
  // Level 3 lacks the SSE4.2 and POPCNT instructions of "x64_sse4".
  return Level == 3 ? ZELTO_CPU_X64_SSE2 : getHostRowCpuKind(Level);
}
