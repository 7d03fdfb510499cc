#ifndef ZELTO_PASSES_OPTIMIZEDIAGNOSTICS_H
#define ZELTO_PASSES_OPTIMIZEDIAGNOSTICS_H

#include "zelto.h"

namespace llvm {
class DiagnosticInfo;
} // namespace llvm

// Where the diagnostics of one optimisation run go.
struct OptimizeDiagnosticTarget {
  void *UserData;
  ZeltoDiagnosticCallback Callback;
};

// The context's diagnostic handler during an optimisation run: Context is an
// OptimizeDiagnosticTarget.
void optimizeModuleDiagnosticCallback(const llvm::DiagnosticInfo *DI,
                                      void *Context);

// Lays DI out for the host and calls it once, or not at all for a remark of
// a transformation that was made, or when the target has no callback.
void formatOptimizeDiagnostic(const llvm::DiagnosticInfo &DI,
                              const OptimizeDiagnosticTarget &Target);

#endif
