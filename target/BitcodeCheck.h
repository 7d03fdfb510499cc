#ifndef ZELTO_TARGET_BITCODECHECK_H
#define ZELTO_TARGET_BITCODECHECK_H

#include "llvm/Support/MemoryBufferRef.h"

#include <optional>
#include <string>

// Reads bitcode's bitstream for the records that LLVM's bitcode reader uses
// without checking them, before the reader runs: an index out of range there
// makes the reader follow, or write through, a pointer it does not own.
// Returns what is damaged ("metadata attachment names instruction 812 of 40"),
// or nothing; a stream the check cannot follow is left to LLVM's reader, which
// refuses it with its own reason.
std::optional<std::string> findUntrustedDamage(llvm::MemoryBufferRef Bitcode);

#endif
