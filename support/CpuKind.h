#ifndef ZELTO_SUPPORT_CPUKIND_H
#define ZELTO_SUPPORT_CPUKIND_H

#include "zelto.h"

#include "llvm/ADT/StringRef.h"

#include <cstdint>

// The CPU kinds are the header's ZeltoCpuKind. Values outside
// 0..NumCpuKinds-1 have an empty name and belong to no family.
constexpr int32_t NumCpuKinds = ZELTO_CPU_WASM64 + 1;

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
