// The x86 broadcast, element insert and extract, and lane cast rows, built
// through the body's builder so that constant operands fold.

#include "BodyBuilder.h"
#include "EmulationTable.h"
#include "zelto.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/Support/MathExtras.h"

#include <numeric>

using namespace llvm;

namespace {

// A lane count taken from the immediate is served from 1 to this: anything
// larger is no x86 register, and a huge count would exhaust memory.
constexpr int32_t MaxSplatLanes = 64;

bool isSplatLaneCount(int32_t Imm) { return Imm >= 1 && Imm <= MaxSplatLanes; }

Value *loadUnaligned(BodyBuilder *B, Type *Ty, Value *Pointer) {
  Value *Address =
      zelto_BitCastTo(B, Pointer, PointerType::get(B->getContext(), 0));
  return zelto_Load(B, Ty, Address, 1, false, false, false, false);
}

// The element index the instruction reads for imm: its low bits when the
// vector's element count is a power of two (pextr/pinsr read imm[log2 n - 1:0],
// so every imm, -1 included, has a meaning), else imm itself when it is within
// the vector; -1 for an index that is not served.
int64_t elementIndex(VectorType *Ty, int32_t Imm) {
  ElementCount Count = Ty->getElementCount();
  uint64_t N = Count.getKnownMinValue();
  if (!Count.isScalable() && isPowerOf2_64(N))
    return Imm & (N - 1);
  return Imm >= 0 && static_cast<uint64_t>(Imm) < N ? Imm : -1;
}

Value *index64(BodyBuilder *B, uint64_t Index) { return B->getInt64(Index); }

// The first M lanes are V's, the other M poison: the upper half that the
// cast rows leave undefined.
SmallVector<int, 16> lowerHalfMask(unsigned M) {
  SmallVector<int, 16> Mask(2 * M, PoisonMaskElem);
  std::iota(Mask.begin(), Mask.begin() + M, 0);
  return Mask;
}

Value *insertAt(BodyBuilder *B, Value *Vector, Value *Element, int32_t Imm) {
  auto *Ty = cast<VectorType>(Vector->getType());
  int64_t Index = elementIndex(Ty, Imm);
  if (Index < 0 || Element->getType() != Ty->getElementType())
    return nullptr;
  return zelto_VectorSetComponentFixed(B, Vector, Element, Index);
}

} // namespace

// --- Broadcasts and splats ---------------------------------------------------

Value *emulateBroadcastF(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  if (!isSplatLaneCount(Imm))
    return nullptr;
  return B->CreateVectorSplat(Imm, loadUnaligned(B, B->getFloatTy(), Args[0]));
}

Value *emulateBroadcastF64(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  if (!isSplatLaneCount(Imm))
    return nullptr;
  return B->CreateVectorSplat(Imm, loadUnaligned(B, B->getDoubleTy(), Args[0]));
}

Value *emulateBroadcastPs(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Type *V4F32 = FixedVectorType::get(B->getFloatTy(), 4);
  Value *Quarter = loadUnaligned(B, V4F32, Args[0]);
  return B->CreateShuffleVector(Quarter, UndefValue::get(V4F32),
                                ArrayRef<int>{0, 1, 2, 3, 0, 1, 2, 3});
}

static Value *emitBroadcast0(BodyBuilder *B, Value *V, unsigned Lanes) {
  SmallVector<int, 32> Zeros(Lanes, 0);
  return B->CreateShuffleVector(V, UndefValue::get(V->getType()), Zeros);
}

Value *emulateBroadcast0(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  auto *Ty = cast<FixedVectorType>(Args[0]->getType());
  return emitBroadcast0(B, Args[0], Ty->getNumElements());
}

Value *emulateBroadcast0Expand(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  auto *Ty = cast<FixedVectorType>(Args[0]->getType());
  return emitBroadcast0(B, Args[0], 2 * Ty->getNumElements());
}

Value *emulateSplat(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  if (!isSplatLaneCount(Imm))
    return nullptr;
  return B->CreateVectorSplat(Imm, Args[0]);
}

// --- Inserts and extracts ----------------------------------------------------

// The element imm names.
Value *emitExtract(BodyBuilder *B, Value **Args, int32_t Imm) {
  Value *Vector = Args[0];
  int64_t Index = elementIndex(cast<VectorType>(Vector->getType()), Imm);
  if (Index < 0)
    return nullptr;
  return B->CreateExtractElement(Vector, index64(B, Index));
}

