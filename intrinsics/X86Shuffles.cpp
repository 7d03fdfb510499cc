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
// clang-format off
constexpr FixedMask FixedMasks[] = {
  /* ShufflehiEpi16 */ {false, 8, {0, 1, 2, 3, f(0, 4), f(1, 4), f(2, 4), f(3, 4)}},
  /* ShuffleloEpi16 */ {false, 8, {f(0), f(1), f(2), f(3), 4, 5, 6, 7}},
  /* ShufflehiEpi16256 */ {false, 16, {0, 1, 2, 3, f(0, 4), f(1, 4), f(2, 4), f(3, 4),
                                       8, 9, 10, 11, f(0, 12), f(1, 12), f(2, 12), f(3, 12)}},
  /* ShuffleloEpi16256 */ {false, 16, {f(0), f(1), f(2), f(3), 4, 5, 6, 7,
                                       f(0, 8), f(1, 8), f(2, 8), f(3, 8), 12, 13, 14, 15}},
  /* Movehl */ {true, 4, {6, 7, 2, 3}},
  /* Movelh */ {true, 4, {0, 1, 4, 5}},
  /* Mm256ShufflePd */ {true, 4, {bit(0, 0), bit(1, 4), bit(2, 2), bit(3, 6)}},
  /* Mm256ShufflePs */ {true, 8, {f(0), f(1), f(2, 8), f(3, 8), f(0, 4), f(1, 4), f(2, 12), f(3, 12)}},
  /* PermutePd */ {false, 2, {bit(0, 0), bit(1, 0)}},
  /* Mm256PermutePd */ {false, 4, {bit(0, 0), bit(1, 0), bit(2, 2), bit(3, 2)}},
  /* Mm256MovehdupPs */ {false, 8, {1, 1, 3, 3, 5, 5, 7, 7}},
  /* Mm256MoveldupPs */ {false, 8, {0, 0, 2, 2, 4, 4, 6, 6}},
  /* Mm256MovedupPd */ {false, 4, {0, 0, 2, 2}},
  /* Mm256Unpacklo64 */ {true, 4, {0, 4, 2, 6}},
  /* Mm256Unpackhi64 */ {true, 4, {1, 5, 3, 7}},
  /* Mm256Unpacklo32 */ {true, 8, {0, 8, 1, 9, 4, 12, 5, 13}},
  /* Mm256Unpackhi32 */ {true, 8, {2, 10, 3, 11, 6, 14, 7, 15}},
  /* Mm256UnpackloEpi16 */ {true, 16, {0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9, 25, 10, 26, 11, 27}},
  /* Mm256UnpackhiEpi16 */ {true, 16, {4, 20, 5, 21, 6, 22, 7, 23, 12, 28, 13, 29, 14, 30, 15, 31}},
  /* Mm256UnpackloEpi8 */ {true, 32, {0, 32, 1, 33, 2, 34, 3, 35, 4, 36, 5, 37, 6, 38, 7, 39,
                                      16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55}},
  /* Mm256UnpackhiEpi8 */ {true, 32, {8, 40, 9, 41, 10, 42, 11, 43, 12, 44, 13, 45, 14, 46, 15, 47,
                                      24, 56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63}},
};
// clang-format on
static_assert(std::size(FixedMasks) ==
                  static_cast<size_t>(ShuffleMask::Mm256UnpackhiEpi8) + 1,
              "one mask for each ShuffleMask");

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
