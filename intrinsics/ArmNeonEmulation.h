#ifndef ZELTO_INTRINSICS_ARMNEONEMULATION_H
#define ZELTO_INTRINSICS_ARMNEONEMULATION_H

#include <cstdint>

class BodyBuilder;
namespace llvm {
class Value;
} // namespace llvm

// The operations that the Arm Neon emulation rows share, built at the
// builder's insertion point with undefined second shuffle operands.

// count copies of element lane of X.
llvm::Value *dupLane(BodyBuilder &B, llvm::Value *X, int32_t Lane,
                     unsigned Count);
// The upper half of the vector X.
llvm::Value *upperHalf(BodyBuilder &B, llvm::Value *X);
// Lo followed by Hi, 2K elements (K at most 8).
llvm::Value *joinHalves(BodyBuilder &B, llvm::Value *Lo, llvm::Value *Hi,
                        unsigned K);
// The shift-count vector for X: S in every element, of X's element width.
llvm::Value *splatShift(BodyBuilder &B, llvm::Value *X, int64_t S);
// A vector of Lanes elements whose element 0 is the scalar X.
llvm::Value *lane0Vector(BodyBuilder &B, llvm::Value *X, unsigned Lanes);
// Element 0 of the vector Y.
llvm::Value *lane0(BodyBuilder &B, llvm::Value *Y);

#endif
