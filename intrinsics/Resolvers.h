#ifndef ZELTO_INTRINSICS_RESOLVERS_H
#define ZELTO_INTRINSICS_RESOLVERS_H

#include "llvm/ADT/ArrayRef.h"

namespace llvm {
class Function;
} // namespace llvm

struct ZeltoTargetMachine;

// Gives declaration a body when it is of the resolver's family and returns
// true; otherwise changes nothing and returns false. It may add functions to
// the declaration's module but never removes or moves the declaration.
// fromFinalize is false when the Sleef Injection pass is the caller.
using ModuleResolver = bool (*)(llvm::Function *declaration,
                                const ZeltoTargetMachine *target,
                                bool fromFinalize);

// The resolvers in the order a declaration is offered to them: float
// approximations, intrinsic bodies, SLEEF functions, Arm Neon functions.
llvm::ArrayRef<ModuleResolver> getModuleResolvers();

// The resolvers that the Sleef Injection pass offers declarations to: those
// above up to the SLEEF functions, never the Arm Neon one.
llvm::ArrayRef<ModuleResolver> getSleefInjectionResolvers();

#endif
