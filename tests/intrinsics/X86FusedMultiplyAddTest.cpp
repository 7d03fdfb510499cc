#include "BodyFixture.h"
#include "FileCheckIR.h"

#include "llvm/IR/Verifier.h"

#include <gtest/gtest.h>

#include <string>

using namespace llvm;

namespace {

class X86FusedMultiplyAddTest : public BodyFixture {};

} // namespace

// The order of emission, the negated operands and the llvm.fma declaration
// of each shape, which the differential cannot see.
TEST_F(X86FusedMultiplyAddTest, EmitsOneFmaPerResultInOrder) {
  Type *V8F32 = FixedVectorType::get(f32(), 8);
  Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 2);
  const struct {
    const char *Row;
    Type *Ty;
  } Rows[] = {{"emulated.fnmsub", V8F32},
              {"emulated.fnmsub.scalar", V2F64},
              {"emulated.fmaddsub", V8F32},
              {"emulated.sqrt.ss", V2F64}};
  for (auto &Row : Rows) {
    bool Unary = StringRef(Row.Row) == "emulated.sqrt.ss";
    SmallVector<Type *, 3> Params(Unary ? 1 : 3, Row.Ty);
    Function *F = declare(Row.Row, Row.Ty, Params);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *V =
        Unary ? zelto_Intrinsic_byname1(B, Row.Row, F->getArg(0), -1, 0, 0,
                                        nullptr)
              : zelto_Intrinsic_byname3(B, Row.Row, F->getArg(0), F->getArg(1),
                                        F->getArg(2), -1, 0, 0, nullptr);
    ASSERT_NE(V, nullptr) << Row.Row;
    B->CreateRet(V);
    zelto_EndFunctionBody(B);
  }
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: @emulated.fnmsub(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[NA:%.*]] = fneg <8 x float> %0
CHECK-NEXT:    [[NC:%.*]] = fneg <8 x float> %2
CHECK-NEXT:    [[R:%.*]] = call <8 x float> @llvm.fma.v8f32(<8 x float> [[NA]], <8 x float> %1, <8 x float> [[NC]])
CHECK-NEXT:    ret <8 x float> [[R]]
CHECK-LABEL: @emulated.fnmsub.scalar(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = extractelement <2 x double> %0, i64 0
CHECK-NEXT:    [[NA:%.*]] = fneg double [[A]]
CHECK-NEXT:    [[B:%.*]] = extractelement <2 x double> %1, i64 0
CHECK-NEXT:    [[C:%.*]] = extractelement <2 x double> %2, i64 0
CHECK-NEXT:    [[NC:%.*]] = fneg double [[C]]
CHECK-NEXT:    [[R:%.*]] = call double @llvm.fma.f64(double [[NA]], double [[B]], double [[NC]])
CHECK-NEXT:    [[V:%.*]] = insertelement <2 x double> %0, double [[R]], i64 0
CHECK-NEXT:    ret <2 x double> [[V]]
CHECK-LABEL: @emulated.fmaddsub(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[R1:%.*]] = call <8 x float> @llvm.fma.v8f32(<8 x float> %0, <8 x float> %1, <8 x float> %2)
CHECK-NEXT:    [[NC:%.*]] = fneg <8 x float> %2
CHECK-NEXT:    [[R2:%.*]] = call <8 x float> @llvm.fma.v8f32(<8 x float> %0, <8 x float> %1, <8 x float> [[NC]])
CHECK-NEXT:    shufflevector <8 x float> [[R1]], <8 x float> [[R2]], <8 x i32> <i32 8, i32 1, i32 10, i32 3, i32 12, i32 5, i32 14, i32 7>
CHECK-LABEL: @emulated.sqrt.ss(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = extractelement <2 x double> %0, i64 0
CHECK-NEXT:    [[R:%.*]] = call double @llvm.sqrt.f64(double [[A]])
CHECK-NEXT:    insertelement <2 x double> %0, double [[R]], i64 0
)"));
}
