// Programs in the shapes a front end gives the marker-driven passes (SPMD
// kernels, loop expectations, alias tags, float modes), read as IR, marked
// through the interface as a front end marks them, bound to x86-64 Linux for
// CPU kinds 4 and 6, finalised, optimised at every level, verified, emitted,
// linked with cc and run. Each build must print what clang -O0's build of the
// same file prints, without the markers, and exit with its code: a marker is a
// promise the program keeps, so it never changes what the program means.
//
// Adding a case: put the program in tests/passes/markers and a row in
// MarkerPrograms below.
// - File: C (taken to IR by clang -O1 before its own passes, which keeps TBAA
//   and lifetime markers, as a front end's IR has them), or IR text (.ll) or
//   bitcode (.bc) read as it is, with whatever markers it already carries.
// - Kernels: functions marked SPMD kernels (zelto_SetFunctionAttribute code 9)
//   once the module is read.
// - C calls of expect_vectorized() and expect_not_vectorized(), which the
//   program defines empty, become the markers of
//   zelto_Intrinsic_expectVectorized and zelto_Intrinsic_expectNotVectorized.
// - FloatModes: the float modes whose results the program's meaning fixes
//   (fast mode 3 only where every result is exact). The test command builds
//   each (kind, level) in one of them in turn; ZELTO_FULL_SWEEPS=1 in all.
// - Libraries: what cc links besides -lsleef -lm (-lstdc++ for C++).
// - TaggedStruct, MemberTags: a C struct whose members the front end tags for
//   alias analysis, one tag per member (0 promises nothing). The C file is
//   then built with debug information, which types the struct for the alias
//   analysis, and the struct gets its alias record with the flag set.

#include "BodyBuilder.h"
#include "DifferentialFixture.h"
#include "FullSweeps.h"
#include "OptimizeFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using namespace llvm;

