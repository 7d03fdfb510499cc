/*
 * Tests the x86 arithmetic rows that zelto_Intrinsic_byname1, 2 and 3 emit. Several rows are first
 * checked by matching their printed IR with FileCheck, which pins instruction order, value names
 * and wrap flags. Two further tests cover constant operands and a refused width. ArithmeticCases
 * then lists each row with its operand and result shapes and a C reference expression, optionally
 * with an ISA, a comparison mode and an operand fixer, and X86_ROW_CASES hands the table to the
 * shared harness.
 */
#include "BodyFixture.h"
#include "FileCheckIR.h"
#include "intrinsics/X86Harness.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class X86ArithmeticTest : public BodyFixture {
protected:
  // A function of the given parameters whose body returns the row's result.
  Value *emitRow(const char *Name, const char *Row, ArrayRef<Type *> Params,
                 Type *Result) {
    // Makes a function with the row's parameters and opens its body.
    Function *F = declare(Name, Result, Params);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    std::vector<Value *> Args;
    for (Argument &A : F->args())
      Args.push_back(&A);
    // The byname variant is chosen by parameter count, so a three-operand row such as mulx or
    // bextr goes through byname3.
    Value *V = Args.size() == 1
                   ? zelto_Intrinsic_byname1(B, Row, Args[0], -1, 0, 0, nullptr)
               : Args.size() == 2
                   ? zelto_Intrinsic_byname2(B, Row, Args[0], Args[1], -1, 0, 0,
                                             nullptr)
                   : zelto_Intrinsic_byname3(B, Row, Args[0], Args[1], Args[2],
                                             -1, 0, 0, nullptr);
    EXPECT_NE(V, nullptr) << Row;
    // A refused row returns null. The body is then ended without a return, and the EXPECT above
    // names the row.
    if (V)
      B->CreateRet(V);
    zelto_EndFunctionBody(B);
    return V;
  }

  void expectVerified() {
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  }

  Type *vec(Type *Element, unsigned Lanes) {
    return FixedVectorType::get(Element, Lanes);
  }
};

} // namespace

