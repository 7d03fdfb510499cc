#ifndef ZELTO_TARGET_VERIFY_H
#define ZELTO_TARGET_VERIFY_H

namespace llvm {
class Module;
} // namespace llvm

// Ends in the fatal path with LLVM's verifier's first message when M is not
// valid IR, or when debug information has a field of the wrong node kind that
// the verifier does not check: the optimiser and the code generators assume
// neither, and crash or miscompile otherwise.
void requireValidModule(const llvm::Module &M);

#endif
