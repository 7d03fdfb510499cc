/*
 * Checks how math functions are identified from their names. getZeltoIntrinsicId splits a
 * "zelto.intrinsic." name into a base and a decimal id, and getMathFunctionId also maps some LLVM
 * math intrinsics and one libm name. isDeferredMathId and isExactMathId are checked against fixed
 * sets of ids. Every name is declared as a void() function in the fixture's module, so the lookups
 * see only the name. The first test builds its names with buildIntrinsicName, so the reader is
 * checked against the writer; the others pin the parse of hand-written and malformed names field
 * by field.
 */
#include "MathIds.h"
#include "MathIntrinsics.h"
#include "ModuleFixture.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Intrinsics.h"

#include <set>
#include <string>

using namespace llvm;

namespace {

class MathIdsTest : public ModuleFixture {
protected:
  // Each call adds a new declaration to M. The module would rename a second function with a taken
  // name, which would change what gets parsed, so each test uses each name once.
  Function *declare(const std::string &Name) {
    return Function::Create(
        FunctionType::get(Type::getVoidTy(*Ctx), /*isVarArg=*/false),
        GlobalValue::ExternalLinkage, Name, M);
  }
};

// One expected parse: the whole name, the base expected through the out-parameter, and the id
// expected back.
struct NameCase {
  const char *Name;
  const char *Base;
  uint32_t Id;
};

TEST_F(MathIdsTest, ReadsEveryRequestNameBack) {
  Type *F32 = Type::getFloatTy(*Ctx);
  Type *V4F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 4);
  struct Row {
    const char *Name;
    int32_t Id;
  } Rows[] = {
#define MATH_INTRINSIC(Name, Enumerator, Id, Shape, Result) {#Name, Id},
#include "MathIntrinsics.def"
  };
  // Each entry of MathIntrinsics.def gets a name with two mangled overload types after its id, as
  // in "zelto.intrinsic.atan2.6.f32.v4f64". Reading it back must end the base at the dot before
  // the id and end the id at the next dot.
  for (const Row &R : Rows) {
    std::string Name = buildIntrinsicName(
        std::string(IntrinsicNamePrefix) + R.Name, R.Id, {F32, V4F64});
    SCOPED_TRACE(Name);
    StringRef Base;
    EXPECT_EQ(getZeltoIntrinsicId(declare(Name), &Base), uint32_t(R.Id));
    EXPECT_EQ(Base, R.Name);
  }
}

TEST_F(MathIdsTest, ParsesTheNameFieldsAsWritten) {
  // Id digits are accumulated as Id * 10 + (c - '0') with no check that c is a digit, up to the
  // next dot or the end of the name. For example, "1a" gives 1 * 10 + ('a' - '0') = 10 + 49 = 59.
  // An empty id field gives 0, and an empty base is still accepted.
  const NameCase Cases[] = {
      {"zelto.intrinsic.atan2.6.f32.f32", "atan2", 6},
      {"zelto.intrinsic.log2.68.v4f32", "log2", 68},
      {"zelto.intrinsic.", "", 0},
      // No dot after the name: the name itself is read as the id.
      {"zelto.intrinsic.sqrt", "sqrt",
       ((uint32_t('s' - '0') * 10 + ('q' - '0')) * 10 + ('r' - '0')) * 10 +
           ('t' - '0')},
      {"zelto.intrinsic.x.1a", "x", 59},
      {"zelto.intrinsic.x.", "x", 0},
      {"zelto.intrinsic..7", "", 7},
      // Unsigned arithmetic that wraps: 2^32 + 1.
      {"zelto.intrinsic.x.4294967297.f32", "x", 1},
      // A byte above 127 counts as negative.
      {"zelto.intrinsic.x.\xc3", "x", uint32_t(int32_t(-61) - 48)},
      {"zelto.intrinsi", "", 0},
      {"zelto.intrinsicX.sin.30", "", 0},
      {"sin", "", 0},
  };
  for (const NameCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Base starts as "stale", so each case also shows that the out-parameter is always
    // overwritten. It is set to "" when the name lacks the exact prefix, including its trailing
    // dot.
    StringRef Base = "stale";
    EXPECT_EQ(getZeltoIntrinsicId(declare(C.Name), &Base), C.Id);
    EXPECT_EQ(Base, C.Base);
  }
}

