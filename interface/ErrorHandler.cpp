// The process-wide fatal-error hook of the host.

#include "OnceFlag.h"
#include "zelto.h"

#include "llvm/Support/ErrorHandling.h"

namespace {

std::atomic<int32_t> errorHandlerOnceFlag{0};

void fatalErrorTrampoline(void *HostHandler, const char *Reason,
                          bool /*GenCrashDiag*/) {
  reinterpret_cast<ZeltoFatalErrorHandler>(HostHandler)(Reason);
}

} // namespace

extern "C" void zelto_InstallErrorHandler(ZeltoFatalErrorHandler Handler) {
  runOnce(errorHandlerOnceFlag, [Handler] {
    llvm::remove_fatal_error_handler();
    llvm::install_fatal_error_handler(fatalErrorTrampoline,
                                      reinterpret_cast<void *>(Handler));
  });
}

// Claims the once-flag with no work, so that after a removal no handler can be
// installed; an installation under way finishes before the removal.
extern "C" void zelto_RemoveErrorHandler(void) {
  runOnce(errorHandlerOnceFlag, [] {});
  llvm::remove_fatal_error_handler();
}
