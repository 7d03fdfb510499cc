// The x86 shuffle, permute, blend, unpack and alignment rows. Each emits one
// shufflevector through the body's builder, so constant operands fold: masks
// that follow a formula of n come from small builders, the fixed ones from one
// table read by the immediate's fields.

#include "BodyBuilder.h"
#include "EmulationTable.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"

#include <algorithm>
#include <array>
#include <initializer_list>

using namespace llvm;

namespace {

unsigned elementCount(Value *V) {
  return cast<FixedVectorType>(V->getType())->getNumElements();
}

// Bit K of the immediate, the sign bit standing for the bits beyond it, as
// the arithmetic shifts of the formulas give.
int immBit(int32_t Imm, unsigned K) { return (Imm >> std::min(K, 31u)) & 1; }

Value *shuffle(BodyBuilder *B, Value *First, Value *Second,
               ArrayRef<int> Mask) {
  return B->CreateShuffleVector(First, Second, Mask);
}

Value *shuffleOne(BodyBuilder *B, Value *V, ArrayRef<int> Mask) {
  return shuffle(B, V, UndefValue::get(V->getType()), Mask);
}

// Lanes that x86 zeroes, in masks over the two operands.
constexpr int ZeroLane = -2;

// One shuffle of First and Second where some lanes are zero: against a zero
// vector when only one operand is read, the zero constant when none is.
Value *shuffleWithZeros(BodyBuilder *B, Value *First, Value *Second,
                        ArrayRef<int> Lanes) {
  int N = elementCount(First);
  bool ReadsFirst = any_of(Lanes, [&](int L) { return L >= 0 && L < N; });
  bool ReadsSecond = any_of(Lanes, [&](int L) { return L >= N; });
  if (!is_contained(Lanes, ZeroLane))
    return shuffle(B, First, Second, Lanes);
  Constant *Zero = Constant::getNullValue(First->getType());
  if (!ReadsFirst && !ReadsSecond)
    return Zero;
  assert(!(ReadsFirst && ReadsSecond) && "a third source for one shuffle");
  SmallVector<int, 32> Mask;
  for (int L : Lanes)
    Mask.push_back(L == ZeroLane ? N : ReadsFirst ? L : L - N);
  return shuffle(B, ReadsFirst ? First : Second, Zero, Mask);
}

// --- Fixed masks -------------------------------------------------------------

// A mask element: Base plus the Bits-wide field of the immediate at Shift,
// times Scale. Plain integers are elements without a field.
struct MaskElement {
  constexpr MaskElement(int Index = 0) : Base(Index) {}
  constexpr MaskElement(int Base, int Shift, int Bits, int Scale)
      : Base(Base), Shift(Shift), Bits(Bits), Scale(Scale) {}
  int Base, Shift = 0, Bits = 0, Scale = 1;

  int at(int32_t Imm) const {
    return Base + ((Imm >> Shift) & ((1 << Bits) - 1)) * Scale;
  }
};

// f0 to f3, the 2-bit fields of the control byte, added to Base.
constexpr MaskElement f(int K, int Base = 0) { return {Base, 2 * K, 2, 1}; }
// Base, or Base + 1 when bit K is set.
constexpr MaskElement bit(int K, int Base) { return {Base, K, 1, 1}; }

struct FixedMask {
  bool TwoOperands;
  unsigned Count;
  std::array<MaskElement, 32> Elements;
};

// The masks in the order of ShuffleMask.
constexpr FixedMask FixedMasks[] = {
#define FIXED_SHUFFLE_MASK(Id, TwoOperands, ...)                               \
  {TwoOperands, std::initializer_list<MaskElement>{__VA_ARGS__}.size(),        \
   {__VA_ARGS__}},
#include "FixedShuffleMasks.def"
};

} // namespace

// --- Masks by formula --------------------------------------------------------

Value *emulateShufflevectorSplit(BodyBuilder *B, int32_t, Value **Args,
                                 int32_t Imm) {
  unsigned N = elementCount(Args[0]);
  if (N != 2 && N != 4 && N != 8)
    return nullptr;
  unsigned FieldBits = Log2_32(N);
  SmallVector<int, 8> Mask;
  for (unsigned I = 0; I < N; ++I, Imm >>= FieldBits)
    Mask.push_back((I < N / 2 ? 0 : N) + (Imm & (N - 1)));
  return shuffle(B, Args[0], Args[1], Mask);
}

Value *emulateShufflevector1(BodyBuilder *B, int32_t, Value **Args,
                             int32_t Imm) {
  SmallVector<int, 16> Mask;
  for (unsigned I = 0, N = elementCount(Args[0]); I < N; ++I, Imm >>= 2)
    Mask.push_back(Imm & 3);
  return shuffleOne(B, Args[0], Mask);
}

