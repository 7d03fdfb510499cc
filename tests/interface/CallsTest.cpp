/*
 * Checks how calls are assembled through a CallBuilder: which calling convention and attributes a
 * direct call takes from its callee, and that an indirect call takes none. It also covers how tail
 * kinds are mapped, how an inclusive return range becomes range metadata and which ranges are
 * fatal. Finally it checks how attribute lists are copied and aggregate members are read and
 * written. A call is begun on a body builder, given its arguments in order, optionally given a
 * return range, and then ended, which yields the CallInst that the tests inspect or run through
 * the JIT.
 */
#include "BodyFixture.h"

#include "llvm/IR/Attributes.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

class CallsTest : public BodyFixture {
protected:
  // f(args...) calling Callee with the given arguments, through the builder.
  CallInst *callFrom(Function *Caller, Function *Callee, int32_t TailKind,
                     ArrayRef<Value *> Arguments) {
    BodyBuilder *B = zelto_BeginFunctionBody(Caller, 0);
    CallBuilder *Call = zelto_BeginCall(B, Callee, TailKind);
    for (Value *A : Arguments)
      zelto_AddCallArgument(nullptr, Call, A);
    CallInst *Result = zelto_EndCall(B, Call);
    // A void caller cannot return the call's value, so the return shape follows the caller's type.
    // Returning the result right after the call is also what lets a musttail call pass the
    // verifier.
    if (Caller->getReturnType()->isVoidTy())
      B->CreateRetVoid();
    else
      B->CreateRet(Result);
    zelto_EndFunctionBody(B);
    return Result;
  }

  // A call of a declaration returning ResultTy with the range [Low, High].
  CallInst *rangedCall(Type *ResultTy, Constant *Low, Constant *High) {
    Function *Callee = declare("callee", ResultTy);
    Function *Caller = declare("caller", voidTy());
    BodyBuilder *B = zelto_BeginFunctionBody(Caller, 0);
    CallBuilder *Call = zelto_BeginCall(B, Callee, ZELTO_TAIL_NONE);
    // The range is attached while the call is still open, before zelto_EndCall produces the
    // instruction.
    zelto_AddReturnIntRangeAssumptionToCall(B, Call, cast<ConstantInt>(Low),
                                            cast<ConstantInt>(High));
    CallInst *Result = zelto_EndCall(B, Call);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    return Result;
  }

  Type *i16() { return Type::getInt16Ty(*Ctx); }
};

} // namespace

TEST_F(CallsTest, DirectCallTakesTheCalleeConventionAndParameterAttributes) {
  StructType *Big = StructType::get(*Ctx, {i64(), i64(), i64()});
  Function *Callee = declare("callee", voidTy(), {ptr(), i8(), i32()});
  Callee->setCallingConv(CallingConv::Fast);
  Callee->addParamAttr(0, Attribute::getWithStructRetType(*Ctx, Big));
  Callee->addParamAttr(1, Attribute::SExt);
  Callee->addParamAttr(2, Attribute::InReg);
  Function *Caller = declare("caller", voidTy(), {ptr(), i8(), i32()});
  CallInst *Call =
      callFrom(Caller, Callee, ZELTO_TAIL_NONE,
               {Caller->getArg(0), Caller->getArg(1), Caller->getArg(2)});
  // A direct call copies the callee's convention and parameter attributes: fast, sret with its
  // type, sext and inreg. No return attribute appears because the callee has none.
  AttributeList OnCall = Call->getAttributes();
  EXPECT_EQ(Call->getCallingConv(), CallingConv::Fast);
  EXPECT_EQ(OnCall.getParamStructRetType(0), Big);
  EXPECT_TRUE(OnCall.hasParamAttr(1, Attribute::SExt));
  EXPECT_TRUE(OnCall.hasParamAttr(2, Attribute::InReg));
  EXPECT_FALSE(OnCall.hasRetAttr(Attribute::NoAlias));
  EXPECT_EQ(Call->getTailCallKind(), CallInst::TCK_None);
}

TEST_F(CallsTest, DirectCallOfANoAliasFunctionReturnsNoAlias) {
  Function *Allocate = declare("allocate", ptr(), {i64()});
  Allocate->addRetAttr(Attribute::NoAlias);
  Function *Caller = declare("caller", ptr(), {i64()});
  CallInst *Call =
      callFrom(Caller, Allocate, ZELTO_TAIL_NONE, {Caller->getArg(0)});
  EXPECT_TRUE(Call->getAttributes().hasRetAttr(Attribute::NoAlias));
}

