#include "DamagedModules.h"
#include "Fatal.h"
#include "FileCheckIR.h"
#include "JitFixture.h"
#include "OutputCapture.h"
#include "ProcessMappings.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/thread.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

// Host bytes placed so that the first byte after them is unreadable: reading
// past the end crashes instead of passing unnoticed.
class GuardedBytes {
public:
  explicit GuardedBytes(StringRef Bytes) {
    size_t Page = size_t(sysconf(_SC_PAGESIZE));
    Length = (Bytes.size() + Page - 1) / Page * Page + Page;
    Base = static_cast<char *>(mmap(nullptr, Length, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Base, MAP_FAILED);
    char *Guard = Base + Length - Page;
    EXPECT_EQ(mprotect(Guard, Page, PROT_NONE), 0);
    Data = Guard - Bytes.size();
    memcpy(Data, Bytes.data(), Bytes.size());
    Size = Bytes.size();
  }
  ~GuardedBytes() { munmap(Base, Length); }

  const char *data() const { return Data; }
  size_t size() const { return Size; }

private:
  char *Base;
  size_t Length;
  char *Data;
  size_t Size;
};

const char KernelText[] = R"(
@bias = internal global i32 2, align 4

define i32 @answer(i32 %x) {
entry:
  %b = load i32, ptr @bias, align 4
  %d = mul i32 %x, 2
  %r = add i32 %d, %b
  ret i32 %r
}

define float @root(float %x) {
entry:
  %s = call float @llvm.sqrt.f32(float %x)
  ret float %s
}
)";

class ModuleIOTest : public testing::Test {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  std::unique_ptr<Module> parseKernel() {
    SMDiagnostic Error;
    std::unique_ptr<Module> M = parseAssemblyString(KernelText, Error, *Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    return M;
  }

  std::unique_ptr<Module> read(StringRef Bytes, CapturedMessages &Messages) {
    GuardedBytes Input(Bytes);
    return std::unique_ptr<Module>(zelto_ReadModule(
        Ctx, Input.data(), Input.size(), &Messages, CapturedMessages::message));
  }