TEST_F(MathIdsTest, MapsLLVMMathIntrinsicsAndLdexpf) {
  Type *F32 = Type::getFloatTy(*Ctx);
  Type *V4F32 = FixedVectorType::get(F32, 4);
  Type *I32 = Type::getInt32Ty(*Ctx);
  struct IntrinsicCase {
    Intrinsic::ID ID;
    SmallVector<Type *, 2> Overloads;
    const char *Base;
    uint32_t Id;
  } Cases[] = {
      {Intrinsic::cos, {F32}, "cos", 10},
      {Intrinsic::exp, {V4F32}, "exp", 17},
      {Intrinsic::exp2, {F32}, "exp2", 16},
      {Intrinsic::ldexp, {F32, I32}, "ldexp", 23},
      {Intrinsic::log, {F32}, "log", 27},
      {Intrinsic::log10, {V4F32}, "log10", 25},
      {Intrinsic::log2, {F32}, "log2", 68},
      {Intrinsic::maxnum, {F32}, "fmax", 54},
      {Intrinsic::minnum, {V4F32}, "fmin", 57},
      {Intrinsic::pow, {F32}, "pow", 29},
      {Intrinsic::sin, {V4F32}, "sin", 30},
      {Intrinsic::powi, {F32, I32}, "", 0},
      {Intrinsic::sqrt, {F32}, "", 0},
      {Intrinsic::tan, {F32}, "", 0},
  };
  // getOrInsertDeclaration gives LLVM's own mangled names. The overload type does not affect the
  // id: exp on <4 x float> and exp2 on float both map. maxnum and minnum report the libm bases
  // "fmax" and "fmin", while sqrt, tan and powi give base "" and id 0.
  for (const IntrinsicCase &C : Cases) {
    Function *F = Intrinsic::getOrInsertDeclaration(M, C.ID, C.Overloads);
    SCOPED_TRACE(F->getName().str());
    StringRef Base;
    EXPECT_EQ(getMathFunctionId(F, &Base), C.Id);
    EXPECT_EQ(Base, C.Base);
  }

  // Of the plain libm names, only "ldexpf" maps, to base "ldexp" and id 23. Zelto names keep the
  // base exactly as written, so here maxnum reports "maxnum" rather than "fmax".
  const NameCase Named[] = {
      {"ldexpf", "ldexp", 23},
      {"ldexp", "", 0},
      {"sqrtf", "", 0},
      {"zelto.intrinsic.maxnum.54.f32.f32", "maxnum", 54},
      {"zelto.intrinsic.minnum.57.v4f32.v4f32", "minnum", 57},
  };
  for (const NameCase &C : Named) {
    SCOPED_TRACE(C.Name);
    StringRef Base;
    EXPECT_EQ(getMathFunctionId(declare(C.Name), &Base), C.Id);
    EXPECT_EQ(Base, C.Base);
  }
}

TEST(MathIdSetsTest, HoldExactlyTheirIds) {
  const std::set<unsigned> Deferred = {2,  4,  6,  7,  10, 11, 15,
                                       16, 17, 20, 25, 27, 29, 30,
                                       31, 36, 38, 39, 54, 57, 68};
  const std::set<unsigned> Exact = {19, 20, 21, 23, 28, 41, 42, 43, 54, 57};
  // Every id from 0 to 69 is checked against both sets. Ids 20, 54 and 57 are in both sets.
  for (unsigned Id = 0; Id <= 69; ++Id) {
    SCOPED_TRACE(Id);
    EXPECT_EQ(isDeferredMathId(Id), Deferred.count(Id) == 1);
    EXPECT_EQ(isExactMathId(Id), Exact.count(Id) == 1);
  }
  // These ids are in neither set. 0x80000014 is 2^31 + 20, so its low bits equal an id that is in
  // both sets; the predicates must not mask or truncate the id.
  for (unsigned Id : {70u, 0x80000014u, 0xffffffffu}) {
    SCOPED_TRACE(Id);
    EXPECT_FALSE(isDeferredMathId(Id));
    EXPECT_FALSE(isExactMathId(Id));
  }
}

} // namespace
