// Exports whose bodies the optimiser moves behind a wrapper (debug-friendly
// exports, context saving) keep C's address identity: the programs of
// moved-export/ are built as a front end builds them, linked with their C host
// and run, against clang's build of the same module.

#include "passes/OptimizeFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

using namespace llvm;

namespace {

// A module of exports that take each other's addresses, the C host that
// calls them and prints what it compares, and what clang's build prints.
struct MovedExportProgram {
  const char *Module;
  const char *Host;
  const char *Shows;
};

const MovedExportProgram Programs[] = {
    {"fp.ll", "host.c", "same function: yes"},
    {"tables.ll", "tables_host.c", "table: Foo Bar"},
    // Variadic: no wrapper can hand on the arguments the export does not name.
    {"variadic.ll", "variadic_host.c",
     "sum=42 via pointer 42, same function: yes"},
};

// One build of a program: optimisation level, strip mode and CPU kind.
struct MovedExportBuild {
  int32_t Level;
  int32_t StripMode;
  int32_t CpuKind;
};

// Strip mode 0 removes the subprograms before anything could move: the
// control. Modes 8 and 0x20 keep them, and the debug-friendly exports move
// every body.
const MovedExportBuild Builds[] = {
    {2, 0, ZELTO_CPU_X64_SSE4},    {0, 8, ZELTO_CPU_X64_SSE4},
    {1, 8, ZELTO_CPU_X64_SSE4},    {2, 8, ZELTO_CPU_X64_SSE4},
    {3, 8, ZELTO_CPU_X64_SSE4},    {0, 0x20, ZELTO_CPU_X64_SSE4},
    {1, 0x20, ZELTO_CPU_X64_SSE4}, {2, 0x20, ZELTO_CPU_X64_SSE4},
    {3, 0x20, ZELTO_CPU_X64_SSE4}, {2, 8, ZELTO_CPU_AVX2},
    {3, 0x20, ZELTO_CPU_AVX2},
};

std::string fixture(StringRef Name) {
  auto Buffer =
      MemoryBuffer::getFile(std::string(ZELTO_MOVED_EXPORT_DIR "/") + Name);
  EXPECT_TRUE(Buffer) << Name.str();
  return Buffer ? (*Buffer)->getBuffer().str() : std::string();
}

class MovedExportAddressTest : public LinkFixture {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // The module read, bound to Target, finalised and optimised as a host does
  // it (with context saving asked for when ContextSave), and verified; the
  // caller owns it.
  Module *optimized(const std::string &Text, ZeltoTargetMachine *Target,
                    int32_t Level, int32_t StripMode, bool ContextSave) {
    Module *M = readModule(Ctx, Text);
    if (!M)
      return nullptr;
    zelto_SetTargetMachineForModule(M, Target);
    zelto_FinalizeModule(M, Target);
    if (ContextSave)
      zelto_EnableContextSavePassForModule(M);
    zelto_OptimizeModule(M, Target, nullptr, nullptr, Level, false, StripMode);
    EXPECT_TRUE(isValid(*M));
    return M;
  }

