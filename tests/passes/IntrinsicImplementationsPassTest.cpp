// Which calls of the memory operations get which body, what the constant
// bodies compute, and that an optimised module still runs when it is
// optimised again.

#include "FullSweeps.h"
#include "JitRunner.h"
#include "PassFixture.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// CPU kinds passed to parse. GeneralNamesCarryTheCpuSuffix checks that the general functions'
// names carry the matching suffix.
constexpr int32_t ZELTO_CPU_X64_SSE4 = 4;
constexpr int32_t ZELTO_CPU_AVX = 5;
constexpr int32_t ZELTO_CPU_AVX2 = 6;

// A caller of each intrinsic with length N of type Width.
std::string constantCallers(int64_t N, const char *Width = "i64") {
  // Defines copy_, move_ and set_ callers, named by length and width, each holding a single
  // intrinsic call with the constant length. For example, N 23 with width i64 gives copy_23_i64,
  // which calls memcpy with i64 23.
  std::string L = std::string(Width) + " " + std::to_string(N);
  std::string S = std::to_string(N) + "_" + Width;
  return "define void @copy_" + S +
         "(ptr %d, ptr %s) {\n"
         "  call void @llvm.memcpy.p0.p0." +
         Width + "(ptr %d, ptr %s, " + L +
         ", i1 false)\n  ret void\n}\n"
         "define void @move_" +
         S +
         "(ptr %d, ptr %s) {\n"
         "  call void @llvm.memmove.p0.p0." +
         Width + "(ptr %d, ptr %s, " + L +
         ", i1 false)\n  ret void\n}\n"
         "define void @set_" +
         S +
         "(ptr %d, i8 %c) {\n"
         "  call void @llvm.memset.p0." +
         Width + "(ptr %d, i8 %c, " + L + ", i1 false)\n  ret void\n}\n";
}

// What a caller calls after the pass, by callee name.
std::vector<std::string> callees(Function &F) {
  // Uses the called operand's name, so intrinsic calls are listed too. An unnamed operand yields
  // an empty string.
  std::vector<std::string> Names;
  for (Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallBase>(&I))
      Names.push_back(Call->getCalledOperand()->getName().str());
  return Names;
}

// The size and byte offset of each load in F, in order.
std::vector<std::pair<uint64_t, int64_t>> loads(Function &F) {
  // Each offset comes from stripping in-bounds constant offsets off the load's pointer. So a load
  // through a constant getelementptr of an argument reports that getelementptr's byte offset.
  const DataLayout &DL = F.getDataLayout();
  std::vector<std::pair<uint64_t, int64_t>> Result;
  for (Instruction &I : instructions(F))
    if (auto *Load = dyn_cast<LoadInst>(&I)) {
      APInt Offset(64, 0);
      Load->getPointerOperand()->stripAndAccumulateInBoundsConstantOffsets(
          DL, Offset);
      Result.push_back({DL.getTypeStoreSize(Load->getType()).getFixedValue(),
                        Offset.getSExtValue()});
    }
  return Result;
}

class IntrinsicImplementationsPassTest : public PassFixture {
protected:
  // Parses Text for the given CPU kind and then runs the pass. SkipConstantLengths selects the
  // option that sends constant lengths to the general functions as well.
  void implement(StringRef Text, int32_t CpuKind = ZELTO_CPU_X64_SSE4,
                 bool SkipConstantLengths = false) {
    parse(Text, CpuKind);
    runPass(SkipConstantLengths);
  }
  void runPass(bool SkipConstantLengths) {
    run(SkipConstantLengths
            ? "zelto-intrinsic-implementations<skip-constant-lengths>"
            : "zelto-intrinsic-implementations");
  }
};

