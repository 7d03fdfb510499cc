/*
 * Checks the comparison and select exports of the body builder against the instructions they emit
 * and the answers they give. Each test declares a function, opens its body with
 * zelto_BeginFunctionBody, calls the exports on the function's arguments, then returns and ends
 * the body. The first tests inspect predicates and operands, and the select test also runs the
 * function through the JIT. The last test hands a table of C expressions to the oracle, which
 * compares them with clang. withFlag fixes the boolean argument of an ordering export, and asInt
 * widens the result, so every export fits the same three-argument shape.
 */
#include "BodyFixture.h"
#include "OracleTable.h"

#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

using namespace llvm;
using oracle::Kind;

namespace {

class ComparisonsTest : public BodyFixture {};

using OrderingExport = Value *(*)(BodyBuilder *, Value *, Value *, bool);

// Fixes the fourth argument of an ordering export at compile time, so it fits the three-argument
// tables below. For example, withFlag<zelto_CompareLessThan, true> passes true, and the first test
// expects that call to give ICMP_ULT for integers and FCMP_ULT for floats.
template <OrderingExport Export, bool Flag>
Value *withFlag(BodyBuilder *B, Value *L, Value *R) {
  return Export(B, L, R, Flag);
}

// The comparison as an i32 0 or 1, the form C gives it.
template <Value *(*Compare)(BodyBuilder *, Value *, Value *)>
Value *asInt(BodyBuilder *B, Value *L, Value *R) {
  // The i1 from Compare goes through zelto_ConvertBool1To with i32 as the target, which matches
  // the Kind::I32 result that every comparison case in the oracle table declares.
  return zelto_ConvertBool1To(B, Compare(B, L, R), B->getInt32Ty());
}

} // namespace

// One flag changes two things together: integer orderings go from signed to unsigned, and float
// orderings go from ordered to unordered. eq and ne take no flag. Note that eq maps to OEQ but ne
// maps to UNE, so ne is true when either operand is NaN, as C's != is.
TEST_F(ComparisonsTest, FlagPicksUnsignedAndUnorderedPredicatesTogether) {
  const struct {
    const char *Name;
    Value *(*Export)(BodyBuilder *, Value *, Value *);
    CmpInst::Predicate Integer, Floating;
  } Cases[] = {
      {"eq", zelto_CompareEqual, CmpInst::ICMP_EQ, CmpInst::FCMP_OEQ},
      {"ne", zelto_CompareNotEqual, CmpInst::ICMP_NE, CmpInst::FCMP_UNE},
      {"gt", withFlag<zelto_CompareGreaterThan, false>, CmpInst::ICMP_SGT,
       CmpInst::FCMP_OGT},
      {"gt flag", withFlag<zelto_CompareGreaterThan, true>, CmpInst::ICMP_UGT,
       CmpInst::FCMP_UGT},
      {"ge", withFlag<zelto_CompareGreaterOrEqual, false>, CmpInst::ICMP_SGE,
       CmpInst::FCMP_OGE},
      {"ge flag", withFlag<zelto_CompareGreaterOrEqual, true>,
       CmpInst::ICMP_UGE, CmpInst::FCMP_UGE},
      {"lt", withFlag<zelto_CompareLessThan, false>, CmpInst::ICMP_SLT,
       CmpInst::FCMP_OLT},
      {"lt flag", withFlag<zelto_CompareLessThan, true>, CmpInst::ICMP_ULT,
       CmpInst::FCMP_ULT},
      {"le", withFlag<zelto_CompareLessOrEqual, false>, CmpInst::ICMP_SLE,
       CmpInst::FCMP_OLE},
      {"le flag", withFlag<zelto_CompareLessOrEqual, true>, CmpInst::ICMP_ULE,
       CmpInst::FCMP_ULE},
  };
  Type *Double = Type::getDoubleTy(*Ctx);
  Type *Vec = FixedVectorType::get(f32(), 4);
  // Arguments 0–1 are i32, 2–3 are double, and 4–5 are <4 x float>. Each case builds all three
  // comparisons, so the vector pair checks that lanes get the same float predicate as the scalar
  // form.
  Function *F =
      declare("f", voidTy(), {i32(), i32(), Double, Double, Vec, Vec});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto *Int = dyn_cast<ICmpInst>(C.Export(B, F->getArg(0), F->getArg(1)));
    auto *Flt = dyn_cast<FCmpInst>(C.Export(B, F->getArg(2), F->getArg(3)));
    auto *Lanes = dyn_cast<FCmpInst>(C.Export(B, F->getArg(4), F->getArg(5)));
    // dyn_cast gives null if an export returned anything other than the compare itself, such as a
    // folded constant or a conversion. The assert stops the case before those pointers are used.
    ASSERT_TRUE(Int && Flt && Lanes);
    EXPECT_EQ(Int->getPredicate(), C.Integer);
    EXPECT_EQ(Flt->getPredicate(), C.Floating);
    EXPECT_EQ(Lanes->getPredicate(), C.Floating);
    // The left argument must stay operand 0 and the right must stay operand 1. The expected
    // predicates would be wrong if the operands were swapped.
    EXPECT_EQ(Int->getOperand(0), F->getArg(0));
    EXPECT_EQ(Flt->getOperand(1), F->getArg(3));
  }
  // The body needs a terminator before zelto_EndFunctionBody closes it.
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

