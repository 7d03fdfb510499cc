/*
 * Tests the conversion and widening rows that zelto_Intrinsic_byname1 emits. The first two tests
 * build one function per case in the fixture's module, check that a row either returns a value of
 * the expected type or returns null with nothing emitted, and run the IR verifier; the
 * half-conversion test also prints the module and parses it back. A third test runs an external
 * host program for CPU kinds 4 and 6 over 64 halves and compares each printed float with the F16C
 * instruction's bits. ConversionCases lists each row with its operand and result shapes, immediate
 * and an intrinsic expression, and hands them to X86_ROW_CASES.
 */
#include "BodyFixture.h"
#include "FileCheckIR.h"
#include "intrinsics/X86Harness.h"
#include "target/OutputCapture.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <immintrin.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class X86ConversionsTest : public BodyFixture {};

} // namespace

// A widening factor that is not a positive divisor of the lane count (and
// for the same-size rows, 1, which would widen nothing) is refused before
// anything is emitted; every divisor is served.
TEST_F(X86ConversionsTest, WideningFactorMustDivideTheLanes) {
  Type *V16I8 = FixedVectorType::get(i8(), 16);
  Type *V8I16 = FixedVectorType::get(Type::getInt16Ty(*Ctx), 8);
  // AcceptsOne marks the _expand rows. In the table below their results are twice the operand's
  // size, so k = 1 still widens each lane, for example 16 x i8 into 16 x i16.
  const struct {
    const char *Row;
    bool AcceptsOne;
  } Rows[] = {{"generic_sext", false},
              {"generic_zext", false},
              {"generic_sext_expand", true},
              {"generic_zext_expand", true}};
  for (Type *Ty : {V16I8, V8I16}) {
    int32_t N = cast<FixedVectorType>(Ty)->getNumElements();
    for (auto &Row : Rows) {
      // The factors cover zero, a negative value, 1, small divisors, the lane count itself, one
      // past it and a value far beyond it. For 8 x i16 the value 8 appears twice, and 3 fails on
      // both types: 16 % 3 = 1 and 8 % 3 = 2.
      for (int32_t K : {0, -1, 1, 2, 3, 4, 8, N, N + 1, 1 << 30}) {
        SCOPED_TRACE(testing::Message() << Row.Row << " n " << N << " k " << K);
        // K > 0 is tested first, so N % K never divides by zero. Example with N = 16: K = 4 is
        // served, K = 3 is refused, and K = 1 is served only for the _expand rows.
        bool Served = K > 0 && N % K == 0 && (K > 1 || Row.AcceptsOne);
        Function *F = declare("widen", voidTy(), {Ty});
        BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
        Value *V =
            zelto_Intrinsic_byname1(B, Row.Row, F->getArg(0), K, 0, 0, nullptr);
        EXPECT_EQ(V != nullptr, Served);
        // A refused row must leave the body empty, so the check is made before the ret void below
        // is added.
        if (!Served)
          EXPECT_EQ(F->getInstructionCount(), 0u);
        // The terminator is added whether or not V was made, so the function is complete for
        // verifyFunction. A served V has no uses and simply stays in the body.
        B->CreateRetVoid();
        zelto_EndFunctionBody(B);
        std::string Errors;
        raw_string_ostream OS(Errors);
        // verifyFunction returns true when it finds a problem, and it writes the reasons into
        // Errors for the failure message.
        EXPECT_FALSE(verifyFunction(*F, &OS)) << Errors;
        // Erasing F on every pass means the module never holds more than one "widen" function at a
        // time.
        F->eraseFromParent();
      }
    }
  }
}

