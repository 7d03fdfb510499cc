#include "BodyFixture.h"
#include "FileCheckIR.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;

namespace {

class X86ArithmeticTest : public BodyFixture {
protected:
  // A function of the given parameters whose body returns the row's result.
  Value *emitRow(const char *Name, const char *Row, ArrayRef<Type *> Params,
                 Type *Result) {
    Function *F = declare(Name, Result, Params);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    std::vector<Value *> Args;
    for (Argument &A : F->args())
      Args.push_back(&A);
    Value *V = Args.size() == 1
                   ? zelto_Intrinsic_byname1(B, Row, Args[0], -1, 0, 0, nullptr)
               : Args.size() == 2
                   ? zelto_Intrinsic_byname2(B, Row, Args[0], Args[1], -1, 0, 0,
                                             nullptr)
                   : zelto_Intrinsic_byname3(B, Row, Args[0], Args[1], Args[2],
                                             -1, 0, 0, nullptr);
    EXPECT_NE(V, nullptr) << Row;
    if (V)
      B->CreateRet(V);
    zelto_EndFunctionBody(B);
    return V;
  }

  void expectVerified() {
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  }

  Type *vec(Type *Element, unsigned Lanes) {
    return FixedVectorType::get(Element, Lanes);
  }
};

} // namespace

