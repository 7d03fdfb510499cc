// The x86 conversion and widening rows of the emulation table: signed integer
// lanes to floating point, sign and zero extension of the low lanes, and half
// precision to float.

#include "BodyBuilder.h"
#include "Conversions.h"
#include "EmulationTable.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"

#include <numeric>

using namespace llvm;

namespace {

Value *toFloatLanes(BodyBuilder *B, Value *V, Type *ElementTy) {
  auto *Ty = cast<VectorType>(V->getType());
  return B->CreateSIToFP(V, VectorType::get(ElementTy, Ty->getElementCount()));
}

// The lowest Count lanes of V.
Value *lowLanes(BodyBuilder *B, Value *V, unsigned Count) {
  SmallVector<int, 32> Mask(Count);
  std::iota(Mask.begin(), Mask.end(), 0);
  return B->CreateShuffleVector(V, UndefValue::get(V->getType()), Mask);
}

// The integer vector operand's lanes when K divides them: any other factor,
// zero and the absent immediate included, would leave no whole lane.
FixedVectorType *widenable(Value *V, int32_t K) {
  auto *Ty = dyn_cast<FixedVectorType>(V->getType());
  if (!Ty || !Ty->getElementType()->isIntegerTy() || K < 1 ||
      Ty->getNumElements() % K != 0)
    return nullptr;
  return Ty;
}

// The operand read as halves, or null when its bits are not a fixed whole
// number of at least MinHalves halves that a bit cast can reinterpret.
FixedVectorType *halvesOf(Value *V, unsigned MinHalves) {
  TypeSize Bits = V->getType()->getPrimitiveSizeInBits();
  if (Bits.isScalable() || Bits.getFixedValue() < 16 * MinHalves ||
      Bits.getFixedValue() % 16 != 0)
    return nullptr;
  auto *HalvesTy = FixedVectorType::get(Type::getHalfTy(V->getContext()),
                                        Bits.getFixedValue() / 16);
  if (!CastInst::castIsValid(Instruction::BitCast, V, HalvesTy))
    return nullptr;
  return HalvesTy;
}

} // namespace

// Signed integer lanes to lanes of the floating-point type Element.
Value *emitSignedToFloat(BodyBuilder *B, Value **Args, int32_t,
                         Type::TypeID Element) {
  return toFloatLanes(B, Args[0],
                      Type::getPrimitiveType(B->getContext(), Element));
}

Value *emulateCvtsi32Pd(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  return toFloatLanes(B, lowLanes(B, Args[0], 2), B->getDoubleTy());
}

Value *emulateCvtsiSd(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *Converted = B->CreateSIToFP(Args[1], B->getDoubleTy());
  return B->CreateInsertElement(Args[0], Converted, uint64_t(0));
}

// The low n/k lanes in lanes k times as wide, filling the operand's bits. With
// k = 1 that would be no extension, so it is not served.
Value *emitExtendLowLanes(BodyBuilder *B, Value **Args, int32_t K,
                          Instruction::CastOps Extension) {
  FixedVectorType *Ty = widenable(Args[0], K);
  if (!Ty || K == 1)
    return nullptr;
  unsigned Count = Ty->getNumElements() / K;
  auto *WideTy =
      FixedVectorType::get(B->getIntNTy(K * Ty->getScalarSizeInBits()), Count);
  Value *Low = lowLanes(B, Args[0], Count);
  return B->CreateCast(Extension, Low, WideTy);
}

// The low n/k lanes (all of them for k = 1) in lanes 2k times as wide:
// twice the operand's bits.
Value *emitExpandLowLanes(BodyBuilder *B, Value **Args, int32_t K,
                          Instruction::CastOps Extension) {
  FixedVectorType *Ty = widenable(Args[0], K);
  if (!Ty)
    return nullptr;
  unsigned Count = Ty->getNumElements() / K;
  auto *WideTy = FixedVectorType::get(
      B->getIntNTy(2 * K * Ty->getScalarSizeInBits()), Count);
  Value *Low = K > 1 ? lowLanes(B, Args[0], Count) : Args[0];
  return B->CreateCast(Extension, Low, WideTy);
}

// Always four lanes, whatever the operand's size: the shuffle makes four.
Value *emulateVcvtph2ps128(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  FixedVectorType *HalvesTy = halvesOf(Args[0], 4);
  if (!HalvesTy)
    return nullptr;
  Value *Halves = bitCastLanes(*B, Args[0], HalvesTy);
  Value *Low = B->CreateShuffleVector(Halves, Halves, {0, 1, 2, 3});
  return B->CreateFPExt(Low, FixedVectorType::get(B->getFloatTy(), 4));
}

Value *emulateVcvtph2ps256(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  FixedVectorType *HalvesTy = halvesOf(Args[0], 1);
  if (!HalvesTy)
    return nullptr;
  Value *Halves = bitCastLanes(*B, Args[0], HalvesTy);
  return B->CreateFPExt(
      Halves,
      FixedVectorType::get(B->getFloatTy(), HalvesTy->getNumElements()));
}
