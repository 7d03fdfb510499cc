/* The shared image's own functions: the SIMD level of the processor that runs
 * the code, for code that chooses its path at run time. Compiled once per
 * architecture; each compile defines the function of its architecture. */

#if defined(__aarch64__)

/* The C library's view of the Linux auxiliary vector. */
unsigned long getauxval(unsigned long type);

enum { AT_HWCAP = 16, AT_HWCAP2 = 26 };
enum {
  HWCAP_AES_SHA1_SHA2_CRC32 = 0xE8,
  HWCAP_ATOMICS = 0x100,
  HWCAP_ASIMDHP = 0x400,
  HWCAP_ASIMDRDM = 0x1000,
  HWCAP_ASIMDDP = 0x100000,
  HWCAP2_SVE2 = 0x2,
};

/* 0: Armv8.0 Advanced SIMD; 1: half precision, the crypto and CRC32
 * instructions, rounding doubling multiply-accumulate, dot product and LSE
 * atomics; 2: all of those and SVE2. */
int zeltoCpuGetFeatureArmv8(void) __asm__("zelto.cpu_get_feature_armv8");
int zeltoCpuGetFeatureArmv8(void) {
  if (!(getauxval(AT_HWCAP) & HWCAP_ASIMDHP))
    return 0;
  if ((getauxval(AT_HWCAP) & HWCAP_AES_SHA1_SHA2_CRC32) !=
      HWCAP_AES_SHA1_SHA2_CRC32)
    return 0;
  if (!(getauxval(AT_HWCAP) & HWCAP_ASIMDRDM))
    return 0;
  if (!(getauxval(AT_HWCAP) & HWCAP_ASIMDDP))
    return 0;
  if (!(getauxval(AT_HWCAP) & HWCAP_ATOMICS))
    return 0;
  return (getauxval(AT_HWCAP2) & HWCAP2_SVE2) ? 2 : 1;
}

#elif defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>

/* The bits of the library's host SIMD feature word (support/HostCpu.h), so the
 * level below means what the compiler's host level means. */
enum {
  SimdPOPCNT = 1u << 2,
  SimdSSE2 = 1u << 4,
  SimdSSE3 = 1u << 5,
  SimdSSE41 = 1u << 7,
  SimdSSE42 = 1u << 8,
  SimdAVX = 1u << 9,
  SimdAVX2 = 1u << 10,
  SimdFMA = 1u << 14,
  SimdF16C = 1u << 15,
};

static unsigned bitIf(unsigned condition, unsigned bit) {
  return condition ? bit : 0;
}

/* The processor's SIMD feature word. Kept out of line: each architecture's
 * level function has its own copy in the image. */
__attribute__((noinline)) static unsigned readSimdFeatures(void) {
  unsigned eax, ebx, ecx, edx;
  /* On i386 this first checks that CPUID exists by toggling EFLAGS bit 21. */
  unsigned highestLeaf = __get_cpuid_max(0, 0);
  if (highestLeaf == 0)
    return 0;
  __cpuid(1, eax, ebx, ecx, edx);
  unsigned features =
      bitIf(ecx & bit_POPCNT, SimdPOPCNT) | bitIf(edx & bit_SSE2, SimdSSE2) |
      bitIf(ecx & bit_SSE3, SimdSSE3) | bitIf(ecx & bit_SSE4_1, SimdSSE41) |
      bitIf(ecx & bit_SSE4_2, SimdSSE42) | bitIf(ecx & bit_FMA, SimdFMA) |
      bitIf(ecx & bit_F16C, SimdF16C);
  if ((ecx & (bit_OSXSAVE | bit_AVX)) == (bit_OSXSAVE | bit_AVX)) {
    unsigned xcr0Low, xcr0High;
    /* SSE and AVX register state enabled by the operating system. */
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6) == 0x6)
      features |= SimdAVX;
  }
  if (highestLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features |= bitIf((ebx & bit_AVX2) && (features & SimdAVX), SimdAVX2);
  }
  return features;
}

static int simdLevel(unsigned features) {
  static const unsigned levelMasks[] = {0x10, 0x30, 0xB0, 0x1B4, 0x3B4, 0xC7B4};
  for (int level = 6; level >= 1; --level)
    if ((features & levelMasks[level - 1]) == levelMasks[level - 1])
      return level;
  return 0;
}

#if defined(__x86_64__)
int zeltoCpuGetFeatureX86(void) __asm__("zelto.cpu_get_feature_x86_64");
#else
int zeltoCpuGetFeatureX86(void) __asm__("zelto.cpu_get_feature_x86");
#endif
/* 0 to 6: SSE2, SSE3, SSE4.1, +SSE4.2/POPCNT, +AVX, +AVX2/FMA/F16C. */
int zeltoCpuGetFeatureX86(void) { return simdLevel(readSimdFeatures()); }

#endif