namespace {

constexpr int32_t PlatformLinux = 2;
constexpr int32_t ZELTO_CPU_X64_SSE4 = 4;
constexpr int32_t ZELTO_CPU_AVX2 = 6;
constexpr unsigned RunSeconds = 30;

const std::vector<int32_t> EveryFloatMode = {0, 1, 2, 3};
const std::vector<int32_t> InexactFloatModes = {0, 1, 2};

struct MarkerProgram {
  const char *Name;
  const char *File;
  std::vector<std::string> Kernels;
  std::vector<int32_t> FloatModes;
  std::vector<std::string> Libraries;
  const char *TaggedStruct = nullptr;
  std::vector<int32_t> MemberTags = {};
};

void PrintTo(const MarkerProgram &P, std::ostream *OS) { *OS << P.File; }

const MarkerProgram MarkerPrograms[] = {
    // SPMD kernels called from loops that are not the one written around
    // them once simplified: a width-1 inner loop, a helper inlined into a
    // loop, tail recursion made a loop, a zero-trip loop.
    {"KernelInWidthOneLoop", "spmd_nest.c", {"kern"}, InexactFloatModes, {}},
    {"KernelInWidthOneLoopIR", "nest_spmd.ll", {}, InexactFloatModes, {}},
    {"KernelCalledFromHelper",
     "spmd_helper.c",
     {"kern"},
     InexactFloatModes,
     {}},
    {"KernelCalledFromRecursion",
     "spmd_recursion.c",
     {"kern"},
     InexactFloatModes,
     {}},
    {"KernelInZeroTripLoop",
     "spmd_zero_trip.c",
     {"kern", "kern2"},
     InexactFloatModes,
     {}},
    // Kernels that only optimisation finds are called, through a pointer
    // given to a helper with no loop, a constant table, a switch and a local
    // pointer, from loops that carry a recurrence: no loop was pinned around
    // those calls.
    {"KernelsThroughPointers",
     "spmd_kernel_pointers.c",
     {"kern", "kern2"},
     InexactFloatModes,
     {}},
    // Loops written around kernel calls that are no natural loop, inside
    // loops that carry a recurrence: a break kills the branch back of a for
    // or a do-while, gotos make a loop with two entries.
    {"KernelsInUnnaturalLoops",
     "spmd_unseen_loops.c",
     {"kern"},
     InexactFloatModes,
     {}},
    // Float reductions of kernel results in locals, which strict float mode
    // keeps in order (other modes let SPMD loops reorder them).
    {"KernelFloatReductions",
     "spmd_float_reductions.c",
     {"kf", "kd", "kw"},
     {2},
     {}},
    // Stack slots of one iteration: a kernel's local array, with lifetime
    // markers, and a helper's inlined into the kernel and into the loop.
    {"KernelLocalArray", "spmd_tmp.c", {"kern"}, InexactFloatModes, {}},
    {"KernelLocalArrayIR", "tmp_spmd.ll", {}, InexactFloatModes, {}},
    {"HelperLocalArrays", "spmd_slots.c", {"kern"}, InexactFloatModes, {}},
    // Parallel kernels over float and double in every float mode.
    {"FloatKernels", "spmd_float.c", {"kern", "kernd"}, EveryFloatMode, {}},
    // Loop expectations met, contradicted and on a loop that goes away, one
    // around a kernel call.
    {"LoopExpectations", "loop_expect.c", {"kern"}, InexactFloatModes, {}},
    // Members tagged disjoint, kept so by the program, around loops.
    {"AliasTaggedMembers",
     "alias_tags.c",
     {},
     InexactFloatModes,
     {},
     "S",
     {1, 1, 0}},
    // A loop identifier holding a subprogram as an option.
    {"LoopOptionSubprogram",
     "loop-option-subprogram.bc",
     {},
     InexactFloatModes,
     {"-lstdc++"}},
};

// Diagnostics go to the host, as a front end receives them; the programs'
// expectations may be contradicted without changing what they print.
void ignoreDiagnostic(void *, int32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

class MarkerDifferentialTest
    : public DifferentialFixture,
      public testing::WithParamInterface<MarkerProgram> {
protected:
  std::string sourcePath() const {
    return std::string(ZELTO_MARKER_PROGRAMS_DIR "/") + GetParam().File;
  }

  bool isC() const { return StringRef(GetParam().File).ends_with(".c"); }

  // clang 22 -O0's build of the file, run: the program's meaning.
  Outcome reference() {
    std::string Exe = path("reference");
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::string Source = sourcePath();
    std::vector<StringRef> Args = {Clang,  "-O0", "-w", "-ffp-contract=off",
                                   Source, "-lm", "-o", Exe};
    for (const std::string &Library : GetParam().Libraries)
      Args.push_back(Library);
    EXPECT_EQ(run(Clang, Args), 0) << "clang -O0 failed";
    return runOutcome(Exe, RunSeconds);
  }

  // The program as the front end reads it in: IR text or bitcode.
  std::string programIR() {
    std::vector<std::string> Flags = {"-O1", "-Xclang", "-disable-llvm-passes",
                                      "-w"};
    if (GetParam().TaggedStruct)
      Flags.push_back("-g");
    if (isC())
      return clangIR(LinkFixture::readFile(sourcePath()), Flags);
    return LinkFixture::readFile(sourcePath());
  }

  // The module as the front end hands it over, marked.
  Module *markedModule(ZeltoCustomContext *Ctx, StringRef IR) {
    Module *M = readModule(Ctx, IR);
    if (!M)
      return nullptr;
    for (const std::string &Name : GetParam().Kernels) {
      Function *Kernel = M->getFunction(Name);
      EXPECT_NE(Kernel, nullptr) << "no kernel " << Name;
      if (Kernel)
        zelto_SetFunctionAttribute(Kernel, ZELTO_ATTRIBUTE_SPMD);
    }
    makeLoopExpectations(*M);
    if (GetParam().TaggedStruct)
      tagMembers(*M, GetParam().TaggedStruct, GetParam().MemberTags);
    return M;
  }

  Outcome libraryOutcome(Module *M, int32_t Kind, int32_t Level,
                         int32_t FloatMode) {
    TargetRecord Target = createTarget(PlatformLinux, Kind, FloatMode);
    zelto_SetTargetMachineForModule(M, Target.get());
    zelto_FinalizeModule(M, Target.get());
    zelto_OptimizeModule(M, Target.get(), nullptr, ignoreDiagnostic, Level,
                         false, 0);
    CapturedMessages Messages;
    EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
        << Messages.joined();
    std::string Object = objectFile(Target.get(), *M, "program.o");
    zelto_DestroyModule(M);
    std::string Exe = path("program");
    std::vector<StringRef> Args = {CC, Object, "-lsleef", "-lm", "-o", Exe};
    for (const std::string &Library : GetParam().Libraries)
      Args.push_back(Library);
    std::string Log, Error;
    if (runFor(60, CC, Args, &Log, Error, /*WithStandardError=*/true) != 0) {
      ADD_FAILURE() << "cc failed: " << Error << "\n" << Log;
      return {};
    }
    return runOutcome(Exe, RunSeconds);
  }

  // The (kind, level, float mode) builds to make: every one in a full sweep,
  // otherwise each kind and level once with the float modes taken in turn.
  struct Build {
    int32_t Kind, Level, FloatMode;
  };
  std::vector<Build> builds() const {
    const std::vector<int32_t> &Modes = GetParam().FloatModes;
    std::vector<Build> Builds;
    size_t Turn = 0;
    for (int32_t Kind : Kinds)
      for (int32_t Level = 0; Level <= 3; ++Level) {
        if (fullSweeps())
          for (int32_t Mode : Modes)
            Builds.push_back({Kind, Level, Mode});
        else
          Builds.push_back({Kind, Level, Modes[Turn++ % Modes.size()]});
      }
    return Builds;
  }

private:
  // Calls of the program's own hint functions become the interface's markers,
  // each named by its position.
  static void makeLoopExpectations(Module &M) {
    unsigned Count = 0;
    for (const char *Hint : {"expect_vectorized", "expect_not_vectorized"}) {
      Function *F = M.getFunction(Hint);
      if (!F)
        continue;
      bool Vectorized = StringRef(Hint) == "expect_vectorized";
      for (User *U : make_early_inc_range(F->users())) {
        auto *Call = dyn_cast<CallInst>(U);
        if (!Call)
          continue;
        LLVMContext &C = M.getContext();
        BodyBuilder B(Call->getParent(), 0);
        B.SetInsertPoint(Call);
        Value *Location = MetadataAsValue::get(
            C, MDString::get(C, "hint " + std::to_string(Count++)));
        if (Vectorized)
          zelto_Intrinsic_expectVectorized(&B, Location);
        else
          zelto_Intrinsic_expectNotVectorized(&B, Location);
        Call->eraseFromParent();
      }
    }
  }

  // The record the front end's struct building writes ("vzaa." + IR name:
  // the flag, then a 2-bit tag per member), and the struct bound to its debug
  // type, by which the alias analysis types the roots.
  static void tagMembers(Module &M, StringRef Name, ArrayRef<int32_t> Tags) {
    StructType *Struct =
        StructType::getTypeByName(M.getContext(), ("struct." + Name).str());
    ASSERT_NE(Struct, nullptr) << "no struct " << Name.str();
    DICompositeType *Debug = nullptr;
    DebugInfoFinder Finder;
    Finder.processModule(M);
    for (DIType *T : Finder.types())
      if (auto *Composite = dyn_cast<DICompositeType>(T);
          Composite && Composite->getName() == Name)
        Debug = Composite;
    ASSERT_NE(Debug, nullptr) << "no debug type of " << Name.str();
    zelto_BindTypeAndDebugType(&M, Struct, Debug);
    LLVMContext &C = M.getContext();
    NamedMDNode *Record =
        M.getOrInsertNamedMetadata(("vzaa." + Struct->getName()).str());
    auto entry = [&C](Constant *Value) {
      return MDNode::get(C, {ConstantAsMetadata::get(Value)});
    };
    Record->addOperand(entry(ConstantInt::getTrue(C)));
    for (int32_t Tag : Tags)
      Record->addOperand(
          entry(ConstantInt::get(Type::getIntNTy(C, 2), Tag & 3)));
  }
};

TEST_P(MarkerDifferentialTest, MeansWhatItMeansWithoutMarkers) {
  Outcome Reference = reference();
  ASSERT_EQ(Reference.Code, 0) << Reference.Output;
  std::string IR = programIR();
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  for (const Build &B : builds()) {
    SCOPED_TRACE(testing::Message()
                 << GetParam().Name << ", CPU kind " << B.Kind << ", level "
                 << B.Level << ", float mode " << B.FloatMode);
    Module *M = markedModule(Ctx, IR);
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(libraryOutcome(M, B.Kind, B.Level, B.FloatMode), Reference);
  }
  zelto_DestroyContext(Ctx);
}

INSTANTIATE_TEST_SUITE_P(Programs, MarkerDifferentialTest,
                         testing::ValuesIn(MarkerPrograms),
                         [](const testing::TestParamInfo<MarkerProgram> &Info) {
                           return std::string(Info.param.Name);
                         });

} // namespace
