/*
 * Maps CPU kind numbers to names through a table indexed by kind, and sorts kinds into families;
 * the x86-64 and Arm tests are ranges that rely on the enum keeping the table's order.
 */
#include "CpuKind.h"

llvm::StringRef getCpuKindName(int32_t Kind) {
  static const char *const Names[NumCpuKinds] = {
      "auto",       "x86_sse2",      "x86_sse4", "x64_sse2", "x64_sse4",
      "avx",        "avx2",          "wasm32",   "armv7a",   "armv8a",
      "arm_thumb2", "armv8a_halffp", "armv9a",   "wasm64"};
  // Out-of-range values, such as -1 or 14, get the empty name instead of indexing past the table.
  if (Kind < 0 || Kind >= NumCpuKinds)
    return "";
  return Names[Kind];
}

bool isX86CpuKind(int32_t Kind) {
  return Kind == ZELTO_CPU_X86_SSE2 || Kind == ZELTO_CPU_X86_SSE4;
}

bool isX64CpuKind(int32_t Kind) {
  return Kind >= ZELTO_CPU_X64_SSE2 && Kind <= ZELTO_CPU_AVX2;
}

bool isArmCpuKind(int32_t Kind) {
  return Kind >= ZELTO_CPU_ARMV7A && Kind <= ZELTO_CPU_ARMV9A;
}

bool isAArch64CpuKind(int32_t Kind) {
  return Kind == ZELTO_CPU_ARMV8A || Kind == ZELTO_CPU_ARMV8A_HALFFP ||
         Kind == ZELTO_CPU_ARMV9A;
}

bool isWasmCpuKind(int32_t Kind) {
  return Kind == ZELTO_CPU_WASM32 || Kind == ZELTO_CPU_WASM64;
}
