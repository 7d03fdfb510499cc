/*
 * Tests the rows that move lanes: broadcasts, splats, extracts, inserts, 128-to-256-bit casts and
 * undefined values. The LaneMoveCases table goes to the differential harness, which runs each row
 * against compiled x86 intrinsics. The fixture tests then check what the rows build directly. Each
 * one declares a fresh function, opens its body, and requests a row by name over that function's
 * arguments. It then calls finish() to return and close the body before the next request,
 * including after a refused request. The checks cover three things: refusals emit nothing,
 * undefined values are zero constants, and cast rows widen through a shuffle with a frozen poison
 * upper half.
 */
#include "BodyFixture.h"
#include "ByName.h"
#include "intrinsics/X86Harness.h"

#include "llvm/IR/Instructions.h"

#include <string>
#include <vector>

using namespace llvm;

namespace {

// Short names for the lane kinds so the table reads compactly; F16 has no alias because no case
// here uses it.
constexpr X86Lane I8 = X86Lane::I8, I16 = X86Lane::I16, I32 = X86Lane::I32,
                  I64 = X86Lane::I64, F32 = X86Lane::F32, F64 = X86Lane::F64;

// pextrb and pinsrb also run from inline assembly with the whole immediate
// byte: the CPU reads its low bits, which the rows' index rule follows.
const X86Case LaneMoveCases[] = {
    {"emulated.broadcast_f",
     {mem(F32, 1)},
     vec(F32, 4),
     immediates({4}),
     "SPS(out, _mm_broadcast_ss((const float *)in0))"},
    {"emulated.broadcast_f",
     {mem(F32, 1)},
     vec(F32, 8),
     immediates({8}),
     "SPS256(out, _mm256_broadcast_ss((const float *)in0))"},
    {"emulated.broadcast_f64",
     {mem(F64, 1)},
     vec(F64, 2),
     immediates({2}),
     "SPD(out, _mm_loaddup_pd((const double *)in0))"},
    {"emulated.broadcast_f64",
     {mem(F64, 1)},
     vec(F64, 4),
     immediates({4}),
     "SPD256(out, _mm256_broadcast_sd((const double *)in0))"},
    {"emulated.broadcast_ps",
     {mem(F32, 4)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_broadcast_ps((const __m128 *)in0))"},
    {"generic_broadcast0",
     {vec(I32, 4)},
     vec(I32, 4),
     noImmediate(),
     "SSI(out, _mm_broadcastd_epi32(LSI(in0)))"},
    {"generic_broadcast0",
     {vec(I8, 16)},
     vec(I8, 16),
     noImmediate(),
     "SSI(out, _mm_broadcastb_epi8(LSI(in0)))"},
    {"generic_broadcast0",
     {vec(F32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_broadcastss_ps(LPS(in0)))"},
    {"generic_broadcast0",
     {vec(F64, 2)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_movedup_pd(LPD(in0)))"},
    {"generic_broadcast0_expand",
     {vec(I32, 4)},
     vec(I32, 8),
     noImmediate(),
     "SSI256(out, _mm256_broadcastd_epi32(LSI(in0)))"},
    {"generic_broadcast0_expand",
     {vec(F32, 4)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_broadcastss_ps(LPS(in0)))"},
    {"generic_splat",
     {scalar(F32)},
     vec(F32, 4),
     immediates({4}),
     "SPS(out, _mm_set1_ps(*(float *)in0))"},
    {"generic_splat",
     {scalar(I32)},
     vec(I32, 8),
     immediates({8}),
     "SSI256(out, _mm256_set1_epi32(*(int *)in0))"},
    {"generic_splat",
     {scalar(I8)},
     vec(I8, 16),
     immediates({16}),
     "SSI(out, _mm_set1_epi8(*(char *)in0))"},
    {"generic_splat",
     {scalar(F64)},
     vec(F64, 2),
     immediates({2}),
     "SPD(out, _mm_set1_pd(*(double *)in0))"},
    {"generic_extract",
     {vec(I32, 4)},
     scalar(I32),
     everyByteAndMinusOne(),
     "*(int *)out = _mm_extract_epi32(LSI(in0), IMM & 3)"},
    {"generic_extract",
     {vec(F32, 4)},
     scalar(F32),
     everyByteAndMinusOne(),
     "*(int *)out = _mm_extract_ps(LPS(in0), IMM & 3)"},
    {"generic_extract",
     {vec(I8, 16)},
     scalar(I8),
     everyByteAndMinusOne(),
     "int r; __asm__(\"pextrb %2, %1, %0\" : \"=r\"(r) : \"x\"(LSI(in0)), "
     "\"i\"(IMM)); *(uint8_t *)out = r"},
    {"generic_extract",
     {vec(I16, 8)},
     scalar(I16),
     everyByteAndMinusOne(),
     "*(uint16_t *)out = _mm_extract_epi16(LSI(in0), IMM & 7)"},
    {"generic_extract",
     {vec(I64, 2)},
     scalar(I64),
     everyByteAndMinusOne(),
     "*(int64_t *)out = _mm_extract_epi64(LSI(in0), IMM & 1)"},
    {"generic_insert",
     {vec(I32, 4), scalar(I32)},
     vec(I32, 4),
     everyByteAndMinusOne(),
     "SSI(out, _mm_insert_epi32(LSI(in0), *(int *)in1, IMM & 3))"},
    // Scalar first, and wider than the lanes: truncated, as pinsrb reads the
    // low byte of its register.
    {"generic_insert",
     {scalar(I32), vec(I8, 16)},
     vec(I8, 16),
     everyByteAndMinusOne(),
     "__m128i r = LSI(in1); __asm__(\"pinsrb %2, %1, %0\" : \"+x\"(r) : "
     "\"r\"(*(int *)in0), \"i\"(IMM)); SSI(out, r)"},
    {"generic_insert",
     {vec(I16, 8), scalar(I16)},
     vec(I16, 8),
     everyByteAndMinusOne(),
     "SSI(out, _mm_insert_epi16(LSI(in0), *(uint16_t *)in1, IMM & 7))"},
    {"generic_insert",
     {vec(I64, 2), scalar(I64)},
     vec(I64, 2),
     everyByteAndMinusOne(),
     "SSI(out, _mm_insert_epi64(LSI(in0), *(int64_t *)in1, IMM & 1))"},
    {"generic_insert",
     {vec(F32, 4), scalar(F32)},
     vec(F32, 4),
     everyByteAndMinusOne(),
     "memcpy(out, in0, 16); ((uint32_t *)out)[IMM & 3] = *(uint32_t *)in1"},
    {"emulated.mm256_insert_epi32",
     {vec(I32, 8), scalar(I32)},
     vec(I32, 8),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_insert_epi32(LSI256(in0), *(int *)in1, IMM & 7))"},
    {"emulated.mm256_insert_epi64",
     {vec(I64, 4), scalar(I64)},
     vec(I64, 4),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_insert_epi64(LSI256(in0), *(int64_t *)in1, IMM & "
     "3))"},
    {"emulated.mm256_insert_epi8",
     {vec(I8, 32), scalar(I32)},
     vec(I8, 32),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_insert_epi8(LSI256(in0), *(int *)in1, IMM & 31))"},
    {"emulated.mm256_insert_epi16",
     {vec(I16, 16), scalar(I32)},
     vec(I16, 16),
     everyByteAndMinusOne(),
     "SSI256(out, _mm256_insert_epi16(LSI256(in0), *(int *)in1, IMM & 15))"},
    {"emulated.mm256_extract_epi32",
     {vec(I32, 8)},
     scalar(I32),
     everyByteAndMinusOne(),
     "*(int *)out = _mm256_extract_epi32(LSI256(in0), IMM & 7)"},
    {"emulated.mm256_extract_epi64",
     {vec(I64, 4)},
     scalar(I64),
     everyByteAndMinusOne(),
     "*(int64_t *)out = _mm256_extract_epi64(LSI256(in0), IMM & 3)"},
    {"emulated.mm256_extract_epi8",
     {vec(I8, 32)},
     scalar(I32),
     everyByteAndMinusOne(),
     "*(int *)out = _mm256_extract_epi8(LSI256(in0), IMM & 31)"},
    {"emulated.mm256_extract_epi16",
     {vec(I16, 16)},
     scalar(I32),
     everyByteAndMinusOne(),
     "*(int *)out = _mm256_extract_epi16(LSI256(in0), IMM & 15)"},
    {"emulated.insertf128_ps",
     {vec(F32, 8), vec(F32, 4)},
     vec(F32, 8),
     everyByteAndMinusOne(),
     "SPS256(out, _mm256_insertf128_ps(LPS256(in0), LPS(in1), IMM & 1))"},
    // The upper half is undefined: compared on the lower half, and frozen,
    // so the constant folder leaves an instruction.
    {"emulated.mm256_castps128_ps256",
     {vec(F32, 4)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_castps128_ps256(LPS(in0)))",
     X86Isa::Avx2,
     X86Compare::LowerHalf,
     false},
    {"emulated.mm256_castpd128_pd256",
     {vec(F64, 2)},
     vec(F64, 4),
     noImmediate(),
     "SPD256(out, _mm256_castpd128_pd256(LPD(in0)))",
     X86Isa::Avx2,
     X86Compare::LowerHalf,
     false},
    {"emulated.mm256_castsi128_si256",
     {vec(I64, 2)},
     vec(I64, 4),
     noImmediate(),
     "SSI256(out, _mm256_castsi128_si256(LSI(in0)))",
     X86Isa::Avx2,
     X86Compare::LowerHalf,
     false},
    {"emulated.mm256_zextps128_ps256",
     {vec(F32, 4)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_zextps128_ps256(LPS(in0)))"},
    // Undefined values: no oracle, served with nothing emitted.
    {"emulated.undefined_ps", {}, vec(F32, 4), noImmediate(), nullptr},
    {"emulated.mm256_undefined_ps", {}, vec(F32, 8), noImmediate(), nullptr},
};

// Instantiates the executed and folded tests for every case above and registers the table for the
// coverage test. For the broadcast and splat rows the immediate is the result's lane count, so 4
// goes with vec(F32, 4) and 8 with vec(F32, 8). For extract and insert rows every byte and -1 are
// tried, and the oracle keeps only the index bits. For example, -1 becomes IMM 255, and 255 & 3
// selects lane 3 of a four-lane vector.
X86_ROW_CASES(LaneMoves, LaneMoveCases);

// Builds one row per function and inspects the IR it returns, without running it.
class X86LaneMovesTest : public BodyFixture {
protected:
  // The row over fresh arguments of the given types, in its own function.
  Value *request(const char *Row, std::vector<Type *> Operands, int32_t Imm) {
    // The name comes from the module's function count, so each request in a loop declares a new
    // function rather than reusing an earlier one.
    F = declare(("f" + std::to_string(M->size())).c_str(), voidTy(), Operands);
    // F and B are overwritten on every request, so instructions() and finish() always act on the
    // latest function.
    B = zelto_BeginFunctionBody(F, 0);
    std::vector<Value *> Args;
    // The arguments are passed straight through, so a row sees exactly the operand types a case
    // lists.
    for (Argument &A : F->args())
      Args.push_back(&A);
    // Returns the row's value, or null when the row refuses the types or immediate.
    return byName(B, Row, Args, Imm);
  }
  // Every request must be followed by this call, even a refused one, so that each opened body gets
  // a terminator and is closed.
  void finish() {
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  // In the function of the last request.
  size_t instructions() { return F->getInstructionCount(); }
  // Null until the first request.
  Function *F = nullptr;
  BodyBuilder *B = nullptr;
};

} // namespace

// Lane counts below 1 or above 64, an 8-lane-or-wider split, scalars that
// cannot be truncated and indices outside a vector whose length is not a
// power of two are refused before anything is emitted.
TEST_F(X86LaneMovesTest, RefusalsLeaveTheBlockEmpty) {
  // A 16-lane byte vector, used for the split refusal.
  Type *V16I8 = FixedVectorType::get(i8(), 16);
  Type *V4I32 = FixedVectorType::get(i32(), 4);
  // Three lanes is not a power of two, so an index cannot wrap by masking and one past the end
  // must be refused. This is unlike the four-lane rows, which wrap.
  Type *V3I32 = FixedVectorType::get(i32(), 3);
  // Each entry covers one clause of the rule above. Immediate 0, -1, 65 or 1000000 is an
  // out-of-range lane count for broadcast or splat. An i8 cannot feed i32 lanes, and an f32 scalar
  // cannot be truncated into i32 lanes. Lane 3 and lane -1 are outside the three-lane vector.
  const struct {
    const char *Row;
    std::vector<Type *> Operands;
    int32_t Imm;
  } Cases[] = {
      {"generic_shufflevector_split", {V16I8, V16I8}, 0},
      {"emulated.broadcast_f", {ptr()}, 0},
      {"emulated.broadcast_f", {ptr()}, -1},
      {"emulated.broadcast_f", {ptr()}, 65},
      {"emulated.broadcast_f64", {ptr()}, 0},
      {"emulated.broadcast_f64", {ptr()}, -1},
      {"generic_splat", {i32()}, 0},
      {"generic_splat", {i32()}, -1},
      {"generic_splat", {f32()}, 1000000},
      {"generic_insert", {V4I32, i8()}, 1},
      {"generic_insert", {f32(), V4I32}, 1},
      {"generic_insert", {V3I32, i32()}, 3},
      {"generic_extract", {V3I32}, -1},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Row) + " imm " + std::to_string(Case.Imm));
    // A refusal must return null and also leave the new function's block without instructions.
    EXPECT_EQ(request(Case.Row, Case.Operands, Case.Imm), nullptr);
    EXPECT_EQ(instructions(), 0u);
    // Closes the body so the next case starts with a fresh function.
    finish();
  }
}

// The undefined values are zero constants, as clang gives them: nothing is
// emitted, and no optimisation can turn them into poison.
TEST_F(X86LaneMovesTest, UndefinedValuesEmitNothing) {
  // The rows take no operands, and the lane count gives the vector type the result must equal.
  for (auto [Row, Lanes] : {std::pair("emulated.undefined_ps", 4u),
                            std::pair("emulated.mm256_undefined_ps", 8u)}) {
    SCOPED_TRACE(Row);
    Value *Result = request(Row, {}, -1);
    // Pointer equality is enough here because LLVM uniques constants per context, so any zero
    // vector of this type is this same object.
    EXPECT_EQ(Result,
              Constant::getNullValue(FixedVectorType::get(f32(), Lanes)));
    EXPECT_EQ(instructions(), 0u);
    finish();
  }
}

// The cast rows widen with a frozen upper half, which a bit cast cannot
// spread to the lower lanes as poison.
TEST_F(X86LaneMovesTest, CastRowsFreezeTheUpperHalf) {
  // All three cast rows are requested over the same two-lane i64 operand.
  for (const char *Row :
       {"emulated.mm256_castps128_ps256", "emulated.mm256_castpd128_pd256",
        "emulated.mm256_castsi128_si256"}) {
    SCOPED_TRACE(Row);
    Type *Half = FixedVectorType::get(i64(), 2);
    // The result must be the shuffle itself, with no other instruction after it.
    auto *Shuffle =
        dyn_cast_or_null<ShuffleVectorInst>(request(Row, {Half}, -1));
    ASSERT_NE(Shuffle, nullptr);
    // Mask 0 to 3 over two two-lane operands keeps the input as lanes 0 and 1, and takes lanes 2
    // and 3 from the second operand.
    EXPECT_EQ(Shuffle->getShuffleMask(), ArrayRef<int>({0, 1, 2, 3}));
    // The second operand must be a freeze of poison. A frozen value is arbitrary but fixed, so a
    // later bit cast cannot turn the lower lanes into poison.
    auto *Upper = dyn_cast<FreezeInst>(Shuffle->getOperand(1));
    ASSERT_NE(Upper, nullptr);
    EXPECT_TRUE(isa<PoisonValue>(Upper->getOperand(0)));
    finish();
  }
}
