/*
 * Checks the lowering of x86 shuffle, blend, unpack, align and permute intrinsics in two ways. The
 * ShuffleCases table pairs each intrinsic row name with its operand and result vector shapes, the
 * immediates to try, and a C statement over in0, in1 and out that gives the expected bytes;
 * X86_ROW_CASES takes the whole table. The mask test instead emits one row at a time into a fresh
 * function over that function's arguments. It then compares the single shufflevector it gets back
 * with a mask worked out by hand, including rows whose second operand is a zero vector.
 */
#include "BodyFixture.h"
#include "intrinsics/X86Harness.h"

#include "llvm/IR/Instructions.h"

#include <string>
#include <vector>

using namespace llvm;

namespace {

// Short aliases for the X86Lane kinds, used in every vec(...) of the table below.
constexpr X86Lane I8 = X86Lane::I8, I16 = X86Lane::I16, I32 = X86Lane::I32,
                  I64 = X86Lane::I64, F32 = X86Lane::F32, F64 = X86Lane::F64;

// palignr and vperm2f128 run from inline assembly with the immediate as it
// is, so the answer is the CPU's rather than the header's lowering.
const X86Case ShuffleCases[] = {
    {"generic_shufflevector_split",
     {vec(F32, 4), vec(F32, 4)},
     vec(F32, 4),
     everyByteAndMinusOne(),
     "SPS(out, _mm_shuffle_ps(LPS(in0), LPS(in1), IMM))"},
    {"generic_shufflevector_split",
     {vec(F64, 2), vec(F64, 2)},
     vec(F64, 2),
     everyByteAndMinusOne(),
     "SPD(out, _mm_shuffle_pd(LPD(in0), LPD(in1), IMM & 3))"},
    // x86 has no 8-lane form: the formula's model, 3-bit fields.
    {"generic_shufflevector_split",
     {vec(I32, 8), vec(I32, 8)},
     vec(I32, 8),
     everyByteAndMinusOne(),
     "for (int i = 0; i < 8; ++i) ((uint32_t *)out)[i] = ((uint32_t *)(i < 4 "
     "? in0 : in1))[(imm >> 3 * i) & 7]"},
    {"generic_shufflevector_1",
     {vec(I32, 4)},
     vec(I32, 4),
     everyByteAndMinusOne(),
     "SSI(out, _mm_shuffle_epi32(LSI(in0), IMM))"},
    {"generic_shufflevector_1",
     {vec(F32, 4)},
     vec(F32, 4),
     everyByteAndMinusOne(),
     "SPS(out, _mm_permute_ps(LPS(in0), IMM))"},
    {"generic_shufflevector_1_256",
     {vec(I32, 8)},
     vec(I32, 8),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_shuffle_epi32(LSI256(in0), IMM))"},
    {"generic_shufflevector_1_256",
     {vec(F32, 8)},
     vec(F32, 8),
     everyByteAndMinusOne(),
     "SPS256(out, _mm256_permute_ps(LPS256(in0), IMM))"},
    {"generic_blend",
     {vec(F32, 4), vec(F32, 4)},
     vec(F32, 4),
     everyByteAndMinusOne(),
     "SPS(out, _mm_blend_ps(LPS(in0), LPS(in1), IMM & 15))"},
    {"generic_blend",
     {vec(F64, 2), vec(F64, 2)},
     vec(F64, 2),
     everyByteAndMinusOne(),
     "SPD(out, _mm_blend_pd(LPD(in0), LPD(in1), IMM & 3))"},
    {"generic_blend",
     {vec(I16, 8), vec(I16, 8)},
     vec(I16, 8),
     everyByteAndMinusOne(),
     "SSI(out, _mm_blend_epi16(LSI(in0), LSI(in1), IMM))"},
    {"generic_blend",
     {vec(I32, 4), vec(I32, 4)},
     vec(I32, 4),
     everyByteAndMinusOne(),
     "SSI(out, _mm_blend_epi32(LSI(in0), LSI(in1), IMM & 15))"},
    {"generic_blend",
     {vec(F32, 8), vec(F32, 8)},
     vec(F32, 8),
     everyByteAndMinusOne(),
     "SPS256(out, _mm256_blend_ps(LPS256(in0), LPS256(in1), IMM))"},
    {"generic_blend",
     {vec(F64, 4), vec(F64, 4)},
     vec(F64, 4),
     everyByteAndMinusOne(),
     "SPD256(out, _mm256_blend_pd(LPD256(in0), LPD256(in1), IMM & 15))"},
    {"generic_blend_half_lane",
     {vec(I16, 16), vec(I16, 16)},
     vec(I16, 16),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_blend_epi16(LSI256(in0), LSI256(in1), IMM))"},
    {"emulated.shufflehi.epi16",
     {vec(I16, 8)},
     vec(I16, 8),
     everyByteAndMinusOne(),
     "SSI(out, _mm_shufflehi_epi16(LSI(in0), IMM))"},
    {"emulated.shufflelo.epi16",
     {vec(I16, 8)},
     vec(I16, 8),
     everyByteAndMinusOne(),
     "SSI(out, _mm_shufflelo_epi16(LSI(in0), IMM))"},
    {"emulated.shufflehi.epi16.256",
     {vec(I16, 16)},
     vec(I16, 16),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_shufflehi_epi16(LSI256(in0), IMM))"},
    {"emulated.shufflelo.epi16.256",
     {vec(I16, 16)},
     vec(I16, 16),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_shufflelo_epi16(LSI256(in0), IMM))"},
    {"generic_unpackhi",
     {vec(F32, 4), vec(F32, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_unpackhi_ps(LPS(in0), LPS(in1)))"},
    {"generic_unpackhi",
     {vec(F64, 2), vec(F64, 2)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_unpackhi_pd(LPD(in0), LPD(in1)))"},
    {"generic_unpackhi",
     {vec(I8, 16), vec(I8, 16)},
     vec(I8, 16),
     noImmediate(),
     "SSI(out, _mm_unpackhi_epi8(LSI(in0), LSI(in1)))"},
    {"generic_unpackhi",
     {vec(I16, 8), vec(I16, 8)},
     vec(I16, 8),
     noImmediate(),
     "SSI(out, _mm_unpackhi_epi16(LSI(in0), LSI(in1)))"},
    {"generic_unpackhi",
     {vec(I64, 2), vec(I64, 2)},
     vec(I64, 2),
     noImmediate(),
     "SSI(out, _mm_unpackhi_epi64(LSI(in0), LSI(in1)))"},
    {"generic_unpacklo",
     {vec(I32, 4), vec(I32, 4)},
     vec(I32, 4),
     noImmediate(),
     "SSI(out, _mm_unpacklo_epi32(LSI(in0), LSI(in1)))"},
    {"generic_unpacklo",
     {vec(I8, 16), vec(I8, 16)},
     vec(I8, 16),
     noImmediate(),
     "SSI(out, _mm_unpacklo_epi8(LSI(in0), LSI(in1)))"},
    {"generic_unpacklo",
     {vec(F64, 2), vec(F64, 2)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_unpacklo_pd(LPD(in0), LPD(in1)))"},
    // Whole-vector unpacks of 256-bit types have no x86 form: the model.
    {"generic_unpackhi",
     {vec(I32, 8), vec(I32, 8)},
     vec(I32, 8),
     noImmediate(),
     "for (int i = 0; i < 8; ++i) ((uint32_t *)out)[i] = ((uint32_t *)(i % 2 "
     "? in1 : in0))[4 + i / 2]"},
    {"generic_unpacklo",
     {vec(I8, 32), vec(I8, 32)},
     vec(I8, 32),
     noImmediate(),
     "for (int i = 0; i < 32; ++i) ((uint8_t *)out)[i] = ((uint8_t *)(i % 2 "
     "? in1 : in0))[i / 2]"},
    {"generic_movehl",
     {vec(F32, 4), vec(F32, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_movehl_ps(LPS(in0), LPS(in1)))"},
    {"generic_movelh",
     {vec(F32, 4), vec(F32, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_movelh_ps(LPS(in0), LPS(in1)))"},
    {"emulated.alignr.epi8",
     {vec(I8, 16), vec(I8, 16)},
     vec(I8, 16),
     everyByteAndMinusOne(),
     "__m128i r = LSI(in1); __asm__(\"palignr %2, %1, %0\" : \"+x\"(r) : "
     "\"x\"(LSI(in0)), \"i\"(IMM)); SSI(out, r)"},
    {"emulated.alignr.epi8",
     {vec(I8, 16), vec(I8, 16)},
     vec(I8, 16),
     everyByteAndMinusOne(),
     "SSI(out, _mm_alignr_epi8(LSI(in1), LSI(in0), IMM))"},
    {"emulated.alignr.epi8.256",
     {vec(I8, 32), vec(I8, 32)},
     vec(I8, 32),
     everyByteAndMinusOne(),
     "__m256i r; __asm__(\"vpalignr %3, %2, %1, %0\" : \"=x\"(r) : "
     "\"x\"(LSI256(in1)), \"x\"(LSI256(in0)), \"i\"(IMM)); SSI256(out, r)"},
    {"emulated.mm256_shuffle_pd",
     {vec(F64, 4), vec(F64, 4)},
     vec(F64, 4),
     everyByteAndMinusOne(),
     "SPD256(out, _mm256_shuffle_pd(LPD256(in0), LPD256(in1), IMM & 15))"},
    {"emulated.mm256_shuffle_ps",
     {vec(F32, 8), vec(F32, 8)},
     vec(F32, 8),
     everyByteAndMinusOne(),
     "SPS256(out, _mm256_shuffle_ps(LPS256(in0), LPS256(in1), IMM))"},
    {"emulated.permute_pd",
     {vec(F64, 2)},
     vec(F64, 2),
     everyByteAndMinusOne(),
     "SPD(out, _mm_permute_pd(LPD(in0), IMM & 3))"},
    {"emulated.mm256_permute_pd",
     {vec(F64, 4)},
     vec(F64, 4),
     everyByteAndMinusOne(),
     "SPD256(out, _mm256_permute_pd(LPD256(in0), IMM & 15))"},
    {"emulated.mm256_permute2f128_ps",
     {vec(F32, 8), vec(F32, 8)},
     vec(F32, 8),
     everyByteAndMinusOne(),
     "__m256 r; __asm__(\"vperm2f128 %3, %2, %1, %0\" : \"=x\"(r) : "
     "\"x\"(LPS256(in0)), \"x\"(LPS256(in1)), \"i\"(IMM)); SPS256(out, r)"},
    {"emulated.mm256_permute2f128_ps",
     {vec(F32, 8), vec(F32, 8)},
     vec(F32, 8),
     everyByteAndMinusOne(),
     "SPS256(out, _mm256_permute2f128_ps(LPS256(in0), LPS256(in1), IMM))"},
    {"emulated.mm256_movehdup_ps",
     {vec(F32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_movehdup_ps(LPS256(in0)))"},
    {"emulated.mm256_moveldup_ps",
     {vec(F32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_moveldup_ps(LPS256(in0)))"},
    {"emulated.mm256_movedup_pd",
     {vec(F64, 4)},
     vec(F64, 4),
     noImmediate(),
     "SPD256(out, _mm256_movedup_pd(LPD256(in0)))"},
    {"emulated.mm256_unpackhi_pd",
     {vec(F64, 4), vec(F64, 4)},
     vec(F64, 4),
     noImmediate(),
     "SPD256(out, _mm256_unpackhi_pd(LPD256(in0), LPD256(in1)))"},
    {"emulated.mm256_unpacklo_pd",
     {vec(F64, 4), vec(F64, 4)},
     vec(F64, 4),
     noImmediate(),
     "SPD256(out, _mm256_unpacklo_pd(LPD256(in0), LPD256(in1)))"},
    {"emulated.mm256_unpackhi_ps",
     {vec(F32, 8), vec(F32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_unpackhi_ps(LPS256(in0), LPS256(in1)))"},
    {"emulated.mm256_unpacklo_ps",
     {vec(F32, 8), vec(F32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_unpacklo_ps(LPS256(in0), LPS256(in1)))"},
    {"emulated.mm256_unpackhi_epi8",
     {vec(I8, 32), vec(I8, 32)},
     vec(I8, 32),
     noImmediate(),
     "SSI256(out, _mm256_unpackhi_epi8(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpacklo_epi8",
     {vec(I8, 32), vec(I8, 32)},
     vec(I8, 32),
     noImmediate(),
     "SSI256(out, _mm256_unpacklo_epi8(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpackhi_epi16",
     {vec(I16, 16), vec(I16, 16)},
     vec(I16, 16),
     noImmediate(),
     "SSI256(out, _mm256_unpackhi_epi16(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpacklo_epi16",
     {vec(I16, 16), vec(I16, 16)},
     vec(I16, 16),
     noImmediate(),
     "SSI256(out, _mm256_unpacklo_epi16(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpackhi_epi32",
     {vec(I32, 8), vec(I32, 8)},
     vec(I32, 8),
     noImmediate(),
     "SSI256(out, _mm256_unpackhi_epi32(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpacklo_epi32",
     {vec(I32, 8), vec(I32, 8)},
     vec(I32, 8),
     noImmediate(),
     "SSI256(out, _mm256_unpacklo_epi32(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpackhi_epi64",
     {vec(I64, 4), vec(I64, 4)},
     vec(I64, 4),
     noImmediate(),
     "SSI256(out, _mm256_unpackhi_epi64(LSI256(in0), LSI256(in1)))"},
    {"emulated.mm256_unpacklo_epi64",
     {vec(I64, 4), vec(I64, 4)},
     vec(I64, 4),
     noImmediate(),
     "SSI256(out, _mm256_unpacklo_epi64(LSI256(in0), LSI256(in1)))"},
};

// Each row's body is its reference: an intrinsic call where x86 has one, otherwise a loop. In the
// 8-lane 32-bit split model, out[i] takes element (imm >> 3*i) & 7 of in0 for i below 4 and of in1
// above, so imm 0x1B gives in0[3], in0[3], in0[0], in0[0] in the first four lanes. The 256-bit
// unpack models interleave across the whole vector (in0[4], in1[4], in0[5], ...), unlike the mm256
// unpack rows, which stay inside each 128-bit half.
X86_ROW_CASES(Shuffles, ShuffleCases);

// The fixture adds nothing to BodyFixture; it gives the mask test its own suite name.
class X86MaskTest : public BodyFixture {};

} // namespace

// The edge cases of the masks, read back from the one shuffle each row emits
// over non-constant operands. An "against zero" row shuffles one operand with
// a zero vector.
TEST_F(X86MaskTest, EdgeCasesGiveTheirMasks) {
  // Operand types for the cases. A case's list shapes the declared function's parameters, and its
  // length picks the one- or two-operand builder below.
  Type *V4F32 = FixedVectorType::get(f32(), 4);
  Type *V8F32 = FixedVectorType::get(f32(), 8);
  Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 2);
  Type *V4I32 = FixedVectorType::get(i32(), 4);
  Type *V8I32 = FixedVectorType::get(i32(), 8);
  Type *V16I8 = FixedVectorType::get(i8(), 16);
  Type *V32I8 = FixedVectorType::get(i8(), 32);
  Type *V16I16 = FixedVectorType::get(Type::getInt16Ty(*Ctx), 16);
  // Inclusive at both ends: Range(4, 7) is {4, 5, 6, 7}, and From above To gives an empty list.
  auto Range = [](int From, int To) {
    std::vector<int> R;
    for (int I = From; I <= To; ++I)
      R.push_back(I);
    return R;
  };
  // Concatenates the parts in order, so Join({{16}, Range(1, 7), {24}, Range(9, 15)}) is the
  // 16-lane mask that takes lanes 0 and 8 from the second operand and the rest from the first;
  // blend bit 0 repeats in each 128-bit half.
  auto Join = [](std::vector<std::vector<int>> Parts) {
    std::vector<int> All;
    for (auto &P : Parts)
      All.insert(All.end(), P.begin(), P.end());
    return All;
  };
  // Mask indices follow shufflevector: with N lanes, 0 to N-1 pick from the emitted shuffle's
  // first operand and N to 2N-1 from its second. Cases that leave AgainstZero out get false from
  // aggregate initialisation.
  const struct {
    // The name handed to the by-name builder. generic_broadcast0, generic_broadcast0_expand and
    // emulated.insertf128_ps appear only here; the expand case widens four lanes to eight copies
    // of lane 0.
    const char *Row;
    // For alignr.epi8 with 4, the pair in1:in0 shifted right by 4 bytes gives in0 bytes 4 to 15
    // and then in1 bytes 0 to 3, hence 4 to 19. The 256-bit form shifts each 128-bit half alone,
    // so 32 to 35 are in1 bytes 0 to 3 and 48 to 51 its bytes 16 to 19.
    std::vector<Type *> Operands;
    // A whole 32-bit value: -1 sets every field, so generic_shufflevector_1 reads 3 from each
    // 2-bit field and gives {3, 3, 3, 3}. emulated.permute_pd reads one bit per lane, so 6 (bits 1
    // and 2) gives {0, 1} and 1 gives {1, 0}.
    int32_t Imm;
    // 0x1B is the fields 3, 2, 1, 0. The 4-lane split takes its upper two lanes from the second
    // operand, adding 4, to give {3, 2, 5, 4}. Blend 5 sets bits 0 and 2, so lanes 0 and 2 come
    // from the second operand: {4, 1, 6, 3}. 0x4E repeats 2, 3, 0, 1 in each 256-bit half, offset
    // by 4 above. For permute2f128, 0x31 takes in0's upper half below in1's.
    std::vector<int> Mask;
    // When true, the second operand is a zero vector and index N names one of its lanes. For
    // alignr.epi8 with 20, the shift leaves in1 bytes 4 to 15 and four zeros, so in1 comes first
    // and 16 is a zero lane. With 17 on 256 bits, each half keeps in1 bytes 1 to 15 or 17 to 31,
    // then a zero. 0x83 puts in1's upper half below a zeroed upper half.
    bool AgainstZero;
  } Cases[] = {
      {"generic_shufflevector_split", {V4F32, V4F32}, 0x1B, {3, 2, 5, 4}},
      {"generic_shufflevector_split", {V2F64, V2F64}, 2, {0, 3}},
      {"generic_shufflevector_1", {V4I32}, 0x1B, {3, 2, 1, 0}},
      {"generic_shufflevector_1", {V4I32}, -1, {3, 3, 3, 3}},
      {"generic_shufflevector_1_256", {V8I32}, 0x4E, {2, 3, 0, 1, 6, 7, 4, 5}},
      {"generic_blend", {V4F32, V4F32}, 5, {4, 1, 6, 3}},
      {"generic_blend_half_lane",
       {V16I16, V16I16},
       1,
       Join({{16}, Range(1, 7), {24}, Range(9, 15)})},
      {"generic_unpackhi", {V4I32, V4I32}, -1, {2, 6, 3, 7}},
      {"generic_unpacklo",
       {V16I8, V16I8},
       -1,
       {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}},
      {"emulated.alignr.epi8", {V16I8, V16I8}, 0, Range(0, 15)},
      {"emulated.alignr.epi8", {V16I8, V16I8}, 16, Range(16, 31)},
      {"emulated.alignr.epi8", {V16I8, V16I8}, 4, Range(4, 19)},
      // Beyond 16 only operand 1 and zeros remain.
      {"emulated.alignr.epi8",
       {V16I8, V16I8},
       20,
       Join({Range(4, 15), {16, 16, 16, 16}}),
       true},
      {"emulated.alignr.epi8.256",
       {V32I8, V32I8},
       4,
       Join({Range(4, 15), Range(32, 35), Range(20, 31), Range(48, 51)})},
      {"emulated.alignr.epi8.256",
       {V32I8, V32I8},
       17,
       Join({Range(1, 15), {32}, Range(17, 31), {32}}),
       true},
      {"emulated.mm256_permute2f128_ps",
       {V8F32, V8F32},
       0x31,
       {4, 5, 6, 7, 12, 13, 14, 15}},
      // Bit 3 zeroes the lower half, as vperm2f128 does.
      {"emulated.mm256_permute2f128_ps",
       {V8F32, V8F32},
       0x08,
       {8, 8, 8, 8, 0, 1, 2, 3},
       true},
      {"emulated.mm256_permute2f128_ps",
       {V8F32, V8F32},
       0x83,
       {4, 5, 6, 7, 8, 8, 8, 8},
       true},
      {"emulated.permute_pd", {V2F64}, 1, {1, 0}},
      {"emulated.permute_pd", {V2F64}, 6, {0, 1}},
      {"generic_broadcast0", {V4I32}, -1, {0, 0, 0, 0}},
      {"generic_broadcast0_expand", {V4I32}, -1, std::vector<int>(8, 0)},
      // Only bit 0 counts: 2 replaces the lower half.
      {"emulated.insertf128_ps", {V8F32, V4F32}, 2, {8, 9, 10, 11, 4, 5, 6, 7}},
      {"emulated.insertf128_ps", {V8F32, V4F32}, 1, {0, 1, 2, 3, 8, 9, 10, 11}},
  };
  // Each case gets its own function, named mask0, mask1 and so on by position, so declarations
  // never clash in the module.
  for (auto [Index, Case] : enumerate(Cases)) {
    // Several cases share a row name, such as the four alignr.epi8 ones, so the immediate is part
    // of the trace.
    SCOPED_TRACE(std::string(Case.Row) + " imm " + std::to_string(Case.Imm));
    Function *F = declare(("mask" + std::to_string(Index)).c_str(), voidTy(),
                          Case.Operands);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *Result =
        Case.Operands.size() == 1
            ? zelto_Intrinsic_byname1(B, Case.Row, F->getArg(0), Case.Imm, 0, 0,
                                      nullptr)
            : zelto_Intrinsic_byname2(B, Case.Row, F->getArg(0), F->getArg(1),
                                      Case.Imm, 0, 0, nullptr);
    // The result must itself be a ShuffleVectorInst. A null or any other value fails the ASSERT,
    // which ends the whole test rather than just this case.
    auto *Shuffle = dyn_cast_or_null<ShuffleVectorInst>(Result);
    ASSERT_NE(Shuffle, nullptr);
    EXPECT_EQ(Shuffle->getShuffleMask(), ArrayRef<int>(Case.Mask));
    // Every case must keep an argument as the first operand, so in the against-zero cases the live
    // data sits first and the zero vector second.
    EXPECT_EQ(isa<Argument>(Shuffle->getOperand(0)), true);
    // Must match exactly: cases with two live operands fail if a zero vector shows up there.
    EXPECT_EQ(isa<ConstantAggregateZero>(Shuffle->getOperand(1)),
              Case.AgainstZero);
    // The body needs its terminator before zelto_EndFunctionBody closes it.
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
}
