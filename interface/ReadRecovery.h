#ifndef ZELTO_INTERFACE_READRECOVERY_H
#define ZELTO_INTERFACE_READRECOVERY_H

namespace llvm {
class LLVMContext;
}

// Records that a read was abandoned part-way in Context: the context still
// owns a module in an unknown state, so zelto_DestroyContext leaves the
// context, and all it holds, to the process instead of deleting them.
void leaveContextToProcess(const llvm::LLVMContext &Context);

#endif
