/*
 * Checks the exports that build single constants. Integers come from a 64-bit value that is
 * truncated or extended to the target width, and a vector type gives a splat. Float constants keep
 * their exact bits, except that a signalling NaN comes out quiet. Zero is built for every type
 * that has a null value and is fatal for the others. The file also covers undef, size-of as an
 * unfolded expression, and metadata strings wrapped as values.
 */
#include "ModuleFixture.h"

#include "llvm/Analysis/ConstantFolding.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Operator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace llvm;

namespace {

class ConstantsTest : public ModuleFixture {
protected:
  Type *intTy(unsigned Bits) { return Type::getIntNTy(*Ctx, Bits); }
};

} // namespace

// Worked cases: 300 in i8 gives 44 (300 − 256) whether signed or not, and −1 in i8 gives 0xff. At
// 128 bits, signed −2 sets every upper bit, while unsigned gives only 0xfffffffffffffffe with
// zeros above. In i1, 3 keeps its low bit, 1.
TEST_F(ConstantsTest, IntegersAreSignOrZeroExtendedOrTruncated) {
  const struct {
    unsigned Bits;
    bool Signed;
    uint64_t Value;
    APInt Expected;
  } Cases[] = {
      {8, true, static_cast<uint64_t>(-1), APInt(8, 0xff)},
      {8, false, 300, APInt(8, 44)},
      {8, true, 300, APInt(8, 44)},
      {1, false, 3, APInt(1, 1)},
      {64, true, static_cast<uint64_t>(-5), APInt(64, -5, true)},
      {128, true, static_cast<uint64_t>(-2), APInt(128, -2, true)},
      {128, false, static_cast<uint64_t>(-2),
       APInt(128, 0xfffffffffffffffeull)},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "i" << C.Bits << " " << C.Value
                                    << (C.Signed ? " signed" : " unsigned"));
    Constant *K = C.Signed ? zelto_ConstantInt(intTy(C.Bits), C.Value)
                           : zelto_ConstantUInt(intTy(C.Bits), C.Value);
    auto *Int = dyn_cast<ConstantInt>(K);
    ASSERT_TRUE(Int);
    EXPECT_EQ(Int->getValue(), C.Expected);
  }
}

TEST_F(ConstantsTest, VectorTypesGiveSplats) {
  Type *Vec = FixedVectorType::get(intTy(16), 8);
  // The scalar value is copied into every lane, here eight i16 lanes of −3. zelto_ConstantBool
  // with true gives lanes of 1, not of all ones, and on a plain i32 it gives 1.
  EXPECT_EQ(zelto_ConstantInt(Vec, -3),
            ConstantVector::getSplat(ElementCount::getFixed(8),
                                     ConstantInt::get(intTy(16), -3, true)));
  EXPECT_EQ(zelto_ConstantBool(Vec, true),
            ConstantVector::getSplat(ElementCount::getFixed(8),
                                     ConstantInt::get(intTy(16), 1)));
  EXPECT_EQ(zelto_ConstantBool(intTy(1), false), ConstantInt::getFalse(*Ctx));
  EXPECT_EQ(zelto_ConstantBool(intTy(32), true),
            ConstantInt::get(intTy(32), 1));
}

TEST_F(ConstantsTest, FloatsKeepTheirBitsButSignallingNaNsComeOutQuiet) {
  auto bitsOf = [](Constant *C) {
    return cast<ConstantFP>(C)->getValueAPF().bitcastToAPInt().getZExtValue();
  };
  // bitsOf zero-extends the raw pattern. −0.0f must keep its sign bit, 0x80000000, and must not be
  // normalised to +0.
  EXPECT_EQ(bitsOf(zelto_ConstantFloat32(Ctx, -0.0f)), 0x80000000u);
  EXPECT_EQ(bitsOf(zelto_ConstantFloat32(Ctx, 1.5f)), 0x3fc00000u);
  EXPECT_EQ(bitsOf(zelto_ConstantFloat32(
                Ctx, std::numeric_limits<float>::infinity())),
            0x7f800000u);
  float Signalling = std::numeric_limits<float>::signaling_NaN();
  // The input NaN is signalling, but the constant must only be a NaN, not a signalling one.
  Constant *Quiet = zelto_ConstantFloat32(Ctx, Signalling);
  EXPECT_TRUE(Quiet->getType()->isFloatTy());
  EXPECT_TRUE(cast<ConstantFP>(Quiet)->isNaN());
  EXPECT_FALSE(cast<ConstantFP>(Quiet)->getValueAPF().isSignaling());

  EXPECT_EQ(bitsOf(zelto_ConstantFloat64(Ctx, -0.0)), 0x8000000000000000ull);
  // 5e-324 is the smallest double subnormal, whose pattern is 1. This checks that it is not
  // flushed to zero.
  EXPECT_EQ(bitsOf(zelto_ConstantFloat64(Ctx, 5e-324)), 1u);
  EXPECT_TRUE(zelto_ConstantFloat64(Ctx, 0.1)->getType()->isDoubleTy());
}

