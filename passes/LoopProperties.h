#ifndef ZELTO_PASSES_LOOPPROPERTIES_H
#define ZELTO_PASSES_LOOPPROPERTIES_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"

namespace llvm {
class Loop;
class MDNode;
} // namespace llvm

// Reading and extending a loop's identifier as LLVM's findOptionMDForLoop and
// makePostTransformationMetadata do, for any identifier a verified module may
// hold: those read the first operand of every option as a string, and an
// option such as a subprogram without a file has a null one there.

// The option of L's identifier whose first operand is the string Name, or null.
llvm::MDNode *findLoopProperty(const llvm::Loop &L, llvm::StringRef Name);

// Gives L a new identifier: its options minus those whose name starts with one
// of RemovePrefixes, then Properties.
void addLoopProperties(llvm::Loop &L, llvm::ArrayRef<llvm::MDNode *> Properties,
                       llvm::ArrayRef<llvm::StringRef> RemovePrefixes = {});

#endif
