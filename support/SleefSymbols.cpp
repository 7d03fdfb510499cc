/*
 * Finds a SLEEF function's address by name with a binary search over the generated table, which
 * must stay sorted in StringRef's byte order.
 */
#include "SleefSymbols.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLExtras.h"

using namespace llvm;

void *findSleefSymbol(StringRef Name) {
  ArrayRef<ZeltoSleefSymbol> Symbols(zeltoSleefSymbols, zeltoSleefSymbolCount);
  const ZeltoSleefSymbol *Found =
      partition_point(Symbols, [Name](const ZeltoSleefSymbol &Symbol) {
        return StringRef(Symbol.name) < Name;
      });
  // The first entry not below Name is the match only when its name equals Name; otherwise no entry
  // has that name.
  return Found != Symbols.end() && Name == Found->name ? Found->address
                                                       : nullptr;
}
