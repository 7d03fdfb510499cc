#ifndef ZELTO_INTERFACE_CONTEXTTRANSFER_H
#define ZELTO_INTERFACE_CONTEXTTRANSFER_H

#include "llvm/ADT/StringMap.h"

namespace llvm {
class AttributeList;
class LLVMContext;
class StructType;
class Type;
} // namespace llvm

// Rebuilds types and attributes of one context in another. Named structs are
// created once per transfer, by name.
class ContextTransfer {
public:
  explicit ContextTransfer(llvm::LLVMContext &Destination)
      : Destination(Destination) {}

  llvm::Type *convert(llvm::Type *T);
  // The attributes of a function of NumParams parameters.
  llvm::AttributeList convert(const llvm::AttributeList &Attributes,
                              unsigned NumParams);

private:
  llvm::LLVMContext &Destination;
  llvm::StringMap<llvm::StructType *> Structs;
};

#endif
