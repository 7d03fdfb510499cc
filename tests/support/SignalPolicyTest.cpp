#include "Containment.h"
#include "zelto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace {

void writeThroughNull() {
  volatile int *Null = nullptr;
  *Null = 1;
}

// Runs Body on a new thread, which starts without an alternate stack.
template <typename Fn> void onNewThread(Fn Body) { std::thread(Body).join(); }

stack_t currentAlternateStack() {
  stack_t Stack;
  sigaltstack(nullptr, &Stack);
  return Stack;
}

sigset_t currentMask() {
  sigset_t Mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &Mask);
  return Mask;
}

bool sameSignals(const sigset_t &A, const sigset_t &B) {
  for (int Signal = 1; Signal < NSIG; ++Signal)
    if (sigismember(&A, Signal) != sigismember(&B, Signal))
      return false;
  return true;
}

} // namespace

class StageSignalsTest : public testing::Test {
protected:
  void SetUp() override { zelto_DestroyContext(zelto_CreateContext()); }
};

// A thread that blocks every signal still has its crash contained, and gets
// its mask back, after a crash as after a return.
TEST_F(StageSignalsTest, BlockedThreadsCrashIsContainedAndItsMaskComesBack) {
  onNewThread([] {
    sigset_t All;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, nullptr);
    sigset_t Before = currentMask();
    for (bool Crash : {true, false}) {
      SCOPED_TRACE(Crash ? "crash" : "return");
      Containment Run;
      sigset_t Inside;
      bool Returned = Run.run([&] {
        Inside = currentMask();
        if (Crash)
          writeThroughNull();
      });
      EXPECT_EQ(Returned, !Crash);
      EXPECT_FALSE(sigismember(&Inside, SIGSEGV));
      EXPECT_FALSE(sigismember(&Inside, SIGABRT));
      EXPECT_TRUE(sigismember(&Inside, SIGUSR1));
      EXPECT_TRUE(sameSignals(currentMask(), Before));
    }
  });
}

// A thread without an alternate stack has one while the stage runs, and none
// afterwards; a stack the host's code installs during the stage stays, and a
// thread's own stack is left as it is.
TEST_F(StageSignalsTest, AlternateStacksStayTheHosts) {
  onNewThread([] {
    // A sanitizer's runtime gives every thread a stack of its own.
    stack_t None = {};
    None.ss_flags = SS_DISABLE;
    sigaltstack(&None, nullptr);
    stack_t Inside;
    Containment Run;
    EXPECT_FALSE(Run.run([&] {
      Inside = currentAlternateStack();
      writeThroughNull();
    }));
    EXPECT_FALSE(Inside.ss_flags & SS_DISABLE);
    EXPECT_EQ(Inside.ss_size, size_t(64 << 10));
    EXPECT_TRUE(currentAlternateStack().ss_flags & SS_DISABLE);

    static char HostStack[128 << 10];
    Run.run([&] {
      HostCode Host;
      stack_t Own = {};
      Own.ss_sp = HostStack;
      Own.ss_size = sizeof HostStack;
      sigaltstack(&Own, nullptr);
    });
    stack_t After = currentAlternateStack();
    EXPECT_EQ(After.ss_sp, static_cast<void *>(HostStack));
    EXPECT_FALSE(Run.run([&] {
      Inside = currentAlternateStack();
      writeThroughNull();
    }));
    EXPECT_EQ(Inside.ss_sp, static_cast<void *>(HostStack));
    EXPECT_EQ(currentAlternateStack().ss_sp, static_cast<void *>(HostStack));
    // The thread ends without it, as a sanitizer's runtime unmaps the stack
    // a thread ends with.
    sigaltstack(&None, nullptr);
  });
}

// A run computes in the default floating-point environment and gives the
// thread its own back, flags included, after a crash too.
TEST_F(StageSignalsTest, RunsInTheDefaultFloatingPointEnvironment) {
  onNewThread([] {
    // Round up, DAZ and FTZ, inexact unmasked, the overflow flag raised.
    const unsigned Host = 0x5F80 | 0x8000 | 0x0040 | 0x0008;
    const unsigned HostUnmasked = Host & ~0x1000u;
    for (bool Crash : {false, true}) {
      SCOPED_TRACE(Crash ? "crash" : "return");
      _mm_setcsr(HostUnmasked);
      unsigned Inside = 0;
      Containment Run;
      Run.run([&] {
        Inside = _mm_getcsr();
        if (Crash)
          writeThroughNull();
      });
      unsigned After = _mm_getcsr();
      _mm_setcsr(0x1F80);
      EXPECT_EQ(Inside, 0x1F80u);
      EXPECT_EQ(After, HostUnmasked);
    }
  });
}