TEST_F(IntrinsicImplementationsPassTest, ConstantChunksDescendInWidth) {
  // 23 bytes are copied in descending chunks of 16, 4, 2 and 1 at offsets 0, 16, 20 and 22. There
  // is no 8-byte chunk, because the 7 bytes left after 16 split into 4, 2 and 1.
  implement(constantCallers(23));
  using Chunks = std::vector<std::pair<uint64_t, int64_t>>;
  EXPECT_EQ(loads(*M->getFunction("copy_23_i64")),
            (Chunks{{16, 0}, {4, 16}, {2, 20}, {1, 22}}));
  // Forward then backward: the backward walk starts at the top.
  EXPECT_EQ(loads(*M->getFunction("move_23_i64")), (Chunks{{16, 0},
                                                           {4, 16},
                                                           {2, 20},
                                                           {1, 22},
                                                           {16, 7},
                                                           {4, 3},
                                                           {2, 1},
                                                           {1, 0}}));
  // No call remains in any of the three callers. set's chunks are stores, so they never show up in
  // loads.
  for (const char *Name : {"copy_23_i64", "move_23_i64", "set_23_i64"})
    EXPECT_TRUE(callees(*M->getFunction(Name)).empty()) << Name;
  // Inlined and erased: only the callers remain.
  EXPECT_EQ(M->size(), 3u);
}

// Lengths in and out of the constant range; the constant of an i32 length is
// unsigned, so 2^31 + 1 is a large copy and not an empty one.
TEST_F(IntrinsicImplementationsPassTest, ConstantRangeEndsAt1024) {
  // Loads is the number of loads in the copy: 1024 bytes in 16-byte chunks give 64. An i32 length
  // of -2147483647 reads as 2^32 - 2147483647 = 2147483649, so it goes to the general function.
  const struct {
    int64_t Length;
    const char *Width;
    bool General;
    size_t Loads;
  } Cases[] = {
      {1024, "i64", false, 64},      {1025, "i64", true, 0},
      {0, "i64", false, 0},          {-1, "i64", false, 0},
      {1024, "i32", false, 64},      {2147483649, "i32", true, 0},
      {-2147483647, "i32", true, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Length << " " << Case.Width);
    implement(constantCallers(Case.Length, Case.Width));
    std::string Suffix = std::to_string(Case.Length) + "_" + Case.Width;
    Function *Copy = M->getFunction("copy_" + Suffix);
    std::string General =
        std::string("zelto.memcpy.inline.X64_SSE4.") + Case.Width;
    // General rows expect exactly one call, to the general function of the same width. Constant
    // rows expect no call at all.
    EXPECT_EQ(callees(*Copy), Case.General ? std::vector<std::string>{General}
                                           : std::vector<std::string>{});
    EXPECT_EQ(loads(*Copy).size(), Case.Loads);
    if (Case.General) {
      // In general rows the copy's first instruction is that call, and both the call and the
      // callee use the fast calling convention.
      auto *Call = cast<CallInst>(&*instructions(*Copy).begin());
      EXPECT_EQ(Call->getCallingConv(), CallingConv::Fast);
      EXPECT_EQ(Call->getCalledFunction()->getCallingConv(), CallingConv::Fast);
    } else {
      // Constant rows with a length of 0 or less keep only the return. Positive lengths add loads
      // and stores to the entry block.
      EXPECT_EQ(Copy->getEntryBlock().size() == 1, Case.Length <= 0);
    }
  }
}

TEST_F(IntrinsicImplementationsPassTest,
       OverloadsWithOneConstantKeepTheirTypes) {
  // Both widths at length 40, which is constant, and at length 2000, which is above 1024 and so
  // general, go into one module. The general functions of both widths must therefore coexist under
  // distinct names.
  implement(constantCallers(40, "i32") + constantCallers(40, "i64") +
            constantCallers(2000, "i32") + constantCallers(2000, "i64"));
  for (const char *Name : {"copy_40_i32", "copy_40_i64", "set_40_i32",
                           "set_40_i64", "move_40_i32", "move_40_i64"})
    EXPECT_TRUE(callees(*M->getFunction(Name)).empty()) << Name;
  for (const char *Name :
       {"zelto.memcpy.inline.X64_SSE4.i32", "zelto.memcpy.inline.X64_SSE4.i64",
        "zelto.memmove.inline.X64_SSE4.i32",
        "zelto.memset.inline.X64_SSE4.i64"}) {
    Function *General = M->getFunction(Name);
    ASSERT_NE(General, nullptr) << Name;
    // Each general function is linkonce_odr in a comdat and carries no-builtins, so identical
    // definitions from several modules can merge.
    EXPECT_EQ(General->getLinkage(), GlobalValue::LinkOnceODRLinkage);
    EXPECT_TRUE(General->hasComdat());
    EXPECT_TRUE(General->hasFnAttribute("no-builtins"));
  }
}

