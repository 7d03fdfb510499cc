#ifndef ZELTO_INTRINSICS_FINALIZE_H
#define ZELTO_INTRINSICS_FINALIZE_H

#include "Resolvers.h"

#include "llvm/ADT/ArrayRef.h"

#include <cstdint>

namespace llvm {
class Module;
} // namespace llvm

struct ZeltoTargetMachine;

// Offers each declaration of M, in module order and including declarations
// appended meanwhile, to Resolvers in order until one gives it a body.
void resolveDeclarations(llvm::Module &M, const ZeltoTargetMachine &Target,
                         llvm::ArrayRef<ModuleResolver> Resolvers);

// Replaces the fast-math flags of the float arithmetic, comparisons and
// float-valued calls of every definition: all set in fast mode, all cleared
// in strict mode and every mode above it. Modes 0 and 1 keep the flags.
void applyFloatModeFlags(llvm::Module &M, int32_t FloatMode);

// The CPU-kind-dependent emulation rows given the module's kind, resolution
// with the system's resolvers, the float mode, then the function attributes
// every definition carries.
void finalizeModule(llvm::Module &M, const ZeltoTargetMachine &Target);

// Ends in the fatal path when M still calls a "zelto.intrinsic." declaration
// that it should not have by now: code calling one refers to a symbol that
// nothing defines. Before optimisation, the math declarations that
// finalisation leaves for after vectorisation are allowed.
void requireFinalizedModule(llvm::Module &M, bool BeforeOptimization);

#endif
