// Module creation, printing and destruction.

#include "Stage.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

#include <new>

using namespace llvm;

extern "C" Module *zelto_BeginModule(ZeltoCustomContext *Context,
                                     const char *Name) {
  // The nothrow form returns null when allocation fails; a null Name gives an empty module
  // identifier.
  return new (std::nothrow) Module(Name ? Name : "", *Context);
}

// Deleting a null module does nothing.
extern "C" void zelto_DestroyModule(Module *M) { delete M; }

extern "C" void zelto_DumpModule(Module *M) {
  // The textual IR is written to standard error, without use-list order.
  runModuleStage(__func__, *M, "printed", "the printer", [&] {
    M->print(errs(), /*AAW=*/nullptr, /*ShouldPreserveUseListOrder=*/false,
             /*IsForDebug=*/false);
  });
}
