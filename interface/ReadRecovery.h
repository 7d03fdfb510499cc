#ifndef ZELTO_INTERFACE_READRECOVERY_H
#define ZELTO_INTERFACE_READRECOVERY_H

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

// Records that a read was abandoned part-way in Context: the context still
// owns a module in an unknown state, so zelto_DestroyContext leaves the
// context, and all it holds, to the process instead of deleting them.
void leaveContextToProcess(const llvm::LLVMContext &Context);

#endif
