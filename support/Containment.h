#ifndef ZELTO_SUPPORT_CONTAINMENT_H
#define ZELTO_SUPPORT_CONTAINMENT_H

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/Twine.h"

#include <string>

#include <signal.h>

namespace llvm {
class CrashRecoveryContext;
}

// Runs work of LLVM or LLD on the calling thread so that whatever would end
// the process inside it (a crash, LLVM's fatal path, an allocation LLVM
// cannot make, a call of exit()) comes back to the caller instead.
//
// A run is a stage of the signal policy (SignalPolicy.h): a fault the kernel
// raises on the thread inside it ends the run as a crash, and so does an
// abort() of the library's own; a fault on any other thread, or in the host's
// own code called from inside (see HostCode), is the host's. Work runs in the
// default floating-point environment, and the thread gets its own back.
class Containment {
public:
  // Stopped: LLVM's Process::Exit, LLD's way out after its own fatal
  // errors, which it reports itself.
  enum class Ending {
    Returned,
    Crashed,
    FatalError,
    OutOfMemory,
    Exited,
    Stopped
  };

  Containment() = default;
  // Writes the text LLVM logged inside that nobody took where LLVM meant it.
  ~Containment();
  Containment(const Containment &) = delete;
  Containment &operator=(const Containment &) = delete;

  // Runs Work; returns true when it returned.
  bool run(llvm::function_ref<void()> Work);

  Ending ending() const { return End; }
  // The signal of a crash.
  int signal() const { return Signal; }
  // The code given to exit() or Process::Exit.
  int exitCode() const { return ExitCode; }
  // LLVM's text, for a fatal error or an allocation failure.
  const std::string &reason() const { return Reason; }

  // What ended the run, for a message: "crashed (signal 11)", "called
  // exit(1)", or LLVM's reason.
  std::string describe() const;

  // The errors LLVM logged for the process's error stream inside the run
  // (ExitOnError's, before it calls exit), kept instead; the text is the
  // caller's from here.
  std::string takeLoggedErrors() { return std::move(LoggedErrors); }

  // Ends the process through the fatal path after a run that did not return.
  // LLVM's own fatal errors keep their text; a crash reads
  // "<Subject>: <Culprit> crashed" and an exit "<Subject>: <Culprit> called
  // exit(<code>)", followed by the errors logged before it.
  [[noreturn]] void endInFatalPath(const llvm::Twine &Subject,
                                   const llvm::Twine &Culprit) const;

  // Called by the process's fatal-error, allocation-failure and signal
  // routes: leave the innermost containment of the calling thread. They
  // return only when the thread is in none.
  static void leaveOnFatalError(const char *Reason, bool GenCrashDiag);
  static void leaveOnAllocationFailure(const char *Reason);
  // Called by the library's fault handler for a fault the kernel raised:
  // leaves the innermost containment of the calling thread with Mask, the
  // thread's mask when the fault came, back in place. Returns only when the
  // thread is in none.
  static void leaveOnFault(int Signal, const sigset_t &Mask);

private:
  friend struct ContainmentAccess;

  Ending End = Ending::Returned;
  int Signal = 0;
  int ExitCode = 0;
  bool CrashDiagnostics = false;
  std::string Reason;
  std::string LoggedErrors;
  llvm::CrashRecoveryContext *Recovery = nullptr;
};

// While an instance lives, the calling thread runs the host's code (a message,
// diagnostic or write callback): a fault there is the host's, and so is a call
// of exit(). A containment started inside it counts again.
class HostCode {
public:
  HostCode();
  ~HostCode();
  HostCode(const HostCode &) = delete;
  HostCode &operator=(const HostCode &) = delete;

private:
  Containment *Outer;
};

#endif
