/*
 * Checks that the arithmetic exports pick the integer or floating IR form from their operand type.
 * It also checks that they set only the wrapping flags asked for, fold constant operands without
 * emitting anything, route floating remainder through a declared fmod function, and give results
 * that match clang bit for bit. Most tests open a body for a fresh function, call one or more
 * exports, close the body with a return and then inspect the values the exports returned. The
 * integer and floating variants of each operation are checked against one shared table of expected
 * opcodes.
 */
#include "BodyFixture.h"
#include "OracleTable.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Operator.h"

#include <gtest/gtest.h>

using namespace llvm;
using oracle::Guard;
using oracle::Kind;

namespace {

// Keeps the function being built in F so that a() and b() can hand its two arguments to the
// exports. open must run before a() or b(), and close adds the terminator before the body is
// ended.
class ArithmeticTest : public BodyFixture {
protected:
  // A body of f(a, b) of the given operand type, returning nothing.
  BodyBuilder *open(Type *Operand) {
    F = declare("f", voidTy(), {Operand, Operand});
    return zelto_BeginFunctionBody(F, 0);
  }
  void close(BodyBuilder *B) {
    // The return goes in before zelto_EndFunctionBody, so the block already has its terminator
    // when the body is ended.
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  // Valid only after open has set F; they read the arguments of the function currently being
  // built.
  Value *a() { return F->getArg(0); }
  Value *b() { return F->getArg(1); }

  Function *F = nullptr;
};

using BinaryExport = Value *(*)(BodyBuilder *, Value *, Value *);

// Gives every two-operand export one shape, its flag fixed.
template <Value *(*Export)(BodyBuilder *, Value *, Value *, bool), bool Flag>
Value *withBoolFlag(BodyBuilder *B, Value *L, Value *R) {
  // Making the flag a template argument turns each export into a plain BinaryExport pointer, so
  // the case tables can hold add, sub and mul with either flag in one column.
  return Export(B, L, R, Flag);
}
template <Value *(*Export)(BodyBuilder *, Value *, Value *, int32_t),
          int32_t Flag>
Value *withIntFlag(BodyBuilder *B, Value *L, Value *R) {
  // The same adaptation for exports whose flag is an int32_t, such as zelto_Div and zelto_Rem,
  // where the tests use 1 or -5 for signed and 0 for unsigned.
  return Export(B, L, R, Flag);
}

} // namespace

TEST_F(ArithmeticTest, EachExportPicksTheIntegerOrFloatingInstruction) {
  // Each row pairs one adapted export with the opcode expected for i32 operands and the one
  // expected for floating operands. It also says whether the integer form must carry both nuw and
  // nsw. The two signed division rows show that any non-zero flag, 1 or -5, selects SDiv, and only
  // 0 selects UDiv.
  const struct {
    const char *Name;
    BinaryExport Export;
    Instruction::BinaryOps Integer;
    Instruction::BinaryOps Floating;
    bool NoWrap;
  } Cases[] = {
      {"add", withBoolFlag<zelto_Add, false>, Instruction::Add,
       Instruction::FAdd, false},
      {"add nowrap", withBoolFlag<zelto_Add, true>, Instruction::Add,
       Instruction::FAdd, true},
      {"sub", withBoolFlag<zelto_Sub, false>, Instruction::Sub,
       Instruction::FSub, false},
      {"sub nowrap", withBoolFlag<zelto_Sub, true>, Instruction::Sub,
       Instruction::FSub, true},
      {"mul", withBoolFlag<zelto_Mul, false>, Instruction::Mul,
       Instruction::FMul, false},
      {"mul nowrap", withBoolFlag<zelto_Mul, true>, Instruction::Mul,
       Instruction::FMul, true},
      {"div signed", withIntFlag<zelto_Div, 1>, Instruction::SDiv,
       Instruction::FDiv, false},
      {"div signed (any non-zero)", withIntFlag<zelto_Div, -5>,
       Instruction::SDiv, Instruction::FDiv, false},
      {"div unsigned", withIntFlag<zelto_Div, 0>, Instruction::UDiv,
       Instruction::FDiv, false},
  };
  Type *Vec = FixedVectorType::get(f32(), 4);
  // Every case runs against float, a four-lane float vector, double, half and x86_fp80, so the
  // floating choice cannot depend on one particular width.
  for (Type *FloatTy : {f32(), Vec, Type::getDoubleTy(*Ctx),
                        Type::getHalfTy(*Ctx), Type::getX86_FP80Ty(*Ctx)}) {
    for (const auto &C : Cases) {
      SCOPED_TRACE(C.Name);
      // Both functions are erased at the end of each iteration, so the names i and fl can be
      // declared again on the next pass.
      Function *IntF = declare("i", voidTy(), {i32(), i32()});
      Function *FloatF = declare("fl", voidTy(), {FloatTy, FloatTy});
      BodyBuilder *IB = zelto_BeginFunctionBody(IntF, 0);
      auto *Int = dyn_cast<BinaryOperator>(
          C.Export(IB, IntF->getArg(0), IntF->getArg(1)));
      BodyBuilder *FB = zelto_BeginFunctionBody(FloatF, 0);
      auto *Flt = dyn_cast<BinaryOperator>(
          C.Export(FB, FloatF->getArg(0), FloatF->getArg(1)));
      // Checked before any opcode is read; a folded constant or a call in place of a
      // BinaryOperator would leave one of them null.
      ASSERT_TRUE(Int && Flt);
      EXPECT_EQ(Int->getOpcode(), C.Integer);
      EXPECT_EQ(Flt->getOpcode(), C.Floating);
      EXPECT_EQ(Flt->getType(), FloatTy);
      // Add, sub and mul are overflowing operators, where the nowrap flag must set nuw and nsw
      // together. Division is not, so it is checked for the exact flag instead, which must stay
      // clear.
      if (isa<OverflowingBinaryOperator>(Int)) {
        EXPECT_EQ(Int->hasNoUnsignedWrap(), C.NoWrap);
        EXPECT_EQ(Int->hasNoSignedWrap(), C.NoWrap);
      } else {
        EXPECT_FALSE(Int->isExact());
      }
      // Even rows that pass true as the nowrap flag must not put fast-math flags on the floating
      // instruction.
      EXPECT_FALSE(Flt->getFastMathFlags().any());
      for (BodyBuilder *B : {IB, FB}) {
        B->CreateRetVoid();
        zelto_EndFunctionBody(B);
      }
      IntF->eraseFromParent();
      FloatF->eraseFromParent();
    }
  }
}

TEST_F(ArithmeticTest, VectorOperandsTakeTheFormOfTheirElements) {
  Type *Vec = FixedVectorType::get(f32(), 4);
  Type *IntVec = FixedVectorType::get(i32(), 4);
  F = declare("f", voidTy(), {Vec, Vec, IntVec, IntVec});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // The same zelto_Add call with the nowrap flag gives FAdd on <4 x float> and an Add with nuw and
  // nsw on <4 x i32>, so vectors are sorted by their element type.
  auto *Sum =
      dyn_cast<BinaryOperator>(zelto_Add(B, F->getArg(0), F->getArg(1), true));
  auto *IntSum =
      dyn_cast<BinaryOperator>(zelto_Add(B, F->getArg(2), F->getArg(3), true));
  close(B);
  ASSERT_TRUE(Sum && IntSum);
  EXPECT_EQ(Sum->getOpcode(), Instruction::FAdd);
  EXPECT_EQ(IntSum->getOpcode(), Instruction::Add);
  EXPECT_TRUE(IntSum->hasNoSignedWrap() && IntSum->hasNoUnsignedWrap());
}

TEST_F(ArithmeticTest, ConstantOperandsFoldAndEmitNothing) {
  BodyBuilder *B = open(i32());
  // With constant operands each export returns a folded constant. 40 + 2 gives 42, signed -7 / 2
  // truncates toward zero to -3, and signed -7 % 2 keeps the dividend's sign to give -1.
  Value *Sum = zelto_Add(B, B->getInt32(40), B->getInt32(2), true);
  Value *Quotient = zelto_Div(B, B->getInt32(-7), B->getInt32(2), 1);
  Value *Remainder = zelto_Rem(B, B->getInt32(-7), B->getInt32(2), 1);
  // A logical shift with flag 0: -8 is 0xfffffff8, and shifting it one bit right with a zero
  // filled in gives 0x7ffffffc.
  Value *Shifted = zelto_ShiftRight(B, B->getInt32(-8), B->getInt32(1), 0);
  // Negating +0.0 must give -0.0, so floating negation folds as a sign flip and not as 0.0 - x,
  // which would give +0.0.
  Value *Negated = zelto_Neg(B, ConstantFP::get(Type::getDoubleTy(*Ctx), 0.0));
  // Checked before close adds the return, while any emitted instruction would be the only thing in
  // the entry block.
  EXPECT_TRUE(F->getEntryBlock().empty());
  close(B);
  EXPECT_EQ(Sum, ConstantInt::get(i32(), 42));
  EXPECT_EQ(Quotient, ConstantInt::getSigned(i32(), -3));
  EXPECT_EQ(Remainder, ConstantInt::getSigned(i32(), -1));
  EXPECT_EQ(Shifted, ConstantInt::get(i32(), 0x7ffffffc));
  auto *NegZero = dyn_cast<ConstantFP>(Negated);
  ASSERT_TRUE(NegZero);
  EXPECT_TRUE(NegZero->isNegative() && NegZero->isZero());
}

TEST_F(ArithmeticTest, IntegerRemainderAndNegationAndBitwiseForms) {
  BodyBuilder *B = open(i32());
  auto *SRem = dyn_cast<BinaryOperator>(zelto_Rem(B, a(), b(), 1));
  auto *URem = dyn_cast<BinaryOperator>(zelto_Rem(B, a(), b(), 0));
  auto *Neg = dyn_cast<BinaryOperator>(zelto_Neg(B, a()));
  auto *And = dyn_cast<BinaryOperator>(zelto_And(B, a(), b()));
  auto *Or = dyn_cast<BinaryOperator>(zelto_Or(B, a(), b()));
  auto *Xor = dyn_cast<BinaryOperator>(zelto_Xor(B, a(), b()));
  auto *Not = dyn_cast<BinaryOperator>(zelto_Not(B, a()));
  auto *Shl = dyn_cast<BinaryOperator>(zelto_ShiftLeft(B, a(), b()));
  auto *AShr = dyn_cast<BinaryOperator>(zelto_ShiftRight(B, a(), b(), 1));
  auto *LShr = dyn_cast<BinaryOperator>(zelto_ShiftRight(B, a(), b(), 0));
  close(B);
  ASSERT_TRUE(SRem && URem && Neg && And && Or && Xor && Not && Shl && AShr &&
              LShr);
  EXPECT_EQ(SRem->getOpcode(), Instruction::SRem);
  EXPECT_EQ(URem->getOpcode(), Instruction::URem);
  // Integer negation is built as 0 - a with neither nuw nor nsw, so negating the minimum value
  // wraps instead of becoming poison.
  EXPECT_EQ(Neg->getOpcode(), Instruction::Sub);
  EXPECT_EQ(Neg->getOperand(0), ConstantInt::get(i32(), 0));
  EXPECT_EQ(Neg->getOperand(1), a());
  EXPECT_FALSE(Neg->hasNoSignedWrap() || Neg->hasNoUnsignedWrap());
  EXPECT_EQ(And->getOpcode(), Instruction::And);
  EXPECT_EQ(Or->getOpcode(), Instruction::Or);
  EXPECT_EQ(Xor->getOpcode(), Instruction::Xor);
  // Bitwise not is an xor with all ones, which for i32 is the constant -1 as the second operand.
  EXPECT_EQ(Not->getOpcode(), Instruction::Xor);
  EXPECT_EQ(Not->getOperand(1), ConstantInt::getSigned(i32(), -1));
  EXPECT_EQ(Shl->getOpcode(), Instruction::Shl);
  // Shl carries no wrap flags and neither right shift is exact, so shifting out set bits never
  // produces poison.
  EXPECT_FALSE(Shl->hasNoSignedWrap() || Shl->hasNoUnsignedWrap());
  EXPECT_EQ(AShr->getOpcode(), Instruction::AShr);
  EXPECT_EQ(LShr->getOpcode(), Instruction::LShr);
  EXPECT_FALSE(AShr->isExact() || LShr->isExact());
}

TEST_F(ArithmeticTest, FloatingNegationIsFneg) {
  BodyBuilder *B = open(Type::getDoubleTy(*Ctx));
  // A double operand takes the unary fneg instruction rather than a subtraction, in line with the
  // -0.0 fold checked earlier.
  auto *Neg = dyn_cast<UnaryOperator>(zelto_Neg(B, a()));
  close(B);
  ASSERT_TRUE(Neg);
  EXPECT_EQ(Neg->getOpcode(), Instruction::FNeg);
}

TEST_F(ArithmeticTest, NotOfAVectorXorsWithAllOnes) {
  Type *Vec = FixedVectorType::get(i8(), 16);
  BodyBuilder *B = open(Vec);
  auto *Not = dyn_cast<BinaryOperator>(zelto_Not(B, a()));
  close(B);
  ASSERT_TRUE(Not);
  // For <16 x i8> the all-ones operand is a vector constant of sixteen 0xff lanes, not a scalar
  // -1.
  EXPECT_EQ(Not->getOperand(1), Constant::getAllOnesValue(Vec));
}

TEST_F(ArithmeticTest, FloatingRemainderCallsTheFmodIntrinsicNotFrem) {
  // Scalar and vector float types each map to their own fmod declaration name.
  const struct {
    Type *Ty;
    const char *Declaration;
  } Cases[] = {
      {f32(), "zelto.intrinsic.fmod.20.f32.f32"},
      {Type::getDoubleTy(*Ctx), "zelto.intrinsic.fmod.20.f64.f64"},
      {FixedVectorType::get(f32(), 4), "zelto.intrinsic.fmod.20.v4f32.v4f32"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Declaration);
    Function *G = declare("g", voidTy(), {C.Ty, C.Ty});
    BodyBuilder *B = zelto_BeginFunctionBody(G, 0);
    Value *R = zelto_Rem(B, G->getArg(0), G->getArg(1), 1);
    // A second remainder, with flag 0 and swapped operands, must reuse the same declaration, which
    // the module lookup below checks; its result is discarded.
    zelto_Rem(B, G->getArg(1), G->getArg(0), 0);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);

    auto *Call = dyn_cast<CallInst>(R);
    ASSERT_TRUE(Call);
    Function *Fmod = Call->getCalledFunction();
    ASSERT_TRUE(Fmod);
    EXPECT_EQ(Fmod->getName(), C.Declaration);
    EXPECT_EQ(M->getFunction(C.Declaration), Fmod) << "declared once";
    EXPECT_TRUE(Fmod->doesNotAccessMemory());
    EXPECT_TRUE(Fmod->getMetadata("vamel.zelto.target.meta"));
    EXPECT_EQ(Call->getArgOperand(0), G->getArg(0));
    EXPECT_EQ(Call->getArgOperand(1), G->getArg(1));
    EXPECT_EQ(Call->getType(), C.Ty);
    // The call is all that is emitted: no frem, nothing else.
    EXPECT_EQ(G->getEntryBlock().size(), 3u);
    for (Instruction &I : G->getEntryBlock())
      EXPECT_NE(I.getOpcode(), Instruction::FRem);
    // Erasing G lets the next case declare g again; the fmod declaration itself stays in the
    // module.
    G->eraseFromParent();
  }
}

