// The example host, run whole in a scratch directory.

#include "target/LinkFixture.h"

#include <gtest/gtest.h>

#include <string>

class HostTest : public LinkFixture {};

// Its memory function copies a 64-byte struct and compares with zelto_Memcmp;
// at level 2 the x86-64 object carries bodies of its own for both.
TEST_F(HostTest, MemoryFunctionNeedsNoCLibrary) {
  std::string Directory = Scratch.directory();
  std::string Out;
  ASSERT_EQ(run(ZELTO_HOST, {ZELTO_HOST, Directory}, &Out), 0) << Out;
  EXPECT_NE(Out.find("JIT: copyAndCompare copied the block intact; memcmp "
                     "gives 0 against an equal block, expected 0, and 1 "
                     "against one ending in 0x7f, expected 1\n"),
            std::string::npos)
      << Out;
  EXPECT_EQ(tool("llvm-nm", {"--undefined-only", path("memory.o")}), "");
  EXPECT_EQ(tool("llvm-nm", {"--defined-only", path("memory.o")}),
            "0000000000000000 T copyAndCompare\n");
}
