#ifndef ZELTO_SUPPORT_FATAL_H
#define ZELTO_SUPPORT_FATAL_H

#include "llvm/ADT/Twine.h"
#include "llvm/Support/ErrorHandling.h"

#include <cstdint>

// Ends the process through LLVM's fatal-error path, asking for crash
// diagnostics: the host's handler sees Reason, then the process aborts.
[[noreturn]] inline void zeltoFatal(const llvm::Twine &Reason) {
  llvm::reportFatalInternalError(Reason);
}

// A null pointer argument where the header allows none ends here, before
// anything reads through it, with a text naming the export and its parameter.
template <typename T>
void requireNonNull(T *Pointer, const char *Export, const char *Parameter) {
  if (!Pointer)
    zeltoFatal(llvm::Twine(Export) + ": " + Parameter + " must not be null.");
}

// An array argument may be null only when it has no entries.
template <typename T, typename CountType>
void requireEntries(T *Entries, CountType Count, const char *Export,
                    const char *Parameter) {
  if (Count > 0)
    requireNonNull(Entries, Export, Parameter);
}

// Optimisation levels run from 0 to 3; the fatal path takes any other.
inline void requireOptimizationLevel(int32_t Level, const char *Export,
                                     const char *Parameter) {
  if (Level < 0 || Level > 3)
    zeltoFatal(llvm::Twine(Export) + ": " + Parameter + " " +
               llvm::Twine(Level) + " is outside 0 to 3.");
}

#endif