namespace {

std::atomic<int> hostEntries{0};
volatile sig_atomic_t hostSawCode = 0;
volatile sig_atomic_t hostSawUsr1Blocked = 0;
volatile sig_atomic_t hostSawOwnSignalBlocked = 0;

void countingHostHandler(int Signal, siginfo_t *Info, void *) {
  ++hostEntries;
  hostSawCode = Info->si_code;
  sigset_t Mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &Mask);
  hostSawUsr1Blocked = sigismember(&Mask, SIGUSR1);
  hostSawOwnSignalBlocked = sigismember(&Mask, Signal);
}

// Installs the host's handler for Signal before the library's goes in.
void installHostHandlerFirst(int Signal, int Flags, bool MaskUsr1) {
  struct sigaction Host = {};
  Host.sa_sigaction = countingHostHandler;
  Host.sa_flags = SA_SIGINFO | Flags;
  sigemptyset(&Host.sa_mask);
  if (MaskUsr1)
    sigaddset(&Host.sa_mask, SIGUSR1);
  sigaction(Signal, &Host, nullptr);
  zelto_DestroyContext(zelto_CreateContext());
}

} // namespace

// A signal sent to a stage's thread is the host's: it reaches the host's
// handler once, with the sender's code and the host's mask and flags, and the
// stage goes on.
TEST(SignalPolicyDeathTest, SentSignalsInsideAStageAreTheHosts) {
  struct Case {
    const char *Name;
    int Signal;
    int Flags;
    bool MaskUsr1;
    const char *Expected;
  } Cases[] = {
      {"tgkill SIGABRT", SIGABRT, 0, true, "^returned 1 entries 1 code -6 usr1 1 own 1\n$"},
      {"sigqueue SIGSEGV, SA_NODEFER", SIGSEGV, SA_NODEFER, false,
       "^returned 1 entries 1 code -1 usr1 0 own 0\n$"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EXIT(
        {
          installHostHandlerFirst(C.Signal, C.Flags, C.MaskUsr1);
          Containment Run;
          bool Returned = Run.run([&] {
            if (C.Signal == SIGABRT) {
              pthread_kill(pthread_self(), SIGABRT);
            } else {
              union sigval Value = {};
              sigqueue(getpid(), SIGSEGV, Value);
            }
          });
          fprintf(stderr, "returned %d entries %d code %d usr1 %d own %d\n",
                  Returned, hostEntries.load(), int(hostSawCode),
                  int(hostSawUsr1Blocked), int(hostSawOwnSignalBlocked));
          _exit(0);
        },
        testing::ExitedWithCode(0), C.Expected);
  }
}

// With the host's action the default, a fault of the host's ends the process
// by its signal, a trap that would not recur included, in host code called
// from a stage as outside one; SA_RESETHAND gives one signal to the handler
// and the next to the default action.
TEST(SignalPolicyDeathTest, HostFaultsWithTheDefaultActionEndTheProcess) {
  EXPECT_EXIT(
      {
        zelto_DestroyContext(zelto_CreateContext());
        __builtin_debugtrap();
        _exit(0);
      },
      testing::KilledBySignal(SIGTRAP), "");
  EXPECT_EXIT(
      {
        zelto_DestroyContext(zelto_CreateContext());
        Containment Run;
        Run.run([] {
          HostCode Host;
          __builtin_debugtrap();
        });
        _exit(0);
      },
      testing::KilledBySignal(SIGTRAP), "");
  EXPECT_EXIT(
      {
        installHostHandlerFirst(SIGABRT, SA_RESETHAND, false);
        pthread_kill(pthread_self(), SIGABRT);
        fprintf(stderr, "entries %d\n", hostEntries.load());
        pthread_kill(pthread_self(), SIGABRT);
        _exit(0);
      },
      testing::KilledBySignal(SIGABRT), "^entries 1\n$");
}

namespace {

// A crash reporter that looks up the action in place when a signal comes and
// chains to it: the library's, which hands the signal back to it.
void chainsToTheCurrentAction(int Signal, siginfo_t *Info, void *Context) {
  ++hostEntries;
  fprintf(stderr, "reporter %d\n", hostEntries.load());
  struct sigaction Current;
  sigaction(Signal, nullptr, &Current);
  if (hostEntries < 5 && (Current.sa_flags & SA_SIGINFO))
    Current.sa_sigaction(Signal, Info, Context);
}

} // namespace

// A host handler that chains back to the library's does not loop: the fault
// ends the process by its signal after one pass through the host's handler.
TEST(SignalPolicyDeathTest, AChainBackToTheLibraryDoesNotLoop) {
  EXPECT_EXIT(
      {
        struct sigaction Reporter = {};
        Reporter.sa_sigaction = chainsToTheCurrentAction;
        Reporter.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &Reporter, nullptr);
        zelto_DestroyContext(zelto_CreateContext());
        writeThroughNull();
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "^reporter 1\n$");
}
