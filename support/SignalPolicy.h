#ifndef ZELTO_SUPPORT_SIGNALPOLICY_H
#define ZELTO_SUPPORT_SIGNALPOLICY_H

#include <signal.h>

// The library is a guest in its host's process: the host's signals, masks and
// alternate stacks stay the host's. The library's handler for the fault
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT) is installed
// once, over the actions the host had then, and never taken down; it takes a
// fault only when the kernel raised it on a thread that runs a stage's own
// code, and hands everything else to those actions as the kernel would have.
// LLVM's own signal handlers are never installed.

// Installs the handler on the first call; later calls return at once. Runs
// before LLVM's code can first reach for signals: at the process set-up, the
// first archive and the first stage.
void installSignalPolicy();

// While an instance lives, the calling thread runs a stage: the fault signals
// are unblocked and the thread has an alternate signal stack, so that a
// crash, a stack overflow included, reaches the library's handler. The
// destructor puts back the fault signals the host had blocked and takes down
// the alternate stack it lent, unless the host's code installed one of its
// own meanwhile.
class StageSignals {
public:
  StageSignals();
  ~StageSignals();
  StageSignals(const StageSignals &) = delete;
  StageSignals &operator=(const StageSignals &) = delete;

private:
  sigset_t BlockedFaults;
  bool AnyBlocked = false;
  void *LentStack = nullptr;
};

#endif
