#include "BodyFixture.h"
#include "ClangOracle.h"
#include "CpuKind.h"
#include "intrinsics/X86Harness.h"
#include "target/JitFixture.h"
#include "target/LinkFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class X86ComparisonsTest : public BodyFixture {};

} // namespace

// Codes outside the x86 table (without the direct-predicate bit, so -2 is
// served but INT_MIN is not), a sign mask wider than i32 and a cmpsd predicate
// beyond a byte are refused before anything is built.
TEST_F(X86ComparisonsTest, RefusalsLeaveTheBlockEmpty) {
  Type *V4F32 = FixedVectorType::get(f32(), 4);
  Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 2);
  const struct {
    const char *Name;
    Type *Operand;
    unsigned Operands;
    int32_t Imm;
  } Cases[] = {
      {"generic_fcmp", V4F32, 2, 32},
      {"generic_fcmp", V4F32, 2, INT32_MIN},
      {"generic_fcmp", V4F32, 2, 0xFF},
      {"generic_movemask", FixedVectorType::get(i8(), 64), 1, -1},
      {"generic_movemask", FixedVectorType::get(i32(), 33), 1, -1},
      {"wrapped.cmp.sd", V2F64, 2, 256},
      {"wrapped.cmp.sd", V2F64, 2, -1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name) + " " + std::to_string(Case.Imm));
    std::vector<Type *> Params(Case.Operands, Case.Operand);
    Function *F =
        declare(("f" + std::to_string(M->size())).c_str(), voidTy(), Params);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    size_t Functions = M->size();
    Value *Result =
        Case.Operands == 1
            ? zelto_Intrinsic_byname1(B, Case.Name, F->getArg(0), Case.Imm, 0,
                                      0, nullptr)
            : zelto_Intrinsic_byname2(B, Case.Name, F->getArg(0), F->getArg(1),
                                      Case.Imm, 0, 0, nullptr);
    EXPECT_EQ(Result, nullptr);
    EXPECT_EQ(M->size(), Functions);
    EXPECT_TRUE(B->GetInsertBlock()->empty());
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
}

namespace {

// vcmpsd itself for every predicate byte, through inline assembly so the
// answer is the CPU's and not clang's lowering of the header.
std::string vcmpsdOracleSource() {
  std::string Source = "__attribute__((target(\"avx\"))) void vcmpsd(int imm, "
                       "double *out, const double *a, const double *b) {\n"
                       "  typedef double v2 __attribute__((vector_size(16), "
                       "aligned(1)));\n"
                       "  v2 x = *(const v2 *)a, y = *(const v2 *)b, r;\n"
                       "  switch (imm) {\n";
  for (int Imm = 0; Imm < 256; ++Imm)
    Source += "  case " + std::to_string(Imm) +
              ": __asm__(\"vcmpsd %3, %2, %1, %0\" : \"=x\"(r) : \"x\"(x), "
              "\"x\"(y), \"i\"(" +
              std::to_string(Imm) + ")); break;\n";
  return Source + "  }\n  *(v2 *)out = r;\n}\n";
}

using VcmpsdFn = void(int, double *, const double *, const double *);

// void c<imm>(out, a, b) for each predicate byte below Count: out =
// "wrapped.cmp.sd"(load a, load b, imm).
void buildCmpSdFunctions(Module &M, int Count) {
  LLVMContext &C = M.getContext();
  Type *Ptr = PointerType::getUnqual(C);
  Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(C), 2);
  for (int Imm = 0; Imm < Count; ++Imm) {
    BodyBuilder *B = beginFunction(M, ("c" + std::to_string(Imm)).c_str(),
                                   Type::getVoidTy(C), {Ptr, Ptr, Ptr});
    Function *F = B->GetInsertBlock()->getParent();
    Value *A = B->CreateAlignedLoad(V2F64, F->getArg(1), Align(1));
    Value *Bv = B->CreateAlignedLoad(V2F64, F->getArg(2), Align(1));
    Value *R =
        zelto_Intrinsic_byname2(B, "wrapped.cmp.sd", A, Bv, Imm, 0, 0, nullptr);
    ASSERT_NE(R, nullptr) << Imm;
    B->CreateAlignedStore(R, F->getArg(0), Align(1));
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
}

// Each c<imm> of M against vcmpsd on every pair in lane 0; lane 1 differs per
// side so a wrong pass-through shows.
void expectCmpSdFunctionsAgree(JitHarness &Jit, Module *M, int Count,
                               VcmpsdFn *Vcmpsd,
                               ArrayRef<std::array<double, 2>> Pairs) {
  using SubjectFn = void(double *, const double *, const double *);
  for (int Imm = 0; Imm < Count; ++Imm) {
    auto *Subject =
        Jit.compile<SubjectFn>(M, ("c" + std::to_string(Imm)).c_str());
    ASSERT_NE(Subject, nullptr) << Imm;
    for (const auto &Pair : Pairs) {
      double A[2] = {Pair[0], 3.5}, Bv[2] = {Pair[1], -7.25};
      double Got[2], Want[2];
      Subject(Got, A, Bv);
      Vcmpsd(Imm, Want, A, Bv);
      EXPECT_EQ(std::memcmp(Got, Want, sizeof Got), 0)
          << "imm " << Imm << " on " << Pair[0] << ", " << Pair[1];
    }
  }
}

} // namespace

