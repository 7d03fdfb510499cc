// Every stage that runs LLVM keeps its failures, and only its own: a crash
// inside LLVM ends in the fatal path naming the module and the stage, while a
// fault of the host's, in its callbacks or on its other threads, stays the
// host's.

#include "OutputCapture.h"
#include "TargetRecord.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/MemoryBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

std::string fixture(const std::string &Name) {
  auto Bytes = MemoryBuffer::getFile(ZELTO_FIXTURES_DIR "/" + Name);
  EXPECT_TRUE(Bytes) << Name;
  return Bytes ? (*Bytes)->getBuffer().str() : std::string();
}

// Debug information of an old version, which LLVM strips with a warning: the
// read calls the message callback while it runs.
const char *const OldDebugInfoIR =
    "define void @f() !dbg !4 {\n  ret void\n}\n"
    "!llvm.dbg.cu = !{!2}\n"
    "!llvm.module.flags = !{!0}\n"
    "!0 = !{i32 2, !\"Debug Info Version\", i32 1}\n"
    "!1 = !DIFile(filename: \"a.c\", directory: \"/\")\n"
    "!2 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, "
    "emissionKind: FullDebug)\n"
    "!3 = !DISubroutineType(types: !{})\n"
    "!4 = distinct !DISubprogram(name: \"f\", scope: !1, file: !1, line: 1, "
    "type: !3, unit: !2, spFlags: DISPFlagDefinition)\n";

void writeThroughNull() {
  volatile int *Null = nullptr;
  *Null = 1;
}

} // namespace

class StageContainmentTest : public testing::Test {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  Module *read(StringRef Text, void *UserData = nullptr,
               ZeltoMessageCallback Message = CapturedMessages::message) {
    CapturedMessages Ignored;
    return zelto_ReadModule(Ctx, Text.data(), Text.size(),
                            UserData ? UserData : &Ignored, Message);
  }

  // Reads a containment fixture, binds it to Target, finalises and verifies
  // it.
  Module *readFinalized(const std::string &Name, ZeltoTargetMachine *Target) {
    Module *M = read(fixture("containment/" + Name));
    EXPECT_TRUE(M);
    if (!M)
      return nullptr;
    zelto_SetTargetMachineForModule(M, Target);
    zelto_FinalizeModule(M, Target);
    CapturedMessages Messages;
    EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
        << Messages.joined();
    EXPECT_FALSE(verifyModule(*M, &errs()));
    return M;
  }

  ZeltoCustomContext *Ctx = nullptr;
};

// A verified module whose loop option has no name crashes LLVM's loop passes.
TEST_F(StageContainmentTest, OptimiserCrashEndsInTheFatalPathNamingTheModule) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  Module *M = readFinalized("loop-option-null.ll", Target.get());
  ASSERT_TRUE(M);
  EXPECT_DEATH(
      zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, 2, false, 0),
      "^LLVM ERROR: The module 'load_module_from_memory' cannot be "
      "optimised: the optimiser crashed\n$");
}

// The JIT's code generation meets the same loop.
TEST_F(StageContainmentTest,
       JitCompilationCrashEndsInTheFatalPathNamingTheModule) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  EXPECT_DEATH(
      {
        ZeltoTargetMachine *Record = zelto_CreateTargetMachine(
            ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_X64_SSE4, true,
            ZELTO_OBJECT_FORMAT_DEFAULT, ZELTO_MATH_PRECISION_STANDARD, 2,
            ZELTO_FLOAT_MODE_STANDARD, 0, false);
        ZeltoJIT *Jit = zelto_CreateJIT(Ctx, Record);
        Module *M = readFinalized("loop-option-null.ll", Record);
        zelto_JITRegisterModule(Jit, M);
        zelto_JITCompileFunction(Jit, M, "f", nullptr);
      },
      "^LLVM ERROR: The module 'load_module_from_memory' cannot be compiled "
      "by the JIT: code generation crashed\n$");
}

