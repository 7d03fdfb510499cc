#ifndef ZELTO_TARGET_LINKERDRIVERS_H
#define ZELTO_TARGET_LINKERDRIVERS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"

// The linker driver a link runs; None is no driver.
enum class LinkerFlavor { None = 0, Elf = 1, Coff = 2, MachO = 3, Wasm = 4 };

// Reads the flavour text of a link command line; a null text is None.
LinkerFlavor parseLinkerFlavor(const char *Text);

// Runs the driver that Argv[2] selects over Argv[0] and Argv[3...], writing
// all linker output to Out and Err; an unknown flavour fails with a message
// naming it. A fatal error of LLD, or of LLVM while the link runs, comes back
// as a failure with its reason; after a crash inside the linker, or in
// releasing what a link left, every later call fails at once. Returns true
// when the link succeeded.
bool runLinkerDriver(llvm::ArrayRef<const char *> Argv, llvm::raw_ostream &Out,
                     llvm::raw_ostream &Err);

#endif
