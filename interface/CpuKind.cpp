/*
 * Maps the numeric CPU kinds to names and sorts them into architecture families, using equality
 * tests or contiguous enum ranges. An out-of-range kind gets an empty name and no family, and
 * CpuAuto belongs to no family either.
 */
#include "CpuKind.h"

llvm::StringRef getCpuKindName(int32_t Kind) {
  static const char *const Names[NumCpuKinds] = {
      "auto",       "x86_sse2",      "x86_sse4", "x64_sse2", "x64_sse4",
      "avx",        "avx2",          "wasm32",   "armv7a",   "armv8a",
      "arm_thumb2", "armv8a_halffp", "armv9a",   "wasm64"};
  if (Kind < 0 || Kind >= NumCpuKinds)
    return "";
  return Names[Kind];
}

bool isX86CpuKind(int32_t Kind) {
  return Kind == CpuX86SSE2 || Kind == CpuX86SSE4;
}

bool isX64CpuKind(int32_t Kind) {
  // This range depends on enum order: 3 through 6 covers both x64 SSE kinds plus AVX and AVX2.
  return Kind >= CpuX64SSE2 && Kind <= CpuAVX2;
}

bool isArmCpuKind(int32_t Kind) {
  return Kind >= CpuArmV7A && Kind <= CpuArmV9A;
}

bool isAArch64CpuKind(int32_t Kind) {
  return Kind == CpuArmV8A || Kind == CpuArmV8AHalfFP || Kind == CpuArmV9A;
}

bool isWasmCpuKind(int32_t Kind) {
  return Kind == CpuWasm32 || Kind == CpuWasm64;
}