// For eq and ne on pointers, each operand must be a ptrtoint to i64 of the matching argument. The
// ordering further down is instead expected to compare the pointer arguments directly.
TEST_F(ComparisonsTest, PointerEqualityComparesSixtyFourBitIntegers) {
  Function *F = declare("f", voidTy(), {ptr(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  for (auto Export : {zelto_CompareEqual, zelto_CompareNotEqual}) {
    auto *Cmp = dyn_cast<ICmpInst>(Export(B, F->getArg(0), F->getArg(1)));
    ASSERT_TRUE(Cmp);
    for (unsigned I = 0; I < 2; ++I) {
      auto *Int = dyn_cast<PtrToIntInst>(Cmp->getOperand(I));
      ASSERT_TRUE(Int);
      EXPECT_EQ(Int->getType(), i64());
      EXPECT_EQ(Int->getOperand(0), F->getArg(I));
    }
  }
  // Orderings compare the pointers themselves.
  auto *Less = dyn_cast<ICmpInst>(
      zelto_CompareLessThan(B, F->getArg(0), F->getArg(1), true));
  ASSERT_TRUE(Less);
  EXPECT_EQ(Less->getOperand(0), F->getArg(0));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(ComparisonsTest, SelectChoosesByTheCondition) {
  Function *F = declare("f", i32(), {Type::getInt1Ty(*Ctx), i32(), i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *Sel = dyn_cast<SelectInst>(
      zelto_Select(B, F->getArg(0), F->getArg(1), F->getArg(2)));
  B->CreateRet(Sel);
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(Sel);
  EXPECT_EQ(Sel->getTrueValue(), F->getArg(1));
  EXPECT_EQ(Sel->getFalseValue(), F->getArg(2));
  // The select was checked by shape above, and here it is run. Run(true, 3, 4) must give 3, and
  // Run(false, 3, 4) must give 4.
  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(bool, int32_t, int32_t)>("f");
  ASSERT_TRUE(Run);
  EXPECT_EQ(Run(true, 3, 4), 3);
  EXPECT_EQ(Run(false, 3, 4), 4);
}

// Ordered and unordered forms against C's operators and their negations, with
// NaNs, infinities and signed zeros; signed and unsigned integer orderings.
TEST_F(ComparisonsTest, ResultsAgreeWithClangBitForBit) {
  // Each case holds a name, a result kind, an argument kind, the value 2, a C expression over a
  // and b, and a builder. The unordered flag forms are matched against negations. For example, ugt
  // is !(a <= b), which is true when either operand is NaN, just as FCMP_UGT is. The unsigned
  // integer forms are matched against casts to uint32_t or uint64_t.
  std::vector<oracle::Case> Cases = {
      {"eq_f64", Kind::I32, Kind::F64, 2, "a == b", asInt<zelto_CompareEqual>},
      {"ne_f64", Kind::I32, Kind::F64, 2, "a != b",
       asInt<zelto_CompareNotEqual>},
      {"gt_f64", Kind::I32, Kind::F64, 2, "a > b",
       asInt<withFlag<zelto_CompareGreaterThan, false>>},
      {"ugt_f64", Kind::I32, Kind::F64, 2, "!(a <= b)",
       asInt<withFlag<zelto_CompareGreaterThan, true>>},
      {"ge_f64", Kind::I32, Kind::F64, 2, "a >= b",
       asInt<withFlag<zelto_CompareGreaterOrEqual, false>>},
      {"uge_f64", Kind::I32, Kind::F64, 2, "!(a < b)",
       asInt<withFlag<zelto_CompareGreaterOrEqual, true>>},
      {"lt_f64", Kind::I32, Kind::F64, 2, "a < b",
       asInt<withFlag<zelto_CompareLessThan, false>>},
      {"ult_f64", Kind::I32, Kind::F64, 2, "!(a >= b)",
       asInt<withFlag<zelto_CompareLessThan, true>>},
      {"le_f64", Kind::I32, Kind::F64, 2, "a <= b",
       asInt<withFlag<zelto_CompareLessOrEqual, false>>},
      {"ule_f64", Kind::I32, Kind::F64, 2, "!(a > b)",
       asInt<withFlag<zelto_CompareLessOrEqual, true>>},
      {"lt_f32", Kind::I32, Kind::F32, 2, "a < b",
       asInt<withFlag<zelto_CompareLessThan, false>>},
      {"eq_i32", Kind::I32, Kind::I32, 2, "a == b", asInt<zelto_CompareEqual>},
      {"ne_i64", Kind::I32, Kind::I64, 2, "a != b",
       asInt<zelto_CompareNotEqual>},
      {"gt_i32", Kind::I32, Kind::I32, 2, "a > b",
       asInt<withFlag<zelto_CompareGreaterThan, false>>},
      {"ugt_i32", Kind::I32, Kind::I32, 2, "(uint32_t)a > (uint32_t)b",
       asInt<withFlag<zelto_CompareGreaterThan, true>>},
      {"ge_i64", Kind::I32, Kind::I64, 2, "a >= b",
       asInt<withFlag<zelto_CompareGreaterOrEqual, false>>},
      {"uge_i64", Kind::I32, Kind::I64, 2, "(uint64_t)a >= (uint64_t)b",
       asInt<withFlag<zelto_CompareGreaterOrEqual, true>>},
      {"lt_i32", Kind::I32, Kind::I32, 2, "a < b",
       asInt<withFlag<zelto_CompareLessThan, false>>},
      {"ult_i32", Kind::I32, Kind::I32, 2, "(uint32_t)a < (uint32_t)b",
       asInt<withFlag<zelto_CompareLessThan, true>>},
      {"le_i64", Kind::I32, Kind::I64, 2, "a <= b",
       asInt<withFlag<zelto_CompareLessOrEqual, false>>},
      {"ule_i64", Kind::I32, Kind::I64, 2, "(uint64_t)a <= (uint64_t)b",
       asInt<withFlag<zelto_CompareLessOrEqual, true>>},
      {"min_f64", Kind::F64, Kind::F64, 2, "a < b ? a : b",
       [](BodyBuilder *B, Value *L, Value *R) {
         // With a NaN in either operand, the ordered less-than is false, so R is chosen, as in the
         // C expression. With a = -0.0 and b = +0.0, less-than is also false, so the result is
         // +0.0.
         return zelto_Select(B, zelto_CompareLessThan(B, L, R, false), L, R);
       }},
  };
  oracle::expectAgreesWithClang(*M, Cases);
}
