// The process-wide fatal-error hook of the host, and the route through which
// LLVM's fatal errors reach it.

#include "Fatal.h"
#include "OnceFlag.h"
#include "ReadRecovery.h"
#include "zelto.h"

#include "llvm/ADT/Twine.h"
#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/ErrorHandling.h"

#include <unistd.h>

using namespace llvm;

namespace {

std::atomic<int32_t> errorHandlerOnceFlag{0};
std::atomic<ZeltoFatalErrorHandler> hostHandler{nullptr};

// Set on a thread while a read or a link that refuses what LLVM ends in its
// fatal path runs on it.
thread_local std::string *recoveredFatalReason = nullptr;

void routeFatalError(void * /*UserData*/, const char *Reason,
                     bool /*GenCrashDiag*/) {
  if (recoveredFatalReason)
    if (CrashRecoveryContext *Recovery = CrashRecoveryContext::GetCurrent()) {
      *recoveredFatalReason = Reason;
      Recovery->HandleExit(/*RetCode=*/1);
    }
  if (ZeltoFatalErrorHandler Host = hostHandler.load()) {
    Host(Reason);
    return;
  }
  // What LLVM writes when no handler is installed.
  std::string Text = (Twine("LLVM ERROR: ") + Reason + "\n").str();
  ssize_t Written = ::write(STDERR_FILENO, Text.data(), Text.size());
  (void)Written;
}

} // namespace

void installFatalErrorRoute() {
  remove_fatal_error_handler();
  install_fatal_error_handler(routeFatalError);
}

FatalErrorRecovery::FatalErrorRecovery(std::string &Reason) {
  recoveredFatalReason = &Reason;
}

FatalErrorRecovery::~FatalErrorRecovery() { recoveredFatalReason = nullptr; }

extern "C" void zelto_InstallErrorHandler(ZeltoFatalErrorHandler Handler) {
  requireNonNull(Handler, __func__, "handler");
  runOnce(errorHandlerOnceFlag, [Handler] {
    hostHandler.store(Handler);
    installFatalErrorRoute();
  });
}

// Claims the once-flag with no work, so that after a removal no handler can be
// installed; an installation under way finishes before the removal. The
// route stays: reads and links still refuse what LLVM ends inside them.
extern "C" void zelto_RemoveErrorHandler(void) {
  runOnce(errorHandlerOnceFlag, [] {});
  hostHandler.store(nullptr);
}