  ZeltoCustomContext *Ctx = nullptr;
};

std::string writeBitcode(Module &M) {
  CapturedOutput Out;
  zelto_WriteModule(&M, &Out, CapturedOutput::write);
  return Out.Bytes;
}

std::string printIR(Module &M) {
  CapturedOutput Out;
  zelto_PrintModule(&M, &Out, CapturedOutput::write);
  return Out.Bytes;
}

// The module's text without its identifier, which names the buffer it came
// from.
std::string body(const Module &M) {
  std::string Text = printed(M);
  return Text.substr(Text.find('\n') + 1);
}

TEST_F(ModuleIOTest, WrittenBitcodeAndPrintedTextReadBackAsTheSameModule) {
  std::unique_ptr<Module> M = parseKernel();
  EXPECT_EQ(printIR(*M), printed(*M));
  for (const std::string &Bytes : {writeBitcode(*M), printIR(*M)}) {
    CapturedMessages Messages;
    std::unique_ptr<Module> Back = read(Bytes, Messages);
    ASSERT_TRUE(Back);
    EXPECT_TRUE(Messages.Texts.empty()) << Messages.joined();
    EXPECT_FALSE(verifyModule(*Back, &errs()));
    EXPECT_EQ(body(*Back), body(*M));
    EXPECT_EQ(Back->getModuleIdentifier(), "load_module_from_memory");
  }
}

TEST_F(ModuleIOTest, LlvmDisassemblesWrittenBitcode) {
  std::unique_ptr<Module> M = parseKernel();
  ScratchDir Dir;
  std::string File = Dir.write("kernel.bc", writeBitcode(*M));
  CommandResult Dis = runCommand(LLVM_TOOLS_DIR "/llvm-dis -o - " + File);
  ASSERT_TRUE(Dis.Succeeded);
  EXPECT_TRUE(fileCheck(Dis.Output, R"(
CHECK: @bias = internal global i32 2
CHECK: define i32 @answer(i32 %x)
CHECK:   %r = add i32 %d, %b
CHECK: define float @root(float %x)
CHECK:   call float @llvm.sqrt.f32(float %x)
)"));
}

using ModuleIODeathTest = ModuleIOTest;

// LLVM's printer and bitcode writer trust IR that its verifier passes, and
// look for the function of an address whose block has left it. The crash ends
// in the fatal path, naming the export and the module.
TEST_F(ModuleIODeathTest, PrinterAndWriterCrashesEndInTheFatalPath) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  DetachedBlockModule Damaged(*Ctx, "damaged");
  EXPECT_FALSE(verifyModule(Damaged.module(), &errs()));
  CapturedOutput Out;
  EXPECT_DEATH(
      zelto_PrintModule(&Damaged.module(), &Out, CapturedOutput::write),
      "^LLVM ERROR: zelto_PrintModule: The module 'damaged' cannot be "
      "printed: the printer crashed\n$");
  EXPECT_DEATH(
      zelto_WriteModule(&Damaged.module(), &Out, CapturedOutput::write),
      "^LLVM ERROR: zelto_WriteModule: The module 'damaged' cannot be written "
      "as bitcode: the bitcode writer crashed\n$");
}

TEST_F(ModuleIOTest, UnreadableInputGivesNullAndTheParseError) {
  std::string Bitcode = writeBitcode(*parseKernel());
  struct Case {
    const char *Name;
    std::string Bytes;
  } Cases[] = {
      {"text", "this is not IR"},
      {"broken IR", "define i32 @f() {\n  ret i64 0\n}\n"},
      {"truncated bitcode", Bitcode.substr(0, Bitcode.size() / 2)},
      {"bitcode magic alone", "BC\xC0\xDE"},
      // Shorter than either magic: nothing past the host's bytes is read.
      {"first byte of the bitcode magic", "B"},
      {"three bytes of the bitcode magic", "BC\xC0"},
      {"first byte of the wrapper magic", "\xDE"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    CapturedMessages Messages;
    EXPECT_FALSE(read(C.Bytes, Messages));
    ASSERT_EQ(Messages.Texts.size(), 1u) << Messages.joined();
    EXPECT_TRUE(
        StringRef(Messages.Texts[0]).starts_with("load_module_from_memory:"))
        << Messages.Texts[0];
  }
}

// A front end's author finds the fault in IR text as llvm-as shows it: the
// position, the reason, the line and a caret under the column.
TEST_F(ModuleIOTest, TextParseErrorReadsAsLlvmAsPrintsIt) {
  struct Case {
    const char *Name;
    const char *Text;
  } Cases[] = {
      {"not IR", "this is not IR"},
      {"inexact float constant", "define float @f() {\nentry:\n  ret float "
                                 "1.1\n}\n"},
      {"mismatched return type", "define i32 @f() {\n  ret i64 0\n}\n"},
      {"undefined value on a later line",
       "define i32 @f(i32 %x) {\n  %y = add i32 %x, 1\n  ret i32 %z\n}\n"},
  };
  ScratchDir Scratch;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // llvm-as names its input by the path it is given: the file takes the
    // name the library gives the host's bytes.
    Scratch.write("load_module_from_memory", C.Text);
    CommandResult Oracle = runCommand("cd " + Scratch.directory() + " && " +
                                      LLVM_TOOLS_DIR "/llvm-as " +
                                      "load_module_from_memory -o /dev/null "
                                      "2>&1");
    ASSERT_FALSE(Oracle.Succeeded);
    StringRef Expected(Oracle.Output);
    ASSERT_TRUE(Expected.consume_front(LLVM_TOOLS_DIR "/llvm-as: "))
        << Oracle.Output;
    Expected = Expected.rtrim('\n');
    ASSERT_NE(Expected.find("\n"), StringRef::npos) << Oracle.Output;

    CapturedMessages Messages;
    EXPECT_FALSE(read(C.Text, Messages));
    ASSERT_EQ(Messages.Texts.size(), 1u) << Messages.joined();
    EXPECT_EQ(Messages.Texts[0], Expected.str());
  }
}

TEST_F(ModuleIOTest, TextEndingAtTheEdgeOfReadableMemoryIsRead) {
  CapturedMessages Messages;
  // No terminating zero follows the text.
  std::unique_ptr<Module> M =
      read(StringRef(KernelText, sizeof(KernelText) - 1), Messages);
  ASSERT_TRUE(M) << Messages.joined();
  EXPECT_NE(M->getFunction("answer"), nullptr);
}

TEST_F(ModuleIOTest, ParsingDiagnosticsReachTheHostAndTheHandlerIsRemoved) {
  // A location whose scope is a file: LLVM drops the debug information with
  // a warning and keeps the module.
  const char *Text = R"(
define void @f() {
  ret void, !dbg !4
}
!llvm.module.flags = !{!0}
!llvm.dbg.cu = !{!1}
!0 = !{i32 2, !"Debug Info Version", i32 3}
!1 = distinct !DICompileUnit(language: DW_LANG_C99, file: !2, emissionKind: FullDebug)
!2 = !DIFile(filename: "f.c", directory: "/")
!4 = !DILocation(line: 1, scope: !2)
)";
  auto Handler = [](const DiagnosticInfo *, void *) {};
  Ctx->setDiagnosticHandlerCallBack(Handler, this);
  CapturedMessages Messages;
  std::unique_ptr<Module> M = read(Text, Messages);
  ASSERT_TRUE(M);
  ASSERT_EQ(Messages.Texts.size(), 1u) << Messages.joined();
  EXPECT_EQ(Messages.Texts[0],
            "ignoring invalid debug info in load_module_from_memory");
  EXPECT_EQ(Ctx->getDiagnosticHandlerCallBack(), nullptr);
  EXPECT_EQ(Ctx->getDiagnosticContext(), nullptr);
}

