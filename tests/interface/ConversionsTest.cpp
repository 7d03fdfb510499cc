/*
 * Tests the conversion entry points: zelto_ConvertTo choosing an LLVM cast from the two types and
 * their signedness flags, the bool conversions, zelto_BitCastTo with and without a builder, and
 * the pointer-integer casts. Most tests build a small body and check the instruction that comes
 * back; two run the code under the JIT. The last test hands a table of cases to the oracle, with
 * convert<> adapting ConvertTo to the table's callback shape. Across the first table, only a flag
 * of 1 gives a signed cast; 0 and 2 both give unsigned ones.
 */
#include "BodyFixture.h"
#include "OracleTable.h"

#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace llvm;
using oracle::Kind;

namespace {

// Adds the double and i1 types to the fixture's type helpers.
class ConversionsTest : public BodyFixture {
protected:
  // f64() is the double type.
  Type *f64() { return Type::getDoubleTy(*Ctx); }
  // i1() is LLVM's one-bit integer, the bool type that the bool conversions read and produce.
  Type *i1() { return Type::getInt1Ty(*Ctx); }
};

// Fixes the signedness flags and the destination kind at compile time, so that a plain function
// with the oracle's callback shape can go into the table; the third Value argument is ignored.
template <int32_t SourceSigned, int32_t DestinationSigned, Kind Destination>
Value *convert(BodyBuilder *B, Value *V, Value *) {
  // The destination type is built in the builder's context from the oracle's kind.
  return zelto_ConvertTo(B, V, SourceSigned,
                         oracle::irType(B->getContext(), Destination),
                         DestinationSigned);
}

} // namespace

// The table shows which flag counts where. The source flag picks SIToFP over UIToFP and SExt over
// ZExt. The destination flag picks FPToSI over FPToUI. For a float source, the source flag is
// ignored, and for an integer destination from an integer source, the destination flag is ignored.
TEST_F(ConversionsTest, ConvertToTakesTheCastLLVMPicksForTheSignedness) {
  const struct {
    const char *Name;
    Type *From;
    int32_t FromSigned;
    Type *To;
    int32_t ToSigned;
    Instruction::CastOps Op;
  } Cases[] = {
      {"signed i32 to float", i32(), 1, f32(), 0, Instruction::SIToFP},
      {"i32 of signedness 2 to float", i32(), 2, f32(), 1, Instruction::UIToFP},
      {"unsigned i32 to double", i32(), 0, f64(), 0, Instruction::UIToFP},
      {"float to signed i32", f32(), 0, i32(), 1, Instruction::FPToSI},
      {"float to i32 of signedness 2", f32(), 1, i32(), 2, Instruction::FPToUI},
      {"signed i8 to i32", i8(), 1, i32(), 0, Instruction::SExt},
      {"unsigned i8 to i32", i8(), 0, i32(), 1, Instruction::ZExt},
      {"i64 to i32", i64(), 1, i32(), 1, Instruction::Trunc},
      {"double to float", f64(), 1, f32(), 1, Instruction::FPTrunc},
      {"float to double", f32(), 1, f64(), 1, Instruction::FPExt},
      {"pointer to i64", ptr(), 1, i64(), 1, Instruction::PtrToInt},
      {"signed i64 to pointer", i64(), 1, ptr(), 0, Instruction::IntToPtr},
      {"unsigned i32 to pointer", i32(), 0, ptr(), 0, Instruction::IntToPtr},
      {"<4 x i32> to <4 x float>", FixedVectorType::get(i32(), 4), 1,
       FixedVectorType::get(f32(), 4), 1, Instruction::SIToFP},
  };
  // Each case declares a fresh "f" and erases it at the end, so the next case can reuse the name.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Function *F = declare("f", voidTy(), {C.From});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    auto *Cast = dyn_cast<CastInst>(
        zelto_ConvertTo(B, F->getArg(0), C.FromSigned, C.To, C.ToSigned));
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    ASSERT_TRUE(Cast);
    EXPECT_EQ(Cast->getOpcode(), C.Op);
    EXPECT_EQ(Cast->getOperand(0), F->getArg(0));
    EXPECT_EQ(Cast->getType(), C.To);
    // Only the cast and the return: no widening was added, not even for the unsigned i32 to
    // pointer, where IntToPtr itself zero-extends.
    EXPECT_EQ(F->getEntryBlock().size(), 2u);
    F->eraseFromParent();
  }
}

