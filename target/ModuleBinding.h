#ifndef ZELTO_TARGET_MODULEBINDING_H
#define ZELTO_TARGET_MODULEBINDING_H

#include "llvm/ADT/StringRef.h"

namespace llvm {
class Module;
} // namespace llvm

struct ZeltoTargetMachine;

// Records Target's CPU kind in the module's target flag (the first binding's
// kind stays), asks for big PIC where the platform needs it, and gives the
// module Target's triple and data layout.
void bindModuleToTargetMachine(llvm::Module &M,
                               const ZeltoTargetMachine &Target);

// Ends in the fatal path, naming both targets, when M was bound to another
// triple or CPU kind than Target's: its code would be compiled for one target
// while it calls, lays out and names things for the other. Use says what was
// asked ("emitted"). A module that was never bound passes.
void requireBoundToTargetMachine(const llvm::Module &M,
                                 const ZeltoTargetMachine &Target,
                                 llvm::StringRef Use);

#endif