// Bitcode that LLVM 22's own reader does not survive (llvm-dis dies on each
// too), found by mutating small modules: each crash-*.bc makes the reader
// follow a bad pointer, huge-attribute-list.bc makes it ask for about 32 GiB.
// verify-crash-*.bc reads whole, and the verifier that the read runs over its
// debug information crashes printing what it found wrong.
const char *const DamagedFixtures[] = {"crash-use-list.bc",
                                       "crash-attribute-list.bc",
                                       "crash-struct-index.bc",
                                       "crash-gep-indices.bc",
                                       "crash-constant-gep.bc",
                                       "huge-attribute-list.bc",
                                       "verify-crash-bc-s5102-i213.bc"};

const char DamagedText[] = "The module cannot be read: the input is damaged";

// What damaged reads may map: the huge allocations they ask for fail alike on
// every machine.
constexpr rlim_t ReadHeadroom = rlim_t(1) << 30;

std::string readFixture(StringRef Name) {
  auto Buffer = MemoryBuffer::getFile(ZELTO_FIXTURES_DIR "/" + Name);
  EXPECT_TRUE(Buffer) << Name.str();
  return Buffer ? (*Buffer)->getBuffer().str() : std::string();
}

// A refused read ends with the one damaged-input message, which may say what
// is damaged; diagnostics that LLVM raised before it gave up may precede it.
testing::AssertionResult refusedAsDamaged(const Module *M,
                                          const CapturedMessages &Messages) {
  if (M)
    return testing::AssertionFailure() << "a module was read";
  auto IsDamaged = [](StringRef Text) {
    return Text.starts_with(DamagedText);
  };
  if (Messages.Texts.empty() || !IsDamaged(Messages.Texts.back()) ||
      llvm::count_if(Messages.Texts, IsDamaged) != 1)
    return testing::AssertionFailure() << "messages: " << Messages.joined();
  return testing::AssertionSuccess();
}

TEST(DamagedBitcodeTest, LlvmsOwnToolsDoNotSurviveTheFixtures) {
  for (const char *Name : DamagedFixtures) {
    SCOPED_TRACE(Name);
    // The address-space limit (in KiB) refuses 32 GiB on any machine; without
    // symbolization the crash report comes at once.
    CommandResult Dis = runCommand(
        "ulimit -v 8388608; LLVM_DISABLE_SYMBOLIZATION=1 " LLVM_TOOLS_DIR
        "/llvm-dis -o /dev/null " ZELTO_FIXTURES_DIR "/" +
        std::string(Name) + " 2>&1; echo status $?");
    bool Huge = StringRef(Name).starts_with("huge");
    // 128 + SIGSEGV for a crash; 128 + SIGABRT after LLVM's out-of-memory text.
    EXPECT_TRUE(
        StringRef(Dis.Output).ends_with(Huge ? "status 134\n" : "status 139\n"))
        << Dis.Output;
    if (Huge)
      EXPECT_NE(Dis.Output.find("LLVM ERROR: out of memory"),
                std::string::npos);
  }
}

