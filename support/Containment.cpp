// Containment of LLVM's and LLD's failures on the threads that run them.

#include "Containment.h"
#include "DefaultFloatingPointEnvironment.h"
#include "SignalPolicy.h"

#include "llvm/ADT/Twine.h"
#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/raw_ostream.h"

#include <signal.h>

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

} // namespace

bool Containment::run(function_ref<void()> Work) {
  End = Ending::Returned;
  StageSignals Signals;
  DefaultFloatingPointEnvironment Environment;
  CrashRecoveryContext Context;
  Recovery = &Context;
  Containment *Outer = current;
  current = this;
  bool Returned = Context.RunSafely(Work);
  current = Outer;
  Recovery = nullptr;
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

void Containment::leaveOnFault(int Signal, const sigset_t &Mask) {
  if (Containment *Inside = current) {
    // The jump leaves the handler without the kernel's return, which would
    // have put the mask back.
    pthread_sigmask(SIG_SETMASK, &Mask, nullptr);
    ContainmentAccess::setSignal(*Inside, Signal);
    ContainmentAccess::leave(*Inside, Ending::Crashed, 128 + Signal);
  }
}

HostCode::HostCode() : Outer(current) { current = nullptr; }

HostCode::~HostCode() { current = Outer; }

extern "C" [[noreturn]] void __real_exit(int Code);
extern "C" [[noreturn]] void __real_abort();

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

// The library is linked with --wrap=abort too: an abort() of LLVM's or LLD's
// inside a containment is a crash of its run, whatever the host does with a
// SIGABRT that was sent.
extern "C" [[noreturn]] void __wrap_abort() {
  if (Containment *Inside = current) {
    ContainmentAccess::setSignal(*Inside, SIGABRT);
    ContainmentAccess::leave(*Inside, Containment::Ending::Crashed,
                             128 + SIGABRT);
  }
  __real_abort();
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
