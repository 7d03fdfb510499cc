#ifndef ZELTO_INTERFACE_CPUKIND_H
#define ZELTO_INTERFACE_CPUKIND_H

#include "zelto.h"

#include "llvm/ADT/StringRef.h"

#include <cstdint>

// The CPU kinds a module or target machine is built for. Values outside
// 0..NumCpuKinds-1 have an empty name and belong to no family.
enum CpuKind : int32_t {
  CpuAuto = 0,
  CpuX86SSE2 = 1,
  CpuX86SSE4 = 2,
  CpuX64SSE2 = 3,
  CpuX64SSE4 = 4,
  CpuAVX = 5,
  CpuAVX2 = 6,
  CpuWasm32 = 7,
  CpuArmV7A = 8,
  CpuArmV8A = 9,
  CpuArmThumb2 = 10,
  CpuArmV8AHalfFP = 11,
  CpuArmV9A = 12,
  CpuWasm64 = 13,
};
constexpr int32_t NumCpuKinds = 14;

llvm::StringRef getCpuKindName(int32_t Kind);
// 32-bit x86.
bool isX86CpuKind(int32_t Kind);
// x86-64.
bool isX64CpuKind(int32_t Kind);
// 32-bit Arm and AArch64.
bool isArmCpuKind(int32_t Kind);
bool isAArch64CpuKind(int32_t Kind);
// wasm32 and wasm64.
bool isWasmCpuKind(int32_t Kind);

#endif
