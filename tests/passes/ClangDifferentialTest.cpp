// Whole C programs as a front end hands them over: taken to IR by clang 22,
// read, bound to x86-64 Linux for two CPU kinds, finalised, optimised at every
// level, verified, emitted, linked with cc and run. Each build must print what
// clang -O0's build of the same source prints and exit with its code. The
// programs are hand-written ones aimed at what the optimiser's own passes
// assume, and random ones from csmith.

#include "DifferentialFixture.h"
#include "FullSweeps.h"
#include "OptimizeFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace llvm;

namespace {

constexpr int32_t PlatformLinux = 2;
constexpr int32_t ZELTO_CPU_X64_SSE4 = 4;
constexpr int32_t ZELTO_CPU_AVX2 = 6;

// A program whose clang -O0 build does not finish in this time is left out;
// the library's builds get three times as long before they count as hung.
constexpr unsigned ReferenceSeconds = 10;
constexpr unsigned BuildSeconds = 3 * ReferenceSeconds;

// The two ways a front end hands C over: everything left to the optimiser, or
// clang's -O1 IR before its own passes, which keeps TBAA and lifetime markers.
struct IRForm {
  const char *Name;
  std::vector<std::string> Flags;
};

const IRForm IRForms[] = {
    {"clang -O0 IR", {"-O0", "-Xclang", "-disable-O0-optnone"}},
    {"clang -O1 IR before its passes",
     {"-O1", "-Xclang", "-disable-llvm-passes"}},
};

// A program of tests/passes/differential: C, or IR text read as it is (.ll),
// with the flags clang builds it with.
struct HandWritten {
  const char *Name;
  const char *File;
  std::vector<std::string> Flags;
};

void PrintTo(const HandWritten &H, std::ostream *OS) { *OS << H.File; }

const HandWritten HandWrittenPrograms[] = {
    {"IrreducibleCycleAlloca", "irreducible_alloca.c", {}},
    {"AllocaInLoops", "alloca_in_loop.c", {}},
    {"BigStructCopiesWithLifetimes", "lifetime_big_struct.c", {}},
    {"LifetimeEndBetweenAggregateLoadAndUse", "lifetime_copy.ll", {}},
    {"BigStructCopies", "big_struct_copies.c", {}},
    {"ConstantSquareRoots", "constant_sqrt.c", {}},
    {"ConstantExactOperations", "constant_exact.c", {"-fno-math-errno"}},
    {"ConstantCallsOnNaNGivingNumbers", "pow_nan.c", {"-fno-math-errno"}},
    {"StoreOnlyCallChain", "store_chain.c", {}},
};

// The csmith sweep in shards that ctest runs side by side; shard S takes seeds
// S + 1, S + 1 + CsmithShards, and so on.
constexpr unsigned CsmithShards = 10;
unsigned seedsPerShard() { return fullSweeps() ? 30 : 2; }

struct Program {
  std::string Name;
  std::string Source;
  bool IsIR;
  std::vector<std::string> Flags;
};

// The build the library makes of a program: one form of its IR, for one CPU
// kind, at one level.
struct Build {
  const IRForm *Form;
  int32_t CpuKind;
  int32_t Level;
};

class ClangDifferentialTest : public DifferentialFixture {
protected:
  // Builds P with the library from every form of its IR, for every kind, at
  // every level, and expects every run to agree with clang -O0's; returns why
  // P was left out, or nothing.
  std::string expectAgreement(const Program &P) {
    Outcome Reference = clangOutcome(P, "-O0");
    if (Reference.Code == -2 &&
        Reference.Stopped.find("timed out") != std::string::npos)
      return "clang -O0's build runs longer than " +
             std::to_string(ReferenceSeconds) + " s";
    if (!(clangOutcome(P, "-O3") == Reference))
      return "clang -O0 and -O3 disagree";
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    std::string IR[std::size(IRForms)];
    for (const Build &B : everyBuild(P)) {
      SCOPED_TRACE(testing::Message()
                   << P.Name << ", "
                   << (P.IsIR ? "IR as written" : B.Form->Name) << ", CPU kind "
                   << B.CpuKind << ", level " << B.Level);
      std::string &Text = IR[B.Form - IRForms];
      if (Text.empty())
        Text = P.IsIR ? P.Source : irOf(P, *B.Form);
      EXPECT_EQ(libraryOutcome(Ctx, Text, B), Reference);
    }
    zelto_DestroyContext(Ctx);
    return "";
  }

  static Program handWritten(const HandWritten &H) {
    std::string Path = std::string(ZELTO_DIFFERENTIAL_DIR "/") + H.File;
    auto Buffer = MemoryBuffer::getFile(Path);
    EXPECT_TRUE(bool(Buffer)) << "cannot read " << Path;
    return {H.Name, Buffer ? (*Buffer)->getBuffer().str() : "",
            StringRef(H.File).ends_with(".ll"), H.Flags};
  }

