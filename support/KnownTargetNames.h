#ifndef ZELTO_SUPPORT_KNOWNTARGETNAMES_H
#define ZELTO_SUPPORT_KNOWNTARGETNAMES_H

namespace llvm {
class Module;
class TargetMachine;
} // namespace llvm

// Ends in the fatal path, naming the function and the value, when a function
// of M asks for a CPU or a target feature that TM's target does not know.
// LLVM would warn on the process's error stream and guess, or end in its
// fatal path with a text that names neither.
void requireKnownTargetNames(const llvm::Module &M,
                             const llvm::TargetMachine &TM);

#endif
