#ifndef ZELTO_PASSES_PASSSTATISTICS_H
#define ZELTO_PASSES_PASSSTATISTICS_H

// STATISTIC counters and LLVM_DEBUG output made live in a release LLVM, for a
// build with ZELTO_PASS_STATISTICS on, which puts this header before
// everything else in the library's sources. LLVM's configuration header fixes
// LLVM_FORCE_ENABLE_STATS at 0, so a definition on the command line would be
// overridden; it is set here once that header has been read. The release
// libraries keep DebugFlag and the list of debug types, but their header hides
// the test of that list and turns DEBUG_WITH_TYPE into nothing.

#include "llvm/Config/llvm-config.h"

#undef LLVM_FORCE_ENABLE_STATS
#define LLVM_FORCE_ENABLE_STATS 1

#include "llvm/Support/Debug.h"

#undef isCurrentDebugType
#undef DEBUG_WITH_TYPE

namespace llvm {
bool isCurrentDebugType(const char *Type, int Level);
} // namespace llvm

#define DEBUG_WITH_TYPE(TYPE, ...)                                             \
  do {                                                                         \
    if (::llvm::DebugFlag && ::llvm::isCurrentDebugType(TYPE, 1)) {            \
      __VA_ARGS__;                                                             \
    }                                                                          \
  } while (false)

#endif