// The integer lane zero-extended to i32, as pextrb and pextrw return it.
Value *emitExtractToI32(BodyBuilder *B, Value **Args, int32_t Imm) {
  Value *Element = emitExtract(B, Args, Imm);
  return Element ? B->CreateZExt(Element, B->getInt32Ty()) : nullptr;
}

// The vector may come first or second. A scalar wider than the element is
// truncated; a narrower or non-integer one cannot be, and is not served.
Value *emulateInsert(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  bool VectorFirst = Args[0]->getType()->isVectorTy();
  Value *Vector = Args[VectorFirst ? 0 : 1];
  Value *Scalar = Args[VectorFirst ? 1 : 0];
  auto *Ty = cast<VectorType>(Vector->getType());
  Type *Element = Ty->getElementType();
  if (Scalar->getType() != Element &&
      !(Scalar->getType()->isIntegerTy() && Element->isIntegerTy() &&
        Scalar->getType()->getIntegerBitWidth() >
            Element->getIntegerBitWidth()))
    return nullptr;
  if (elementIndex(Ty, Imm) < 0)
    return nullptr;
  if (Scalar->getType() != Element)
    Scalar = B->CreateTrunc(Scalar, Element);
  return B->CreateInsertElement(Vector, Scalar,
                                index64(B, elementIndex(Ty, Imm)));
}

Value *emulateMm256InsertEpi32Or64(BodyBuilder *B, int32_t, Value **Args,
                                   int32_t Imm) {
  return insertAt(B, Args[0], Args[1], Imm);
}

Value *emulateMm256InsertEpi8Or16(BodyBuilder *B, int32_t, Value **Args,
                                  int32_t Imm) {
  auto *Ty = cast<VectorType>(Args[0]->getType());
  if (elementIndex(Ty, Imm) < 0 || !Args[1]->getType()->isIntegerTy())
    return nullptr;
  Value *Element = zelto_ConvertTo(B, Args[1], 1, Ty->getElementType(), 1);
  return insertAt(B, Args[0], Element, Imm);
}

// --- Halves, casts and undefined values --------------------------------------

// Operand 1 widened, then shuffled with operand 0: only bit 0 of imm counts,
// set for the upper half.
Value *emulateInsertf128Ps(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  Value *Half = Args[1];
  Value *Wide = B->CreateShuffleVector(Half, UndefValue::get(Half->getType()),
                                       lowerHalfMask(4));
  static constexpr int Upper[] = {0, 1, 2, 3, 8, 9, 10, 11};
  static constexpr int Lower[] = {8, 9, 10, 11, 4, 5, 6, 7};
  return B->CreateShuffleVector(Args[0], Wide, Imm & 1 ? Upper : Lower);
}

// The upper half is frozen poison, as clang makes it: an undefined half fed
// to a bit cast or a sign mask would make the whole value poison.
Value *emulateMm256Cast128To256(BodyBuilder *B, int32_t, Value **Args,
                                int32_t) {
  Value *Half = Args[0];
  unsigned M = cast<FixedVectorType>(Half->getType())->getNumElements();
  Value *Upper = B->CreateFreeze(PoisonValue::get(Half->getType()));
  SmallVector<int, 16> Mask(2 * M);
  std::iota(Mask.begin(), Mask.end(), 0);
  return B->CreateShuffleVector(Half, Upper, Mask);
}

// An undefined value as clang makes it: zero, which no optimisation can turn
// into poison, and still no instruction.
Value *emulateUndefinedPs(BodyBuilder *B, int32_t, Value **, int32_t) {
  return Constant::getNullValue(FixedVectorType::get(B->getFloatTy(), 4));
}

Value *emulateMm256UndefinedPs(BodyBuilder *B, int32_t, Value **, int32_t) {
  return Constant::getNullValue(FixedVectorType::get(B->getFloatTy(), 8));
}

Value *emulateMm256Zextps128Ps256(BodyBuilder *B, int32_t, Value **Args,
                                  int32_t) {
  Value *Half = Args[0];
  return B->CreateShuffleVector(Half, Constant::getNullValue(Half->getType()),
                                ArrayRef<int>{0, 1, 2, 3, 4, 5, 6, 7});
}
