#include "Containment.h"
#include "zelto.h"

#include "llvm/Support/Error.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

using namespace llvm;

namespace {

void writeThroughNull() {
  volatile int *Null = nullptr;
  *Null = 1;
}

// Recurses until the stack runs out; the frame's array and the work after the
// call keep the compiler from making it a loop.
int overflowTheStack(int Depth) {
  if (Depth < 0)
    return 0;
  volatile char Frame[256];
  Frame[Depth % 256] = static_cast<char>(Depth);
  return overflowTheStack(Depth + 1) + Frame[0];
}

} // namespace

// LLVM's fatal errors take the library's route once the process is set up.
class ContainmentRunTest : public testing::Test {
protected:
  void SetUp() override { zelto_DestroyContext(zelto_CreateContext()); }
};
using ContainmentRunDeathTest = ContainmentRunTest;

// Every way LLVM or LLD can end the process comes back from the run, named.
TEST_F(ContainmentRunTest, EveryEndingComesBackNamed) {
  struct Case {
    const char *Name;
    std::function<void()> Work;
    Containment::Ending Ending;
    const char *Described;
    bool Faults;
  } Cases[] = {
      {"return", [] {}, Containment::Ending::Returned, "", false},
      {"null write", writeThroughNull, Containment::Ending::Crashed,
       "crashed (signal 11)", true},
      {"abort", [] { abort(); }, Containment::Ending::Crashed,
       "crashed (signal 6)", true},
      {"stack overflow", [] { overflowTheStack(0); },
       Containment::Ending::Crashed, "crashed (signal 11)", true},
      {"fatal error", [] { reportFatalUsageError("bad input"); },
       Containment::Ending::FatalError, "bad input", false},
      {"exit", [] { exit(3); }, Containment::Ending::Exited, "called exit(3)",
       false},
      {"process exit", [] { sys::Process::Exit(4); },
       Containment::Ending::Stopped, "called exit(4)", false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
#ifdef __SANITIZE_ADDRESS__
    if (C.Faults)
      continue; // AddressSanitizer ends the process at the fault.
#endif
    Containment Run;
    EXPECT_EQ(Run.run(C.Work), C.Ending == Containment::Ending::Returned);
    EXPECT_EQ(Run.ending(), C.Ending);
    EXPECT_EQ(Run.describe(), C.Described);
  }
}

// ExitOnError's text goes with the exit it explains, not to the process's
// error stream; text logged elsewhere is untouched.
TEST_F(ContainmentRunTest, ExitOnErrorsTextStaysWithTheRun) {
  testing::internal::CaptureStderr();
  Containment Run;
  EXPECT_FALSE(Run.run([] {
    ExitOnError Check("reading: ");
    Check(createStringError(inconvertibleErrorCode(), "offset out of range"));
  }));
  EXPECT_EQ(Run.ending(), Containment::Ending::Exited);
  EXPECT_EQ(Run.describe(), "called exit(1)");
  EXPECT_EQ(Run.takeLoggedErrors(), "reading: offset out of range\n");
  std::string Kept;
  raw_string_ostream Elsewhere(Kept);
  EXPECT_TRUE(Run.run([&] {
    logAllUnhandledErrors(
        createStringError(inconvertibleErrorCode(), "not kept"), Elsewhere);
  }));
  EXPECT_EQ(Kept, "not kept\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

struct sigaction chainedTo;
volatile sig_atomic_t chainedCalls = 0;

// A host's handler installed after the library's, which hands what it does
// not own to the action it found, as managed runtimes do.
void chainingHandler(int Signal, siginfo_t *Info, void *Context) {
  ++chainedCalls;
  chainedTo.sa_sigaction(Signal, Info, Context);
}

} // namespace

// The library's handler goes in once and stays after the runs; a handler the
// host installs later is never replaced, and one that chains to the action it
// found keeps later runs contained.
TEST_F(ContainmentRunDeathTest, KeepsItsHandlerAndTheHostsLaterOne) {
  EXPECT_EXIT(
      {
        struct sigaction During;
        struct sigaction After;
        Containment First;
        First.run([&] { sigaction(SIGSEGV, nullptr, &During); });
        sigaction(SIGSEGV, nullptr, &After);
        struct sigaction Chaining = {};
        Chaining.sa_sigaction = chainingHandler;
        Chaining.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &Chaining, &chainedTo);
        Containment Second;
        bool Returned = Second.run(writeThroughNull);
        struct sigaction Now;
        sigaction(SIGSEGV, nullptr, &Now);
        fprintf(stderr, "%d %d %d %d %d\n",
                After.sa_sigaction == During.sa_sigaction &&
                    (After.sa_flags & SA_SIGINFO),
                chainedTo.sa_sigaction == During.sa_sigaction, Returned,
                Now.sa_sigaction == chainingHandler, int(chainedCalls));
        _exit(Second.ending() == Containment::Ending::Crashed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^1 1 0 1 1\n$");
}

// The host's own code inside a containment keeps its faults and exits.
TEST_F(ContainmentRunTest, HostCodeInsideKeepsItsExit) {
  EXPECT_EXIT(
      {
        Containment Run;
        Run.run([] {
          HostCode Host;
          exit(7);
        });
        exit(0);
      },
      testing::ExitedWithCode(7), "");
}

TEST_F(ContainmentRunTest, HostCodeInsideKeepsItsFault) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  EXPECT_EXIT(
      {
        Containment Run;
        Run.run([] {
          HostCode Host;
          writeThroughNull();
        });
        exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "");
}

// A containment started from the host's code counts again.
TEST_F(ContainmentRunTest, ContainmentInsideHostCodeCounts) {
  Containment Outer, Inner;
  bool InnerReturned = true;
  EXPECT_TRUE(Outer.run([&] {
    HostCode Host;
    InnerReturned = Inner.run([] { exit(5); });
  }));
  EXPECT_FALSE(InnerReturned);
  EXPECT_EQ(Inner.exitCode(), 5);
}

TEST_F(ContainmentRunDeathTest, EndsInTheFatalPathNamingSubjectAndCulprit) {
  struct Case {
    std::function<void()> Work;
    const char *Expected;
  } Cases[] = {
      {[] { exit(3); }, "^LLVM ERROR: The module 'm' cannot be optimised: the "
                        "optimiser called exit\\(3\\)\n$"},
      {[] {
         ExitOnError("reading: ")(
             createStringError(inconvertibleErrorCode(), "offset"));
       },
       "^LLVM ERROR: The module 'm' cannot be optimised: the optimiser called "
       "exit\\(1\\): reading: offset\n$"},
      {[] { reportFatalUsageError("bad input"); }, "^LLVM ERROR: bad input\n$"},
#ifndef __SANITIZE_ADDRESS__
      {writeThroughNull, "^LLVM ERROR: The module 'm' cannot be optimised: "
                         "the optimiser crashed\n$"},
#endif
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Expected);
    EXPECT_DEATH(
        {
          Containment Run;
          Run.run(C.Work);
          Run.endInFatalPath("The module 'm' cannot be optimised",
                             "the optimiser");
        },
        C.Expected);
  }
}