Value *emulateShufflevector1256(BodyBuilder *B, int32_t, Value **Args,
                                int32_t Imm) {
  unsigned N = elementCount(Args[0]);
  SmallVector<int, 8> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(((Imm >> 2 * (I % 4)) & 3) + (I < N / 2 ? 0 : N / 2));
  return shuffleOne(B, Args[0], Mask);
}

Value *emulateBlend(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {
  unsigned N = elementCount(Args[0]);
  SmallVector<int, 32> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(I + N * immBit(Imm, I));
  return shuffle(B, Args[0], Args[1], Mask);
}

Value *emulateBlendHalfLane(BodyBuilder *B, int32_t, Value **Args,
                            int32_t Imm) {
  unsigned N = elementCount(Args[0]);
  SmallVector<int, 32> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(I + N * immBit(Imm, I % (N / 2)));
  return shuffle(B, Args[0], Args[1], Mask);
}

// The lower or upper halves of operands 0 and 1, interleaved.
Value *emitUnpack(BodyBuilder *B, Value **Args, int32_t, bool High) {
  unsigned N = elementCount(Args[0]);
  unsigned Start = High ? N / 2 : 0;
  SmallVector<int, 32> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(Start + I / 2 + N * (I % 2));
  return shuffle(B, Args[0], Args[1], Mask);
}

// palignr reads eight bits of its immediate: the concatenation (operand 1
// above operand 0) shifts right by imm bytes with zeros shifting in, so 32
// and above give zero. The ".256" form does this per 16-byte lane.
Value *emitAlignr(BodyBuilder *B, Value **Args, int32_t Imm) {
  constexpr int LaneBytes = 16;
  int N = elementCount(Args[0]);
  int Shift = Imm & 255;
  SmallVector<int, 32> Lanes;
  for (int I = 0; I < N; ++I) {
    int Lane = I / LaneBytes * LaneBytes;
    int T = I % LaneBytes + Shift;
    Lanes.push_back(T < LaneBytes       ? Lane + T
                    : T < 2 * LaneBytes ? N + Lane + T - LaneBytes
                                        : ZeroLane);
  }
  return shuffleWithZeros(B, Args[0], Args[1], Lanes);
}

// vperm2f128: each half takes the quarter its field names (operand 0 low and
// high, operand 1 low and high), or zero when bit 3 (low) or bit 7 (high) is
// set, as the instruction does.
Value *emulateMm256Permute2f128Ps(BodyBuilder *B, int32_t, Value **Args,
                                  int32_t Imm) {
  SmallVector<int, 8> Lanes;
  for (int Half = 0; Half < 2; ++Half)
    for (int J = 0; J < 4; ++J)
      Lanes.push_back(
          Imm >> (4 * Half + 3) & 1 ? ZeroLane : 4 * (Imm >> 4 * Half & 3) + J);
  return shuffleWithZeros(B, Args[0], Args[1], Lanes);
}

// --- Fixed masks -------------------------------------------------------------

// The shuffle of the mask Id, its fields read from imm.
Value *emitFixedMask(BodyBuilder *B, Value **Args, int32_t Imm,
                     ShuffleMask Id) {
  const FixedMask &Fixed = FixedMasks[static_cast<unsigned>(Id)];
  SmallVector<int, 32> Mask;
  for (unsigned I = 0; I < Fixed.Count; ++I)
    Mask.push_back(Fixed.Elements[I].at(Imm));
  Value *Second =
      Fixed.TwoOperands ? Args[1] : UndefValue::get(Args[0]->getType());
  return shuffle(B, Args[0], Second, Mask);
}

// The routines that two rows share: the double and 64-bit unpacks, and the
// float and 32-bit ones.
#define SHARED_FIXED_MASK_ROUTINE(Routine, Mask)                               \
  Value *Routine(BodyBuilder *B, int32_t, Value **Args, int32_t Imm) {         \
    return emitFixedMask(B, Args, Imm, ShuffleMask::Mask);                     \
  }
SHARED_FIXED_MASK_ROUTINE(emulateMm256Unpacklo64, Mm256Unpacklo64)
SHARED_FIXED_MASK_ROUTINE(emulateMm256Unpackhi64, Mm256Unpackhi64)
SHARED_FIXED_MASK_ROUTINE(emulateMm256Unpacklo32, Mm256Unpacklo32)
SHARED_FIXED_MASK_ROUTINE(emulateMm256Unpackhi32, Mm256Unpackhi32)
#undef SHARED_FIXED_MASK_ROUTINE
