#ifndef ZELTO_INTERFACE_FATAL_H
#define ZELTO_INTERFACE_FATAL_H

#include "llvm/ADT/Twine.h"
#include "llvm/Support/ErrorHandling.h"

// Ends the process through LLVM's fatal-error path, asking for crash
// diagnostics: the host's handler sees Reason, then the process aborts.
[[noreturn]] inline void zeltoFatal(const llvm::Twine &Reason) {
  llvm::reportFatalInternalError(Reason);
}

// Gives LLVM's fatal-error slot to the library's route: a read or link under
// way on the thread refuses its input, otherwise the host's hook sees the reason, or
// LLVM's own text is written when the host installed none.
void installFatalErrorRoute();

#endif
