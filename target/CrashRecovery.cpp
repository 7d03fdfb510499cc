// The process-wide switch of LLVM's crash recovery, shared by every user.

#include "CrashRecovery.h"

#include "llvm/Support/CrashRecoveryContext.h"

#include <mutex>

using namespace llvm;

namespace {

std::mutex usersLock;
unsigned users = 0;

} // namespace

CrashRecoveryEnabled::CrashRecoveryEnabled() {
  std::lock_guard<std::mutex> Guard(usersLock);
  if (users++ == 0)
    CrashRecoveryContext::Enable();
}

CrashRecoveryEnabled::~CrashRecoveryEnabled() {
  std::lock_guard<std::mutex> Guard(usersLock);
  if (--users == 0)
    CrashRecoveryContext::Disable();
}
