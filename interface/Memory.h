#ifndef ZELTO_INTERFACE_MEMORY_H
#define ZELTO_INTERFACE_MEMORY_H

#include "llvm/Support/TypeSize.h"

#include <cstdint>

namespace llvm {
class DataLayout;
class Type;
} // namespace llvm

// The fixed value of Size; a scalable size has none and ends in the fatal
// path with the text of LLVM's own implicit conversion, so that the host's
// text does not hang on LLVM's wording.
uint64_t fixedSize(llvm::TypeSize Size);

// Whole bytes that a value of Ty occupies ((bits + 7) / 8); a scalable type
// has no such size and ends in the fatal path.
uint64_t fixedSizeInBytes(const llvm::DataLayout &DL, llvm::Type *Ty);

#endif
