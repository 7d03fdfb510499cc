#ifndef ZELTO_TARGET_MODULEBINDING_H
#define ZELTO_TARGET_MODULEBINDING_H

namespace llvm {
class Module;
} // namespace llvm

struct ZeltoTargetMachine;

// Records Target's CPU kind in the module's target flag (the first binding's
// kind stays), asks for big PIC where the platform needs it, and gives the
// module Target's triple and data layout.
void bindModuleToTargetMachine(llvm::Module &M,
                               const ZeltoTargetMachine &Target);

#endif