TEST_F(CallsTest, IndirectCallCarriesNoAttributes) {
  Function *Callee = declare("callee", ptr(), {ptr(), i8()});
  Callee->setCallingConv(CallingConv::Fast);
  Callee->addParamAttr(0, Attribute::NonNull);
  Callee->addParamAttr(1, Attribute::SExt);
  Callee->addRetAttr(Attribute::NoAlias);
  Function *Caller = declare("caller", voidTy(), {ptr(), i8()});
  BodyBuilder *B = zelto_BeginFunctionBody(Caller, 0);
  // The pointer operand is a Function with a fast convention and attributes, yet the indirect call
  // copies nothing from it. It uses the C convention and an empty attribute list, and applies only
  // the tail kind passed in.
  CallBuilder *Call = zelto_BeginIndirectCall(
      B, Callee, Callee->getFunctionType(), ZELTO_TAIL_TAIL);
  zelto_AddCallArgument(B, Call, Caller->getArg(0));
  zelto_AddCallArgument(B, Call, Caller->getArg(1));
  CallInst *Result = zelto_EndCall(B, Call);
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  EXPECT_EQ(Result->getCalledOperand(), Callee);
  EXPECT_EQ(Result->getCallingConv(), CallingConv::C);
  EXPECT_TRUE(Result->getAttributes().isEmpty());
  EXPECT_EQ(Result->getTailCallKind(), CallInst::TCK_Tail);
  // A C-convention call of a fast function is undefined; leave the module
  // sound.
  Callee->setCallingConv(CallingConv::C);
}

TEST_F(CallsTest, IndirectCallOfANonFunctionTypeIsFatal) {
  // i32 is not a function type, so the process must die with this exact message.
  EXPECT_DEATH(
      zelto_BeginIndirectCall(nullptr, nullptr, i32(), ZELTO_TAIL_NONE),
      "LLVM ERROR: zelto_BeginIndirectCall needs a function type");
}

TEST_F(CallsTest, CallsRunWithTheirArgumentsInOrder) {
  // sub3(a, b, c) = a - b - c, a fast-convention function called directly,
  // and through a pointer with the C convention.
  Function *Sub3 = declare("sub3", i32(), {i32(), i32(), i32()});
  Sub3->setCallingConv(CallingConv::Fast);
  BodyBuilder *SB = zelto_BeginFunctionBody(Sub3, 0);
  // The body is built with the same exports, so sub3 computes (a - b) - c without nowrap flags.
  SB->CreateRet(
      zelto_Sub(SB, zelto_Sub(SB, Sub3->getArg(0), Sub3->getArg(1), false),
                Sub3->getArg(2), false));
  zelto_EndFunctionBody(SB);
  Function *Direct = declare("direct", i32(), {i32(), i32()});
  // direct(x, y) calls sub3(x, y, 100); with 1000 and 1 that is 1000 - 1 - 100 = 899, which only
  // comes out if the arguments keep their order.
  callFrom(
      Direct, Sub3, ZELTO_TAIL_NONE,
      {Direct->getArg(0), Direct->getArg(1), ConstantInt::get(i32(), 100)});

  Type *BinaryTy = FunctionType::get(i32(), {i32(), i32()}, false);
  Function *Indirect = declare("indirect", i32(), {ptr(), i32(), i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(Indirect, 0);
  // The callee is the first argument, a plain pointer, so BinaryTy must supply the signature of
  // the call.
  CallBuilder *Call = zelto_BeginIndirectCall(B, Indirect->getArg(0), BinaryTy,
                                              ZELTO_TAIL_NONE);
  zelto_AddCallArgument(B, Call, Indirect->getArg(1));
  zelto_AddCallArgument(B, Call, Indirect->getArg(2));
  B->CreateRet(zelto_EndCall(B, Call));
  zelto_EndFunctionBody(B);

  JitRunner Jit(*M);
  auto *RunDirect = Jit.get<int32_t(int32_t, int32_t)>("direct");
  auto *RunIndirect =
      Jit.get<int32_t(int32_t(*)(int32_t, int32_t), int32_t, int32_t)>(
          "indirect");
  ASSERT_TRUE(RunDirect && RunIndirect);
  EXPECT_EQ(RunDirect(1000, 1), 899);
  auto Minus = [](int32_t A, int32_t B) { return A - B; };
  // Unary plus turns the captureless lambda into a plain function pointer the JIT code can call;
  // 50 - 8 = 42.
  EXPECT_EQ(RunIndirect(+Minus, 50, 8), 42);
}

TEST_F(CallsTest, TailKindsMarkTheCall) {
  // Kinds 0 to 3 map to none, notail, tail and musttail; anything outside that range, such as 4 or
  // -1, falls back to none.
  const struct {
    int32_t Kind;
    CallInst::TailCallKind Expected;
  } Cases[] = {{0, CallInst::TCK_None}, {1, CallInst::TCK_NoTail},
               {2, CallInst::TCK_Tail}, {3, CallInst::TCK_MustTail},
               {4, CallInst::TCK_None}, {-1, CallInst::TCK_None}};
  Function *Callee = declare("callee", i32(), {i32()});
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Kind);
    Function *Caller = declare("caller", i32(), {i32()});
    CallInst *Call = callFrom(Caller, Callee, C.Kind, {Caller->getArg(0)});
    EXPECT_EQ(Call->getTailCallKind(), C.Expected);
    std::string Errors;
    raw_string_ostream OS(Errors);
    // The verifier runs for each kind because musttail has strict placement rules. callFrom meets
    // them by returning the call's result at once from a caller of the same type.
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    // Erasing the caller lets the next iteration declare caller again.
    Caller->eraseFromParent();
  }
}