TEST(DamagedBitcodeTest, ReadsAreRefusedAndTheContextStillReadsCodeThatRuns) {
  JitHarness H;
  // A hook that returns lets the abort after it end the read as damaged too,
  // so only this record shows that a read took the fatal path.
  std::string FatalReasons;
  ScopedFatalErrorHandler Hook(
      [](void *Reasons, const char *Reason, bool) {
        *static_cast<std::string *>(Reasons) += Reason;
      },
      &FatalReasons);
  auto Handler = [](const DiagnosticInfo *, void *) {};
  for (const char *Name : DamagedFixtures) {
    SCOPED_TRACE(Name);
    AddressSpaceLimit Limit(ReadHeadroom);
    GuardedBytes Input(readFixture(Name));
    H.Ctx->setDiagnosticHandlerCallBack(Handler, &H);
    CapturedMessages Messages;
    Module *M = zelto_ReadModule(H.Ctx, Input.data(), Input.size(), &Messages,
                                 CapturedMessages::message);
    EXPECT_TRUE(refusedAsDamaged(M, Messages));
    EXPECT_EQ(H.Ctx->getDiagnosticHandlerCallBack(), nullptr);
    EXPECT_EQ(H.Ctx->getDiagnosticContext(), nullptr);
  }
  EXPECT_EQ(FatalReasons, "");

  LLVMContext Elsewhere;
  SMDiagnostic Error;
  std::unique_ptr<Module> Kernel =
      parseAssemblyString(KernelText, Error, Elsewhere);
  ASSERT_TRUE(Kernel) << Error.getMessage().str();
  GuardedBytes Input(writeBitcode(*Kernel));
  CapturedMessages Messages;
  Module *M = zelto_ReadModule(H.Ctx, Input.data(), Input.size(), &Messages,
                               CapturedMessages::message);
  ASSERT_NE(M, nullptr) << Messages.joined();
  EXPECT_TRUE(Messages.Texts.empty()) << Messages.joined();
  zelto_SetTargetMachineForModule(M, H.Record);
  H.add(M);
  auto *Answer = H.compile<int32_t(int32_t)>(M, "answer");
  auto *Root = H.compile<float(float)>(M, "root");
  ASSERT_NE(Answer, nullptr);
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Answer(20), 42);
  EXPECT_EQ(Root(6.25f), 2.5f);
}

TEST(DamagedBitcodeTest, ReadsOnSeveralThreadsAreRefusedTogether) {
  // Each read switches crash recovery on and off for the whole process; one
  // read ending must not leave another unguarded.
  std::vector<std::string> Inputs;
  for (const char *Name : DamagedFixtures)
    Inputs.push_back(readFixture(Name));
  constexpr unsigned Threads = 4, Rounds = 50;
  std::atomic<unsigned> Refused{0};
  AddressSpaceLimit Limit(ReadHeadroom);
  std::vector<std::thread> Readers;
  for (unsigned T = 0; T != Threads; ++T)
    Readers.emplace_back([&] {
      ZeltoCustomContext *C = zelto_CreateContext();
      for (unsigned Round = 0; Round != Rounds; ++Round)
        for (const std::string &Bytes : Inputs) {
          CapturedMessages Messages;
          Module *M = zelto_ReadModule(C, Bytes.data(), Bytes.size(), &Messages,
                                       CapturedMessages::message);
          Refused += refusedAsDamaged(M, Messages);
        }
      zelto_DestroyContext(C);
    });
  for (std::thread &Reader : Readers)
    Reader.join();
  EXPECT_EQ(Refused, Threads * Rounds * std::size(DamagedFixtures));
}

