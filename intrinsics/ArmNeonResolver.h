#ifndef ZELTO_INTRINSICS_ARMNEONRESOLVER_H
#define ZELTO_INTRINSICS_ARMNEONRESOLVER_H

namespace llvm {
class Function;
} // namespace llvm

struct ZeltoTargetMachine;

// Gives a declaration whose name contains "zelto_armneon_" or "zelto_arm64_"
// the body of the Arm Neon module function of that name, internal and always
// inlined. A name no module serves for the target's CPU kind, or a declaration
// whose type differs from the function's, ends in the fatal path.
bool resolveArmNeonFunction(llvm::Function *declaration,
                            const ZeltoTargetMachine *target,
                            bool fromFinalize);

#endif