// With 64-bit pointers, a signed i32 is first sign-extended to i64, so -1 becomes an all-ones
// pointer rather than 0x00000000FFFFFFFF.
TEST_F(ConversionsTest, SignedIntegerToAWiderPointerIsSignExtendedFirst) {
  Function *F = declare("f", voidTy(), {i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *ToPtr =
      dyn_cast<IntToPtrInst>(zelto_ConvertTo(B, F->getArg(0), 1, ptr(), 0));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(ToPtr);
  auto *Wide = dyn_cast<SExtInst>(ToPtr->getOperand(0));
  ASSERT_TRUE(Wide);
  EXPECT_EQ(Wide->getType(), i64());
  EXPECT_EQ(Wide->getOperand(0), F->getArg(0));
}

TEST_F(ConversionsTest, NoSignExtensionWhenPointersAreNoWider) {
  Module *Narrow = zelto_BeginModule(Ctx, "narrow");
  // Pointers are 32 bits here, as wide as the i32 source, so no extension is needed.
  Narrow->setDataLayout("e-p:32:32-i64:64");
  Function *F = Function::Create(FunctionType::get(voidTy(), {i32()}, false),
                                 GlobalValue::ExternalLinkage, "f", Narrow);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *ToPtr =
      dyn_cast<IntToPtrInst>(zelto_ConvertTo(B, F->getArg(0), 1, ptr(), 0));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(ToPtr);
  EXPECT_EQ(ToPtr->getOperand(0), F->getArg(0));
  EXPECT_FALSE(verifyModule(*Narrow, &errs()));
  zelto_DestroyModule(Narrow);
}

// A cast to the value's own type returns the operand unchanged and emits nothing, with or without
// a builder.
TEST_F(ConversionsTest, CastToTheOwnTypeReturnsTheValue) {
  Function *F = declare("f", voidTy(), {i32(), f32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_EQ(zelto_ConvertTo(B, F->getArg(0), 1, i32(), 0), F->getArg(0));
  EXPECT_EQ(zelto_BitCastTo(B, F->getArg(1), f32()), F->getArg(1));
  EXPECT_EQ(zelto_BitCastTo(nullptr, B->getInt32(7), i32()), B->getInt32(7));
  EXPECT_TRUE(F->getEntryBlock().empty());
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

// A bool is treated as unsigned, so true becomes 1 and 1.0, not -1.
TEST_F(ConversionsTest, BoolWidensUnsigned) {
  Function *F = declare("f", voidTy(), {i1()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *ToInt =
      dyn_cast<CastInst>(zelto_ConvertBool1To(B, F->getArg(0), i32()));
  auto *ToFloat =
      dyn_cast<CastInst>(zelto_ConvertBool1To(B, F->getArg(0), f64()));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(ToInt && ToFloat);
  EXPECT_EQ(ToInt->getOpcode(), Instruction::ZExt);
  EXPECT_EQ(ToFloat->getOpcode(), Instruction::UIToFP);
}

// An i1 comes back as it is, and a sign-extended i1 comes back as the original i1. Any other value
// is compared with zero or null.
TEST_F(ConversionsTest, ToBoolNarrowsSignExtendedBoolsAndComparesTheRest) {
  Function *F = declare("f", voidTy(), {i1(), i32(), f64(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Value *Bool = F->getArg(0);
  EXPECT_EQ(zelto_ConvertToBool1(B, Bool), Bool);
  Value *Signed = B->CreateSExt(Bool, i32());
  EXPECT_EQ(zelto_ConvertToBool1(B, Signed), Bool);
  // A zero-extended bool is compared like any other integer.
  Value *Unsigned = B->CreateZExt(Bool, i32());
  auto *FromZext = dyn_cast<ICmpInst>(zelto_ConvertToBool1(B, Unsigned));
  auto *FromInt = dyn_cast<ICmpInst>(zelto_ConvertToBool1(B, F->getArg(1)));
  auto *FromDouble = dyn_cast<FCmpInst>(zelto_ConvertToBool1(B, F->getArg(2)));
  auto *FromPtr = dyn_cast<ICmpInst>(zelto_ConvertToBool1(B, F->getArg(3)));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(FromZext && FromInt && FromDouble && FromPtr);
  EXPECT_EQ(FromZext->getPredicate(), CmpInst::ICMP_NE);
  EXPECT_EQ(FromZext->getOperand(0), Unsigned);
  EXPECT_EQ(FromInt->getPredicate(), CmpInst::ICMP_NE);
  EXPECT_EQ(FromInt->getOperand(1), ConstantInt::get(i32(), 0));
  // FCMP_ONE is "ordered and not equal", which is false for NaN and for both zeros.
  EXPECT_EQ(FromDouble->getPredicate(), CmpInst::FCMP_ONE);
  EXPECT_TRUE(cast<ConstantFP>(FromDouble->getOperand(1))->isZero());
  EXPECT_TRUE(isa<ConstantPointerNull>(FromPtr->getOperand(1)));
}

// Constant operands fold straight to false; the JIT run checks the same rule for values only known
// at run time.
TEST_F(ConversionsTest, ToBoolOfNaNIsFalseUnlikeC) {
  Function *F = declare("f", i32(), {f64()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  double NaN = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(zelto_ConvertToBool1(B, ConstantFP::get(f64(), NaN)),
            ConstantInt::getFalse(*Ctx));
  EXPECT_EQ(zelto_ConvertToBool1(B, ConstantFP::get(f64(), -0.0)),
            ConstantInt::getFalse(*Ctx));
  B->CreateRet(
      zelto_ConvertBool1To(B, zelto_ConvertToBool1(B, F->getArg(0)), i32()));
  zelto_EndFunctionBody(B);
  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(double)>("f");
  ASSERT_TRUE(Run);
  // volatile keeps the host compiler from folding C's conversion of NaN.
  volatile double Runtime = NaN;
  EXPECT_TRUE(static_cast<bool>(Runtime)) << "C converts NaN to true";
  EXPECT_EQ(Run(NaN), 0);
  EXPECT_EQ(Run(-NaN), 0);
  EXPECT_EQ(Run(-0.0), 0);
  EXPECT_EQ(Run(0.0), 0);
  // 5e-324 is the smallest positive subnormal double: nonzero, so true.
  EXPECT_EQ(Run(5e-324), 1);
  EXPECT_EQ(Run(-std::numeric_limits<double>::infinity()), 1);
}

// Without a builder a constant becomes a constant bit-cast expression; with a builder the same
// call emits a BitCastInst.
TEST_F(ConversionsTest, BitCastWithoutABuilderIsAConstantExpression) {
  Constant *Lanes = ConstantVector::get(
      {ConstantInt::get(i32(), 1), ConstantInt::get(i32(), 2)});
  // Two i32 lanes are 64 bits, the same size as i64, so the bit cast is allowed.
  Value *Cast = zelto_BitCastTo(nullptr, Lanes, i64());
  EXPECT_EQ(Cast, ConstantExpr::getBitCast(Lanes, i64()));
  EXPECT_EQ(Cast->getType(), i64());

  Function *F = declare("f", voidTy(), {f64()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *Inst = dyn_cast<BitCastInst>(zelto_BitCastTo(B, F->getArg(0), i64()));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(Inst);
}

// Without a builder, a function argument cannot be cast, and the process ends with the message
// shown.
TEST_F(ConversionsTest, BitCastWithoutABuilderOfANonConstantIsFatal) {
  Function *F = declare("f", voidTy(), {f64()});
  EXPECT_DEATH(zelto_BitCastTo(nullptr, F->getArg(0), i64()),
               "LLVM ERROR: zelto_BitCastTo needs a builder for a value that "
               "is not a constant");
}

// A bit cast between sizes is refused even for a constant: i32 has 32 bits and i64 has 64.
TEST_F(ConversionsTest, ConstantBitCastBetweenSizesIsFatal) {
  EXPECT_DEATH(zelto_BitCastTo(nullptr, ConstantInt::get(i32(), 1), i64()),
               "LLVM ERROR: Cannot bit cast a constant of type i32 to i64");
}

// PointerToInt gives the requested width, i32 here, narrower than the pointer.
TEST_F(ConversionsTest, PointerIntegerCasts) {
  Function *F = declare("f", voidTy(), {i64(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *ToPtr =
      dyn_cast<IntToPtrInst>(zelto_IntToPointer(B, F->getArg(0), ptr()));
  auto *ToInt =
      dyn_cast<PtrToIntInst>(zelto_PointerToInt(B, F->getArg(1), i32()));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(ToPtr && ToInt);
  EXPECT_EQ(ToInt->getType(), i32());
}

// Out-of-range and NaN to integer, signed and unsigned, rounding of wide
// integers to float, and the sign or zero extension to pointers agree with
// what clang makes of the same C casts.
TEST_F(ConversionsTest, ResultsAgreeWithClangBitForBit) {
  // Each entry names the C expression that clang compiles and the callback that builds the same
  // conversion. The flags follow the first test: 1 is signed, and 0 or 2 unsigned, so f64_to_u64
  // passes 2 for its destination and u32_to_f64 passes 2 for its source.
  std::vector<oracle::Case> Cases = {
      {"f64_to_i32", Kind::I32, Kind::F64, 1, "(int32_t)a",
       convert<1, 1, Kind::I32>},
      {"f64_to_u32", Kind::I32, Kind::F64, 1, "(uint32_t)a",
       convert<1, 0, Kind::I32>},
      {"f64_to_i64", Kind::I64, Kind::F64, 1, "(int64_t)a",
       convert<0, 1, Kind::I64>},
      {"f64_to_u64", Kind::I64, Kind::F64, 1, "(uint64_t)a",
       convert<0, 2, Kind::I64>},
      {"f32_to_i32", Kind::I32, Kind::F32, 1, "(int32_t)a",
       convert<1, 1, Kind::I32>},
      {"f32_to_u64", Kind::I64, Kind::F32, 1, "(uint64_t)a",
       convert<1, 0, Kind::I64>},
      {"i32_to_f64", Kind::F64, Kind::I32, 1, "(double)a",
       convert<1, 0, Kind::F64>},
      {"u32_to_f64", Kind::F64, Kind::I32, 1, "(double)(uint32_t)a",
       convert<2, 1, Kind::F64>},
      {"i64_to_f64", Kind::F64, Kind::I64, 1, "(double)a",
       convert<1, 1, Kind::F64>},
      {"u64_to_f64", Kind::F64, Kind::I64, 1, "(double)(uint64_t)a",
       convert<0, 1, Kind::F64>},
      {"i64_to_f32", Kind::F32, Kind::I64, 1, "(float)a",
       convert<1, 1, Kind::F32>},
      {"u64_to_f32", Kind::F32, Kind::I64, 1, "(float)(uint64_t)a",
       convert<0, 0, Kind::F32>},
      {"i32_to_f32", Kind::F32, Kind::I32, 1, "(float)a",
       convert<1, 0, Kind::F32>},
      {"f64_to_f32", Kind::F32, Kind::F64, 1, "(float)a",
       convert<1, 1, Kind::F32>},
      {"f32_to_f64", Kind::F64, Kind::F32, 1, "(double)a",
       convert<1, 1, Kind::F64>},
      {"i32_to_i64", Kind::I64, Kind::I32, 1, "(int64_t)a",
       convert<1, 1, Kind::I64>},
      {"u32_to_i64", Kind::I64, Kind::I32, 1, "(int64_t)(uint32_t)a",
       convert<0, 1, Kind::I64>},
      {"i64_to_i32", Kind::I32, Kind::I64, 1, "(int32_t)a",
       convert<1, 1, Kind::I32>},
      {"i32_through_ptr", Kind::I64, Kind::I32, 1, "(int64_t)(void *)a",
       [](BodyBuilder *B, Value *V, Value *) {
         // A signed source is sign-extended to pointer width, matching clang's (void *) of an int.
         Value *P = zelto_ConvertTo(B, V, 1, B->getPtrTy(), 0);
         return zelto_PointerToInt(B, P, B->getInt64Ty());
       }},
      {"u32_through_ptr", Kind::I64, Kind::I32, 1,
       "(int64_t)(void *)(uint32_t)a",
       [](BodyBuilder *B, Value *V, Value *) {
         // Unsigned: zero-extended, so -1 in the source gives 0xFFFFFFFF.
         Value *P = zelto_ConvertTo(B, V, 0, B->getPtrTy(), 0);
         return zelto_PointerToInt(B, P, B->getInt64Ty());
       }},
      {"f64_bits", Kind::I64, Kind::F64, 1,
       "((union { double d; int64_t i; }){.d = a}).i",
       [](BodyBuilder *B, Value *V, Value *) {
         // Reinterprets the double's bits as an i64, as the union read does in C.
         return zelto_BitCastTo(B, V, B->getInt64Ty());
       }},
      {"f64_nonzero_ordered", Kind::I32, Kind::F64, 1, "a < 0 || a > 0",
       [](BodyBuilder *B, Value *V, Value *) {
         // Matches a < 0 || a > 0 rather than a != 0, because NaN converts to false.
         return zelto_ConvertBool1To(B, zelto_ConvertToBool1(B, V),
                                     B->getInt32Ty());
       }},
      {"i64_nonzero_to_f64", Kind::F64, Kind::I64, 1, "(double)(a != 0)",
       [](BodyBuilder *B, Value *V, Value *) {
         // Nonzero gives true, which widens unsigned to 1.0; zero gives 0.0.
         return zelto_ConvertBool1To(B, zelto_ConvertToBool1(B, V),
                                     B->getDoubleTy());
       }},
  };
  // Runs each case and its C counterpart and compares the results bit for bit.
  oracle::expectAgreesWithClang(*M, Cases);
}