// vcvtph2ps.128 makes four floats from any operand of at least four halves;
// the printed module parses back, which an fpext that changed the lane count
// would not. Operands with too few or no fixed number of halves are refused.
TEST_F(X86ConversionsTest, HalfConversionShapes) {
  Type *I16 = Type::getInt16Ty(*Ctx);
  const struct {
    const char *Row;
    Type *Operand;
    // For a served case, Lanes is the number of float results. With .128, i64 holds four halves
    // and gives 4, while i32 holds two and is refused. With .256 the count follows the halves, so
    // <4 x i64> gives 16 and a lone i16 gives 1.
    unsigned Lanes; // 0: refused
  } Cases[] = {
      {"emulated.vcvtph2ps.128", FixedVectorType::get(i64(), 2), 4},
      {"emulated.vcvtph2ps.128", FixedVectorType::get(i32(), 2), 4},
      {"emulated.vcvtph2ps.128", i64(), 4},
      {"emulated.vcvtph2ps.128", FixedVectorType::get(i64(), 4), 4},
      {"emulated.vcvtph2ps.128", i32(), 0},
      {"emulated.vcvtph2ps.128", FixedVectorType::get(I16, 3), 0},
      {"emulated.vcvtph2ps.128", ScalableVectorType::get(I16, 8), 0},
      {"emulated.vcvtph2ps.128", ptr(), 0},
      {"emulated.vcvtph2ps.256", FixedVectorType::get(i64(), 2), 8},
      {"emulated.vcvtph2ps.256", FixedVectorType::get(i64(), 4), 16},
      {"emulated.vcvtph2ps.256", I16, 1},
      {"emulated.vcvtph2ps.256", i8(), 0},
      {"emulated.vcvtph2ps.256", ScalableVectorType::get(I16, 8), 0},
  };
  for (auto [Index, Case] : enumerate(Cases)) {
    SCOPED_TRACE(Index);
    // Each case gets its own name and stays in M, so the module-wide verify and the parse-back
    // cover every case together.
    Function *F = declare(("cvt" + std::to_string(Index)).c_str(), voidTy(),
                          {Case.Operand, ptr()});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *V =
        zelto_Intrinsic_byname1(B, Case.Row, F->getArg(0), -1, 0, 0, nullptr);
    if (!Case.Lanes) {
      EXPECT_EQ(V, nullptr);
      EXPECT_EQ(F->getInstructionCount(), 0u);
    } else {
      ASSERT_NE(V, nullptr);
      EXPECT_EQ(V->getType(), FixedVectorType::get(f32(), Case.Lanes));
      // Storing the result puts its type into the printed module, so the parse-back checks it.
      B->CreateStore(V, F->getArg(1));
    }
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  // Parsing into a separate context means the printed text alone must be well-formed IR, without
  // relying on types already in M.
  LLVMContext Fresh;
  SMDiagnostic Error;
  EXPECT_TRUE(parseAssemblyString(printed(*M), Error, Fresh))
      << Error.getMessage().str();
}

namespace {

// The half edge pool and a spread of ordinary halves, eight to a set.
std::vector<uint16_t> halfInputs() {
  // The first sixteen entries are the fixed edge patterns.
  std::vector<uint16_t> Halves = {
      0x0000, 0x8000, 0x0001, 0x03ff, 0x0400, 0x7bff, 0x7c00, 0xfc00,
      0x7e00, 0x7d00, 0xfe01, 0x7c01, 0xfdff, 0x3c00, 0xbc00, 0x3555};
  // Fills the list up to 64 entries, eight sets of eight, with a linear congruential sequence
  // modulo 2^16. Starting from 0x0123, the next value is (291 * 40503 + 1) & 0xffff = 0xd886. The
  // sequence may produce duplicates.
  for (uint32_t H = 0x0123; Halves.size() < 64; H = (H * 40503u + 1) & 0xffff)
    Halves.push_back(uint16_t(H));
  return Halves;
}

// vcvtph2ps itself; the test binary is built for the baseline processor.
__attribute__((target("f16c"))) uint32_t f16cBits(uint16_t H) {
  // H goes into the low 16 bits of an otherwise zero register. All four halves are converted, and
  // only lane 0's float bits are returned.
  return uint32_t(
      _mm_cvtsi128_si32(_mm_castps_si128(_mm_cvtph_ps(_mm_cvtsi32_si128(H)))));
}

} // namespace

// Without F16C (kind 4) fpext becomes calls of the half routine, which a host
// that has not loaded libgcc_s finds only in the JIT's own runtime table; with
// F16C (kind 6) it is the instruction. Both give vcvtph2ps's bits, signalling
// NaNs quieted as the hardware does.
TEST(X86HalfHostTest, HalfRowsMatchTheInstructionInAHostWithoutLibgcc) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime brings libgcc_s into the host, which "
                  "must run without it";
#endif
  // f16cBits runs the F16C instruction directly, so it may be called only on a processor that has
  // F16C.
  if (!__builtin_cpu_supports("f16c"))
    GTEST_SKIP() << "this processor has no F16C to compare with";
  std::vector<uint16_t> Halves = halfInputs();
  std::string Arguments;
  for (uint16_t H : Halves) {
    char Text[8];
    // Each half becomes " %04x", five characters plus the terminator, which fits in Text[8].
    std::snprintf(Text, sizeof(Text), " %04x", H);
    Arguments += Text;
  }
  for (int32_t Kind : {4, 6}) {
    SCOPED_TRACE(testing::Message() << "kind " << Kind);
    // The host gets its library path, the kind and every half. Merging stderr into stdout puts any
    // error text into R.Output.
    CommandResult R =
        runCommand(std::string(ZELTO_X86_HALF_HOST " " ZELTO_LIBRARY_PATH " ") +
                   std::to_string(Kind) + Arguments + " 2>&1");
    ASSERT_TRUE(R.Succeeded) << R.Output;
    std::map<std::string, unsigned> Counts;
    std::istringstream Lines(R.Output);
    for (std::string Line; std::getline(Lines, Line);) {
      SCOPED_TRACE(Line);
      std::istringstream Fields(Line);
      std::string Name, Half, Float;
      // Each line is read as name, half and float fields in hex. A line with fewer fields leaves
      // the missing strings empty, and std::stoul then throws on them.
      Fields >> Name >> Half >> Float;
      ++Counts[Name];
      // "visible" lines must report 0 in the half field. Every other line's float bits must equal
      // vcvtph2ps applied to that line's half.
      if (Name == "visible")
        EXPECT_EQ(Half, "0");
      else
        EXPECT_EQ(std::stoul(Float, nullptr, 16),
                  f16cBits(uint16_t(std::stoul(Half, nullptr, 16))));
    }
    // With 64 halves, each kind must print exactly 32 widen4 lines and 64 widen8 lines. A missing
    // or repeated line changes these counts.
    EXPECT_EQ(Counts["widen4"], Halves.size() / 2);
    EXPECT_EQ(Counts["widen8"], Halves.size());
  }
}

