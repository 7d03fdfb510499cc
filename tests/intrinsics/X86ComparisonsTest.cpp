#include "BodyFixture.h"
#include "ClangOracle.h"
#include "CpuKind.h"
#include "target/JitFixture.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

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

} // namespace

// The same IR answers as vcmpsd on an SSE kind and an AVX kind for every
// predicate byte, although SSE's cmpsd reads only three bits of it.
TEST(X86CmpSdTest, AgreesWithVcmpsdOnSseAndAvxKinds) {
  if (!__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "vcmpsd oracle skipped: this CPU has no AVX";
  ClangOracle Oracle(vcmpsdOracleSource());
  using OracleFn = void(int, double *, const double *, const double *);
  auto *Vcmpsd = Oracle.get<OracleFn>("vcmpsd");
  ASSERT_NE(Vcmpsd, nullptr);

  const double Inf = std::numeric_limits<double>::infinity();
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double Sub = std::numeric_limits<double>::denorm_min();
  // Lane 0 pairs that separate every predicate; lane 1 differs per side so a
  // wrong pass-through shows.
  const double Pairs[][2] = {{1.0, 2.0},  {2.0, 1.0},  {1.0, 1.0},
                             {NaN, 1.0},  {1.0, NaN},  {NaN, NaN},
                             {0.0, -0.0}, {-Inf, Inf}, {Sub, 0.0}};
  for (int32_t Kind : {CpuX64SSE4, CpuAVX2}) {
    SCOPED_TRACE("CPU kind " + std::to_string(Kind));
    JitHarness Jit(Kind);
    Module *M = Jit.newModule("cmpsd");
    LLVMContext &C = M->getContext();
    Type *Ptr = PointerType::getUnqual(C);
    Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(C), 2);
    for (int Imm = 0; Imm < 256; ++Imm) {
      BodyBuilder *B = beginFunction(*M, ("c" + std::to_string(Imm)).c_str(),
                                     Type::getVoidTy(C), {Ptr, Ptr, Ptr});
      Function *F = B->GetInsertBlock()->getParent();
      Value *A = B->CreateAlignedLoad(V2F64, F->getArg(1), Align(1));
      Value *Bv = B->CreateAlignedLoad(V2F64, F->getArg(2), Align(1));
      Value *R = zelto_Intrinsic_byname2(B, "wrapped.cmp.sd", A, Bv, Imm, 0, 0,
                                         nullptr);
      ASSERT_NE(R, nullptr) << Imm;
      B->CreateAlignedStore(R, F->getArg(0), Align(1));
      B->CreateRetVoid();
      zelto_EndFunctionBody(B);
    }
    Jit.add(M);
    for (int Imm = 0; Imm < 256; ++Imm) {
      using SubjectFn = void(double *, const double *, const double *);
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
}
