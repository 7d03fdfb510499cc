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

// Its SPMD kernel's loop is vectorised as its marker expects, so only the
// second loop, vectorised against its marker, raises 1321 (once per loop the
// vectoriser makes of it).
TEST_F(HostTest, SpmdLoopVectorisesAndTheOtherLoopRaises1321) {
  std::string Out;
  ASSERT_EQ(run(ZELTO_HOST, {ZELTO_HOST, Scratch.directory()}, &Out), 0) << Out;
  EXPECT_NE(Out.find("JIT at level 2: spmdLoops scattered and summed 64 "
                     "values, 0 wrong\n"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("Optimiser error 1321 at 'spmd.c(9,5)':\nThe loop is "
                     "vectorized where it was expected that it is not "
                     "vectorized.\n"),
            std::string::npos)
      << Out;
  EXPECT_EQ(Out.find("at 'spmd.c(7,5)'"), std::string::npos) << Out;
  EXPECT_NE(Out.find("JIT at level 2: diagnostics for the loop expected "
                     "vectorized 0, 1321 for the loop expected not "
                     "vectorized "),
            std::string::npos)
      << Out;
}