// A good module's bitcode with two bytes changed: an instruction attachment
// names instruction 180 of a function of 133. LLVM's reader does not bound the
// index and sets metadata through whatever pointer lies past its list of the
// function's instructions, so a contained crash there left a damaged heap
// behind, and good work went wrong or the host died some rounds later.
TEST(DamagedBitcodeTest, AttachmentPastTheInstructionsIsRefusedEveryRound) {
  const std::string Damaged = readFixture("attachment-past-instructions.bc");
  const std::string Expected =
      std::string(DamagedText) +
      ": metadata attachment names instruction 180 of 133 in function block 4";
  LLVMContext Elsewhere;
  SMDiagnostic Error;
  std::unique_ptr<Module> Kernel =
      parseAssemblyString(KernelText, Error, Elsewhere);
  ASSERT_TRUE(Kernel) << Error.getMessage().str();
  const std::string Good = writeBitcode(*Kernel);
  constexpr unsigned Rounds = 1000;
  // AddressSanitizer holds freed memory in quarantine, so the resident size
  // grows with every read there.
#ifdef __SANITIZE_ADDRESS__
  constexpr bool MeasuresMemory = false;
#else
  constexpr bool MeasuresMemory = true;
#endif

  // In a child: on a damaged heap the host may die anywhere.
  EXPECT_EXIT(
      {
        JitHarness H;
        auto Fail = [](unsigned Round, const std::string &What) {
          fprintf(stderr, "round %u: %s\n", Round, What.c_str());
          _exit(1);
        };
        auto ReadDamagedInFreshContext = [&](unsigned Round) {
          ZeltoCustomContext *Fresh = zelto_CreateContext();
          CapturedMessages Messages;
          Module *M = zelto_ReadModule(Fresh, Damaged.data(), Damaged.size(),
                                       &Messages, CapturedMessages::message);
          zelto_DestroyContext(Fresh);
          if (M || Messages.joined() != Expected)
            Fail(Round, "damaged read: " + Messages.joined());
        };
        std::string Reference;
        for (unsigned Round = 0; Round != Rounds; ++Round) {
          ReadDamagedInFreshContext(Round);
          CapturedMessages Messages;
          Module *M = zelto_ReadModule(H.Ctx, Good.data(), Good.size(),
                                       &Messages, CapturedMessages::message);
          if (!M)
            Fail(Round, "good read: " + Messages.joined());
          zelto_SetTargetMachineForModule(M, H.Record);
          zelto_OptimizeModule(M, H.Record, nullptr, nullptr, 2, false, 0);
          std::string Text = printIR(*M);
          zelto_DestroyModule(M);
          if (Reference.empty())
            Reference = Text;
          else if (Text != Reference)
            Fail(Round, "optimised module differs:\n" + Text);
        }
        // What the refused reads alone cost: nothing they built stays.
        long Before = processStatus("VmRSS");
        for (unsigned Round = 0; Round != Rounds; ++Round)
          ReadDamagedInFreshContext(Rounds + Round);
        long After = processStatus("VmRSS");
        if (MeasuresMemory && After - Before > 4 * long(Rounds))
          Fail(2 * Rounds, "resident " + std::to_string(Before) + " KiB -> " +
                               std::to_string(After) + " KiB");
        CapturedMessages Messages;
        Module *M = zelto_ReadModule(H.Ctx, Good.data(), Good.size(),
                                     &Messages, CapturedMessages::message);
        if (!M)
          Fail(2 * Rounds, "good read: " + Messages.joined());
        zelto_SetTargetMachineForModule(M, H.Record);
        H.add(M);
        auto *Answer = H.compile<int32_t(int32_t)>(M, "answer");
        if (!Answer || Answer(20) != 42)
          Fail(2 * Rounds, "the good module's code is wrong");
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// LLVM verifies a module with debug information as it upgrades that
// information inside the read, and takes its fatal path when the module is
// broken; the same body without it reads, and verification reports it.
const char BrokenWithDebugInfo[] = "read/broken-with-debug-flag.ll";
const char BrokenWithoutDebugInfo[] = "read/broken-without-debug-flag.ll";
// The verifier's reasons, which LLVM's reader would print on the process's
// error stream.
const char BrokenText[] = "The module cannot be read: the module is broken: "
                          "Instruction does not dominate all uses!\n"
                          "  %y = add i32 %x, %a\n"
                          "  %x = add i32 %y, 1";

TEST(BrokenModuleReadTest, FatalErrorInsideTheReadRefusesItAndTheContextReads) {
  JitHarness H;
  auto Read = [&](StringRef Bytes, CapturedMessages &Messages) {
    GuardedBytes Input(Bytes);
    return zelto_ReadModule(H.Ctx, Input.data(), Input.size(), &Messages,
                            CapturedMessages::message);
  };
  for (const char *Name :
       {BrokenWithDebugInfo, BrokenWithoutDebugInfo, BrokenWithDebugInfo}) {
    SCOPED_TRACE(Name);
    CapturedMessages Messages;
    Module *M = Read(readFixture(Name), Messages);
    if (StringRef(Name) == BrokenWithDebugInfo) {
      EXPECT_EQ(M, nullptr);
      EXPECT_EQ(Messages.Texts, std::vector<std::string>{BrokenText});
      continue;
    }
    ASSERT_NE(M, nullptr) << Messages.joined();
    EXPECT_TRUE(Messages.Texts.empty()) << Messages.joined();
    EXPECT_TRUE(zelto_VerifyModule(M, &Messages, CapturedMessages::message));
    EXPECT_EQ(StringRef(Messages.joined()).split('\n').first,
              "Instruction does not dominate all uses!");
    zelto_DestroyModule(M);
  }

  LLVMContext Elsewhere;
  SMDiagnostic Error;
  std::unique_ptr<Module> Kernel =
      parseAssemblyString(KernelText, Error, Elsewhere);
  ASSERT_TRUE(Kernel) << Error.getMessage().str();
  CapturedMessages Messages;
  Module *M = Read(writeBitcode(*Kernel), Messages);
  ASSERT_NE(M, nullptr) << Messages.joined();
  zelto_SetTargetMachineForModule(M, H.Record);
  H.add(M);
  auto *Answer = H.compile<int32_t(int32_t)>(M, "answer");
  ASSERT_NE(Answer, nullptr);
  EXPECT_EQ(Answer(20), 42);
}

// IR nested deeper than the reading thread's stack overflows LLVM's parser,
// which recurses once per level: the read is refused like any crash, on a
// thread that had no alternate signal stack and has none after.
TEST(DeepModuleReadTest, StackOverflowInsideTheReadRefusesIt) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the overflow";
#endif
  constexpr int Depth = 50000;
  std::string Text = "@g = global ptr ";
  for (int I = 0; I < Depth; ++I)
    Text += "getelementptr (i8, ptr ";
  Text += "null";
  for (int I = 0; I < Depth; ++I)
    Text += ", i64 1)";
  Text += "\n";
  JitHarness H;
  CapturedMessages Messages;
  Module *M = nullptr;
  bool AlternateStackAfter = true;
  // One MiB of stack, which the parser's recursion outgrows.
  llvm::thread Reader(std::optional<unsigned>(1 << 20), [&] {
    M = zelto_ReadModule(H.Ctx, Text.data(), Text.size(), &Messages,
                         CapturedMessages::message);
    stack_t Current;
    sigaltstack(nullptr, &Current);
    AlternateStackAfter = !(Current.ss_flags & SS_DISABLE);
  });
  Reader.join();
  EXPECT_EQ(M, nullptr);
  EXPECT_EQ(Messages.Texts,
            std::vector<std::string>{
                "The module cannot be read: the input is damaged; LLVM's "
                "reader crashed on it, and the process may be damaged"});
  EXPECT_FALSE(AlternateStackAfter);

  CapturedMessages Later;
  Module *Good = zelto_ReadModule(H.Ctx, KernelText, strlen(KernelText), &Later,
                                  CapturedMessages::message);
  ASSERT_NE(Good, nullptr) << Later.joined();
  zelto_DestroyModule(Good);
}

// A host's hook ends the process, as hooks do: it must not see the read's
// fatal error, and still sees those outside reads.
TEST(BrokenModuleReadDeathTest, HostsHookSeesOnlyFatalErrorsOutsideReads) {
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler([](const char *Reason) {
          fprintf(stderr, "host hook: %s\n", Reason);
          _exit(3);
        });
        ZeltoCustomContext *Ctx = zelto_CreateContext();
        std::string Bytes = readFixture(BrokenWithDebugInfo);
        CapturedMessages Messages;
        Module *M = zelto_ReadModule(Ctx, Bytes.data(), Bytes.size(), &Messages,
                                     CapturedMessages::message);
        fprintf(stderr, "read %s: %s\n", M ? "a module" : "nothing",
                Messages.joined().c_str());
        zeltoFatal("after the read");
      },
      testing::ExitedWithCode(3),
      // Nothing before: the verifier's reasons reach the message callback.
      "^read nothing: " + std::string(BrokenText) +
          "\nhost hook: after the read\n$");
}

