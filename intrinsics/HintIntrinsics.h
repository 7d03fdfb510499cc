#ifndef ZELTO_INTRINSICS_HINTINTRINSICS_H
#define ZELTO_INTRINSICS_HINTINTRINSICS_H

namespace llvm {
class Module;
} // namespace llvm

// Removes the alias and loop expectation calls the optimiser did not consume,
// with their declarations: LLVM's instruction selection crashes on them.
void removeExpectationMarkers(llvm::Module &M);

#endif
