#ifndef ZELTO_TARGET_MODULEBINDING_H
#define ZELTO_TARGET_MODULEBINDING_H

#include "llvm/ADT/StringRef.h"

namespace llvm {
class Module;
class TargetMachine;
} // namespace llvm

struct ZeltoTargetMachine;

// Records Target's CPU kind in the module's target flag (the first binding's
// kind stays), asks for big PIC where the platform needs it, and gives the
// module Target's triple and data layout.
void bindModuleToTargetMachine(llvm::Module &M,
                               const ZeltoTargetMachine &Target);

// Ends in the fatal path, naming the function and the value, when a function
// of M asks for a CPU or a target feature that TM's target does not know.
// LLVM would warn on the process's error stream and guess, or end in its
// fatal path with a text that names neither.
void requireKnownTargetNames(const llvm::Module &M,
                             const llvm::TargetMachine &TM);

// Ends in the fatal path, naming both targets, when M was bound to another
// triple or CPU kind than Target's: its code would be compiled for one target
// while it calls, lays out and names things for the other. Use says what was
// asked ("emitted"). A module that was never bound passes.
void requireBoundToTargetMachine(const llvm::Module &M,
                                 const ZeltoTargetMachine &Target,
                                 llvm::StringRef Use);

#endif