TEST_F(CallsTest, ReturnRangeIncludesTheHighBound) {
  CallInst *Call =
      rangedCall(i32(), ConstantInt::get(i32(), 0), ConstantInt::get(i32(), 9));
  MDNode *Range = Call->getMetadata(LLVMContext::MD_range);
  ASSERT_TRUE(Range);
  ASSERT_EQ(Range->getNumOperands(), 2u);
  // The inclusive bound 9 becomes the exclusive end 10, because range metadata is half-open.
  EXPECT_EQ(mdconst::extract<ConstantInt>(Range->getOperand(0)),
            ConstantInt::get(i32(), 0));
  EXPECT_EQ(mdconst::extract<ConstantInt>(Range->getOperand(1)),
            ConstantInt::get(i32(), 10));
}

TEST_F(CallsTest, ReturnRangeBoundsAreBroughtToTheResultWidthWhenTheyFit) {
  // Each row gives bounds in some integer type and expects either a half-open range in the result
  // type or no metadata at all. -1..-2 as i8 wraps through every value, and its end -2 + 1 = -1
  // equals the low bound, meaning the full set, so nothing is attached. 0x80000000..0xfffffffe fit
  // i32 only when read as unsigned and become INT32_MIN up to the end -1. 0..0xffffffff covers
  // every i32 and is dropped. 10..2 in i16 wraps and ends at 3.
  const struct {
    const char *Name;
    Type *Result;
    Type *Bound;
    int64_t Low, High;
    bool Attached;
    int64_t ExpectedLow, ExpectedEnd;
  } Cases[] = {
      {"every i8 value", i8(), i8(), -1, -2, false, 0, 0},
      {"i64 bounds on i32", i32(), i64(), 5, 9, true, 5, 10},
      {"negative i64 bounds on i32", i32(), i64(), -5, -1, true, -5, 0},
      {"unsigned i64 bounds on i32", i32(), i64(), 0x80000000ll, 0xfffffffell,
       true, INT32_MIN, -1},
      {"i64 bounds covering every i32", i32(), i64(), 0, 0xffffffffll, false, 0,
       0},
      {"wrapping i16 range", i16(), i16(), 10, 2, true, 10, 3},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    CallInst *Call =
        rangedCall(C.Result, ConstantInt::get(C.Bound, C.Low, true),
                   ConstantInt::get(C.Bound, C.High, true));
    MDNode *Range = Call->getMetadata(LLVMContext::MD_range);
    EXPECT_EQ(Range != nullptr, C.Attached);
    // The end is High + 1 in the result type, wrapping when needed, so -1 becomes 0.
    if (Range && C.Attached) {
      EXPECT_EQ(mdconst::extract<ConstantInt>(Range->getOperand(0)),
                ConstantInt::get(C.Result, C.ExpectedLow, true));
      EXPECT_EQ(mdconst::extract<ConstantInt>(Range->getOperand(1)),
                ConstantInt::get(C.Result, C.ExpectedEnd, true));
    }
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    // Both functions are erased so the next row can declare callee and caller again.
    M->getFunction("caller")->eraseFromParent();
    M->getFunction("callee")->eraseFromParent();
  }
}

// The bounds must read as the same values in the i32 result; a range that truncation would change
// stops the process.
TEST_F(CallsTest, ReturnRangeThatTruncationWouldChangeIsFatal) {
  // [5, 2^32 + 3] would become "anything but 4" as an i32 range.
  EXPECT_DEATH(rangedCall(i32(), ConstantInt::get(i64(), 5),
                          ConstantInt::get(i64(), (1ll << 32) + 3)),
               "LLVM ERROR: The return range of a call does not fit its i32 "
               "result");
  // Mixed readings: -5 only as signed, 0xffffffff only as unsigned.
  EXPECT_DEATH(rangedCall(i32(), ConstantInt::get(i64(), -5, true),
                          ConstantInt::get(i64(), 0xffffffffll)),
               "LLVM ERROR: The return range of a call does not fit its i32 "
               "result");
}

