#ifndef ZELTO_INTERFACE_READRECOVERY_H
#define ZELTO_INTERFACE_READRECOVERY_H

#include <string>

namespace llvm {
class LLVMContext;
}

// While an instance lives, an allocation that LLVM cannot make on this thread
// leaves through the thread's current crash-recovery context instead of the
// fatal path: damaged input can ask LLVM for one, and must not end the host.
class AllocationFailureRecovery {
public:
  AllocationFailureRecovery();
  ~AllocationFailureRecovery();
  AllocationFailureRecovery(const AllocationFailureRecovery &) = delete;
  AllocationFailureRecovery &
  operator=(const AllocationFailureRecovery &) = delete;
};

// While an instance lives, a fatal error that LLVM raises on this thread
// leaves through the thread's current crash-recovery context, its reason kept
// in Reason, instead of reaching the host's hook: LLVM verifies some modules
// inside the read (upgrading their debug information) and ends there when
// they are broken.
class FatalErrorRecovery {
public:
  explicit FatalErrorRecovery(std::string &Reason);
  ~FatalErrorRecovery();
  FatalErrorRecovery(const FatalErrorRecovery &) = delete;
  FatalErrorRecovery &operator=(const FatalErrorRecovery &) = delete;
};

// Records that a read was abandoned part-way in Context: the context still
// owns a module in an unknown state, so zelto_DestroyContext leaves the
// context, and all it holds, to the process instead of deleting them.
void leaveContextToProcess(const llvm::LLVMContext &Context);

#endif
