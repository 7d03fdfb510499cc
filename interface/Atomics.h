#ifndef ZELTO_INTERFACE_ATOMICS_H
#define ZELTO_INTERFACE_ATOMICS_H

#include "llvm/IR/Instructions.h"

class BodyBuilder;

// The atomic read-modify-write of every atomic export: sequentially
// consistent, in the system scope, at the value's natural alignment; the value
// is what memory held before.
llvm::Value *emitAtomicReadModifyWrite(BodyBuilder &B,
                                       llvm::AtomicRMWInst::BinOp Op,
                                       llvm::Value *Ptr, llvm::Value *V);

#endif
