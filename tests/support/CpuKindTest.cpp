/*
 * Checks the name and architecture family reported for each integer CPU kind from 0 to 13, and
 * that 14, -1 and INT32_MIN get an empty name and no family.
 */
#include "CpuKind.h"

#include <gtest/gtest.h>

TEST(CpuKindTest, NamesAndFamilies) {
  const struct {
    int32_t Kind;
    const char *Name;
    // Kinds 9, 11 and 12 count as both Arm and AArch64, while no kind is both x86 and x64, so the
    // families are not exclusive everywhere.
    bool X86, X64, Arm, AArch64, Wasm;
  } Cases[] = {
      {0, "auto", false, false, false, false, false},
      {1, "x86_sse2", true, false, false, false, false},
      {2, "x86_sse4", true, false, false, false, false},
      {3, "x64_sse2", false, true, false, false, false},
      {4, "x64_sse4", false, true, false, false, false},
      {5, "avx", false, true, false, false, false},
      {6, "avx2", false, true, false, false, false},
      {7, "wasm32", false, false, false, false, true},
      {8, "armv7a", false, false, true, false, false},
      {9, "armv8a", false, false, true, true, false},
      {10, "arm_thumb2", false, false, true, false, false},
      {11, "armv8a_halffp", false, false, true, true, false},
      {12, "armv9a", false, false, true, true, false},
      {13, "wasm64", false, false, false, false, true},
      {14, "", false, false, false, false, false},
      {-1, "", false, false, false, false, false},
      {INT32_MIN, "", false, false, false, false, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    EXPECT_EQ(getCpuKindName(Case.Kind), Case.Name);
    EXPECT_EQ(isX86CpuKind(Case.Kind), Case.X86);
    EXPECT_EQ(isX64CpuKind(Case.Kind), Case.X64);
    EXPECT_EQ(isArmCpuKind(Case.Kind), Case.Arm);
    EXPECT_EQ(isAArch64CpuKind(Case.Kind), Case.AArch64);
    EXPECT_EQ(isWasmCpuKind(Case.Kind), Case.Wasm);
  }
}
