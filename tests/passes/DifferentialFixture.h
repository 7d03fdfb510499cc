// What the differential tests share: the outcome of a program they built,
// which they compare with their reference's, and the C compiler and CPU kinds
// they build with.

#ifndef ZELTO_TESTS_PASSES_DIFFERENTIALFIXTURE_H
#define ZELTO_TESTS_PASSES_DIFFERENTIALFIXTURE_H

#include "target/LinkFixture.h"
#include "zelto.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

struct Outcome {
  int Code = -1;
  std::string Output;
  // Why it was stopped (a signal, or too long a run); empty when it exited.
  std::string Stopped;

  bool operator==(const Outcome &Other) const {
    return Code == Other.Code && Output == Other.Output &&
           Stopped == Other.Stopped;
  }
};

inline void PrintTo(const Outcome &O, std::ostream *OS) {
  *OS << "exit code " << O.Code;
  if (!O.Stopped.empty())
    *OS << " (" << O.Stopped << ")";
  *OS << ", printed:\n" << O.Output.substr(0, 4000);
}

class DifferentialFixture : public LinkFixture {
protected:
  void SetUp() override {
    auto Found = llvm::sys::findProgramByName("cc");
    ASSERT_TRUE(bool(Found)) << "no cc to link with";
    CC = *Found;
    Kinds = {ZELTO_CPU_X64_SSE4};
    if (zelto_GetTargetCpuFromHost() >= ZELTO_CPU_AVX2)
      Kinds.push_back(ZELTO_CPU_AVX2);
    else
      std::printf("this processor lacks AVX2 and FMA: CPU kind 6 is left "
                  "out\n");
  }

  // Runs Exe for at most Seconds.
  Outcome runOutcome(llvm::StringRef Exe, unsigned Seconds) {
    Outcome O;
    O.Code = runFor(Seconds, Exe, {Exe}, &O.Output, O.Stopped);
    return O;
  }

  std::string CC;
  std::vector<int32_t> Kinds;
};

#endif
