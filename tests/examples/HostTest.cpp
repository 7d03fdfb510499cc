// The example host, run whole in a scratch directory.

#include "target/LinkFixture.h"

#include <gtest/gtest.h>

#include <string>

class HostTest : public LinkFixture {
protected:
  // Runs the host, which writes its objects into the scratch directory, and
  // returns what it printed.
  std::string runHost() {
    std::string Out;
    EXPECT_EQ(run(ZELTO_HOST, {ZELTO_HOST, Scratch.directory()}, &Out), 0)
        << Out;
    return Out;
  }
};

// Its memory function copies a 64-byte struct and compares with zelto_Memcmp;
// at level 2 the x86-64 object carries bodies of its own for both.
TEST_F(HostTest, MemoryFunctionNeedsNoCLibrary) {
  std::string Out = runHost();
  EXPECT_NE(Out.find("JIT: copyAndCompare copied the block intact; memcmp "
                     "gives 0 against an equal block, expected 0, and 1 "
                     "against one ending in 0x7f, expected 1\n"),
            std::string::npos)
      << Out;
  EXPECT_EQ(tool("llvm-nm", {"--undefined-only", path("memory.o")}), "");
  EXPECT_EQ(tool("llvm-nm", {"--defined-only", path("memory.o")}),
            "0000000000000000 T copyAndCompare\n");
}

// The lanes are summed pairwise, (1 + 1e8) + (-1e8 + 1) = 0 in float, where
// left to right gives 1; compress keeps the positive lanes and nothing more.
TEST_F(HostTest, LaneSummaryMatchesTheMathIntrinsics) {
  std::string Out = runHost();
  for (const char *Line :
       {"JIT: length(1, 2) = 2.23606801, expected 2.23606801\n",
        "JIT: x = (1, 1e+08, -1e+08, 1): csum 0, expected 0 (left to right "
        "1); cmax 1e+08, expected 1e+08\n",
        "JIT: compress kept 3 lanes (1, 1e+08, 1, -7), expected 3 "
        "(1, 1e+08, 1, -7)\n"}) {
    SCOPED_TRACE(Line);
    EXPECT_NE(Out.find(Line), std::string::npos) << Out;
  }
}
