/*
 * Tests host processor detection two ways. On the real machine, identifyHostCpu's feature bits,
 * getHostSimdLevel and zelto_GetTargetCpuFromHost are compared with LLVM's own host query. Through
 * decode, decodeHostCpu instead reads an imagined processor from two callbacks, one for cpuid
 * leaves and one for XCR0, so each case can also check which leaves and registers the decoder
 * touched. The last test checks that isX86FeatureAvailable reports a feature only when every
 * instruction set LLVM ties to it is present.
 */
#include "HostCpu.h"
#include "zelto.h"

#include "llvm/ADT/StringMap.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

#include <map>

using namespace llvm;

namespace {

// LLVM's own reading of this processor, the oracle for the detection.
const StringMap<bool, MallocAllocator> &llvmHostFeatures() {
  // A function-local static, so LLVM's feature query runs once and every lookup in every test
  // reuses the same map.
  static const StringMap<bool, MallocAllocator> Features =
      sys::getHostCPUFeatures();
  return Features;
}

// Ranks the processor 0 to 6 by the first missing step; lookup gives false for an absent name. For
// example, SSE4.1 without SSE4.2 fails the sse4.2 test and gives 3.
int32_t llvmHostSimdLevel() {
  auto Has = [](const char *Name) { return llvmHostFeatures().lookup(Name); };
  if (!Has("sse2"))
    return 0;
  if (!Has("sse3"))
    return 1;
  if (!Has("sse4.1"))
    return 2;
  if (!Has("sse4.2") || !Has("popcnt"))
    return 3;
  if (!Has("avx"))
    return 4;
  // Level 6 needs AVX2, FMA and F16C together; lacking any one leaves 5.
  if (!Has("avx2") || !Has("fma") || !Has("f16c"))
    return 5;
  return 6;
}

// Register values of an imagined processor.
constexpr uint32_t IntelEbx = 0x756E6547, AMDEbx = 0x68747541;
constexpr uint32_t EcxSSE3 = 1u << 0, EcxSSSE3 = 1u << 9, EcxFMA = 1u << 12,
                   EcxSSE41 = 1u << 19, EcxSSE42 = 1u << 20,
                   EcxPOPCNT = 1u << 23, EcxOSXSAVE = 1u << 27,
                   EcxAVX = 1u << 28, EcxF16C = 1u << 29;
constexpr uint32_t EdxSSE2 = 1u << 26;
constexpr uint32_t EbxBMI1 = 1u << 3, EbxAVX2 = 1u << 5, EbxBMI2 = 1u << 8;
// Combines every ECX and EBX bit defined above, so the default FakeCpu has each feature these
// tests look at.
constexpr uint32_t EcxHaswell = EcxSSE3 | EcxSSSE3 | EcxFMA | EcxSSE41 |
                                EcxSSE42 | EcxPOPCNT | EcxOSXSAVE | EcxAVX |
                                EcxF16C;
constexpr uint32_t EbxHaswell = EbxBMI1 | EbxAVX2 | EbxBMI2;

// The processor fed to the decoder; each case copies one and clears or sets bits.
struct FakeCpu {
  uint32_t HighestLeaf = 7;
  uint32_t VendorEbx = IntelEbx;
  uint32_t Leaf1Ecx = EcxHaswell;
  uint32_t Leaf1Edx = EdxSSE2;
  uint32_t Leaf7Ebx = EbxHaswell;
  uint64_t Xcr0 = 0x7;
};

struct Decoded {
  HostCpuInfo Info;
  bool ReadXcr0 = false;
  bool ReadBeyondHighestLeaf = false;
};

// The cpuid callback answers leaves 0, 1 and 7 from Cpu and zeros for any other leaf; the XCR0
// callback returns Xcr0.
Decoded decode(const FakeCpu &Cpu) {
  Decoded Result;
  Result.Info = decodeHostCpu(
      [&](uint32_t Leaf) {
        // Recorded rather than refused: the fake still answers, and the case fails afterwards
        // through ReadBeyondHighestLeaf.
        if (Leaf > Cpu.HighestLeaf)
          Result.ReadBeyondHighestLeaf = true;
        switch (Leaf) {
        case 0:
          return CpuidRegisters{Cpu.HighestLeaf, Cpu.VendorEbx, 0, 0};
        case 1:
          return CpuidRegisters{0, 0, Cpu.Leaf1Ecx, Cpu.Leaf1Edx};
        case 7:
          return CpuidRegisters{0, Cpu.Leaf7Ebx, 0, 0};
        }
        return CpuidRegisters{0, 0, 0, 0};
      },
      [&] {
        // XGETBV faults unless the OS has enabled it.
        EXPECT_TRUE(Cpu.Leaf1Ecx & EcxOSXSAVE);
        // Lets each case check that XCR0 is read just when the decoder needs it.
        Result.ReadXcr0 = true;
        return Cpu.Xcr0;
      });
  return Result;
}

} // namespace

