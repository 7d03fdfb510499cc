// The LLD drivers linked into the library.

#include "LinkerDrivers.h"

LLD_HAS_DRIVER(coff)
LLD_HAS_DRIVER(elf)
LLD_HAS_DRIVER(macho)
LLD_HAS_DRIVER(wasm)

lld::Result runEmbeddedLinker(llvm::ArrayRef<const char *> Args,
                              llvm::raw_ostream &Out, llvm::raw_ostream &Err) {
  static const lld::DriverDef Drivers[] = {{lld::WinLink, &lld::coff::link},
                                           {lld::Gnu, &lld::elf::link},
                                           {lld::Darwin, &lld::macho::link},
                                           {lld::Wasm, &lld::wasm::link}};
  return lld::lldMain(Args, Out, Err, Drivers);
}
