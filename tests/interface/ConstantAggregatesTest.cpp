/*
 * Checks the three-call builder for constant aggregates. Begin takes a kind and a type, each Add
 * appends one value, and End returns the finished constant. The first tests use plain kinds: 0
 * gives a vector, 1 an array and 2 a struct, as the result types show. For arrays and vectors, the
 * type is the element type and the length is the number of values added. Values of another type of
 * the same size are bit cast, while a size mismatch, a wrong struct, or an empty vector is fatal.
 */
#include "ModuleFixture.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace llvm;

namespace {

class ConstantAggregatesTest : public ModuleFixture {
protected:
  // Adds the values in order and returns whatever End gives, which is null for an unknown kind.
  Constant *build(int32_t Kind, Type *Ty, std::vector<Constant *> Values) {
    ConstAggBuilder *Builder = zelto_BeginConstantAggregate(Kind, Ty);
    for (Constant *V : Values)
      zelto_AddConstantAggregateValue(Builder, V);
    return zelto_EndConstantAggregate(Builder);
  }
  Type *i32() { return Type::getInt32Ty(*Ctx); }
  Type *i64() { return Type::getInt64Ty(*Ctx); }
  Type *f32() { return Type::getFloatTy(*Ctx); }
  // The signed flag makes a negative V such as -1 become the i32 with all bits set.
  Constant *int32(int32_t V) { return ConstantInt::get(i32(), V, true); }
};

} // namespace

TEST_F(ConstantAggregatesTest, ArrayOfTheValuesGiven) {
  Constant *A = build(1, i32(), {int32(3), int32(-1), int32(7)});
  EXPECT_EQ(A->getType(), ArrayType::get(i32(), 3));
  EXPECT_EQ(A->getAggregateElement(1u), int32(-1));
  EXPECT_EQ(A->getAggregateElement(2u), int32(7));
  // With no values, the array kind still gives a constant, of type [0 x i32]. An empty vector, by
  // contrast, is fatal (see EmptyVectorIsFatal).
  EXPECT_EQ(build(1, i32(), {})->getType(), ArrayType::get(i32(), 0));
}

TEST_F(ConstantAggregatesTest, VectorsFoldToZerosSplatsAndData) {
  Type *Vec4 = FixedVectorType::get(i32(), 4);
  // Four i32 values give <4 x i32>. All zeros fold to ConstantAggregateZero, equal values give a
  // splat, and other values give ConstantDataVector.
  Constant *Zeros = build(0, i32(), {int32(0), int32(0), int32(0), int32(0)});
  EXPECT_TRUE(isa<ConstantAggregateZero>(Zeros));
  EXPECT_EQ(Zeros->getType(), Vec4);
  Constant *Splat = build(0, i32(), {int32(5), int32(5), int32(5), int32(5)});
  EXPECT_EQ(Splat->getSplatValue(), int32(5));
  Constant *Data = build(0, i32(), {int32(1), int32(2), int32(3), int32(4)});
  EXPECT_TRUE(isa<ConstantDataVector>(Data));
  EXPECT_EQ(Data->getAggregateElement(3u), int32(4));
}

TEST_F(ConstantAggregatesTest, StructMembersAreStoredUnchanged) {
  StructType *S = StructType::create(*Ctx, {i32(), f32(), i64()}, "S");
  Constant *C = build(
      2, S,
      {int32(1), ConstantFP::get(f32(), 0.5), ConstantInt::get(i64(), 9)});
  ASSERT_TRUE(isa<ConstantStruct>(C));
  EXPECT_EQ(C->getType(), S);
  EXPECT_EQ(C->getAggregateElement(1u), ConstantFP::get(f32(), 0.5));
}

TEST_F(ConstantAggregatesTest, OtherKindsGiveNull) {
  EXPECT_EQ(build(7, i32(), {int32(1)}), nullptr);
  EXPECT_EQ(build(-1, i32(), {}), nullptr);
}

TEST_F(ConstantAggregatesTest, ValuesOfAnotherTypeAreBitCast) {
  // A float 1.0 placed in an i32 array comes out as its IEEE-754 bit pattern 0x3f800000. The other
  // way round, 0x40000000 placed in a float vector reads back as 2.0.
  Constant *A = build(ZELTO_AGGREGATE_ARRAY, i32(),
                      {ConstantFP::get(f32(), 1.0), int32(2)});
  EXPECT_EQ(A->getAggregateElement(0u), int32(0x3f800000));
  Constant *V = build(ZELTO_AGGREGATE_VECTOR, f32(),
                      {int32(0x40000000), int32(0x40000000)});
  EXPECT_EQ(V->getSplatValue(), ConstantFP::get(f32(), 2.0));
  // A global keeps the result, so the verifier sees it.
  new GlobalVariable(*M, A->getType(), true, GlobalValue::InternalLinkage, A,
                     "table");
}

TEST_F(ConstantAggregatesTest, BitCastBetweenSizesIsFatal) {
  ConstAggBuilder *Builder =
      zelto_BeginConstantAggregate(ZELTO_AGGREGATE_ARRAY, i32());
  // The i64 value is 64 bits and the i32 element is 32 bits, so no bit cast can join them.
  EXPECT_DEATH(
      zelto_AddConstantAggregateValue(Builder, ConstantInt::get(i64(), 1)),
      "LLVM ERROR: Cannot bit cast a constant of type i64 to i32");
  // EXPECT_DEATH runs its statement in a child process, so in this process the builder is still
  // open and is ended here.
  zelto_EndConstantAggregate(Builder);
}

TEST_F(ConstantAggregatesTest, StructOfANonStructTypeIsFatal) {
  EXPECT_DEATH(zelto_BeginConstantAggregate(ZELTO_AGGREGATE_STRUCT,
                                            ArrayType::get(i32(), 2)),
               "LLVM ERROR: Type parameter must to a structure type when "
               "creating a structure with zelto_BeginConstantAggregate");
}

TEST_F(ConstantAggregatesTest, StructValuesThatDoNotFitAreFatal) {
  StructType *S = StructType::get(*Ctx, {i32(), f32()});
  // The struct kind does not bit cast the way arrays do. One value too few is fatal, and so is i32
  // given for the float member, even though both are 32 bits.
  EXPECT_DEATH(build(ZELTO_AGGREGATE_STRUCT, S, {int32(1)}),
               "LLVM ERROR: The values of a constant struct do not fit its "
               "members");
  EXPECT_DEATH(build(ZELTO_AGGREGATE_STRUCT, S, {int32(1), int32(2)}),
               "LLVM ERROR: The values of a constant struct do not fit its "
               "members");
}

TEST_F(ConstantAggregatesTest, EmptyVectorIsFatal) {
  EXPECT_DEATH(build(ZELTO_AGGREGATE_VECTOR, i32(), {}),
               "LLVM ERROR: A constant vector needs at least one value");
}