std::string damage(const std::string &Seed, std::mt19937 &Random) {
  std::string Bytes = Seed;
  switch (Random() % 4) {
  case 0:
    Bytes.resize(Random() % Bytes.size());
    break;
  case 1:
    for (unsigned Flips = 1 + Random() % 4; Flips; --Flips)
      Bytes[Random() % Bytes.size()] ^= char(1u << (Random() % 8));
    break;
  case 2:
    for (unsigned Count = 1 + Random() % 8; Count; --Count)
      Bytes[Random() % Bytes.size()] = char(Random());
    break;
  default:
    for (unsigned Count = 1 + Random() % 4; Count; --Count)
      Bytes.insert(Bytes.begin() + Random() % (Bytes.size() + 1),
                   char(Random()));
    break;
  }
  return Bytes;
}

// The exit status of a batch whose reads took the fatal path.
constexpr int FatalPathStatus = 3;

// How the reads of one batch ended, written by the child that made them.
struct BatchEnds {
  unsigned Current = 0;
  unsigned Modules = 0;
  unsigned Rejected = 0;
  unsigned Damaged = 0;
  unsigned Silent = 0;
  bool UndamagedReadAfter = false;
};

// Reads every input, then the undamaged seed, in one context of a child
// process: a crash, or the fatal path, ends the child and fails the batch.
void readBatchInChild(LLVMContext &Ctx, const std::vector<std::string> &Inputs,
                      const std::string &Seed, BatchEnds &Total) {
  auto *Ends = static_cast<BatchEnds *>(
      mmap(nullptr, sizeof(BatchEnds), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Ends, MAP_FAILED);
  *Ends = BatchEnds();
  pid_t Child = fork();
  if (Child == 0) {
    // A read that grows a table towards 2^32 entries meets the limit and is
    // refused, instead of first taking the machine's memory.
    AddressSpaceLimit Limit(ReadHeadroom);
    remove_fatal_error_handler();
    install_fatal_error_handler(
        [](void *, const char *, bool) { _exit(FatalPathStatus); });
    auto Read = [&Ctx](StringRef Bytes, CapturedMessages &Messages) {
      GuardedBytes Input(Bytes);
      return std::unique_ptr<Module>(
          zelto_ReadModule(&Ctx, Input.data(), Input.size(), &Messages,
                           CapturedMessages::message));
    };
    for (; Ends->Current != Inputs.size(); ++Ends->Current) {
      CapturedMessages Messages;
      if (Read(Inputs[Ends->Current], Messages))
        ++Ends->Modules;
      else if (Messages.Texts.empty())
        ++Ends->Silent;
      else if (refusedAsDamaged(nullptr, Messages))
        ++Ends->Damaged;
      else
        ++Ends->Rejected;
    }
    CapturedMessages Messages;
    Ends->UndamagedReadAfter = Read(Seed, Messages) != nullptr;
    _exit(0);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status))
    ADD_FAILURE() << "input " << Ends->Current << " ended the process with "
                  << "signal " << WTERMSIG(Status);
  else if (WEXITSTATUS(Status) != 0)
    ADD_FAILURE() << "input " << Ends->Current << " ended the process with "
                  << "status " << WEXITSTATUS(Status)
                  << (WEXITSTATUS(Status) == FatalPathStatus
                          ? " (the fatal path)"
                          : "");
  EXPECT_TRUE(Ends->UndamagedReadAfter);
  Total.Modules += Ends->Modules;
  Total.Rejected += Ends->Rejected;
  Total.Damaged += Ends->Damaged;
  Total.Silent += Ends->Silent;
  munmap(Ends, sizeof(BatchEnds));
}