TEST_F(ArithmeticTest, DebugTrapCallsTheIntrinsic) {
  BodyBuilder *B = open(i32());
  // Both traps share one llvm.debugtrap declaration, so the intrinsic ends up with exactly two
  // uses.
  zelto_DebugTrap(B);
  zelto_DebugTrap(B);
  close(B);
  Function *Trap = M->getFunction("llvm.debugtrap");
  ASSERT_TRUE(Trap);
  EXPECT_EQ(Trap->getIntrinsicID(), Intrinsic::debugtrap);
  EXPECT_EQ(Trap->getNumUses(), 2u);
}

TEST_F(ArithmeticTest, DumpValuePrintsTheValueAsIR) {
  // zelto_DumpValue writes to stderr, so stderr is captured and searched for the textual IR form
  // of the constant.
  testing::internal::CaptureStderr();
  zelto_DumpValue(ConstantInt::get(i32(), 1234));
  std::string Text = testing::internal::GetCapturedStderr();
  EXPECT_NE(Text.find("i32 1234"), std::string::npos) << Text;
}

// Integer division, remainder and shifts at the edges, and floating
// arithmetic on infinities, NaNs and signed zeros, agree with clang's code.
TEST_F(ArithmeticTest, ResultsAgreeWithClangBitForBit) {
  // Each oracle case holds a name, two kinds, an arity, the C expression clang compiles, the
  // export that builds the IR version and an optional guard.
  std::vector<oracle::Case> Cases;
  auto integerCases = [&](Kind K, const char *Suffix, const char *U) {
    auto add = [&](const char *Name, unsigned Arity, std::string Expression,
                   auto Build, Guard G = Guard::None) {
      Cases.push_back(
          {std::string(Name) + Suffix, K, K, Arity, Expression, Build, G});
    };
    // Add, sub, mul, shl and neg cast to the unsigned type in C. Signed overflow and left-shifting
    // a negative value are undefined there, while the IR forms built without nowrap simply wrap,
    // so both sides compare bit for bit.
    std::string Uns = std::string("(") + U + ")";
    add("add", 2, Uns + "a + " + Uns + "b", withBoolFlag<zelto_Add, false>);
    add("sub", 2, Uns + "a - " + Uns + "b", withBoolFlag<zelto_Sub, false>);
    add("mul", 2, Uns + "a * " + Uns + "b", withBoolFlag<zelto_Mul, false>);
    // Division, remainder and shift rows carry a guard, since C leaves division by zero, the
    // minimum value divided by -1 and shifts by the width or more undefined.
    add("sdiv", 2, "a / b", withIntFlag<zelto_Div, 1>, Guard::IntDivision);
    add("srem", 2, "a % b", withIntFlag<zelto_Rem, 1>, Guard::IntDivision);
    add("udiv", 2, Uns + "a / " + Uns + "b", withIntFlag<zelto_Div, 0>,
        Guard::IntDivision);
    add("urem", 2, Uns + "a % " + Uns + "b", withIntFlag<zelto_Rem, 0>,
        Guard::IntDivision);
    add("and", 2, "a & b", zelto_And);
    add("or", 2, "a | b", zelto_Or);
    add("xor", 2, "a ^ b", zelto_Xor);
    add("shl", 2, Uns + "a << b", zelto_ShiftLeft, Guard::ShiftAmount);
    add("ashr", 2, "a >> b", withIntFlag<zelto_ShiftRight, 1>,
        Guard::ShiftAmount);
    add("lshr", 2, Uns + "a >> b", withIntFlag<zelto_ShiftRight, 0>,
        Guard::ShiftAmount);
    // Unary rows ignore the second Value so they fit the same two-operand builder shape.
    add("neg", 1, "0 - " + Uns + "a",
        [](BodyBuilder *B, Value *X, Value *) { return zelto_Neg(B, X); });
    add("not", 1, "~a",
        [](BodyBuilder *B, Value *X, Value *) { return zelto_Not(B, X); });
  };
  integerCases(Kind::I32, "_i32", "uint32_t");
  integerCases(Kind::I64, "_i64", "uint64_t");
  auto floatingCases = [&](Kind K, const char *Suffix) {
    auto add = [&](const char *Name, unsigned Arity, std::string Expression,
                   auto Build) {
      Cases.push_back(
          {std::string(Name) + Suffix, K, K, Arity, Expression, Build});
    };
    // Floating rows pass true as the nowrap flag and must still give plain IEEE results matching
    // clang, as the first test expects no fast-math flags.
    add("fadd", 2, "a + b", withBoolFlag<zelto_Add, true>);
    add("fsub", 2, "a - b", withBoolFlag<zelto_Sub, true>);
    add("fmul", 2, "a * b", withBoolFlag<zelto_Mul, true>);
    add("fdiv", 2, "a / b", withIntFlag<zelto_Div, 1>);
    add("fneg", 1, "-a",
        [](BodyBuilder *B, Value *X, Value *) { return zelto_Neg(B, X); });
  };
  floatingCases(Kind::F64, "_f64");
  floatingCases(Kind::F32, "_f32");
  // Floating remainder is compared with fmod and fmodf, since the export calls an fmod declaration
  // instead of emitting frem.
  Cases.push_back({"frem_f64", Kind::F64, Kind::F64, 2, "fmod(a, b)",
                   withIntFlag<zelto_Rem, 1>});
  Cases.push_back({"frem_f32", Kind::F32, Kind::F32, 2, "fmodf(a, b)",
                   withIntFlag<zelto_Rem, 1>});

  // The fmod declarations get their bodies in later stages; here they call
  // the C library, which is what the C side calls too.
  oracle::expectAgreesWithClang(*M, Cases, [](Module &Built) {
    // Runs on the built module before it is compared. Each fmod declaration gets a one-block body
    // that forwards both arguments to the C library function of the same signature and returns its
    // result.
    for (auto [Name, Libm] :
         {std::pair("zelto.intrinsic.fmod.20.f64.f64", "fmod"),
          std::pair("zelto.intrinsic.fmod.20.f32.f32", "fmodf")}) {
      // Both declarations exist only because the f64 and f32 frem rows were built; a missing one
      // fails here by name.
      Function *Decl = Built.getFunction(Name);
      ASSERT_TRUE(Decl) << Name;
      FunctionCallee C =
          Built.getOrInsertFunction(Libm, Decl->getFunctionType());
      IRBuilder<> B(BasicBlock::Create(Built.getContext(), "", Decl));
      B.CreateRet(B.CreateCall(C, {Decl->getArg(0), Decl->getArg(1)}));
    }
  });
}
