#ifndef ZELTO_TARGET_LINKERDRIVERS_H
#define ZELTO_TARGET_LINKERDRIVERS_H

#include "lld/Common/Driver.h"

// Runs the embedded linker. Args[0] or a "-flavor" argument picks the ELF,
// COFF, Mach-O or WebAssembly driver, as for the lld executable.
lld::Result runEmbeddedLinker(llvm::ArrayRef<const char *> Args,
                              llvm::raw_ostream &Out, llvm::raw_ostream &Err);

#endif