// A null write in the host's own callback, called while a stage runs, ends
// the host as its own fault would: by the signal, with no message of the
// library's.
TEST_F(StageContainmentTest, FaultInAHostCallbackIsTheHosts) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  auto FaultingMessage = [](void *, const char *, size_t) {
    writeThroughNull();
  };
  auto FaultingWrite = [](void *, const char *, size_t) { writeThroughNull(); };
  EXPECT_EXIT(
      {
        read(OldDebugInfoIR, nullptr, FaultingMessage);
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EXIT(
      {
        TargetRecord Target =
            createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
        Module *M = read("define i32 @f(i32 %a) {\n  ret i32 %a\n}\n");
        zelto_SetTargetMachineForModule(M, Target.get());
        zelto_FinalizeModule(M, Target.get());
        zelto_WriteModuleObjectToMemory(Target.get(), M, nullptr, FaultingWrite,
                                        CapturedOutput::pwrite);
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "^$");
}

// The same in the callbacks of the stages that walk a module: the message
// callback faults once and prints what it is called with after that, which
// is nothing, since the fault ended the host.
TEST_F(StageContainmentTest, FaultInACallbackOfAModuleWalkIsTheHosts) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  auto FaultingOnce = [](void *, const char *Text, size_t Length) {
    static bool Faulted = false;
    if (!Faulted) {
      Faulted = true;
      writeThroughNull();
    }
    fprintf(stderr, "%.*s\n", int(Length), Text);
  };
  // LLVM's verifier passes the call; the library's own check does not.
  const char *const Mismatched =
      "declare fastcc void @g()\n"
      "define void @f() {\n  call void @g()\n  ret void\n}\n";
  const char *const LinkOnce =
      "define linkonce_odr i32 @f() {\n  ret i32 1\n}\n";
  struct Case {
    const char *Name;
    std::function<void()> Run;
  } Cases[] = {
      {"verification",
       [&] { zelto_VerifyModule(read(Mismatched), nullptr, FaultingOnce); }},
      {"cross-verification",
       [&] {
         Module *Modules[] = {read(LinkOnce), read(LinkOnce)};
         int32_t CpuIds[] = {1, 2};
         zelto_CrossVerifyModulesForDispatch(Modules, CpuIds, 2, nullptr,
                                             FaultingOnce);
       }},
      {"printing",
       [&] { zelto_PrintModule(read(LinkOnce), nullptr, FaultingOnce); }},
      {"bitcode writing",
       [&] { zelto_WriteModule(read(LinkOnce), nullptr, FaultingOnce); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EXIT(
        {
          C.Run();
          _exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "^$");
  }
}

namespace {

// A host that handles its own faults on its threads, as a managed runtime
// does for null checks.
sigjmp_buf HostRecovery;
volatile sig_atomic_t HostExpectsFault = 0;
volatile int SeenCode = 0;
void *volatile SeenAddress = nullptr;

struct sigaction hostFoundAction;

// Hands a fault that is not its own to the action it found when it went in
// (the library's, once the library has run a stage), as managed runtimes do.
void hostFaultHandler(int Signal, siginfo_t *Info, void *Context) {
  if (!HostExpectsFault) {
    if (!(hostFoundAction.sa_flags & SA_SIGINFO)) {
      const char Text[] = "host handler: a fault that is not the host's\n";
      ssize_t Written = write(2, Text, sizeof Text - 1);
      (void)Written;
      _exit(3);
    }
    hostFoundAction.sa_sigaction(Signal, Info, Context);
    return;
  }
  SeenCode = Info->si_code;
  SeenAddress = Info->si_addr;
  siglongjmp(HostRecovery, 1);
}

std::atomic<bool> ReaderInside{false};
std::atomic<bool> HostDone{false};

void waitingMessage(void *, const char *, size_t) {
  ReaderInside = true;
  while (!HostDone)
    std::this_thread::yield();
}

} // namespace

// While one thread reads (and waits in its message callback), the host's
// thread faults and handles the fault itself: its handler sees the fault as
// the kernel raised it, and a damaged read meanwhile is still refused.
TEST_F(StageContainmentTest, HostFaultOnAnotherThreadReachesTheHostsHandler) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the damaged read's "
                  "fault";
#endif
  std::string Damaged = fixture("crash-use-list.bc");
  EXPECT_EXIT(
      {
        struct sigaction Host = {};
        Host.sa_sigaction = hostFaultHandler;
        Host.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &Host, &hostFoundAction);
        ZeltoCustomContext *ReaderContext = zelto_CreateContext();
        std::thread Reader([&] {
          CapturedMessages Ignored;
          zelto_ReadModule(ReaderContext, OldDebugInfoIR,
                           strlen(OldDebugInfoIR), &Ignored, waitingMessage);
        });
        while (!ReaderInside)
          std::this_thread::yield();
        HostExpectsFault = 1;
        if (sigsetjmp(HostRecovery, 1) == 0)
          *reinterpret_cast<volatile int *>(uintptr_t(16)) = 1;
        HostExpectsFault = 0;
        CapturedMessages Messages;
        Module *M = read(Damaged, &Messages);
        HostDone = true;
        Reader.join();
        fprintf(stderr, "%d %p %s [%s]\n", SeenCode, SeenAddress,
                M ? "read" : "refused", Messages.joined().c_str());
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "^1 0x10 refused \\[The module cannot be read: the input is "
      "damaged; LLVM's reader crashed on it, and the process may be "
      "damaged\\]\n$");
}

// The hosts as they were reported, run whole over the shared library: a fault
// of the host's own, in its message or write callback, ends it by its signal
// with no word of the library's; one it handles on another thread while a
// read runs reaches its handler as the kernel raised it, and a damaged read
// meanwhile is refused.
TEST(ContainmentHostsTest, HostsOwnFaultsStayTheirs) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the hosts at their faults";
#endif
  ScratchDir Scratch;
  std::string Big;
  for (int I = 0; I < 40000; ++I)
    Big += "define i32 @f" + std::to_string(I) +
           "(i32 %a, i32 %b) {\n  %x = add i32 %a, %b\n  %y = mul i32 %x, " +
           std::to_string(I) +
           "\n  %z = xor i32 %y, %a\n  %w = sub i32 %z, %b\n  ret i32 %w\n}\n";
  std::string BigPath = Scratch.write("big.ll", Big);
  struct Case {
    std::string Command;
    int Status;
    std::vector<std::string> Said, NotSaid;
  } Cases[] = {
      {ZELTO_CALLBACK_CRASH_HOST,
       128 + SIGSEGV,
       {"message 1: "},
       {"read returned", "damaged"}},
      {ZELTO_WRITE_CALLBACK_CRASH_HOST, 128 + SIGSEGV, {}, {"fatal hook"}},
      {std::string(ZELTO_OTHER_THREAD_FAULT_HOST " ") + BigPath + " " +
           ZELTO_FIXTURES_DIR "/crash-use-list.bc fault",
       0,
       {"host thread: its SIGSEGV handled, si_code 1 (SEGV_MAPERR), si_addr "
        "(nil)",
        "damaged read: null (refused, host alive)", "big read: module", "done"},
       {"outside the host's own code"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Command);
    CommandResult R = runCommand(C.Command + "; echo status $?");
    EXPECT_NE(R.Output.find("status " + std::to_string(C.Status) + "\n"),
              std::string::npos)
        << R.Output;
    for (const std::string &Text : C.Said)
      EXPECT_NE(R.Output.find(Text), std::string::npos) << R.Output;
    for (const std::string &Text : C.NotSaid)
      EXPECT_EQ(R.Output.find(Text), std::string::npos) << R.Output;
  }
}
