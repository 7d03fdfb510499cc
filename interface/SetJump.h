#ifndef ZELTO_INTERFACE_SETJUMP_H
#define ZELTO_INTERFACE_SETJUMP_H

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/IRBuilder.h"

// A long jump through Buffer at B's insertion point, in the form the module's
// CPU kind takes: the C library's longjmp with 1 on AArch64 kinds, LLVM's
// builtin form elsewhere. No terminator follows. WebAssembly kinds, which have
// no non-local jump, end in the fatal path with a text that names User.
void emitLongJump(llvm::IRBuilder<> &B, llvm::Value *Buffer,
                  llvm::StringRef User);

#endif