// Bounds narrower than the result, here i8 for an i32 call, are not widened; they are rejected
// with the same message.
TEST_F(CallsTest, ReturnRangeNarrowerThanTheResultIsFatal) {
  EXPECT_DEATH(
      rangedCall(i32(), ConstantInt::get(i8(), 1), ConstantInt::get(i8(), 5)),
      "LLVM ERROR: The return range of a call does not fit its i32 "
      "result");
}

TEST_F(CallsTest, ReturnRangeNeedsTwoBoundsOfOneType) {
  // A missing high bound is rejected with the same message as bounds of two different types.
  EXPECT_DEATH(zelto_AddReturnIntRangeAssumptionToCall(
                   nullptr, zelto_BeginCall(nullptr, nullptr, ZELTO_TAIL_NONE),
                   cast<ConstantInt>(ConstantInt::get(i32(), 1)), nullptr),
               "LLVM ERROR: A return range needs two bounds of one integer "
               "type");
  EXPECT_DEATH(
      rangedCall(i32(), ConstantInt::get(i32(), 1), ConstantInt::get(i64(), 5)),
      "LLVM ERROR: A return range needs two bounds of one integer "
      "type");
}

TEST_F(CallsTest, ReturnRangeOnACallReturningNoIntegerIsFatal) {
  // A call returning float cannot take an integer range.
  EXPECT_DEATH(
      rangedCall(f32(), ConstantInt::get(i32(), 1), ConstantInt::get(i32(), 5)),
      "LLVM ERROR: A return range needs a call that returns integers");
}

TEST_F(CallsTest, CopyFunctionAttributesReplacesTheWholeList) {
  Function *Callee = declare("callee", i32(), {i32()});
  Function *Model = declare("model", i32(), {i32()});
  Model->addFnAttr(Attribute::NoUnwind);
  Model->addParamAttr(0, Attribute::ZExt);
  Function *Caller = declare("caller", i32(), {i32()});
  Callee->addParamAttr(0, Attribute::SExt);
  CallInst *Call =
      callFrom(Caller, Callee, ZELTO_TAIL_NONE, {Caller->getArg(0)});
  ASSERT_TRUE(Call->getAttributes().hasParamAttr(0, Attribute::SExt));
  // The copy replaces the call's whole list, so the callee's sext on parameter 0 disappears and
  // the model's zext and nounwind take its place.
  zelto_CopyFunctionAttributesToCall(Model, Call);
  EXPECT_EQ(Call->getAttributes(), Model->getAttributes());
  EXPECT_FALSE(Call->getAttributes().hasParamAttr(0, Attribute::SExt));
  // Keep the call consistent with its callee for the verifier.
  Callee->setAttributes(Model->getAttributes());
}

TEST_F(CallsTest, CopyFunctionAttributesToANonCallIsFatal) {
  Function *Model = declare("model", i32(), {i32()});
  // An argument is a Value but not a call, so the process must stop.
  EXPECT_DEATH(zelto_CopyFunctionAttributesToCall(Model, Model->getArg(0)),
               "LLVM ERROR: zelto_CopyFunctionAttributesToCall needs a call");
}

TEST_F(CallsTest, AggregateMembersAreReadAndWritten) {
  StructType *Pair = StructType::get(*Ctx, {i32(), f32()});
  Function *F = declare("swap_first", Pair, {Pair, i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // Field 0 is read, doubled with a plain add, written back at index 0, and the updated pair is
  // returned.
  auto *First = dyn_cast<ExtractValueInst>(
      zelto_ExtractFromAggregate(B, F->getArg(0), 0));
  Value *Doubled = zelto_Add(B, First, First, false);
  auto *Inserted = dyn_cast<InsertValueInst>(
      zelto_InsertIntoAggregate(B, F->getArg(0), Doubled, 0));
  B->CreateRet(Inserted);

  // Constant aggregates fold and emit nothing.
  Constant *K = ConstantStruct::get(
      Pair, {ConstantInt::get(i32(), 1), ConstantFP::get(f32(), 2.5)});
  // The constant calls come after the return, so any emitted instruction would raise the block
  // size; equal sizes show nothing was added.
  size_t Before = F->getEntryBlock().size();
  Value *Member = zelto_ExtractFromAggregate(B, K, 1);
  Value *Replaced =
      zelto_InsertIntoAggregate(B, K, ConstantInt::get(i32(), 7), 0);
  EXPECT_EQ(F->getEntryBlock().size(), Before);
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(First && Inserted);
  EXPECT_EQ(First->getIndices()[0], 0u);
  // Field 1 of {1, 2.5} is 2.5, and replacing field 0 with 7 gives {7, 2.5}.
  EXPECT_EQ(Member, ConstantFP::get(f32(), 2.5));
  EXPECT_EQ(Replaced, ConstantStruct::get(Pair, {ConstantInt::get(i32(), 7),
                                                 ConstantFP::get(f32(), 2.5)}));
}
