// The library's signal policy: its one handler of the fault signals, the
// host's actions it hands signals to, LLVM's handlers kept out, and what a
// stage's thread needs to be contained.

#include "SignalPolicy.h"
#include "Containment.h"

#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/Signals.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

using namespace llvm;

namespace {

// The signals through which the kernel reports a thread's faults, and abort.
constexpr int FaultSignals[] = {SIGABRT, SIGBUS,  SIGFPE,
                                SIGILL,  SIGSEGV, SIGTRAP};

sigset_t faultSet() {
  sigset_t Set;
  sigemptyset(&Set);
  for (int Signal : FaultSignals)
    sigaddset(&Set, Signal);
  return Set;
}

// The action the host had for a signal when the library's handler replaced
// it. Written once, before Ready.
struct HostAction {
  struct sigaction Action;
  std::atomic<bool> Ready{false};
  // The action had SA_RESETHAND and was given a signal: the kernel would
  // have put back the default action.
  std::atomic<bool> Reset{false};
};
HostAction hostActions[NSIG];

// Set on the thread that installs the policy while LLVM installs its own
// handlers and alternate stack: those calls are swallowed.
__attribute__((tls_model("initial-exec"))) thread_local bool
    swallowingLLVMHandlers = false;

// The signal this thread's handler is handing to the host, to recognise a
// host handler that chains back to the library's.
struct Handing {
  const siginfo_t *Info;
  const void *Frame;
};
__attribute__((tls_model("initial-exec"))) thread_local Handing handing = {
    nullptr, nullptr};

// Ends the process by Signal as the kernel would without a handler: the
// default action goes back in and the signal is made pending, to be taken
// when the handler returns, whether or not the fault would recur.
void takeDefaultAction(int Signal, siginfo_t *Info, ucontext_t *Context) {
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
  sigaction(Signal, &Default, nullptr);
  // The kernel lets a thread queue a fault's own information only to the
  // process's first thread. Elsewhere a raised SIGSEGV or SIGBUS recurs with
  // it; other signals go again without it.
  bool Recurs = Info->si_code > 0 && (Signal == SIGSEGV || Signal == SIGBUS);
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), Signal, Info) &&
      !Recurs)
    syscall(SYS_tgkill, getpid(), gettid(), Signal);
  sigdelset(&Context->uc_sigmask, Signal);
}

// Hands a signal that is not a stage's to the action the host had, as the
// kernel would have delivered it: once, with the kernel's information and
// context, under the action's mask.
void handToHost(int Signal, siginfo_t *Info, ucontext_t *Context) {
  HostAction &Host = hostActions[Signal];
  // Only while another thread is installing the handler.
  while (!Host.Ready.load(std::memory_order_acquire))
    ;
  const struct sigaction &Action = Host.Action;
  bool Raised = Info->si_code > 0;
  bool ChainedBack = handing.Info == Info &&
                     __builtin_frame_address(0) < handing.Frame;
  if (ChainedBack || Host.Reset.load(std::memory_order_relaxed) ||
      Action.sa_handler == SIG_DFL ||
      (Action.sa_handler == SIG_IGN && Raised)) {
    takeDefaultAction(Signal, Info, Context);
    return;
  }
  if (Action.sa_handler == SIG_IGN)
    return;
  if (Action.sa_flags & SA_RESETHAND)
    Host.Reset.store(true, std::memory_order_relaxed);
  // The library's action blocks the signal alone while its handler runs.
  if (!sigisemptyset(&Action.sa_mask) || (Action.sa_flags & SA_NODEFER)) {
    sigset_t Mask;
    sigorset(&Mask, &Context->uc_sigmask, &Action.sa_mask);
    if (!(Action.sa_flags & SA_NODEFER))
      sigaddset(&Mask, Signal);
    pthread_sigmask(SIG_SETMASK, &Mask, nullptr);
  }
  Handing Outer = handing;
  handing = {Info, __builtin_frame_address(0)};
  {
    HostCode Host;
    if (Action.sa_flags & SA_SIGINFO)
      Action.sa_sigaction(Signal, Info, Context);
    else
      Action.sa_handler(Signal);
  }
  handing = Outer;
}

void handleFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Thread = static_cast<ucontext_t *>(Context);
  // A signal that was sent (kill, tgkill, sigqueue) is the host's even on a
  // stage's thread; the library's own abort() never gets here.
  if (Info->si_code > 0)
    Containment::leaveOnFault(Signal, Thread->uc_sigmask);
  handToHost(Signal, Info, Thread);
}