// The names, flags and order that the differential cannot see.
TEST_F(X86ArithmeticTest, EmitsTheNamedFlaggedSequences) {
  // mulx takes a pointer as its third operand because it stores the product's high half there.
  emitRow("mulx", "emulated.mulx", {i64(), i64(), ptr()}, i64());
  emitRow("avg", "emulated.avg_epu", {vec(i8(), 16), vec(i8(), 16)},
          vec(i8(), 16));
  emitRow("pmulu", "emulated.x86.sse2.pmulu.dq", {vec(i32(), 4), vec(i32(), 4)},
          vec(i64(), 2));
  emitRow("mulepi32", "emulated.mul.epi32", {vec(i32(), 8), vec(i32(), 8)},
          vec(i64(), 4));
  // The CHECK lines show that bextr builds its control word as start | (length << 8), each masked
  // to one byte.
  emitRow("bextr", "emulated.bextr", {i64(), i32(), i32()}, i64());
  emitRow("tzcnt", "emulated.tzcnt", {i32()}, i32());
  expectVerified();
  // The patterns pin value names such as %a and %t1 and the nuw, nsw and exact flags. Renaming a
  // value in the emitter breaks this match even when results stay the same.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: define i64 @mulx(i64 %0, i64 %1, ptr %2)
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = zext i64 %0 to i128
CHECK-NEXT:    [[B:%.*]] = zext i64 %1 to i128
CHECK-NEXT:    [[P:%.*]] = mul i128 [[A]], [[B]]
CHECK-NEXT:    [[H:%.*]] = lshr i128 [[P]], 64
CHECK-NEXT:    [[HT:%.*]] = trunc i128 [[H]] to i64
CHECK-NEXT:    store i64 [[HT]], ptr %2, align 8
CHECK-NEXT:    [[L:%.*]] = trunc i128 [[P]] to i64
CHECK-NEXT:    ret i64 [[L]]
CHECK-LABEL: define <16 x i8> @avg(
CHECK-NEXT:  entry:
CHECK-NEXT:    %a = zext <16 x i8> %0 to <16 x i16>
CHECK-NEXT:    %b = zext <16 x i8> %1 to <16 x i16>
CHECK-NEXT:    %t1 = add nuw nsw <16 x i16> %a, splat (i16 1)
CHECK-NEXT:    %t2 = add nuw nsw <16 x i16> %b, %t1
CHECK-NEXT:    [[S:%.*]] = lshr <16 x i16> %t2, splat (i16 1)
CHECK-NEXT:    [[R:%.*]] = trunc <16 x i16> [[S]] to <16 x i8>
CHECK-NEXT:    ret <16 x i8> [[R]]
CHECK-LABEL: define <2 x i64> @pmulu(
CHECK-NEXT:  entry:
CHECK-NEXT:    %a = bitcast <4 x i32> %0 to <2 x i64>
CHECK-NEXT:    %b = bitcast <4 x i32> %1 to <2 x i64>
CHECK-NEXT:    [[MA:%.*]] = and <2 x i64> %a, splat (i64 4294967295)
CHECK-NEXT:    [[MB:%.*]] = and <2 x i64> %b, splat (i64 4294967295)
CHECK-NEXT:    %c = mul nuw <2 x i64> [[MA]], [[MB]]
CHECK-LABEL: define <4 x i64> @mulepi32(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = bitcast <8 x i32> %0 to <4 x i64>
CHECK-NEXT:    [[B:%.*]] = bitcast <8 x i32> %1 to <4 x i64>
CHECK-NEXT:    [[AS:%.*]] = shl <4 x i64> [[A]], splat (i64 32)
CHECK-NEXT:    [[AE:%.*]] = ashr exact <4 x i64> [[AS]], splat (i64 32)
CHECK-NEXT:    [[BS:%.*]] = shl <4 x i64> [[B]], splat (i64 32)
CHECK-NEXT:    [[BE:%.*]] = ashr exact <4 x i64> [[BS]], splat (i64 32)
CHECK-NEXT:    mul nsw <4 x i64> [[AE]], [[BE]]
CHECK-LABEL: define i64 @bextr(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[S:%.*]] = and i32 %1, 255
CHECK-NEXT:    [[L:%.*]] = shl i32 %2, 8
CHECK-NEXT:    [[L2:%.*]] = and i32 [[L]], 65280
CHECK-NEXT:    [[C:%.*]] = or i32 [[L2]], [[S]]
CHECK-NEXT:    [[CZ:%.*]] = zext i32 [[C]] to i64
CHECK-NEXT:    call i64 @llvm.x86.bmi.bextr.64(i64 %0, i64 [[CZ]])
CHECK-LABEL: define i32 @tzcnt(
CHECK-NEXT:  entry:
CHECK-NEXT:    call i32 @llvm.cttz.i32(i32 %0, i1 false)
)"));
}

// With constant operands mulx folds its halves but still stores the high
// one, and bextr reads only the low byte of start and length.
TEST_F(X86ArithmeticTest, ScalarBitRowsKeepTheirEffectsOnConstants) {
  Function *F = declare("consts", i64(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // All ones times 2 is 2^65 - 2: the high half is 1 and the low half is 2^64 - 2, which is ~1.
  // Both fold to constants.
  Value *Low = zelto_Intrinsic_byname3(
      B, "emulated.mulx", ConstantInt::getAllOnesValue(i64()),
      ConstantInt::get(i64(), 2), F->getArg(0), -1, 0, 0, nullptr);
  // Start and length of 300 each keep their low byte, 300 & 255 = 44 = 0x2C, so the folded control
  // word is 0x2C2C.
  auto *Call = dyn_cast_or_null<CallInst>(zelto_Intrinsic_byname3(
      B, "emulated.bextr", ConstantInt::get(i32(), 0x12345678),
      ConstantInt::get(i32(), 300), ConstantInt::get(i32(), 300), -1, 0, 0,
      nullptr));
  B->CreateRet(Low);
  zelto_EndFunctionBody(B);
  expectVerified();
  auto *LowConstant = dyn_cast_or_null<ConstantInt>(Low);
  ASSERT_NE(LowConstant, nullptr);
  EXPECT_EQ(LowConstant->getZExtValue(), ~uint64_t(1));
  auto &Entry = F->getEntryBlock();
  // Folding removes the multiply, but the store of the high half stays and is the first
  // instruction of the block.
  auto *Store = dyn_cast<StoreInst>(&Entry.front());
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(cast<ConstantInt>(Store->getValueOperand())->getZExtValue(), 1u);
  ASSERT_NE(Call, nullptr);
  EXPECT_EQ(cast<ConstantInt>(Call->getArgOperand(1))->getZExtValue(), 0x2C2Cu);
}

// bextr exists for 32 and 64 bits only; the refusal leaves the body empty.
TEST_F(X86ArithmeticTest, BextrRefusesOtherWidths) {
  // An i16 source is neither of the two supported widths.
  Type *I16 = Type::getInt16Ty(*Ctx);
  Function *F = declare("narrow", voidTy(), {I16, i32(), i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_EQ(zelto_Intrinsic_byname3(B, "emulated.bextr", F->getArg(0),
                                    F->getArg(1), F->getArg(2), -1, 0, 0,
                                    nullptr),
            nullptr);
  // A refusal emits nothing: no instruction, and no declaration beyond the test's own function.
  EXPECT_EQ(F->getInstructionCount(), 0u);
  EXPECT_EQ(M->getFunctionList().size(), 1u);
  // The refusal leaves the body open, so the test ends it itself.
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

// Every row of the family against this CPU's instructions (C's division
// where x86 has none), executed on CPU kinds 3 to 6 and folded.

namespace {

// Short aliases keep the case table readable.
constexpr X86Lane I8 = X86Lane::I8, I16 = X86Lane::I16, I32 = X86Lane::I32,
                  I64 = X86Lane::I64, F32 = X86Lane::F32, F64 = X86Lane::F64;
constexpr X86Compare AnyNaN = X86Compare::AnyNaNWhereTwoNaN;

// Divisors of 0 and the most negative value over -1 are the host's to avoid:
// such lanes get divisor 1.
template <typename T> void safeDivisors(std::vector<uint8_t *> &Operands) {
  // 16 / sizeof(T) lanes cover one 128-bit operand; every DIV_ROW case is 128 bits wide. C
  // division by zero, and of the minimum value by -1 (int8 -128 / -1), is undefined, so such lanes
  // are given divisor 1. For unsigned T, T(-1) is the maximum and the minimum is 0, so a zero
  // dividend over 0xFFFF is also set to 1.
  for (unsigned I = 0; I < 16 / sizeof(T); ++I) {
    T Dividend, Divisor;
    std::memcpy(&Dividend, Operands[0] + I * sizeof(T), sizeof(T));
    std::memcpy(&Divisor, Operands[1] + I * sizeof(T), sizeof(T));
    if (Divisor == 0 ||
        (Divisor == T(-1) && Dividend == std::numeric_limits<T>::min()))
      Divisor = 1;
    std::memcpy(Operands[1] + I * sizeof(T), &Divisor, sizeof(T));
  }
}

// Lane 0 of both operands all ones, whatever the odd lanes hold.
void evenLanesAllOnes(std::vector<uint8_t *> &Operands) {
  // Four bytes are the first i32 lane, which the 64-bit multiplies read as the low half of their
  // first lane. Unsigned, that gives (2^32 - 1)^2 = 0xFFFFFFFE00000001; signed, -1 × -1 = 1.
  std::memset(Operands[0], 0xff, 4);
  std::memset(Operands[1], 0xff, 4);
}

// Start and length in 0 to 300, so that the low bytes cover 0 to 255 and
// the high bits that bextr ignores are sometimes set.
void bextrFields(std::vector<uint8_t *> &Operands) {
  // K = 1 and 2 are start and length. Modulo 301 keeps each in 0 to 300, so 300 reaches bextr with
  // low byte 44 and high bits set.
  for (unsigned K = 1; K < 3; ++K) {
    uint32_t Field;
    std::memcpy(&Field, Operands[K], 4);
    Field %= 301;
    std::memcpy(Operands[K], &Field, 4);
  }
}

// Expands to four cases per operation: 4 × f32, 2 × f64, 8 × f32 and 4 × f64. Op is pasted into
// the intrinsic name, so "add" gives _mm_add_ps, _mm_add_pd, _mm256_add_ps and _mm256_add_pd.
#define FLOAT_ROW(Row, Op)                                                     \
  {Row,                                                                        \
   {vec(F32, 4), vec(F32, 4)},                                                 \
   vec(F32, 4),                                                                \
   noImmediate(),                                                              \
   "SPS(out, _mm_" Op "_ps(LPS(in0), LPS(in1)))",                              \
   X86Isa::Avx2,                                                               \
   AnyNaN},                                                                    \
      {Row,                                                                    \
       {vec(F64, 2), vec(F64, 2)},                                             \
       vec(F64, 2),                                                            \
       noImmediate(),                                                          \
       "SPD(out, _mm_" Op "_pd(LPD(in0), LPD(in1)))",                          \
       X86Isa::Avx2,                                                           \
       AnyNaN},                                                                \
      {Row,                                                                    \
       {vec(F32, 8), vec(F32, 8)},                                             \
       vec(F32, 8),                                                            \
       noImmediate(),                                                          \
       "SPS256(out, _mm256_" Op "_ps(LPS256(in0), LPS256(in1)))",              \
       X86Isa::Avx2,                                                           \
       AnyNaN},                                                                \
  {                                                                            \
    Row, {vec(F64, 4), vec(F64, 4)}, vec(F64, 4), noImmediate(),               \
        "SPD256(out, _mm256_" Op "_pd(LPD256(in0), LPD256(in1)))",             \
        X86Isa::Avx2, AnyNaN                                                   \
  }

// A 128-bit case with the harness's default ISA and comparison, since the trailing fields are left
// out.
#define INT_ROW(Row, Lane, Lanes, Call)                                        \
  {                                                                            \
    Row, {vec(Lane, Lanes), vec(Lane, Lanes)}, vec(Lane, Lanes),               \
        noImmediate(), "SSI(out, " Call "(LSI(in0), LSI(in1)))"                \
  }
// Same as INT_ROW, with 256-bit loads and stores.
#define INT_ROW_256(Row, Lane, Lanes, Call)                                    \
  {                                                                            \
    Row, {vec(Lane, Lanes), vec(Lane, Lanes)}, vec(Lane, Lanes),               \
        noImmediate(), "SSI256(out, " Call "(LSI256(in0), LSI256(in1)))"       \
  }
// 128-bit operands, but the reference intrinsics for 64-bit lanes here (mullo, min, max) need
// AVX-512, so the case is marked Avx512.
#define INT_ROW_512(Row, Lane, Lanes, Call)                                    \
  {                                                                            \
    Row, {vec(Lane, Lanes), vec(Lane, Lanes)}, vec(Lane, Lanes),               \
        noImmediate(), "SSI(out, " Call "(LSI(in0), LSI(in1)))",               \
        X86Isa::Avx512                                                         \
  }

// x86 has no integer division: the model is C's, per lane.
#define DIV_ROW(Row, Lane, Lanes, CType, Fix)                                  \
  {                                                                            \
    Row, {vec(Lane, Lanes), vec(Lane, Lanes)}, vec(Lane, Lanes),               \
        noImmediate(),                                                         \
        "for (int i = 0; i < " #Lanes "; ++i) ((" #CType                       \
        " *)out)[i] = ((" #CType " *)in0)[i] / ((" #CType " *)in1)[i]",        \
        X86Isa::Avx2, X86Compare::Bits, true, Fix                              \
  }

// A row name is listed once per shape it is tested at. generic_sqrt_ps, for example, is also
// checked on double vectors against _mm_sqrt_pd, and generic_andnot_pi at three lane types.
const X86Case ArithmeticCases[] = {
    FLOAT_ROW("generic_add_ps", "add"),
    FLOAT_ROW("generic_sub_ps", "sub"),
    FLOAT_ROW("generic_mul_ps", "mul"),
    FLOAT_ROW("generic_div_ps", "div"),
    {"generic_sqrt_ps",
     {vec(F32, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_sqrt_ps(LPS(in0)))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false},
    {"generic_sqrt_ps",
     {vec(F64, 2)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_sqrt_pd(LPD(in0)))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false},
    {"generic_sqrt_ps",
     {vec(F32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_sqrt_ps(LPS256(in0)))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false},
    {"generic_sqrt_ps",
     {vec(F64, 4)},
     vec(F64, 4),
     noImmediate(),
     "SPD256(out, _mm256_sqrt_pd(LPD256(in0)))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false},
    INT_ROW("generic_and_pi", I64, 2, "_mm_and_si128"),
    INT_ROW("generic_andnot_pi", I64, 2, "_mm_andnot_si128"),
    INT_ROW("generic_andnot_pi", I8, 16, "_mm_andnot_si128"),
    INT_ROW("generic_or_pi", I32, 4, "_mm_or_si128"),
    INT_ROW("generic_xor_pi", I16, 8, "_mm_xor_si128"),
    INT_ROW_256("generic_andnot_pi", I32, 8, "_mm256_andnot_si256"),
    INT_ROW("generic_add_pi", I8, 16, "_mm_add_epi8"),
    INT_ROW("generic_add_pi", I16, 8, "_mm_add_epi16"),
    INT_ROW("generic_add_pi", I32, 4, "_mm_add_epi32"),
    INT_ROW("generic_add_pi", I64, 2, "_mm_add_epi64"),
    INT_ROW("generic_sub_pi", I8, 16, "_mm_sub_epi8"),
    INT_ROW("generic_sub_pi", I16, 8, "_mm_sub_epi16"),
    INT_ROW("generic_sub_pi", I32, 4, "_mm_sub_epi32"),
    INT_ROW("generic_sub_pi", I64, 2, "_mm_sub_epi64"),
    INT_ROW("generic_mul_pi", I16, 8, "_mm_mullo_epi16"),
    INT_ROW("generic_mul_pi", I32, 4, "_mm_mullo_epi32"),
    INT_ROW_256("generic_mul_pi", I32, 8, "_mm256_mullo_epi32"),
    INT_ROW_512("generic_mul_pi", I64, 2, "_mm_mullo_epi64"),
    DIV_ROW("generic_sdiv_pi", I8, 16, int8_t, safeDivisors<int8_t>),
    DIV_ROW("generic_sdiv_pi", I32, 4, int32_t, safeDivisors<int32_t>),
    DIV_ROW("generic_sdiv_pi", I64, 2, int64_t, safeDivisors<int64_t>),
    DIV_ROW("generic_udiv_pi", I16, 8, uint16_t, safeDivisors<uint16_t>),
    DIV_ROW("generic_udiv_pi", I32, 4, uint32_t, safeDivisors<uint32_t>),
    INT_ROW("emulated.avg_epu", I8, 16, "_mm_avg_epu8"),
    INT_ROW("emulated.avg_epu", I16, 8, "_mm_avg_epu16"),
    INT_ROW_256("emulated.avg_epu", I8, 32, "_mm256_avg_epu8"),
    INT_ROW_256("emulated.avg_epu", I16, 16, "_mm256_avg_epu16"),
    INT_ROW("generic_min_pi", I8, 16, "_mm_min_epi8"),
    INT_ROW("generic_min_pi", I16, 8, "_mm_min_epi16"),
    INT_ROW("generic_min_pi", I32, 4, "_mm_min_epi32"),
    INT_ROW_512("generic_min_pi", I64, 2, "_mm_min_epi64"),
    INT_ROW("generic_min_upi", I8, 16, "_mm_min_epu8"),
    INT_ROW("generic_min_upi", I16, 8, "_mm_min_epu16"),
    INT_ROW("generic_min_upi", I32, 4, "_mm_min_epu32"),
    INT_ROW_512("generic_min_upi", I64, 2, "_mm_min_epu64"),
    INT_ROW("generic_max_pi", I8, 16, "_mm_max_epi8"),
    INT_ROW("generic_max_pi", I16, 8, "_mm_max_epi16"),
    INT_ROW("generic_max_pi", I32, 4, "_mm_max_epi32"),
    INT_ROW_512("generic_max_pi", I64, 2, "_mm_max_epi64"),
    INT_ROW("generic_max_upi", I8, 16, "_mm_max_epu8"),
    INT_ROW("generic_max_upi", I16, 8, "_mm_max_epu16"),
    INT_ROW("generic_max_upi", I32, 4, "_mm_max_epu32"),
    INT_ROW_512("generic_max_upi", I64, 2, "_mm_max_epu64"),
    {"generic_iabs",
     {vec(I8, 16)},
     vec(I8, 16),
     noImmediate(),
     "SSI(out, _mm_abs_epi8(LSI(in0)))"},
    {"generic_iabs",
     {vec(I16, 8)},
     vec(I16, 8),
     noImmediate(),
     "SSI(out, _mm_abs_epi16(LSI(in0)))"},
    {"generic_iabs",
     {vec(I32, 4)},
     vec(I32, 4),
     noImmediate(),
     "SSI(out, _mm_abs_epi32(LSI(in0)))"},
    {"generic_iabs",
     {vec(I32, 8)},
     vec(I32, 8),
     noImmediate(),
     "SSI256(out, _mm256_abs_epi32(LSI256(in0)))"},
    {"generic_iabs",
     {vec(I64, 2)},
     vec(I64, 2),
     noImmediate(),
     "SSI(out, _mm_abs_epi64(LSI(in0)))",
     X86Isa::Avx512},
    {"emulated.x86.sse2.pmulu.dq",
     {vec(I32, 4), vec(I32, 4)},
     vec(I64, 2),
     noImmediate(),
     "SSI(out, _mm_mul_epu32(LSI(in0), LSI(in1)))"},
    {"emulated.x86.avx2.pmulu.dq",
     {vec(I32, 8), vec(I32, 8)},
     vec(I64, 4),
     noImmediate(),
     "SSI256(out, _mm256_mul_epu32(LSI256(in0), LSI256(in1)))",
     X86Isa::Avx2,
     X86Compare::Bits,
     true,
     evenLanesAllOnes},
    {"emulated.mul.epi32",
     {vec(I32, 4), vec(I32, 4)},
     vec(I64, 2),
     noImmediate(),
     "SSI(out, _mm_mul_epi32(LSI(in0), LSI(in1)))"},
    {"emulated.mul.epi32",
     {vec(I32, 8), vec(I32, 8)},
     vec(I64, 4),
     noImmediate(),
     "SSI256(out, _mm256_mul_epi32(LSI256(in0), LSI256(in1)))",
     X86Isa::Avx2,
     X86Compare::Bits,
     true,
     evenLanesAllOnes},
    {"emulated.bextr",
     {scalar(I32), scalar(I32), scalar(I32)},
     scalar(I32),
     noImmediate(),
     "*(uint32_t *)out = _bextr_u32(*(uint32_t *)in0, *(uint32_t *)in1, "
     "*(uint32_t *)in2)",
     X86Isa::Avx2,
     X86Compare::Bits,
     false,
     bextrFields,
     {},
     6},
    {"emulated.bextr",
     {scalar(I64), scalar(I32), scalar(I32)},
     scalar(I64),
     noImmediate(),
     "*(uint64_t *)out = _bextr_u64(*(uint64_t *)in0, *(uint32_t *)in1, "
     "*(uint32_t *)in2)",
     X86Isa::Avx2,
     X86Compare::Bits,
     false,
     bextrFields,
     {},
     6},
    {"emulated.tzcnt",
     {scalar(I32)},
     scalar(I32),
     noImmediate(),
     "*(uint32_t *)out = _tzcnt_u32(*(uint32_t *)in0)",
     X86Isa::Avx2,
     X86Compare::Bits,
     false},
    {"emulated.tzcnt",
     {scalar(I64)},
     scalar(I64),
     noImmediate(),
     "*(uint64_t *)out = _tzcnt_u64(*(uint64_t *)in0)",
     X86Isa::Avx2,
     X86Compare::Bits,
     false},
    {"emulated.mulx",
     {scalar(I32), scalar(I32), mem(I32, 1)},
     scalar(I32),
     noImmediate(),
     "*(uint32_t *)out = _mulx_u32(*(uint32_t *)in0, *(uint32_t *)in1, "
     "(uint32_t *)in2)"},
    {"emulated.mulx",
     {scalar(I64), scalar(I64), mem(I64, 1)},
     scalar(I64),
     noImmediate(),
     "*(uint64_t *)out = _mulx_u64(*(uint64_t *)in0, *(uint64_t *)in1, "
     "(unsigned long long *)in2)"},
};

// Hands the table to the shared harness under the name Arithmetic.
X86_ROW_CASES(Arithmetic, ArithmeticCases);

} // namespace