  // What the program linked from the host object and Module prints.
  std::string output(const std::string &HostObject, const std::string &Module) {
    std::string Program = path("program");
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    EXPECT_EQ(run(Clang, {Clang, HostObject, Module, "-o", Program}), 0);
    std::string Out;
    EXPECT_EQ(run(Program, {Program}, &Out), 0);
    return Out;
  }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(MovedExportAddressTest, AddressesTakenInsideEqualTheExports) {
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  for (const MovedExportProgram &P : Programs) {
    SCOPED_TRACE(P.Module);
    std::string Text = fixture(P.Module);
    std::string Host = compile("host", fixture(P.Host), "x86_64-linux-gnu");
    std::string Reference = path("reference.o");
    ASSERT_EQ(run(Clang, {Clang, "-O0", "-w", "-c",
                          writeFile("reference.ll", Text), "-o", Reference}),
              0);
    std::string Expected = output(Host, Reference);
    ASSERT_NE(Expected.find(P.Shows), std::string::npos) << Expected;
    for (const MovedExportBuild &B : Builds) {
      if (zelto_GetTargetCpuFromHost() < B.CpuKind)
        continue;
      SCOPED_TRACE(testing::Message() << "level " << B.Level << ", strip mode "
                                      << B.StripMode << ", kind " << B.CpuKind);
      TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, B.CpuKind);
      Module *M = optimized(Text, Target.get(), B.Level, B.StripMode, false);
      ASSERT_NE(M, nullptr);
      std::string Object = objectFile(Target.get(), *M, "module.o");
      zelto_DestroyModule(M);
      EXPECT_EQ(output(Host, Object), Expected);
    }
  }
}

// On Windows x64 the exports save the abort context in their wrappers: a table
// the host calls through must hold the wrapper, which alone saves it.
TEST_F(MovedExportAddressTest, WindowsTablesHoldTheContextSavingEntry) {
  std::string Text = fixture("tables.ll");
  for (int32_t Level = 0; Level <= 3; ++Level) {
    SCOPED_TRACE(testing::Message() << "level " << Level);
    TargetRecord Target =
        createTarget(ZELTO_PLATFORM_WINDOWS, ZELTO_CPU_X64_SSE4);
    Module *M = optimized(Text, Target.get(), Level, 0x20, true);
    ASSERT_NE(M, nullptr);

    auto *Table =
        cast<ConstantArray>(M->getNamedGlobal("table")->getInitializer());
    for (unsigned I = 0; I < 2; ++I) {
      auto *Entry = dyn_cast<Function>(Table->getOperand(I));
      ASSERT_NE(Entry, nullptr);
      EXPECT_EQ(Entry->getName(), I == 0 ? "Foo" : "Bar");
      EXPECT_TRUE(Entry->hasDLLExportStorageClass());
    }
    // The bodies that skip the save are reached by direct calls only.
    ASSERT_NE(M->getFunction("Foo_x64_sse4_safe"), nullptr);
    for (Function &F : *M) {
      if (!F.getName().ends_with("_x64_sse4_safe"))
        continue;
      for (const Use &U : F.uses()) {
        auto *Call = dyn_cast<CallBase>(U.getUser());
        EXPECT_TRUE(Call && Call->isCallee(&U)) << F.getName().str();
      }
    }

    // In the object, the table's relocations name the exports.
    std::string Object = objectFile(Target.get(), *M, "module.obj");
    zelto_DestroyModule(M);
    std::string Relocations = tool("llvm-objdump", {"-r", Object});
    size_t Section = Relocations.find("RELOCATION RECORDS FOR [.rdata]:");
    ASSERT_NE(Section, std::string::npos) << Relocations;
    SmallVector<StringRef, 8> Lines;
    StringRef(Relocations)
        .substr(Section)
        .split("\n\n")
        .first.split(Lines, '\n');
    std::vector<std::string> Targets;
    for (StringRef Line : ArrayRef(Lines).drop_front(2)) {
      SmallVector<StringRef, 3> Fields;
      Line.split(Fields, ' ', -1, /*KeepEmpty=*/false);
      if (Fields.size() == 3 && Fields[1] == "IMAGE_REL_AMD64_ADDR64")
        Targets.push_back(Fields[2].str());
    }
    EXPECT_EQ(Targets, std::vector<std::string>({"Foo", "Bar"})) << Relocations;
  }
}

// The host of the Windows build of variadic.ll, run on x86-64 Linux: the
// thread's slot is a plain cell, empty between calls.
constexpr const char *SavingVariadicHost = R"(#include <stdio.h>
static void *Slot;
static void **slotAddress(void) { return &Slot; }
void **(*SlotFunction)(void) __asm__("zelto.pForSetTLS") = slotAddress;
int sum(int, ...) __asm__("_Z3sumiz");
int (*getSum(void))(int, ...);
int main(void) {
  int (*p)(int, ...) = getSum();
  int Direct = sum(1, 0, 0, 0, 0, 0, 0, 41);
  void *After = Slot;
  int Indirect = p(2, 0, 0, 0, 0, 0, 0, 40);
  printf("sum=%d via pointer %d, same function: %s, slot %s\n", Direct,
         Indirect, p == sum ? "yes" : "no",
         After || Slot ? "left set" : "empty");
  return 0;
}
)";

// No wrapper can hand on variadic arguments, so on Windows x64 a variadic
// export saves the abort context in its own body. The saving code is the same
// on every x86-64 system: the Windows build, bound again to Linux, runs here.
TEST_F(MovedExportAddressTest, WindowsVariadicExportsSaveInTheirOwnBody) {
  std::string Text = fixture("variadic.ll");
  std::string Host =
      compile("saving_host", SavingVariadicHost, "x86_64-linux-gnu");
  for (int32_t Level = 0; Level <= 3; ++Level) {
    for (int32_t StripMode : {0, 8, 0x20}) {
      SCOPED_TRACE(testing::Message()
                   << "level " << Level << ", strip mode " << StripMode);
      TargetRecord Windows =
          createTarget(ZELTO_PLATFORM_WINDOWS, ZELTO_CPU_X64_SSE4);
      Module *M = optimized(Text, Windows.get(), Level, StripMode, true);
      ASSERT_NE(M, nullptr);
      Function *Sum = M->getFunction("_Z3sumiz");
      ASSERT_NE(Sum, nullptr);
      EXPECT_TRUE(Sum->isVarArg());
      EXPECT_FALSE(Sum->isDeclaration());
      EXPECT_TRUE(Sum->hasDLLExportStorageClass());
      EXPECT_EQ(M->getFunction("_Z3sumiz_x64_sse4_safe"), nullptr);
      EXPECT_NE(M->getFunction("getSum_x64_sse4_safe"), nullptr);

      TargetRecord Linux =
          createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
      zelto_SetTargetMachineForModule(M, Linux.get());
      std::string Object = objectFile(Linux.get(), *M, "module.o");
      zelto_DestroyModule(M);
      EXPECT_EQ(output(Host, Object),
                "sum=42 via pointer 42, same function: yes, slot empty\n");
    }
  }
}

} // namespace