// LLVM installs its handlers (its crash recovery's, and those that remove
// files and run callbacks on a signal) the first time it needs them, and
// never again: both happen here, with every installation swallowed.
void keepLLVMHandlersOut() {
  swallowingLLVMHandlers = true;
  CrashRecoveryContext::Enable();
  sys::SetInterruptFunction(nullptr);
  swallowingLLVMHandlers = false;
}

void installFaultHandlers() {
  // No fault signal reaches this thread before its host action is recorded.
  sigset_t Faults = faultSet(), Saved;
  pthread_sigmask(SIG_BLOCK, &Faults, &Saved);
  for (int Signal : FaultSignals) {
    HostAction &Host = hostActions[Signal];
    struct sigaction Current;
    sigaction(Signal, nullptr, &Current);
    struct sigaction Ours = {};
    Ours.sa_sigaction = handleFault;
    // A sent signal interrupts system calls as the host's action had it.
    Ours.sa_flags = SA_SIGINFO | SA_ONSTACK | (Current.sa_flags & SA_RESTART);
    sigemptyset(&Ours.sa_mask);
    sigaction(Signal, &Ours, &Host.Action);
    Host.Ready.store(true, std::memory_order_release);
  }
  pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
}

// Alternate signal stacks lent to stage threads that have none, kept for the
// next stage rather than mapped each time. A guard page below each stops a
// handler that overflows it.
class StackPool {
public:
  void *lend() {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (!Free.empty())
        return Free.pop_back_val();
    }
    size_t GuardSize = getpagesize();
    void *Memory = mmap(nullptr, GuardSize + StackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Memory == MAP_FAILED)
      return nullptr;
    mprotect(Memory, GuardSize, PROT_NONE);
    return static_cast<char *>(Memory) + GuardSize;
  }
  void giveBack(void *Stack) {
    std::lock_guard<std::mutex> Guard(Lock);
    Free.push_back(Stack);
  }

  // The handler and the recovery's jump need little; LLVM's own handlers
  // take 64 KiB too.
  static constexpr size_t StackSize = 64 << 10;

private:
  std::mutex Lock;
  SmallVector<void *, 8> Free;
};

// Never destroyed: stages may run on other threads while the process exits.
StackPool &stackPool() {
  static auto *Pool = new StackPool;
  return *Pool;
}

std::once_flag installed;

} // namespace

void installSignalPolicy() {
  std::call_once(installed, [] {
    keepLLVMHandlersOut();
    installFaultHandlers();
  });
}

StageSignals::StageSignals() {
  installSignalPolicy();
  sigset_t Faults = faultSet(), Before;
  pthread_sigmask(SIG_UNBLOCK, &Faults, &Before);
  sigandset(&BlockedFaults, &Before, &Faults);
  AnyBlocked = !sigisemptyset(&BlockedFaults);
  stack_t Current;
  if (sigaltstack(nullptr, &Current) || !(Current.ss_flags & SS_DISABLE))
    return;
  void *Stack = stackPool().lend();
  if (!Stack)
    return;
  stack_t Lent = {};
  Lent.ss_sp = Stack;
  Lent.ss_size = StackPool::StackSize;
  if (sigaltstack(&Lent, nullptr)) {
    stackPool().giveBack(Stack);
    return;
  }
  LentStack = Stack;
}

StageSignals::~StageSignals() {
  if (LentStack) {
    stack_t Current;
    if (!sigaltstack(nullptr, &Current) && Current.ss_sp == LentStack) {
      stack_t None = {};
      None.ss_flags = SS_DISABLE;
      sigaltstack(&None, nullptr);
    }
    stackPool().giveBack(LentStack);
  }
  if (AnyBlocked)
    pthread_sigmask(SIG_BLOCK, &BlockedFaults, nullptr);
}

extern "C" int __real_sigaction(int Signal, const struct sigaction *Action,
                                struct sigaction *Old);
extern "C" int __real_sigaltstack(const stack_t *Stack, stack_t *Old);

// The library is linked with --wrap for these two, so LLVM's calls come here.
// Reported as done, a swallowed installation counts as made for LLVM.
extern "C" int __wrap_sigaction(int Signal, const struct sigaction *Action,
                                struct sigaction *Old) {
  if (!swallowingLLVMHandlers || !Action)
    return __real_sigaction(Signal, Action, Old);
  return Old ? __real_sigaction(Signal, nullptr, Old) : 0;
}

// Refused, LLVM frees the stack it would have given the thread.
extern "C" int __wrap_sigaltstack(const stack_t *Stack, stack_t *Old) {
  if (!swallowingLLVMHandlers || !Stack)
    return __real_sigaltstack(Stack, Old);
  errno = EPERM;
  return -1;
}
