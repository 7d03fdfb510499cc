#ifndef ZELTO_INTERFACE_MEMORY_H
#define ZELTO_INTERFACE_MEMORY_H

#include <cstdint>

namespace llvm {
class DataLayout;
class Type;
} // namespace llvm

// Whole bytes that a value of Ty occupies ((bits + 7) / 8); a scalable type
// has no such size and ends in the fatal path.
uint64_t fixedSizeInBytes(const llvm::DataLayout &DL, llvm::Type *Ty);

#endif
