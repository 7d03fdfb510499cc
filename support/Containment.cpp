// Containment of LLVM's and LLD's failures on the threads that run them.

#include "Containment.h"

#include "llvm/ADT/Twine.h"
#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/raw_ostream.h"

#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace llvm;

// Reaches the members that the process's routes fill in.
struct ContainmentAccess {
  [[noreturn]] static void leave(Containment &C, Containment::Ending End,
                                 int RetCode) {
    C.End = End;
    C.Recovery->HandleExit(RetCode);
  }
  static void setSignal(Containment &C, int Signal) { C.Signal = Signal; }
  static void setExitCode(Containment &C, int Code) { C.ExitCode = Code; }
  static std::string &loggedErrors(Containment &C) { return C.LoggedErrors; }
  static void setReason(Containment &C, const char *Reason, bool Diag) {
    C.Reason = Reason;
    C.CrashDiagnostics = Diag;
  }
};

namespace {

// The innermost containment of the thread; null outside one and while the
// host's code runs. Read by the signal handler, so in static TLS, which a
// first access on a thread does not allocate.
__attribute__((tls_model("initial-exec"))) thread_local Containment *current =
    nullptr;

// The signals through which the kernel reports a thread's faults, and abort.
constexpr int FaultSignals[] = {SIGABRT, SIGBUS,  SIGFPE,
                                SIGILL,  SIGSEGV, SIGTRAP};

std::mutex signalsLock;
unsigned signalUsers = 0;
// The actions that were in place when the containments began, by signal.
struct sigaction previousActions[NSIG];

void takeFault(int Signal, siginfo_t *Info, void *Context);

bool isOurs(const struct sigaction &Action) {
  return (Action.sa_flags & SA_SIGINFO) && Action.sa_sigaction == takeFault;
}

// Hands a signal that is not ours to the action the host had, as the kernel
// would have.
void passOn(int Signal, siginfo_t *Info, void *Context) {
  struct sigaction Previous = previousActions[Signal];
  if (Previous.sa_flags & SA_SIGINFO) {
    sigset_t Saved;
    pthread_sigmask(SIG_BLOCK, &Previous.sa_mask, &Saved);
    Previous.sa_sigaction(Signal, Info, Context);
    pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
    return;
  }
  // A fault the kernel raised (si_code above 0) recurs when the handler
  // returns; one that was sent is sent again, with its own information.
  bool Raised = Info->si_code > 0;
  if (Previous.sa_handler == SIG_DFL ||
      (Previous.sa_handler == SIG_IGN && Raised)) {
    // The process ends as the default action ends it.
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    sigaction(Signal, &Default, nullptr);
    if (!Raised)
      syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), Signal, Info);
    return;
  }
  if (Previous.sa_handler == SIG_IGN)
    return;
  Previous.sa_handler(Signal);
}

void takeFault(int Signal, siginfo_t *Info, void *Context) {
  Containment *Inside = current;
  if (!Inside) {
    passOn(Signal, Info, Context);
    return;
  }
  // The jump leaves the handler without the kernel's return, which would
  // unblock the signal.
  sigset_t Mask;
  sigemptyset(&Mask);
  sigaddset(&Mask, Signal);
  pthread_sigmask(SIG_UNBLOCK, &Mask, nullptr);
  ContainmentAccess::setSignal(*Inside, Signal);
  ContainmentAccess::leave(*Inside, Containment::Ending::Crashed, 128 + Signal);
}

// LLVM's recovery jumps back only while its process-wide switch is on, and
// switching it on installs LLVM's own handlers, which re-raise a signal of
// another thread after switching recovery off for the whole process: ours
// replace them at once, and the switch is never turned off here.
void takeSignals() {
  std::lock_guard<std::mutex> Guard(signalsLock);
  ++signalUsers;
  struct sigaction Ours = {};
  Ours.sa_sigaction = takeFault;
  Ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Ours.sa_mask);
  for (int Signal : FaultSignals) {
    struct sigaction Current;
    sigaction(Signal, nullptr, &Current);
    // The host may have changed its handler since the last containment.
    if (!isOurs(Current))
      previousActions[Signal] = Current;
  }
  CrashRecoveryContext::Enable();
  for (int Signal : FaultSignals)
    sigaction(Signal, &Ours, nullptr);
}

// The last containment gives the host back its handlers, unless the host
// replaced ours meanwhile.
void giveBackSignals() {
  std::lock_guard<std::mutex> Guard(signalsLock);
  if (--signalUsers)
    return;
  for (int Signal : FaultSignals) {
    struct sigaction Current;
    sigaction(Signal, nullptr, &Current);
    if (isOurs(Current))
      sigaction(Signal, &previousActions[Signal], nullptr);
  }
}