TEST_F(ConstantsTest, ZeroOfEachSupportedType) {
  Type *Vec = FixedVectorType::get(intTy(32), 4);
  Type *Struct = StructType::get(*Ctx, {intTy(8), Type::getFloatTy(*Ctx)});
  Type *Array = ArrayType::get(intTy(64), 3);
  Type *Ptr = PointerType::getUnqual(*Ctx);
  Type *Scalable = ScalableVectorType::get(Type::getDoubleTy(*Ctx), 2);
  // Aggregates give ConstantAggregateZero and pointers give ConstantPointerNull. A scalable vector
  // is only checked to be null and of the same type. Every float width must give +0.0, not −0.0,
  // and an odd width such as i7 gives a plain 0.
  EXPECT_TRUE(isa<ConstantAggregateZero>(zelto_ConstantZero(Vec)));
  EXPECT_EQ(zelto_ConstantZero(Vec)->getType(), Vec);
  EXPECT_TRUE(isa<ConstantAggregateZero>(zelto_ConstantZero(Struct)));
  EXPECT_TRUE(isa<ConstantAggregateZero>(zelto_ConstantZero(Array)));
  EXPECT_TRUE(isa<ConstantPointerNull>(zelto_ConstantZero(Ptr)));
  EXPECT_TRUE(zelto_ConstantZero(Scalable)->isNullValue());
  EXPECT_EQ(zelto_ConstantZero(Scalable)->getType(), Scalable);
  for (Type *Floating : {Type::getHalfTy(*Ctx), Type::getFloatTy(*Ctx),
                         Type::getDoubleTy(*Ctx), Type::getFP128Ty(*Ctx)}) {
    auto *Zero = dyn_cast<ConstantFP>(zelto_ConstantZero(Floating));
    ASSERT_TRUE(Zero);
    EXPECT_TRUE(Zero->isZero() && !Zero->isNegative());
  }
  EXPECT_EQ(zelto_ConstantZero(intTy(7)), ConstantInt::get(intTy(7), 0));
}

TEST_F(ConstantsTest, ZeroOfVoidIsFatal) {
  EXPECT_DEATH(zelto_ConstantZero(Type::getVoidTy(*Ctx)),
               "LLVM ERROR: Unsupported type for zelto_ConstantZero");
}

TEST_F(ConstantsTest, ZeroOfLabelMetadataAndFunctionTypesIsFatal) {
  // Label, metadata, token and function types have no null value, so each ends the process with
  // the same message as void.
  for (Type *Ty :
       {Type::getLabelTy(*Ctx), Type::getMetadataTy(*Ctx),
        Type::getTokenTy(*Ctx),
        static_cast<Type *>(FunctionType::get(Type::getVoidTy(*Ctx), false))})
    EXPECT_DEATH(zelto_ConstantZero(Ty),
                 "LLVM ERROR: Unsupported type for zelto_ConstantZero");
}

TEST_F(ConstantsTest, UndefOfTheType) {
  Type *Vec = FixedVectorType::get(Type::getFloatTy(*Ctx), 2);
  EXPECT_EQ(zelto_UndefValue(Vec), UndefValue::get(Vec));
}

TEST_F(ConstantsTest, SizeOfIsAnExpressionUntilFoldedWithALayout) {
  Type *Pair = StructType::get(*Ctx, {intTy(8), intTy(32)});
  // With a null first argument, the result is a ptrtoint to i64 of a GEP over Pair from a null
  // pointer. It becomes a number only when folded with a layout.
  Constant *Size = zelto_SizeOf(nullptr, Pair);
  EXPECT_EQ(Size->getType(), intTy(64));
  auto *Expr = dyn_cast<ConstantExpr>(Size);
  ASSERT_TRUE(Expr);
  EXPECT_EQ(Expr->getOpcode(), Instruction::PtrToInt);
  auto *Gep = dyn_cast<GEPOperator>(Expr->getOperand(0));
  ASSERT_TRUE(Gep);
  EXPECT_EQ(Gep->getSourceElementType(), Pair);
  EXPECT_TRUE(isa<ConstantPointerNull>(Gep->getPointerOperand()));

  // With this layout, i32 keeps its default 4-byte alignment. So {i8, i32} has i8 at 0, three
  // bytes of padding, and i32 at 4, which folds to 8.
  DataLayout Layout("e-m:e-i64:64-n8:16:32:64-S128");
  Constant *Folded = ConstantFoldConstant(Size, Layout);
  EXPECT_EQ(Folded, ConstantInt::get(intTy(64), 8));
}

TEST_F(ConstantsTest, MetadataStringIsAValueWrappingTheString) {
  Value *V = zelto_MetadataString(Ctx, "fpexcept.strict");
  auto *Wrapped = dyn_cast<MetadataAsValue>(V);
  ASSERT_TRUE(Wrapped);
  auto *Text = dyn_cast<MDString>(Wrapped->getMetadata());
  ASSERT_TRUE(Text);
  EXPECT_EQ(Text->getString(), "fpexcept.strict");
  // A null string gives an empty MDString, not a null value.
  auto *Empty = dyn_cast<MetadataAsValue>(zelto_MetadataString(Ctx, nullptr));
  ASSERT_TRUE(Empty);
  EXPECT_EQ(cast<MDString>(Empty->getMetadata())->getString(), "");
}
