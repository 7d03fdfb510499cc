#include "VectorFunctionTable.h"
#include "OptimizeModule.h"
#include "PassFixture.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/VFABIDemangler.h"

#include <gtest/gtest.h>

#include <string>

using namespace llvm;

namespace {

// The scalar function's type, from the shape of its name.
FunctionType *scalarType(LLVMContext &C, StringRef Name) {
  Type *F32 = Type::getFloatTy(C);
  Type *Element = Name.ends_with("f64") ? Type::getDoubleTy(C) : F32;
  bool TwoOperands = Name.ends_with(".f32.f32") || Name.ends_with(".f64.f64") ||
                     Name.starts_with("llvm.pow");
  SmallVector<Type *, 2> Params(TwoOperands ? 2 : 1, Element);
  return FunctionType::get(Element, Params, false);
}

// tan of every element, through the declaration a math request leaves.
const char *const TanLoopText = R"(
declare float @zelto.intrinsic.tan.38.f32(float)

define void @tangents(ptr noalias %out, ptr noalias %in) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %p = getelementptr float, ptr %in, i64 %i
  %x = load float, ptr %p
  %t = call float @zelto.intrinsic.tan.38.f32(float %x)
  %q = getelementptr float, ptr %out, i64 %i
  store float %t, ptr %q
  %next = add i64 %i, 1
  %more = icmp ult i64 %next, 1024
  br i1 %more, label %loop, label %exit
exit:
  ret void
}
)";

} // namespace

class VectorFunctionTableTest : public PassFixture {};

// LLVM reads every row back: its ABI variant names the vector form with as
// many vector operands and lanes as the scalar function has. Only math
// functions have rows; the conditional abort stays scalar.
TEST_F(VectorFunctionTableTest, EveryRowDemanglesAgainstItsScalarFunction) {
  for (auto [Kind, Rows] : {std::pair{4, 54u}, {6, 90u}, {5, 90u}, {9, 54u}}) {
    SCOPED_TRACE(Kind);
    VectorFunctionTable Table(*Ctx, Kind);
    EXPECT_EQ(Table.rows().size(), Rows);
    for (const VecDesc &Row : Table.rows()) {
      SCOPED_TRACE(Row.getVectorFnName().str());
      FunctionType *Scalar = scalarType(*Ctx, Row.getScalarFnName());
      std::optional<VFInfo> Info = VFABI::tryDemangleForVFABI(
          Row.getVectorFunctionABIVariantString(), Scalar);
      ASSERT_TRUE(Info);
      EXPECT_EQ(Info->ScalarName, Row.getScalarFnName());
      EXPECT_EQ(Info->VectorName, Row.getVectorFnName());
      EXPECT_EQ(Info->Shape.VF, Row.getVectorizationFactor());
      EXPECT_EQ(Info->Shape.Parameters.size(), Scalar->getNumParams());
      EXPECT_FALSE(Row.isMasked());
      unsigned Lanes = Row.getVectorizationFactor().getFixedValue();
      EXPECT_TRUE(Row.getVectorFnName().contains(
          ".v" + std::to_string(Lanes) +
          (Scalar->getReturnType()->isFloatTy() ? "f32" : "f64")));
    }
  }
}

// The vectoriser may use the eight-lane form only where the table offers it;
// the SLEEF function of that width then serves the call.
TEST_F(VectorFunctionTableTest, LoopVectorisesToTheWidestFormOfTheKind) {
  for (auto [Kind, Widest] : {std::pair{6, 8}, {4, 4}}) {
    SCOPED_TRACE(Kind);
    TearDown();
    SetUp();
    parse(TanLoopText, Kind);
    optimizeModule(*M, *Target, nullptr, nullptr, 2, false, 0);
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    auto calledWidth = [&](unsigned Lanes) {
      std::string Form = "Sleef_tanf" + std::to_string(Lanes) + "_";
      for (Function &F : *M)
        if (F.getName().contains(Form) && !F.use_empty())
          return true;
      return false;
    };
    EXPECT_TRUE(calledWidth(Widest));
    EXPECT_FALSE(calledWidth(16));
    if (Kind == 4)
      EXPECT_FALSE(calledWidth(8));
  }
}
