#ifndef ZELTO_SUPPORT_HOSTCPU_H
#define ZELTO_SUPPORT_HOSTCPU_H

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"

#include <cstdint>

// Bits of the SIMD feature word. SSSE3, BMI1 and BMI2 are read only to keep
// JIT code off instructions the host lacks; the levels never test them.
enum HostSimdFeature : uint32_t {
  HostPOPCNT = 1u << 2,
  HostSSE2 = 1u << 4,
  HostSSE3 = 1u << 5,
  HostSSSE3 = 1u << 6,
  HostSSE41 = 1u << 7,
  HostSSE42 = 1u << 8,
  HostAVX = 1u << 9,
  HostAVX2 = 1u << 10,
  HostBMI1 = 1u << 11,
  HostBMI2 = 1u << 12,
  HostFMA = 1u << 14,
  HostF16C = 1u << 15,
};

enum HostCpuVendor : int32_t {
  HostVendorUnknown = 0,
  HostVendorIntel = 1,
  HostVendorAMD = 2,
  HostVendorOther = 3,
};

struct HostCpuInfo {
  int32_t Vendor = HostVendorUnknown;
  uint32_t SimdFeatures = 0;
};

struct CpuidRegisters {
  uint32_t Eax, Ebx, Ecx, Edx;
};

// Decodes a processor through its CPUID (leaf, sub-leaf 0) and XGETBV(0)
// answers. XGETBV is asked only when CPUID says the OS supports it.
HostCpuInfo
decodeHostCpu(llvm::function_ref<CpuidRegisters(uint32_t Leaf)> Cpuid,
              llvm::function_ref<uint64_t()> ReadXcr0);

// The machine the library runs on, identified on the first call.
const HostCpuInfo &identifyHostCpu();

// 0..6: SSE2, SSE3, SSE4.1, +SSE4.2/POPCNT, +AVX, +AVX2/FMA/F16C.
int32_t getSimdLevel(uint32_t SimdFeatures);
int32_t getHostSimdLevel();

// Whether a processor with these features runs the instructions of the LLVM
// x86 feature, including the features LLVM implies with it. Unknown names
// are not available.
bool isX86FeatureAvailable(uint32_t SimdFeatures, llvm::StringRef Feature);

// The x86-64 kind whose features JIT code for "auto" starts from on a
// processor of that SIMD level.
int32_t getHostRowCpuKind(int32_t SimdLevel);

// The x86-64 CPU kind (3 to 6) whose instructions this processor runs.
int32_t getHostCpuKind();

#endif