TEST_F(IntrinsicImplementationsPassTest, GeneralNamesCarryTheCpuSuffix) {
  // A variable length always goes to a general function whose name ends in the CPU suffix and then
  // the length's width.
  const char *Caller = R"(
define void @f(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
)";
  const std::pair<int32_t, const char *> Cases[] = {
      {ZELTO_CPU_AVX, "zelto.memcpy.inline.AVX.i64"},
      {ZELTO_CPU_AVX2, "zelto.memcpy.inline.AVX2.i64"},
      {3, "zelto.memcpy.inline.X64_SSE2.i64"},
  };
  for (const auto &[Kind, Name] : Cases) {
    SCOPED_TRACE(Kind);
    implement(Caller, Kind);
    EXPECT_EQ(callees(*M->getFunction("f")), std::vector<std::string>{Name});
  }
}

// Volatile copies become ordinary loads and stores: the flag is not read.
TEST_F(IntrinsicImplementationsPassTest, VolatileFlagIsIgnored) {
  // The constant 16-byte copy becomes a single 16-byte load and store. The memset with a variable
  // length becomes a call to the general function, so neither result is volatile.
  implement(R"(
define void @f(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 16, i1 true)
  call void @llvm.memset.p0.i64(ptr %d, i8 0, i64 %n, i1 true)
  ret void
}
)");
  Function &F = *M->getFunction("f");
  for (Instruction &I : instructions(F))
    EXPECT_FALSE(I.isVolatile());
  EXPECT_EQ(callees(F),
            std::vector<std::string>{"zelto.memset.inline.X64_SSE4.i64"});
  EXPECT_EQ(loads(F).size(), 1u);
}

TEST_F(IntrinsicImplementationsPassTest, SkippingConstantsSendsAllToGeneral) {
  // With the option set, even a 16-byte constant copy or move calls the general function, and no
  // intrinsic declaration survives in the module.
  implement(constantCallers(16), ZELTO_CPU_X64_SSE4,
            /*SkipConstantLengths=*/true);
  EXPECT_EQ(callees(*M->getFunction("copy_16_i64")),
            std::vector<std::string>{"zelto.memcpy.inline.X64_SSE4.i64"});
  EXPECT_EQ(callees(*M->getFunction("move_16_i64")),
            std::vector<std::string>{"zelto.memmove.inline.X64_SSE4.i64"});
  for (Function &F : *M)
    EXPECT_FALSE(F.isIntrinsic()) << F.getName().str();
}

TEST_F(IntrinsicImplementationsPassTest, UnusedDeclarationsGo) {
  // Unused declarations of the memset intrinsic and of the comparison are removed, while the
  // llvm.memcpy.inline declaration stays and is the only name left.
  implement(R"(
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)
declare void @llvm.memcpy.inline.p0.p0.i64(ptr, ptr, i64, i1)
)");
  std::vector<std::string> Left;
  for (Function &F : *M)
    Left.push_back(F.getName().str());
  EXPECT_EQ(Left, std::vector<std::string>{"llvm.memcpy.inline.p0.p0.i64"});
}

// WebAssembly keeps the intrinsics for LLVM; the comparison has no such
// counterpart and always gets its body, here without a CPU suffix.
TEST_F(IntrinsicImplementationsPassTest, WasmKeepsIntrinsicsButNotMemcmp) {
  parse(R"(
define i32 @f(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  %r = call i32 @vamel.zelto.memcmp(ptr %d, ptr %s, i64 %n)
  ret i32 %r
}
declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)
)");
  // The target is replaced after parsing and attached to the module before the pass runs. The
  // expected names show that memcpy is kept and that the comparison's general function has no CPU
  // suffix.
  Target = createTarget(7, 7);
  zelto_SetTargetMachineForModule(M.get(), Target.get());
  runPass(/*SkipConstantLengths=*/false);
  EXPECT_EQ(callees(*M->getFunction("f")),
            (std::vector<std::string>{"llvm.memcpy.p0.p0.i64",
                                      "zelto.memcmp.inline.i64"}));
}