// A thread that overflows its stack has no stack left to run the signal
// handler on. While a containment runs on a thread without an alternate signal
// stack of its own, it has this one.
class AlternateSignalStack {
public:
  AlternateSignalStack() {
    stack_t Current;
    if (sigaltstack(nullptr, &Current) || !(Current.ss_flags & SS_DISABLE))
      return;
    void *Memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Memory == MAP_FAILED)
      return;
    stack_t Ours = {};
    Ours.ss_sp = Memory;
    Ours.ss_size = Size;
    if (sigaltstack(&Ours, nullptr)) {
      munmap(Memory, Size);
      return;
    }
    Stack = Memory;
  }
  ~AlternateSignalStack() {
    if (!Stack)
      return;
    stack_t None = {};
    None.ss_flags = SS_DISABLE;
    sigaltstack(&None, nullptr);
    munmap(Stack, Size);
  }
  AlternateSignalStack(const AlternateSignalStack &) = delete;
  AlternateSignalStack &operator=(const AlternateSignalStack &) = delete;

private:
  // The handler and the recovery's jump need little; LLVM's own handlers
  // take 64 KiB too.
  static constexpr size_t Size = 64 << 10;
  void *Stack = nullptr;
};

} // namespace

bool Containment::run(function_ref<void()> Work) {
  End = Ending::Returned;
  AlternateSignalStack SignalStack;
  takeSignals();
  CrashRecoveryContext Context;
  Recovery = &Context;
  Containment *Outer = current;
  current = this;
  bool Returned = Context.RunSafely(Work);
  current = Outer;
  Recovery = nullptr;
  giveBackSignals();
  // Process::Exit goes to LLVM's recovery directly.
  if (!Returned && End == Ending::Returned) {
    End = Ending::Stopped;
    ExitCode = Context.RetCode;
  }
  return Returned;
}

Containment::~Containment() {
  if (!LoggedErrors.empty())
    errs() << LoggedErrors;
}

std::string Containment::describe() const {
  switch (End) {
  case Ending::Returned:
    break;
  case Ending::Crashed:
    return ("crashed (signal " + Twine(Signal) + ")").str();
  case Ending::Exited:
  case Ending::Stopped:
    return ("called exit(" + Twine(ExitCode) + ")").str();
  case Ending::FatalError:
    return Reason;
  case Ending::OutOfMemory:
    return "Out of memory: " + Reason;
  }
  return "";
}

void Containment::endInFatalPath(const Twine &Subject,
                                 const Twine &Culprit) const {
  switch (End) {
  case Ending::FatalError:
    if (CrashDiagnostics)
      reportFatalInternalError(Reason.c_str());
    reportFatalUsageError(Reason.c_str());
  case Ending::OutOfMemory:
    reportFatalInternalError("Out of memory: " + Twine(Reason));
  case Ending::Exited:
  case Ending::Stopped:
    reportFatalInternalError(
        Subject + ": " + Culprit + " called exit(" + Twine(ExitCode) + ")" +
        (LoggedErrors.empty() ? "" : ": ") + StringRef(LoggedErrors).rtrim());
  case Ending::Returned:
  case Ending::Crashed:
    break;
  }
  reportFatalInternalError(Subject + ": " + Culprit + " crashed");
}

void Containment::leaveOnFatalError(const char *Reason, bool GenCrashDiag) {
  if (Containment *Inside = current) {
    ContainmentAccess::setReason(*Inside, Reason, GenCrashDiag);
    ContainmentAccess::leave(*Inside, Ending::FatalError, 1);
  }
}

void Containment::leaveOnAllocationFailure(const char *Reason) {
  if (Containment *Inside = current) {
    ContainmentAccess::setReason(*Inside, Reason, true);
    ContainmentAccess::leave(*Inside, Ending::OutOfMemory, 1);
  }
}

HostCode::HostCode() : Outer(current) { current = nullptr; }

HostCode::~HostCode() { current = Outer; }

extern "C" [[noreturn]] void __real_exit(int Code);

// LLVM and LLD call exit() where a tool would (ExitOnError, say). The library
// is linked with --wrap=exit, so its own calls come here, and one inside a
// containment leaves it instead of ending the host.
extern "C" [[noreturn]] void __wrap_exit(int Code) {
  if (Containment *Inside = current) {
    ContainmentAccess::setExitCode(*Inside, Code);
    ContainmentAccess::leave(*Inside, Containment::Ending::Exited, Code);
  }
  __real_exit(Code);
}

void realLogAllUnhandledErrors(Error E, raw_ostream &OS, Twine ErrorBanner) asm(
    "__real__ZN4llvm21logAllUnhandledErrorsENS_5ErrorERNS_11raw_ostreamENS_"
    "5TwineE");

// ExitOnError logs its error to the process's error stream before it calls
// exit(). The library is linked with --wrap for this function too, so inside
// a containment the text is kept with the exit it explains.
void wrapLogAllUnhandledErrors(Error E, raw_ostream &OS, Twine ErrorBanner) asm(
    "__wrap__ZN4llvm21logAllUnhandledErrorsENS_5ErrorERNS_11raw_ostreamENS_"
    "5TwineE");
void wrapLogAllUnhandledErrors(Error E, raw_ostream &OS, Twine ErrorBanner) {
  Containment *Inside = current;
  if (!Inside || &OS != &errs()) {
    realLogAllUnhandledErrors(std::move(E), OS, ErrorBanner);
    return;
  }
  raw_string_ostream Kept(ContainmentAccess::loggedErrors(*Inside));
  realLogAllUnhandledErrors(std::move(E), Kept, ErrorBanner);
}
