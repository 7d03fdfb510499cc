#ifndef ZELTO_INTRINSICS_SLEEFRESOLVER_H
#define ZELTO_INTRINSICS_SLEEFRESOLVER_H

namespace llvm {
class Function;
} // namespace llvm

struct ZeltoTargetMachine;

// Bodies that call a SLEEF function copied from the shared module, chosen by
// the record's CPU kind, math precision and float mode and by the
// declaration's vector width. Fatal when no SLEEF function serves a math
// function that the rules require.
bool resolveSleefFunction(llvm::Function *declaration,
                          const ZeltoTargetMachine *target, bool fromFinalize);

#endif
