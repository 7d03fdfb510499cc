#ifndef ZELTO_SUPPORT_VALIDMODULE_H
#define ZELTO_SUPPORT_VALIDMODULE_H

namespace llvm {
class Module;
} // namespace llvm

// Ends in the fatal path with LLVM's verifier's first message when M is not
// valid IR, or when debug information has a field of the wrong node kind that
// the verifier does not check: the optimiser and the code generators assume
// neither, and crash or miscompile otherwise. Damage that crashes the
// verifier itself ends there too ("... is broken: the verifier crashed").
void requireValidModule(const llvm::Module &M);

// LLVM's verifier leaves a lexical block's file and a global variable's
// annotations unchecked, and its DWARF writer then reads them as the node
// kinds they should be: what it finds past a node of another kind depends on
// the heap, so code generation crashes or writes garbage. Null when every such
// field is of its kind.
const char *findMistypedDebugField(const llvm::Module &M);

#endif
