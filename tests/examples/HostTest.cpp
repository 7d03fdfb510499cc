// The example host, run whole in a scratch directory.

#include "target/LinkFixture.h"

#include <gtest/gtest.h>
#include <sleef.h>

#include <cstdio>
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

namespace {

// "<Label> = <lanes>, SLEEF's <Name> gives <lanes>", with SLEEF's lanes in
// both places: what a result bit for bit equal to SLEEF's prints.
std::string sleefLine(const char *Label, const char *Name, __m128 Sleef) {
  float L[4];
  _mm_storeu_ps(L, Sleef);
  char Lanes[128];
  std::snprintf(Lanes, sizeof Lanes, "%a %a %a %a", L[0], L[1], L[2], L[3]);
  return std::string(Label) + " = " + Lanes + ", SLEEF's " + Name + " gives " +
         Lanes + "\n";
}

} // namespace

// sinPow for x64_sse4 calls SLEEF's sse4 float4 sine and power: the JIT's
// results and those of the object linked into a program with libsleef are
// SLEEF's, bit for bit. sin(27) and pow(103.5, -1.25) tell the sse4 variants
// from the avx2128 ones.
TEST_F(HostTest, SinPowGivesSleefsBitsInTheJitAndALinkedProgram) {
  std::string Out = runHost();
  __m128 X = _mm_setr_ps(0.5f, 27, 103.5f, 1000);
  __m128 Y = _mm_setr_ps(3, 0.5f, -1.25f, 0.25f);
  __m128 Sines = Sleef_sinf4_u35sse4(X), Powers = Sleef_powf4_u10sse4(X, Y);
  EXPECT_NE(Out.find(sleefLine("JIT: sin(x)", "Sleef_sinf4_u35sse4", Sines)),
            std::string::npos)
      << Out;
  EXPECT_NE(
      Out.find(sleefLine("JIT: pow(x, y)", "Sleef_powf4_u10sse4", Powers)),
      std::string::npos)
      << Out;
  EXPECT_EQ(tool("llvm-nm", {"--undefined-only", path("sleef.o")}),
            "                 U Sleef_powf4_u10sse4\n"
            "                 U Sleef_sinf4_u35sse4\n");

  std::string Clang = LLVM_TOOLS_DIR "/clang";
  std::string Program = path("sleef");
  ASSERT_EQ(run(Clang, {Clang, ZELTO_EXAMPLES_DIR "/run-sleef.c",
                        path("sleef.o"), "-lsleef", "-o", Program}),
            0);
  std::string Linked;
  EXPECT_EQ(run(Program, {Program}, &Linked), 0) << Linked;
  EXPECT_EQ(Linked, sleefLine("Program linked with -lsleef: sin(x)",
                              "Sleef_sinf4_u35sse4", Sines) +
                        sleefLine("Program linked with -lsleef: pow(x, y)",
                                  "Sleef_powf4_u10sse4", Powers));
}

// Its SPMD kernel's loop is vectorised as its marker expects, so only the
// second loop, vectorised against its marker, raises 1321 (once per loop the
// vectoriser makes of it).
TEST_F(HostTest, SpmdLoopVectorisesAndTheOtherLoopRaises1321) {
  std::string Out = runHost();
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
