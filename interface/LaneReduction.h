#ifndef ZELTO_INTERFACE_LANEREDUCTION_H
#define ZELTO_INTERFACE_LANEREDUCTION_H

namespace llvm {
class Value;
}
class BodyBuilder;

// The OR of all lanes of a vector: one llvm.vector.reduce.or for more than
// three lanes or a scalable vector, a chain of extracts and ORs below that.
llvm::Value *createLaneOrReduction(BodyBuilder &B, llvm::Value *Vector);

#endif
