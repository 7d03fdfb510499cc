// The process-wide fatal-error hook of the host, and the route through which
// LLVM's fatal errors reach it.

#include "ErrorHandler.h"
#include "Containment.h"
#include "Fatal.h"
#include "OnceFlag.h"
#include "zelto.h"

#include "llvm/ADT/Twine.h"
#include "llvm/Support/ErrorHandling.h"

#include <unistd.h>

using namespace llvm;

namespace {

std::atomic<int32_t> errorHandlerOnceFlag{0};
std::atomic<ZeltoFatalErrorHandler> hostHandler{nullptr};

// The host's handler never runs inside a containment: the stage that
// contained the error decides, and raises it again outside when it ends there.
void routeFatalError(void * /*UserData*/, const char *Reason,
                     bool GenCrashDiag) {
  Containment::leaveOnFatalError(Reason, GenCrashDiag);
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

extern "C" void zelto_InstallErrorHandler(ZeltoFatalErrorHandler Handler) {
  requireNonNull(Handler, __func__, "handler");
  runOnce(errorHandlerOnceFlag, [Handler] {
    hostHandler.store(Handler);
    installFatalErrorRoute();
  });
}

// Claims the once-flag with no work, so that after a removal no handler can be
// installed; an installation under way finishes before the removal. The
// route stays: contained stages still take what LLVM ends inside them.
extern "C" void zelto_RemoveErrorHandler(void) {
  runOnce(errorHandlerOnceFlag, [] {});
  hostHandler.store(nullptr);
}
