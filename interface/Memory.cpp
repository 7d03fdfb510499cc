// Memory operations: stack allocation, addresses, loads and stores, the memory
// block intrinsics and the memory comparison call.

#include "Memory.h"
#include "BodyBuilder.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/IR/DataLayout.h"
#include "llvm/IR/Type.h"
#include "llvm/Support/MathExtras.h"

using namespace llvm;

namespace {

// Alignment arguments are byte counts; 0 keeps the default.
MaybeAlign alignmentArgument(uint32_t Alignment) {
  if (!Alignment)
    return std::nullopt;
  return Align(bit_floor(Alignment));
}

} // namespace

uint64_t fixedSizeInBytes(const DataLayout &DL, Type *Ty) {
  TypeSize Bits = DL.getTypeSizeInBits(Ty);
  if (Bits.isScalable())
    zeltoFatal("Cannot implicitly convert a scalable size to a fixed-width "
               "size in `TypeSize::operator ScalarTy()`");
  return (Bits.getFixedValue() + 7) / 8;
}

extern "C" Value *zelto_Memset(BodyBuilder *B, Value *Dst, Value *Byte,
                               Value *Size, uint32_t Alignment,
                               bool IsVolatile) {
  return B->CreateMemSet(Dst, Byte, Size, alignmentArgument(Alignment),
                         IsVolatile);
}