// The names, flags and order that the differential cannot see.
TEST_F(X86ArithmeticTest, EmitsTheNamedFlaggedSequences) {
  emitRow("mulx", "emulated.mulx", {i64(), i64(), ptr()}, i64());
  emitRow("avg", "emulated.avg_epu", {vec(i8(), 16), vec(i8(), 16)},
          vec(i8(), 16));
  emitRow("pmulu", "emulated.x86.sse2.pmulu.dq", {vec(i32(), 4), vec(i32(), 4)},
          vec(i64(), 2));
  emitRow("mulepi32", "emulated.mul.epi32", {vec(i32(), 8), vec(i32(), 8)},
          vec(i64(), 4));
  emitRow("bextr", "emulated.bextr", {i64(), i32(), i32()}, i64());
  emitRow("tzcnt", "emulated.tzcnt", {i32()}, i32());
  expectVerified();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: define i64 @mulx(i64 %0, i64 %1, ptr %2)
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = zext i64 %0 to i128
CHECK-NEXT:    [[B:%.*]] = zext i64 %1 to i128
CHECK-NEXT:    [[P:%.*]] = mul i128 [[A]], [[B]]
CHECK-NEXT:    [[H:%.*]] = lshr i128 [[P]], 64
CHECK-NEXT:    [[HT:%.*]] = trunc i128 [[H]] to i64
CHECK-NEXT:    store i64 [[HT]], ptr %2, align 8
CHECK-NEXT:    [[L:%.*]] = trunc i128 [[P]] to i64
CHECK-NEXT:    ret i64 [[L]]
CHECK-LABEL: define <16 x i8> @avg(
CHECK-NEXT:  entry:
CHECK-NEXT:    %a = zext <16 x i8> %0 to <16 x i16>
CHECK-NEXT:    %b = zext <16 x i8> %1 to <16 x i16>
CHECK-NEXT:    %t1 = add nuw nsw <16 x i16> %a, splat (i16 1)
CHECK-NEXT:    %t2 = add nuw nsw <16 x i16> %b, %t1
CHECK-NEXT:    [[S:%.*]] = lshr <16 x i16> %t2, splat (i16 1)
CHECK-NEXT:    [[R:%.*]] = trunc <16 x i16> [[S]] to <16 x i8>
CHECK-NEXT:    ret <16 x i8> [[R]]
CHECK-LABEL: define <2 x i64> @pmulu(
CHECK-NEXT:  entry:
CHECK-NEXT:    %a = bitcast <4 x i32> %0 to <2 x i64>
CHECK-NEXT:    %b = bitcast <4 x i32> %1 to <2 x i64>
CHECK-NEXT:    [[MA:%.*]] = and <2 x i64> %a, splat (i64 4294967295)
CHECK-NEXT:    [[MB:%.*]] = and <2 x i64> %b, splat (i64 4294967295)
CHECK-NEXT:    %c = mul nuw <2 x i64> [[MA]], [[MB]]
CHECK-LABEL: define <4 x i64> @mulepi32(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = bitcast <8 x i32> %0 to <4 x i64>
CHECK-NEXT:    [[B:%.*]] = bitcast <8 x i32> %1 to <4 x i64>
CHECK-NEXT:    [[AS:%.*]] = shl <4 x i64> [[A]], splat (i64 32)
CHECK-NEXT:    [[AE:%.*]] = ashr exact <4 x i64> [[AS]], splat (i64 32)
CHECK-NEXT:    [[BS:%.*]] = shl <4 x i64> [[B]], splat (i64 32)
CHECK-NEXT:    [[BE:%.*]] = ashr exact <4 x i64> [[BS]], splat (i64 32)
CHECK-NEXT:    mul nsw <4 x i64> [[AE]], [[BE]]
CHECK-LABEL: define i64 @bextr(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[S:%.*]] = and i32 %1, 255
CHECK-NEXT:    [[L:%.*]] = shl i32 %2, 8
CHECK-NEXT:    [[L2:%.*]] = and i32 [[L]], 65280
CHECK-NEXT:    [[C:%.*]] = or i32 [[L2]], [[S]]
CHECK-NEXT:    [[CZ:%.*]] = zext i32 [[C]] to i64
CHECK-NEXT:    call i64 @llvm.x86.bmi.bextr.64(i64 %0, i64 [[CZ]])
CHECK-LABEL: define i32 @tzcnt(
CHECK-NEXT:  entry:
CHECK-NEXT:    call i32 @llvm.cttz.i32(i32 %0, i1 false)
)"));
}

// With constant operands mulx folds its halves but still stores the high
// one, and bextr reads only the low byte of start and length.
TEST_F(X86ArithmeticTest, ScalarBitRowsKeepTheirEffectsOnConstants) {
  Function *F = declare("consts", i64(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Value *Low = zelto_Intrinsic_byname3(
      B, "emulated.mulx", ConstantInt::getAllOnesValue(i64()),
      ConstantInt::get(i64(), 2), F->getArg(0), -1, 0, 0, nullptr);
  auto *Call = dyn_cast_or_null<CallInst>(zelto_Intrinsic_byname3(
      B, "emulated.bextr", ConstantInt::get(i32(), 0x12345678),
      ConstantInt::get(i32(), 300), ConstantInt::get(i32(), 300), -1, 0, 0,
      nullptr));
  B->CreateRet(Low);
  zelto_EndFunctionBody(B);
  expectVerified();
  auto *LowConstant = dyn_cast_or_null<ConstantInt>(Low);
  ASSERT_NE(LowConstant, nullptr);
  EXPECT_EQ(LowConstant->getZExtValue(), ~uint64_t(1));
  auto &Entry = F->getEntryBlock();
  auto *Store = dyn_cast<StoreInst>(&Entry.front());
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(cast<ConstantInt>(Store->getValueOperand())->getZExtValue(), 1u);
  ASSERT_NE(Call, nullptr);
  EXPECT_EQ(cast<ConstantInt>(Call->getArgOperand(1))->getZExtValue(), 0x2C2Cu);
}

// bextr exists for 32 and 64 bits only; the refusal leaves the body empty.
TEST_F(X86ArithmeticTest, BextrRefusesOtherWidths) {
  Type *I16 = Type::getInt16Ty(*Ctx);
  Function *F = declare("narrow", voidTy(), {I16, i32(), i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_EQ(zelto_Intrinsic_byname3(B, "emulated.bextr", F->getArg(0),
                                    F->getArg(1), F->getArg(2), -1, 0, 0,
                                    nullptr),
            nullptr);
  EXPECT_EQ(F->getInstructionCount(), 0u);
  EXPECT_EQ(M->getFunctionList().size(), 1u);
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}