// Host bytes are untrusted: damaged bitcode and text are read or rejected
// with a message, never crash the process nor take the fatal path, and leave
// the context able to read a good module.
TEST_F(ModuleIOTest, DamagedInputNeverEndsTheReadersProcess) {
  std::unique_ptr<Module> Kernel = parseKernel();
  struct Case {
    const char *Name;
    std::string Seed;
    unsigned Batches;
    // Reads the mutations make LLVM abandon: 2 crashes and 6 allocations of
    // about 32 GiB among the bitcode, none in text.
    unsigned Damaged;
  } Cases[] = {{"bitcode", writeBitcode(*Kernel), 3, 8},
               {"text", printIR(*Kernel), 1, 0}};
  constexpr unsigned BatchSize = 500;
  std::mt19937 Random(15);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    BatchEnds Total;
    for (unsigned Batch = 0; Batch != C.Batches; ++Batch) {
      SCOPED_TRACE(Batch);
      std::vector<std::string> Inputs;
      for (unsigned I = 0; I != BatchSize; ++I)
        Inputs.push_back(damage(C.Seed, Random));
      readBatchInChild(*Ctx, Inputs, C.Seed, Total);
    }
    EXPECT_GT(Total.Modules, 0u);
    EXPECT_GT(Total.Rejected, 0u);
    EXPECT_EQ(Total.Silent, 0u);
    EXPECT_EQ(Total.Damaged, C.Damaged);
  }
}

} // namespace
