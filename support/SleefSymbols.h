#ifndef ZELTO_SUPPORT_SLEEFSYMBOLS_H
#define ZELTO_SUPPORT_SLEEFSYMBOLS_H

/* The SLEEF library functions that the shared module's x86-64 forwarders
 * call, with their addresses in the library this one links, sorted by name.
 * Generated from the library's exports by the data step. */

#ifdef __cplusplus
extern "C" {
#endif

struct ZeltoSleefSymbol {
  const char *name;
  void *address;
};

extern const struct ZeltoSleefSymbol zeltoSleefSymbols[];
extern const unsigned zeltoSleefSymbolCount;

#ifdef __cplusplus
}

#include "llvm/ADT/StringRef.h"

// The address of the SLEEF function of that name in the library this one
// links, or null.
void *findSleefSymbol(llvm::StringRef Name);
#endif

#endif
