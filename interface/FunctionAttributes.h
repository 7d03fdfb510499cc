#ifndef ZELTO_INTERFACE_FUNCTIONATTRIBUTES_H
#define ZELTO_INTERFACE_FUNCTIONATTRIBUTES_H

#include "llvm/IR/CallingConv.h"

namespace llvm {
class Function;
} // namespace llvm

// Gives F the convention CC and every call and invoke whose callee F is the
// same: a call whose convention differs from its callee's is undefined
// behaviour, which the optimiser turns into unreachable. Calls that merely
// pass F along keep theirs.
void setCallingConvention(llvm::Function &F, llvm::CallingConv::ID CC);

#endif