// The same IR answers as vcmpsd on an SSE kind and an AVX kind for every
// predicate byte, although SSE's cmpsd reads only three bits of it.
TEST(X86CmpSdTest, AgreesWithVcmpsdOnSseAndAvxKinds) {
  if (!__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "vcmpsd oracle skipped: this CPU has no AVX";
  ClangOracle Oracle(vcmpsdOracleSource());
  auto *Vcmpsd = Oracle.get<VcmpsdFn>("vcmpsd");
  ASSERT_NE(Vcmpsd, nullptr);

  const double Inf = std::numeric_limits<double>::infinity();
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double Sub = std::numeric_limits<double>::denorm_min();
  // Lane 0 pairs that separate every predicate.
  const std::array<double, 2> Pairs[] = {{1.0, 2.0},  {2.0, 1.0},  {1.0, 1.0},
                                         {NaN, 1.0},  {1.0, NaN},  {NaN, NaN},
                                         {0.0, -0.0}, {-Inf, Inf}, {Sub, 0.0}};
  for (int32_t Kind : {ZELTO_CPU_X64_SSE4, ZELTO_CPU_AVX2}) {
    SCOPED_TRACE("CPU kind " + std::to_string(Kind));
    JitHarness Jit(Kind);
    Module *M = Jit.newModule("cmpsd");
    ASSERT_NO_FATAL_FAILURE(buildCmpSdFunctions(*M, 256));
    Jit.add(M);
    expectCmpSdFunctionsAgree(Jit, M, 256, Vcmpsd, Pairs);
  }
}

// "wrapped.cmp.sd" built for one CPU kind and emitted for another answers as
// vcmpsd does: cloned from a kind-6 module into kind 4 (where cmpsd would
// read predicate 8 as 0) and the reverse, and built before the module was
// bound to either.
TEST(X86CmpSdTest, RowsMovedBetweenKindsAgreeWithVcmpsd) {
  if (!__builtin_cpu_supports("avx2"))
    GTEST_SKIP() << "kind 6 and the vcmpsd oracle need AVX2";
  ClangOracle Oracle(vcmpsdOracleSource());
  auto *Vcmpsd = Oracle.get<VcmpsdFn>("vcmpsd");
  ASSERT_NE(Vcmpsd, nullptr);
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const std::array<double, 2> Pairs[] = {{1.0, 2.0}, {2.0, 1.0}, {1.0, 1.0},
                                         {NaN, 1.0}, {1.0, NaN}, {NaN, NaN}};
  for (auto [SourceKind, Kind] : MovedRowsRoads) {
    SCOPED_TRACE(testing::Message() << "built for kind " << SourceKind
                                    << ", emitted for kind " << Kind);
    JitHarness Jit(Kind);
    Module *M = rowsMovedInto(Jit, SourceKind, [](Module &Source) {
      buildCmpSdFunctions(Source, 32);
    });
    ASSERT_FALSE(HasFatalFailure());
    zelto_FinalizeModule(M, Jit.Record);
    zelto_OptimizeModule(M, Jit.Record, nullptr, nullptr, 2, false, 0);
    Jit.add(M);
    expectCmpSdFunctionsAgree(Jit, M, 32, Vcmpsd, Pairs);
  }
}

namespace {

class X86CmpSdSelectionTest : public LinkFixture {};

// vcmpsd's predicates 0 to 31 as llvm-objdump names them.
const char *const VcmpsdPredicates[32] = {
    "eq",     "lt",     "le",    "unord",  "neq",    "nlt",     "nle",
    "ord",    "eq_uq",  "nge",   "ngt",    "false",  "neq_oq",  "ge",
    "gt",     "true",   "eq_os", "lt_oq",  "le_oq",  "unord_s", "neq_us",
    "nlt_uq", "nle_uq", "ord_s", "eq_us",  "nge_uq", "ngt_uq",  "false_os",
    "neq_os", "ge_oq",  "gt_oq", "true_us"};

// The instructions of function Name in the listing, without the frame
// set-up, the return and the padding that every definition has.
std::vector<std::string> bodyInstructions(const std::string &Listing,
                                          const std::string &Name) {
  std::vector<std::string> Instructions = instructionsOf(Listing, Name);
  erase_if(Instructions, [](StringRef Instruction) {
    return Instruction == "pushq\t%rbp" || Instruction == "movq\t%rsp, %rbp" ||
           Instruction == "popq\t%rbp" || Instruction == "retq" ||
           Instruction.starts_with("nop");
  });
  return Instructions;
}

} // namespace

// On the AVX kinds every predicate byte is one vcmpsd with predicate imm & 31
// on the operands as they come, which is what the instruction itself does.
TEST_F(X86CmpSdSelectionTest, AvxKindsSelectOneVcmpsdForEveryPredicate) {
  for (int32_t Kind : {ZELTO_CPU_AVX, ZELTO_CPU_AVX2}) {
    SCOPED_TRACE("CPU kind " + std::to_string(Kind));
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, Kind);
    Module *M = zelto_BeginModule(Ctx, "cmpsd");
    zelto_SetTargetMachineForModule(M, Target.get());
    Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 2);
    for (int Imm = 0; Imm < 256; ++Imm) {
      BodyBuilder *B = beginFunction(*M, ("c" + std::to_string(Imm)).c_str(),
                                     V2F64, {V2F64, V2F64});
      Value *R =
          zelto_Intrinsic_byname2(B, "wrapped.cmp.sd", zelto_LoadArgument(B, 0),
                                  zelto_LoadArgument(B, 1), Imm, 0, 0, nullptr);
      ASSERT_NE(R, nullptr) << Imm;
      zelto_Return(B, R);
      zelto_EndFunctionBody(B);
    }
    std::string Object = finishedObject(Target.get(), M, "cmpsd.o");
    zelto_DestroyContext(Ctx);
    std::string Disassembly =
        tool("llvm-objdump", {"-d", "--no-show-raw-insn", Object});
    for (int Imm = 0; Imm < 256; ++Imm)
      EXPECT_EQ(bodyInstructions(Disassembly, "c" + std::to_string(Imm)),
                std::vector<std::string>{std::string("vcmp") +
                                         VcmpsdPredicates[Imm & 31] +
                                         "sd\t%xmm1, %xmm0, %xmm0"})
          << "imm " << Imm;
  }
}