TEST_F(IntrinsicImplementationsPassTest, OtherAddressSpacesAreFatal) {
  // A destination in address space 1 ends the process with this fatal error.
  EXPECT_DEATH(implement(R"(
define void @f(ptr addrspace(1) %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p1.p0.i64(ptr addrspace(1) %d, ptr %s, i64 %n, i1 false)
  ret void
}
)"),
               "LLVM ERROR: Cannot give 'llvm.memcpy.p1.p0.i64' a body: its "
               "pointers are not in address space 0");
}

// The general loops' additions carry no wrap flags, which keeps LLVM's loop
// idiom recognition from turning them back into the calls they replace.
TEST_F(IntrinsicImplementationsPassTest, GeneralLoopsHaveTheirOneShape) {
  // One caller with variable lengths creates all four general functions.
  implement(R"(
define i32 @f(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  call void @llvm.memset.p0.i64(ptr %d, i8 0, i64 %n, i1 false)
  %r = call i32 @vamel.zelto.memcmp(ptr %d, ptr %s, i64 %n)
  ret i32 %r
}
declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)
)");
  // The loop count per general function. Each loop is counted once by its loop.body block and once
  // by its loop.remaining phi, and both counts must match.
  const std::pair<const char *, size_t> Loops[] = {
      {"zelto.memcpy.inline.X64_SSE4.i64", 2},
      {"zelto.memmove.inline.X64_SSE4.i64", 4},
      {"zelto.memset.inline.X64_SSE4.i64", 2},
      {"zelto.memcmp.inline.X64_SSE4.i64", 3}};
  for (const auto &[Name, LoopCount] : Loops) {
    SCOPED_TRACE(Name);
    Function *F = M->getFunction(Name);
    ASSERT_NE(F, nullptr);
    // Every access in these bodies must have alignment 1, and every add must carry no wrap flags.
    EXPECT_EQ(F->getEntryBlock().getName(), "entry");
    size_t Bodies = 0, Remaining = 0;
    for (BasicBlock &Block : *F) {
      Bodies += Block.getName().starts_with("loop.body");
      for (Instruction &I : Block) {
        if (I.getOpcode() == Instruction::Add) {
          EXPECT_FALSE(I.hasNoUnsignedWrap() || I.hasNoSignedWrap());
        }
        if (auto *Phi = dyn_cast<PHINode>(&I))
          Remaining += Phi->getName().starts_with("loop.remaining");
        if (auto *Access = dyn_cast<LoadInst>(&I))
          EXPECT_EQ(Access->getAlign(), Align(1));
        if (auto *Access = dyn_cast<StoreInst>(&I))
          EXPECT_EQ(Access->getAlign(), Align(1));
      }
    }
    EXPECT_EQ(Bodies, LoopCount);
    EXPECT_EQ(Remaining, LoopCount);
  }
}

// A comparison of constant length gets the general body inlined in place.
TEST_F(IntrinsicImplementationsPassTest, ConstantLengthComparisonIsInlined) {
  // The length is a constant 40, so the general comparison is inlined into compare40 and then no
  // longer exists as a function.
  implement(R"(
define i32 @compare40(ptr %a, ptr %b) {
  %r = call i32 @vamel.zelto.memcmp(ptr %a, ptr %b, i64 40)
  ret i32 %r
}
declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)
)");
  // Only the lane OR of the wide loop is left as a call.
  EXPECT_EQ(callees(*M->getFunction("compare40")),
            std::vector<std::string>{"llvm.vector.reduce.or.v16i1"});
  EXPECT_EQ(M->getFunction("zelto.memcmp.inline.X64_SSE4.i64"), nullptr);
  bindModuleToHost(*M);
  JitRunner Jit(*M);
  auto *Compare = Jit.get<int32_t(const void *, const void *)>("compare40");
  // Equal buffers give 0. At the last byte, 0x80 against 0x7f gives 1, so bytes compare as
  // unsigned, and swapping the operands gives exactly -1.
  uint8_t A[40] = {}, B[40] = {};
  EXPECT_EQ(Compare(A, B), 0);
  A[39] = 0x80;
  B[39] = 0x7f;
  EXPECT_EQ(Compare(A, B), 1);
  EXPECT_EQ(Compare(B, A), -1);
}

