#ifndef ZELTO_PASSES_OPTIMIZEMODULE_H
#define ZELTO_PASSES_OPTIMIZEMODULE_H

#include "zelto.h"

#include "llvm/ADT/STLFunctionalExtras.h"

#include <cstdint>

namespace llvm {
class Module;
class PassInstrumentationCallbacks;
} // namespace llvm

struct ZeltoTargetMachine;

// zelto_OptimizeModule; Instrument, when given, also registers its callbacks
// before the pipeline is built.
void optimizeModule(
    llvm::Module &M, ZeltoTargetMachine &Target, void *UserData,
    ZeltoDiagnosticCallback Callback, uint32_t Level, bool SizeFlag,
    int32_t StripMode,
    llvm::function_ref<void(llvm::PassInstrumentationCallbacks &)> Instrument =
        nullptr);

#endif
