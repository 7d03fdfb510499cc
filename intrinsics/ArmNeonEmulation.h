#ifndef ZELTO_INTRINSICS_ARMNEONEMULATION_H
#define ZELTO_INTRINSICS_ARMNEONEMULATION_H

#include "llvm/ADT/ArrayRef.h"

#include <cstdint>

class BodyBuilder;
namespace llvm {
class Type;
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

// A call of the "llvm.aarch64.neon." intrinsic Name on Operands through the
// by-name dispatcher: Imm (-1 for none) appended with ImmBits, the operands
// whose bit is set in Mask and Returning (when not null) as overload types.
llvm::Value *callNeon(BodyBuilder &B, const char *Name,
                      llvm::ArrayRef<llvm::Value *> Operands, int32_t Mask = 0,
                      llvm::Type *Returning = nullptr, int32_t Imm = -1,
                      int32_t ImmBits = 32);

#endif