// Every row of the family against this CPU's conversions and widening
// moves, every legal k whose lanes x86 has, executed and folded.

namespace {

// Short lane names for the table below.
constexpr X86Lane I8 = X86Lane::I8, I16 = X86Lane::I16, I32 = X86Lane::I32,
                  I64 = X86Lane::I64, F16 = X86Lane::F16, F32 = X86Lane::F32,
                  F64 = X86Lane::F64;

// One case per widening factor k: the row's immediate, x86's widening move
// reading the low lanes of the 128-bit operand.
#define WIDEN(Row, From, N, To, M, K, Call)                                    \
  {                                                                            \
    Row, {vec(From, N)}, vec(To, M), immediates({K}),                          \
        "SSI(out, " Call "(LSI(in0)))"                                         \
  }
// Same as WIDEN, but the result is stored as 256 bits. The operand is still read with the 128-bit
// LSI, so only its low 16 bytes matter.
#define WIDEN_256(Row, From, N, To, M, K, Call)                                \
  {                                                                            \
    Row, {vec(From, N)}, vec(To, M), immediates({K}),                          \
        "SSI256(out, " Call "(LSI(in0)))"                                      \
  }

// For the widening rows the result has N / k lanes. Example: generic_sext on 16 x i8 with k = 4
// keeps the low 4 bytes as 4 x i32, matching _mm_cvtepi8_epi32. The plain rows keep the operand's
// total size, while the _expand rows double it.
const X86Case ConversionCases[] = {
    {"emulated.pi_to_float",
     {vec(I32, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_cvtepi32_ps(LSI(in0)))"},
    {"emulated.pi_to_float",
     {vec(I32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_cvtepi32_ps(LSI256(in0)))"},
    {"emulated.cvtsi.ps",
     {vec(I32, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_cvtepi32_ps(LSI(in0)))"},
    {"emulated.cvtsi.ps",
     {vec(I32, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_cvtepi32_ps(LSI256(in0)))"},
    {"emulated.pi_to_double",
     {vec(I32, 4)},
     vec(F64, 4),
     noImmediate(),
     "SPD256(out, _mm256_cvtepi32_pd(LSI(in0)))"},
    {"emulated.pi_to_double",
     {vec(I32, 2)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_cvtepi32_pd(_mm_loadl_epi64((const __m128i *)in0)))"},
    {"emulated.cvtsi32.pd",
     {vec(I32, 4)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_cvtepi32_pd(LSI(in0)))"},
    {"emulated.cvtsi.sd",
     {vec(F64, 2), scalar(I64)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_cvtsi64_sd(LPD(in0), *(long long *)in1))"},
    {"emulated.cvtsi.sd",
     {vec(F64, 2), scalar(I32)},
     vec(F64, 2),
     noImmediate(),
     "SPD(out, _mm_cvtsi32_sd(LPD(in0), *(int *)in1))"},
    WIDEN("generic_sext", I8, 16, I16, 8, 2, "_mm_cvtepi8_epi16"),
    WIDEN("generic_sext", I8, 16, I32, 4, 4, "_mm_cvtepi8_epi32"),
    WIDEN("generic_sext", I8, 16, I64, 2, 8, "_mm_cvtepi8_epi64"),
    WIDEN("generic_sext", I16, 8, I32, 4, 2, "_mm_cvtepi16_epi32"),
    WIDEN("generic_sext", I16, 8, I64, 2, 4, "_mm_cvtepi16_epi64"),
    WIDEN("generic_sext", I32, 4, I64, 2, 2, "_mm_cvtepi32_epi64"),
    WIDEN_256("generic_sext", I8, 32, I16, 16, 2, "_mm256_cvtepi8_epi16"),
    WIDEN_256("generic_sext", I16, 16, I32, 8, 2, "_mm256_cvtepi16_epi32"),
    WIDEN_256("generic_sext", I32, 8, I64, 4, 2, "_mm256_cvtepi32_epi64"),
    WIDEN("generic_zext", I8, 16, I16, 8, 2, "_mm_cvtepu8_epi16"),
    WIDEN("generic_zext", I8, 16, I32, 4, 4, "_mm_cvtepu8_epi32"),
    WIDEN("generic_zext", I8, 16, I64, 2, 8, "_mm_cvtepu8_epi64"),
    WIDEN("generic_zext", I16, 8, I32, 4, 2, "_mm_cvtepu16_epi32"),
    WIDEN("generic_zext", I16, 8, I64, 2, 4, "_mm_cvtepu16_epi64"),
    WIDEN("generic_zext", I32, 4, I64, 2, 2, "_mm_cvtepu32_epi64"),
    WIDEN_256("generic_zext", I8, 32, I16, 16, 2, "_mm256_cvtepu8_epi16"),
    WIDEN_256("generic_zext", I16, 16, I32, 8, 2, "_mm256_cvtepu16_epi32"),
    WIDEN_256("generic_zext", I32, 8, I64, 4, 2, "_mm256_cvtepu32_epi64"),
    WIDEN_256("generic_sext_expand", I8, 16, I16, 16, 1,
              "_mm256_cvtepi8_epi16"),
    WIDEN_256("generic_sext_expand", I8, 16, I32, 8, 2, "_mm256_cvtepi8_epi32"),
    WIDEN_256("generic_sext_expand", I8, 16, I64, 4, 4, "_mm256_cvtepi8_epi64"),
    WIDEN_256("generic_sext_expand", I16, 8, I32, 8, 1,
              "_mm256_cvtepi16_epi32"),
    WIDEN_256("generic_sext_expand", I16, 8, I64, 4, 2,
              "_mm256_cvtepi16_epi64"),
    WIDEN_256("generic_sext_expand", I32, 4, I64, 4, 1,
              "_mm256_cvtepi32_epi64"),
    WIDEN("generic_sext_expand", I8, 8, I16, 8, 1, "_mm_cvtepi8_epi16"),
    WIDEN_256("generic_zext_expand", I8, 16, I16, 16, 1,
              "_mm256_cvtepu8_epi16"),
    WIDEN_256("generic_zext_expand", I8, 16, I32, 8, 2, "_mm256_cvtepu8_epi32"),
    WIDEN_256("generic_zext_expand", I8, 16, I64, 4, 4, "_mm256_cvtepu8_epi64"),
    WIDEN_256("generic_zext_expand", I16, 8, I32, 8, 1,
              "_mm256_cvtepu16_epi32"),
    WIDEN_256("generic_zext_expand", I16, 8, I64, 4, 2,
              "_mm256_cvtepu16_epi64"),
    WIDEN_256("generic_zext_expand", I32, 4, I64, 4, 1,
              "_mm256_cvtepu32_epi64"),
    WIDEN("generic_zext_expand", I16, 4, I32, 4, 1, "_mm_cvtepu16_epi32"),
    {"emulated.vcvtph2ps.128",
     {vec(F16, 8)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_cvtph_ps(LSI(in0)))"},
    {"emulated.vcvtph2ps.128",
     {vec(I64, 1)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_cvtph_ps(_mm_loadl_epi64((const __m128i *)in0)))"},
    {"emulated.vcvtph2ps.256",
     {vec(F16, 8)},
     vec(F32, 8),
     noImmediate(),
     "SPS256(out, _mm256_cvtph_ps(LSI(in0)))"},
    {"emulated.vcvtph2ps.256",
     {vec(F16, 4)},
     vec(F32, 4),
     noImmediate(),
     "SPS(out, _mm_cvtph_ps(_mm_loadl_epi64((const __m128i *)in0)))"},
};

X86_ROW_CASES(Conversions, ConversionCases);

} // namespace
