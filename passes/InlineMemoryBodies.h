#ifndef ZELTO_PASSES_INLINEMEMORYBODIES_H
#define ZELTO_PASSES_INLINEMEMORYBODIES_H

// The bodies that take the place of llvm.memcpy, llvm.memmove, llvm.memset and
// the front end's memcmp: one general function per operation that loops over
// the length at run time, and straight-line functions for constant lengths of
// the first three. Every access has alignment 1 and the volatile flag is not
// read, so volatile copies, moves and sets become ordinary loads and stores.
//
// Each builder looks its name up in the declaration's module and returns what
// it finds; otherwise it creates the function with the declaration's type.
// The chunk width, and the CPU suffix of the general names, come from the
// CPU kind: 32 bytes for "avx" and "avx2", else 16.

#include "llvm/ADT/StringRef.h"

#include <cstdint>
#include <string>

namespace llvm {
class Function;
class Type;
} // namespace llvm

// BaseName, the CPU kind's suffix, ".i" and LengthType's bit width.
std::string makeInlineFunctionName(int32_t CpuKind, llvm::StringRef BaseName,
                                   llvm::Type *LengthType);

// The general functions: link-once ODR with the fast convention and a comdat
// of their own, and "no-builtins", so that no loop idiom inside them becomes
// a call of the intrinsic they replace, which would recurse.
llvm::Function *getOrCreateInlineMemcpy(int32_t CpuKind,
                                        llvm::Function &Declaration);
llvm::Function *getOrCreateInlineMemmove(int32_t CpuKind,
                                         llvm::Function &Declaration);
llvm::Function *getOrCreateInlineMemset(int32_t CpuKind,
                                        llvm::Function &Declaration);
// Returns 0 when the areas are equal, else -1 or 1 by the unsigned order of
// the first bytes that differ.
llvm::Function *getOrCreateInlineMemcmp(int32_t CpuKind,
                                        llvm::Function &Declaration);

// The internal straight-line functions for one length, keyed by the length and
// its width; a length of zero or below gives a body that only returns.
llvm::Function *getOrCreateConstantMemcpy(int32_t CpuKind,
                                          llvm::Function &Declaration,
                                          int64_t Length);
llvm::Function *getOrCreateConstantMemmove(int32_t CpuKind,
                                           llvm::Function &Declaration,
                                           int64_t Length);
llvm::Function *getOrCreateConstantMemset(int32_t CpuKind,
                                          llvm::Function &Declaration,
                                          int64_t Length);

#endif