  // csmith's program for Seed, built against its runtime headers.
  Program csmithProgram(unsigned Seed) {
    std::string Csmith = ZELTO_CSMITH;
    std::string Path = path("csmith.c");
    std::string SeedText = std::to_string(Seed);
    EXPECT_EQ(run(Csmith, {Csmith, "--seed", SeedText, "-o", Path}), 0)
        << "csmith failed on seed " << Seed;
    return {"csmith seed " + SeedText,
            readFile(Path),
            false,
            {"-I" ZELTO_CSMITH_INCLUDE_DIR}};
  }

private:
  // Every form of P's IR on every kind at every level.
  std::vector<Build> everyBuild(const Program &P) const {
    std::vector<Build> Builds;
    for (const IRForm &Form : IRForms) {
      for (int32_t Kind : Kinds)
        for (int32_t Level = 0; Level <= 3; ++Level)
          Builds.push_back({&Form, Kind, Level});
      // IR text has one form only: its own.
      if (P.IsIR)
        break;
    }
    return Builds;
  }

  std::string irOf(const Program &P, const IRForm &Form) {
    std::vector<std::string> Flags = Form.Flags;
    Flags.insert(Flags.end(), P.Flags.begin(), P.Flags.end());
    Flags.push_back("-w");
    return clangIR(P.Source, Flags);
  }

  // clang 22's build of P at Optimization, run.
  Outcome clangOutcome(const Program &P, StringRef Optimization) {
    std::string Source =
        writeFile(P.IsIR ? "program.ll" : "program.c", P.Source);
    std::string Exe = path(("clang" + Optimization).str());
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::vector<StringRef> Args = {Clang, Optimization, "-w",
                                   "-ffp-contract=off"};
    Args.insert(Args.end(), P.Flags.begin(), P.Flags.end());
    Args.insert(Args.end(), {Source, "-lm", "-o", Exe});
    EXPECT_EQ(run(Clang, Args), 0)
        << "clang " << Optimization.str() << " failed on " << P.Name;
    return runOutcome(Exe, ReferenceSeconds);
  }

  // The library's build B of the IR Text, linked with cc and run.
  Outcome libraryOutcome(ZeltoCustomContext *Ctx, StringRef Text,
                         const Build &B) {
    Module *M = readModule(Ctx, Text);
    if (!M)
      return {};
    TargetRecord Target = createTarget(PlatformLinux, B.CpuKind);
    zelto_SetTargetMachineForModule(M, Target.get());
    std::string Object = finishedObject(Target.get(), M, "program.o", B.Level);
    std::string Exe = path("program");
    // The library's SLEEF calls link with the installed SLEEF.
    std::string Errors = linkWithCC({CC, Object, "-lsleef", "-lm", "-o", Exe});
    if (!Errors.empty()) {
      ADD_FAILURE() << "cc failed: " << Errors;
      return {};
    }
    return runOutcome(Exe, BuildSeconds);
  }

  // Runs cc over Args; what it wrote when it failed, or nothing.
  std::string linkWithCC(ArrayRef<StringRef> Args) {
    std::string Log, Error;
    if (runFor(60, CC, Args, &Log, Error, /*WithStandardError=*/true) == 0)
      return "";
    return Error + "\n" + Log;
  }
};

class HandWrittenDifferentialTest
    : public ClangDifferentialTest,
      public testing::WithParamInterface<HandWritten> {};

TEST_P(HandWrittenDifferentialTest, AgreesWithClangO0) {
  Program P = handWritten(GetParam());
  std::string LeftOut = expectAgreement(P);
  if (!LeftOut.empty())
    GTEST_SKIP() << P.Name << " left out: " << LeftOut;
}

INSTANTIATE_TEST_SUITE_P(Programs, HandWrittenDifferentialTest,
                         testing::ValuesIn(HandWrittenPrograms),
                         [](const testing::TestParamInfo<HandWritten> &Info) {
                           return std::string(Info.param.Name);
                         });

class CsmithDifferentialTest : public ClangDifferentialTest,
                               public testing::WithParamInterface<unsigned> {};

TEST_P(CsmithDifferentialTest, AgreesWithClangO0) {
  if (!*ZELTO_CSMITH || !*ZELTO_CSMITH_INCLUDE_DIR)
    GTEST_SKIP() << "csmith or its runtime headers are not installed";
  unsigned Ran = 0, LeftOut = 0;
  for (unsigned I = 0; I < seedsPerShard(); ++I) {
    unsigned Seed = 1 + GetParam() + CsmithShards * I;
    Program P = csmithProgram(Seed);
    std::string Why = expectAgreement(P);
    if (Why.empty()) {
      ++Ran;
    } else {
      ++LeftOut;
      std::printf("%s left out: %s\n", P.Name.c_str(), Why.c_str());
    }
  }
  std::printf("%u csmith programs compared, %u left out\n", Ran, LeftOut);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CsmithDifferentialTest,
                         testing::Range(0u, CsmithShards),
                         [](const testing::TestParamInfo<unsigned> &Info) {
                           return "Shard" + std::to_string(Info.param);
                         });

} // namespace