TEST(HostCpuTest, DetectionAgreesWithLLVM) {
  const struct {
    uint32_t Bit;
    const char *Feature;
  } Bits[] = {
      {HostPOPCNT, "popcnt"}, {HostSSE2, "sse2"},    {HostSSE3, "sse3"},
      {HostSSSE3, "ssse3"},   {HostSSE41, "sse4.1"}, {HostSSE42, "sse4.2"},
      {HostAVX, "avx"},       {HostAVX2, "avx2"},    {HostBMI1, "bmi"},
      {HostBMI2, "bmi2"},     {HostFMA, "fma"},      {HostF16C, "f16c"}};
  const HostCpuInfo &Info = identifyHostCpu();
  EXPECT_NE(Info.Vendor, HostVendorUnknown);
  for (const auto &Bit : Bits) {
    SCOPED_TRACE(Bit.Feature);
    EXPECT_EQ((Info.SimdFeatures & Bit.Bit) != 0,
              llvmHostFeatures().lookup(Bit.Feature));
  }
  EXPECT_EQ(getHostSimdLevel(), llvmHostSimdLevel());
}

TEST(HostCpuTest, HostCpuKindRunsOnThisProcessor) {
  // Indexed by the LLVM-derived level: levels 0 to 3 map to x64 SSE2, 4 to SSE4, 5 to AVX and 6 to
  // AVX2.
  const int32_t KindOfLevel[] = {ZELTO_CPU_X64_SSE2, ZELTO_CPU_X64_SSE2,
                                 ZELTO_CPU_X64_SSE2, ZELTO_CPU_X64_SSE2,
                                 ZELTO_CPU_X64_SSE4, ZELTO_CPU_AVX,
                                 ZELTO_CPU_AVX2};
  EXPECT_EQ(zelto_GetTargetCpuFromHost(), KindOfLevel[llvmHostSimdLevel()]);
}