// Every constant length, executed: pages of data between inaccessible ones,
// the operands against the upper guard, compared with the C library.
namespace {

// Every length from 0 to 1024 with the whole sweeps; otherwise every length
// to 128, where each tail of the widest chunk meets one to four chunks, then
// a stride of 13 and both sides of every power of two.
std::vector<int64_t> constantLengths() {
  // With full sweeps, every length from 0 to 1024. Otherwise lengths 0 to 128, each multiple of 13
  // up to 1024, and the neighbours of 256, 512 and 1024. The min clips 1025 back to 1024, and the
  // set removes duplicates.
  constexpr int64_t MaxLength = 1024;
  std::set<int64_t> Lengths;
  for (int64_t N = 0; N <= MaxLength; ++N)
    if (fullSweeps() || N <= 128 || N % 13 == 0)
      Lengths.insert(N);
  for (int64_t Power = 256; Power <= MaxLength; Power *= 2)
    Lengths.insert({Power - 1, Power, std::min(Power + 1, MaxLength)});
  return {Lengths.begin(), Lengths.end()};
}

} // namespace

TEST_F(IntrinsicImplementationsPassTest, EveryConstantLengthAgreesWithLibc) {
  const std::vector<int64_t> Lengths = constantLengths();
  std::string Text;
  for (int64_t N : Lengths)
    Text += constantCallers(N);
  // All lengths go into one module at AVX2. Every function must be left with no call, so each runs
  // only its inlined constant body.
  implement(Text, ZELTO_CPU_AVX2);
  for (Function &F : *M)
    ASSERT_TRUE(callees(F).empty()) << F.getName().str();
  bindModuleToHost(*M);
  JitRunner Jit(*M);

  // The mapping is a guard page, two data pages, then a guard page. Top is the first byte of the
  // upper guard, so any access past an operand's end faults.
  size_t Page = sysconf(_SC_PAGESIZE);
  size_t Data = 2 * Page;
  auto *Base = static_cast<uint8_t *>(mmap(nullptr, Data + 2 * Page,
                                           PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  mprotect(Base, Page, PROT_NONE);
  mprotect(Base + Page + Data, Page, PROT_NONE);
  uint8_t *Top = Base + Page + Data;
  std::vector<uint8_t> Want(Data), Source(Data);
  // A seeded source pattern, so each length is checked against the same bytes on every run.
  std::mt19937 Random(4);
  for (uint8_t &Byte : Source)
    Byte = static_cast<uint8_t>(Random());

  using Copy = void(void *, const void *);
  using Set = void(void *, uint8_t);
  for (int64_t N : Lengths) {
    SCOPED_TRACE(N);
    std::string Suffix = std::to_string(N) + "_i64";
    // Copy the upper half's first N bytes to the top of the data.
    std::memcpy(Base + Page, Source.data(), Data);
    std::memcpy(Want.data(), Source.data(), Data);
    // Want's offset Page stands for Base + 2 * Page, the upper data page. Its first N bytes land
    // at Data - N so that they end at Top.
    std::memcpy(Want.data() + Data - N, Want.data() + Page, N);
    Jit.get<Copy>("copy_" + Suffix)(Top - N, Base + 2 * Page);
    ASSERT_EQ(std::memcmp(Base + Page, Want.data(), Data), 0);

    // For a positive Distance the source moves down, so the destination ends exactly at Top.
    // Otherwise the source ends there. With a 4096-byte page, N 100 and Distance 17, the source is
    // at 8075 and the destination at 8092, overlapping by 83 bytes.
    for (int Distance : {-17, -1, 0, 1, 17}) {
      SCOPED_TRACE(Distance);
      size_t SourceAt = Data - N - (Distance > 0 ? Distance : 0);
      size_t DestinationAt = SourceAt + Distance;
      std::memcpy(Base + Page, Source.data(), Data);
      std::memcpy(Want.data(), Source.data(), Data);
      std::memmove(Want.data() + DestinationAt, Want.data() + SourceAt, N);
      Jit.get<Copy>("move_" + Suffix)(Base + Page + DestinationAt,
                                      Base + Page + SourceAt);
      ASSERT_EQ(std::memcmp(Base + Page, Want.data(), Data), 0);
    }

    std::memcpy(Base + Page, Source.data(), Data);
    std::memcpy(Want.data(), Source.data(), Data);
    // The value 0x80 | N is truncated to a byte, so neighbouring lengths store different bytes
    // that always have the high bit set.
    std::memset(Want.data() + Data - N, 0x80 | N, N);
    Jit.get<Set>("set_" + Suffix)(Top - N, 0x80 | N);
    ASSERT_EQ(std::memcmp(Base + Page, Want.data(), Data), 0);
  }
  munmap(Base, Data + 2 * Page);
}

// A module optimised twice: on the second run LLVM's loop passes see the
// general functions' loops, which must not turn back into the intrinsic the
// functions replace.
TEST_F(IntrinsicImplementationsPassTest, TwiceOptimizedModuleStillRuns) {
  parse(R"(
define void @copy(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
define void @fill(ptr %d, i8 %c, i64 %n) {
  call void @llvm.memset.p0.i64(ptr %d, i8 %c, i64 %n, i1 false)
  ret void
}
)",
        ZELTO_CPU_X64_SSE4);
  // The module is finalised once and then optimised twice at level 2 with the same target.
  zelto_FinalizeModule(M.get(), Target.get());
  for (int Run = 0; Run < 2; ++Run)
    zelto_OptimizeModule(M.get(), Target.get(), nullptr, nullptr, 2, false, 0);
  std::string Errors;
  raw_string_ostream OS(Errors);
  ASSERT_FALSE(verifyModule(*M, &OS)) << Errors;
  // No memcpy or memset intrinsic function may remain anywhere in the module.
  for (Function &F : *M)
    EXPECT_FALSE(F.getIntrinsicID() == Intrinsic::memcpy ||
                 F.getIntrinsicID() == Intrinsic::memset)
        << F.getName().str();
  for (const char *Name : {"zelto.memcpy.inline.X64_SSE4.i64",
                           "zelto.memset.inline.X64_SSE4.i64"}) {
    Function *General = M->getFunction(Name);
    ASSERT_NE(General, nullptr) << Name;
    // The general functions must call nothing from the llvm.mem or zelto. families.
    for (const std::string &Callee : callees(*General))
      EXPECT_FALSE(StringRef(Callee).starts_with("llvm.mem") ||
                   StringRef(Callee).starts_with("zelto."))
          << Name << " calls " << Callee;
  }

  bindModuleToHost(*M);
  JitRunner Jit(*M);
  std::vector<uint8_t> Source(1000), Destination(1000);
  for (size_t I = 0; I < Source.size(); ++I)
    Source[I] = static_cast<uint8_t>(I * 13);
  // Only 999 of the 1000 bytes are copied, so the last destination byte stays 0.
  Jit.get<void(void *, const void *, uint64_t)>("copy")(Destination.data(),
                                                        Source.data(), 999);
  EXPECT_EQ(std::memcmp(Destination.data(), Source.data(), 999), 0);
  EXPECT_EQ(Destination[999], 0);
  // A fill of 500 bytes sets byte 499 and leaves byte 500 as it was copied from Source.
  Jit.get<void(void *, uint8_t, uint64_t)>("fill")(Destination.data(), 7, 500);
  EXPECT_EQ(Destination[499], 7);
  EXPECT_EQ(Destination[500], Source[500]);
}

} // namespace