namespace {

// Lanes made equal, or NaN on one side or both, for a quarter to a half of
// the lanes, picked by the random bits already there.
template <typename Bits, unsigned Lanes, bool NaNs>
void mixLanes(std::vector<uint8_t *> &Operands) {
  auto *A = reinterpret_cast<Bits *>(Operands[0]);
  auto *B = reinterpret_cast<Bits *>(Operands[1]);
  // A quiet NaN keeping the lane's random payload bits.
  const Bits Quiet =
      sizeof(Bits) == 4 ? Bits(0x7fc00000) : Bits(0x7ff8000000000000);
  for (unsigned I = 0; I < Lanes; ++I) {
    Bits Pick = (A[I] ^ B[I]) & 7;
    if (Pick < 2)
      B[I] = A[I];
    else if (NaNs && Pick == 2)
      A[I] |= Quiet;
    else if (NaNs && Pick == 3)
      B[I] |= Quiet;
  }
}

// x86's _CMP_ code for each LLVM fcmp predicate, as a constant expression
// of the oracle's IMM.
#define X86_CODE_OF_PREDICATE                                                  \
  "((IMM & 15) == 0 ? 11 : (IMM & 15) == 1 ? 0 : (IMM & 15) == 2 ? 14 : "      \
  "(IMM & 15) == 3 ? 13 : (IMM & 15) == 4 ? 1 : (IMM & 15) == 5 ? 2 : "        \
  "(IMM & 15) == 6 ? 12 : (IMM & 15) == 7 ? 7 : (IMM & 15) == 8 ? 3 : "        \
  "(IMM & 15) == 9 ? 8 : (IMM & 15) == 10 ? 6 : (IMM & 15) == 11 ? 5 : "       \
  "(IMM & 15) == 12 ? 9 : (IMM & 15) == 13 ? 10 : (IMM & 15) == 14 ? 4 : 15)"

// Two operands and a result of one shape, compared bit for bit on lanes that
// Mix makes equal or NaN often enough for every predicate to show.
X86Case compareCase(const char *Row, X86Lane Lane, unsigned Lanes,
                    std::vector<int32_t> Imms, const char *Oracle,
                    void (*Mix)(std::vector<uint8_t *> &), bool Folds = true) {
  return {Row,
          {vec(Lane, Lanes), vec(Lane, Lanes)},
          vec(Lane, Lanes),
          std::move(Imms),
          Oracle,
          X86Isa::Avx2,
          X86Compare::Bits,
          Folds,
          Mix};
}

X86Case movemaskCase(X86Shape Operand, const char *Oracle,
                     X86Isa Isa = X86Isa::Avx2) {
  return {"generic_movemask", {Operand}, scalar(X86Lane::I32),
          noImmediate(),      Oracle,    Isa};
}

// Every count byte and -1, so that counts past the lane width show.
X86Case shiftCase(const char *Row, X86Lane Lane, unsigned Lanes,
                  const char *Oracle, X86Isa Isa = X86Isa::Avx2) {
  return {
      Row, {vec(Lane, Lanes)}, vec(Lane, Lanes), everyByteAndMinusOne(), Oracle,
      Isa};
}

std::vector<int32_t> range(int32_t First, int32_t Last) {
  std::vector<int32_t> Imms;
  for (int32_t Imm = First; Imm <= Last; ++Imm)
    Imms.push_back(Imm);
  return Imms;
}

std::vector<int32_t> withMinusOneAndTwo(std::vector<int32_t> Imms) {
  Imms.push_back(-1);
  Imms.push_back(-2);
  return Imms;
}

// The immediates whose predicate, imm & 31, cmpsd's portable form builds.
std::vector<int32_t> portableCmpSdImms() {
  std::vector<int32_t> Imms;
  for (int32_t Imm = 0; Imm < 256; ++Imm)
    if ((Imm & 31) >= 8)
      Imms.push_back(Imm);
  return Imms;
}

// One vector shape of "generic_fcmp": the x86 codes, the direct predicates
// and the exchanged direct predicates against _mm*_cmp_p*.
#define FCMP_CASES(Lane, N, LaneBits, Cmp, Load, Store)                        \
  compareCase("generic_fcmp", Lane, N, range(0, 31),                           \
              Store "(out, " Cmp "(" Load "(in0), " Load "(in1), IMM))",       \
              mixLanes<LaneBits, N, true>),                                    \
      compareCase("generic_fcmp", Lane, N, range(0x100, 0x10F),                \
                  Store "(out, " Cmp "(" Load "(in0), " Load                   \
                        "(in1), " X86_CODE_OF_PREDICATE "))",                  \
                  mixLanes<LaneBits, N, true>),                                \
      compareCase("generic_fcmp", Lane, N,                                     \
                  withMinusOneAndTwo(range(0x300, 0x30F)),                     \
                  Store "(out, " Cmp "(" Load "(in1), " Load                   \
                        "(in0), " X86_CODE_OF_PREDICATE "))",                  \
                  mixLanes<LaneBits, N, true>)

#define INT_COMPARE_CASE(Row, Lane, N, LaneBits, Cmp, Load, Store)             \
  compareCase(Row, Lane, N, noImmediate(),                                     \
              Store "(out, " Cmp "(" Load "(in0), " Load "(in1)))",            \
              mixLanes<LaneBits, N, false>)

// The lane shifts through inline assembly, so the answer for counts past the
// lane width is the CPU's and not the compiler's folding.
#define SHIFT_ASM(Insn, Vector, Load, Store)                                   \
  "{ " Vector " x = " Load "(in0); __asm__(\"" Insn                            \
  " %1, %0, %0\" : \"+x\"(x) "                                                 \
  ": \"i\"(IMM)); " Store "(out, x); }"
#define SHIFT_ASM_128(Insn) SHIFT_ASM(Insn, "__m128i", "LSI", "SSI")
#define SHIFT_ASM_256(Insn) SHIFT_ASM(Insn, "__m256i", "LSI256", "SSI256")

#define SHIFT_CASES(Row, Insn16, Insn32, Insn64, Isa64)                        \
  shiftCase(Row, X86Lane::I16, 8, SHIFT_ASM_128(Insn16)),                      \
      shiftCase(Row, X86Lane::I16, 16, SHIFT_ASM_256(Insn16)),                 \
      shiftCase(Row, X86Lane::I32, 4, SHIFT_ASM_128(Insn32)),                  \
      shiftCase(Row, X86Lane::I32, 8, SHIFT_ASM_256(Insn32)),                  \
      shiftCase(Row, X86Lane::I64, 2, SHIFT_ASM_128(Insn64), Isa64),           \
      shiftCase(Row, X86Lane::I64, 4, SHIFT_ASM_256(Insn64), Isa64)

#define VCMPSD                                                                 \
  "{ __m128d r; __asm__(\"vcmpsd %3, %2, %1, %0\" : \"=x\"(r) : "              \
  "\"x\"(LPD(in0)), "                                                          \
  "\"x\"(LPD(in1)), \"i\"(IMM)); SPD(out, r); }"

const X86Case ComparisonCases[] = {
    FCMP_CASES(X86Lane::F32, 4, uint32_t, "_mm_cmp_ps", "LPS", "SPS"),
    FCMP_CASES(X86Lane::F32, 8, uint32_t, "_mm256_cmp_ps", "LPS256", "SPS256"),
    FCMP_CASES(X86Lane::F64, 2, uint64_t, "_mm_cmp_pd", "LPD", "SPD"),
    FCMP_CASES(X86Lane::F64, 4, uint64_t, "_mm256_cmp_pd", "LPD256", "SPD256"),
    INT_COMPARE_CASE("generic_cmpeq_pi", X86Lane::I8, 16, uint8_t,
                     "_mm_cmpeq_epi8", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpeq_pi", X86Lane::I16, 8, uint16_t,
                     "_mm_cmpeq_epi16", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpeq_pi", X86Lane::I32, 4, uint32_t,
                     "_mm_cmpeq_epi32", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpeq_pi", X86Lane::I64, 2, uint64_t,
                     "_mm_cmpeq_epi64", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpeq_pi", X86Lane::I8, 32, uint8_t,
                     "_mm256_cmpeq_epi8", "LSI256", "SSI256"),
    INT_COMPARE_CASE("generic_cmpeq_pi", X86Lane::I64, 4, uint64_t,
                     "_mm256_cmpeq_epi64", "LSI256", "SSI256"),
    INT_COMPARE_CASE("generic_cmpgt_pi", X86Lane::I8, 16, uint8_t,
                     "_mm_cmpgt_epi8", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpgt_pi", X86Lane::I16, 8, uint16_t,
                     "_mm_cmpgt_epi16", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpgt_pi", X86Lane::I32, 4, uint32_t,
                     "_mm_cmpgt_epi32", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpgt_pi", X86Lane::I64, 2, uint64_t,
                     "_mm_cmpgt_epi64", "LSI", "SSI"),
    INT_COMPARE_CASE("generic_cmpgt_pi", X86Lane::I16, 16, uint16_t,
                     "_mm256_cmpgt_epi16", "LSI256", "SSI256"),
    INT_COMPARE_CASE("generic_cmpgt_pi", X86Lane::I32, 8, uint32_t,
                     "_mm256_cmpgt_epi32", "LSI256", "SSI256"),
    // Predicates 0 to 7, and every predicate on the AVX kinds, are a call;
    // the portable ones, which a module not bound to a kind gets, fold.
    compareCase("wrapped.cmp.sd", X86Lane::F64, 2, everyByte(), VCMPSD,
                mixLanes<uint64_t, 2, true>, /*Folds=*/false),
    compareCase("wrapped.cmp.sd", X86Lane::F64, 2, portableCmpSdImms(), VCMPSD,
                mixLanes<uint64_t, 2, true>),
    movemaskCase(vec(X86Lane::I8, 16),
                 "*(int *)out = _mm_movemask_epi8(LSI(in0))"),
    movemaskCase(vec(X86Lane::I8, 32),
                 "*(int *)out = _mm256_movemask_epi8(LSI256(in0))"),
    movemaskCase(vec(X86Lane::I32, 4),
                 "*(int *)out = _mm_movemask_ps(_mm_castsi128_ps(LSI(in0)))"),
    movemaskCase(vec(X86Lane::I64, 2),
                 "*(int *)out = _mm_movemask_pd(_mm_castsi128_pd(LSI(in0)))"),
    movemaskCase(
        vec(X86Lane::I32, 8),
        "*(int *)out = _mm256_movemask_ps(_mm256_castsi256_ps(LSI256(in0)))"),
    movemaskCase(
        vec(X86Lane::I64, 4),
        "*(int *)out = _mm256_movemask_pd(_mm256_castsi256_pd(LSI256(in0)))"),
    movemaskCase(vec(X86Lane::I16, 8),
                 "*(unsigned *)out = _mm_movepi16_mask(LSI(in0))",
                 X86Isa::Avx512),
    movemaskCase(vec(X86Lane::I16, 16),
                 "*(unsigned *)out = _mm256_movepi16_mask(LSI256(in0))",
                 X86Isa::Avx512),
    SHIFT_CASES("generic_slli", "vpsllw", "vpslld", "vpsllq", X86Isa::Avx2),
    SHIFT_CASES("generic_srli", "vpsrlw", "vpsrld", "vpsrlq", X86Isa::Avx2),
    SHIFT_CASES("generic_srai", "vpsraw", "vpsrad", "vpsraq", X86Isa::Avx512),
    // x86 has no 8-bit lane shifts: a scalar model with its rules.
    shiftCase("generic_slli", X86Lane::I8, 16,
              "for (int i = 0; i < 16; ++i) ((uint8_t *)out)[i] = IMM > 7 ? 0 "
              ": (uint8_t)(((uint8_t *)in0)[i] << IMM)"),
    shiftCase("generic_srli", X86Lane::I8, 16,
              "for (int i = 0; i < 16; ++i) ((uint8_t *)out)[i] = IMM > 7 ? 0 "
              ": ((uint8_t *)in0)[i] >> IMM"),
    shiftCase("generic_srai", X86Lane::I8, 16,
              "for (int i = 0; i < 16; ++i) ((int8_t *)out)[i] = ((int8_t "
              "*)in0)[i] >> (IMM > 7 ? 7 : IMM)"),
    shiftCase("generic_slli_128", X86Lane::I8, 16, SHIFT_ASM_128("vpslldq")),
    shiftCase("generic_srli_128", X86Lane::I8, 16, SHIFT_ASM_128("vpsrldq")),
    shiftCase("generic_slli_256", X86Lane::I8, 32, SHIFT_ASM_256("vpslldq")),
    shiftCase("generic_srli_256", X86Lane::I8, 32, SHIFT_ASM_256("vpsrldq")),
};

} // namespace

X86_ROW_CASES(X86Comparisons, ComparisonCases);