TEST(HostCpuTest, LevelsFollowCpuidAndOperatingSystem) {
  struct Case {
    const char *Name;
    FakeCpu Cpu;
    int32_t Level;
    int32_t Vendor;
  };
  FakeCpu Haswell;
  FakeCpu NoAVXState = Haswell;
  // Only XCR0 changes; cpuid still claims AVX, yet level 4 is expected, so the level follows what
  // the operating system enabled.
  NoAVXState.Xcr0 = 0x3;
  FakeCpu NoOSXSAVE = Haswell;
  NoOSXSAVE.Leaf1Ecx &= ~EcxOSXSAVE;
  FakeCpu NoF16C = Haswell;
  NoF16C.Leaf1Ecx &= ~EcxF16C;
  FakeCpu NoFMA = Haswell;
  NoFMA.Leaf1Ecx &= ~EcxFMA;
  FakeCpu NoLeaf7 = Haswell;
  // Leaf 7 is out of reach, so its AVX2 bit must go unread: level 5 is expected.
  NoLeaf7.HighestLeaf = 6;
  FakeCpu Penryn;
  Penryn.Leaf1Ecx = EcxSSE3 | EcxSSSE3 | EcxSSE41;
  Penryn.Leaf7Ebx = 0;
  FakeCpu NoSSSE3 = Penryn;
  // Still expected at level 3, like Penryn: a missing SSSE3 does not lower the level.
  NoSSSE3.Leaf1Ecx &= ~EcxSSSE3;
  FakeCpu SSE42WithoutPOPCNT = Penryn;
  SSE42WithoutPOPCNT.Leaf1Ecx |= EcxSSE42;
  FakeCpu Nehalem = Penryn;
  Nehalem.Leaf1Ecx |= EcxSSE42 | EcxPOPCNT;
  Nehalem.VendorEbx = AMDEbx;
  FakeCpu Prescott = Penryn;
  Prescott.Leaf1Ecx = EcxSSE3;
  Prescott.VendorEbx = 0x746E6543; // "Cent"
  FakeCpu SSE2Only = Prescott;
  SSE2Only.Leaf1Ecx = 0;
  FakeCpu NoLeaves = Haswell;
  // Nothing past leaf 0 may be read, so features stay 0 and the vendor is Other even though EBX
  // holds Intel's word.
  NoLeaves.HighestLeaf = 0;

  const Case Cases[] = {
      {"Haswell", Haswell, 6, HostVendorIntel},
      {"AVX state not enabled", NoAVXState, 4, HostVendorIntel},
      {"no OSXSAVE", NoOSXSAVE, 4, HostVendorIntel},
      {"AVX2 without F16C", NoF16C, 5, HostVendorIntel},
      {"AVX2 without FMA", NoFMA, 5, HostVendorIntel},
      {"no leaf 7", NoLeaf7, 5, HostVendorIntel},
      {"Penryn", Penryn, 3, HostVendorIntel},
      {"SSE4.1 without SSSE3", NoSSSE3, 3, HostVendorIntel},
      {"SSE4.2 without POPCNT", SSE42WithoutPOPCNT, 3, HostVendorIntel},
      {"Nehalem-like AMD", Nehalem, 4, HostVendorAMD},
      {"SSE3 only", Prescott, 2, HostVendorOther},
      {"SSE2 only", SSE2Only, 1, HostVendorOther},
      {"highest leaf 0", NoLeaves, 0, HostVendorOther},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Decoded D = decode(C.Cpu);
    EXPECT_EQ(getSimdLevel(D.Info.SimdFeatures), C.Level);
    EXPECT_EQ(D.Info.Vendor, C.Vendor);
    EXPECT_FALSE(D.ReadBeyondHighestLeaf);
    // XCR0 is read exactly when OSXSAVE and AVX are both set and leaf 1 is reachable; NoAVXState
    // reads it and, getting 0x3, stays at level 4.
    EXPECT_EQ(D.ReadXcr0, (C.Cpu.Leaf1Ecx & (EcxOSXSAVE | EcxAVX)) ==
                                  (EcxOSXSAVE | EcxAVX) &&
                              C.Cpu.HighestLeaf != 0);
  }
  EXPECT_EQ(decode(NoLeaves).Info.SimdFeatures, 0u);
}

TEST(HostCpuTest, FeatureNeedsEveryInstructionSetLLVMImplies) {
  uint32_t Haswell = decode(FakeCpu()).Info.SimdFeatures;
  FakeCpu NoSSSE3Cpu;
  NoSSSE3Cpu.Leaf1Ecx &= ~EcxSSSE3;
  uint32_t NoSSSE3 = decode(NoSSSE3Cpu).Info.SimdFeatures;
  FakeCpu NoBMICpu;
  // Leaf 7 keeps only AVX2, dropping BMI1 and BMI2, so only bmi and bmi2 become unavailable.
  NoBMICpu.Leaf7Ebx = EbxAVX2;
  uint32_t NoBMI = decode(NoBMICpu).Info.SimdFeatures;

  const char *const All[] = {"sse",    "sse2",  "sse3",   "ssse3", "sse4.1",
                             "sse4.2", "crc32", "popcnt", "avx",   "avx2",
                             "fma",    "f16c",  "bmi",    "bmi2"};
  for (const char *Feature : All) {
    SCOPED_TRACE(Feature);
    EXPECT_TRUE(isX86FeatureAvailable(Haswell, Feature));
    EXPECT_EQ(isX86FeatureAvailable(NoBMI, Feature),
              StringRef(Feature) != "bmi" && StringRef(Feature) != "bmi2");
  }
  // LLVM's sse4.1 and everything above it switch SSSE3 on.
  for (const char *Feature :
       {"ssse3", "sse4.1", "sse4.2", "avx", "avx2", "fma", "f16c"}) {
    SCOPED_TRACE(Feature);
    EXPECT_FALSE(isX86FeatureAvailable(NoSSSE3, Feature));
  }
  // POPCNT and CRC32 do not depend on SSSE3.
  EXPECT_TRUE(isX86FeatureAvailable(NoSSSE3, "popcnt"));
  EXPECT_TRUE(isX86FeatureAvailable(NoSSSE3, "crc32"));
  // An empty feature word still answers yes for sse2 but no for sse3.
  EXPECT_TRUE(isX86FeatureAvailable(0, "sse2"));
  EXPECT_FALSE(isX86FeatureAvailable(0, "sse3"));
  EXPECT_FALSE(isX86FeatureAvailable(Haswell, "avx512f"));
}
