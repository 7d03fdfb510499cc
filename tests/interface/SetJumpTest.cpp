#include "BodyFixture.h"
#include "CpuKind.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

constexpr const char *SjLjFlag = "vamel.zelto.uses.sjlj.meta";

class SetJumpTest : public BodyFixture {
protected:
  // What zelto_SetTargetMachineForModule records.
  void bindToCpuKind(int32_t Kind) {
    M->addModuleFlag(Module::Override, "vamel.zelto.target.meta", Kind);
  }

  unsigned sjljFlagCount() {
    SmallVector<Module::ModuleFlagEntry, 4> Flags;
    M->getModuleFlagsMetadata(Flags);
    unsigned Count = 0;
    for (const Module::ModuleFlagEntry &Flag : Flags)
      if (Flag.Key->getString() == SjLjFlag) {
        ++Count;
        EXPECT_EQ(Flag.Behavior, Module::Override);
        EXPECT_EQ(mdconst::extract<ConstantInt>(Flag.Val)->getZExtValue(),
                  1936354410u);
      }
    return Count;
  }

  // jumper(buffer): long-jumps through buffer.
  Function *buildJumper() {
    Function *Jumper = declare("jumper", voidTy(), {ptr()});
    Jumper->addFnAttr(Attribute::NoInline);
    BodyBuilder *B = zelto_BeginFunctionBody(Jumper, 0);
    zelto_LongJump(B, Jumper->getArg(0));
    zelto_Unreachable(B);
    zelto_EndFunctionBody(B);
    return Jumper;
  }

  // run(n): sets a jump point, counts passes through it in a local, and
  // long-jumps back once from another function. Returns
  // passes * 100 + (setjmp result != 0) * 10 + n.
  void buildRoundTrip(Type *BufferTy, bool StoreFrameAndStack) {
    Function *Jumper = buildJumper();
    Function *Run = declare("run", i32(), {i32()});
    BodyBuilder *B = zelto_BeginFunctionBody(Run, 0);
    AllocaInst *Buffer = zelto_CreateLocalVariable(B, BufferTy, "buffer", 16);
    AllocaInst *Passes = zelto_CreateLocalVariable(B, i32(), "passes", 0);
    zelto_StoreLocal(B, Passes, B->getInt32(0));
    if (StoreFrameAndStack) {
      B->CreateStore(zelto_GetFramePointer(B), Buffer);
      B->CreateStore(zelto_GetStackPointer(B),
                     B->CreateConstGEP1_32(ptr(), Buffer, 2));
    }
    Value *Result = zelto_SetJump(B, Buffer);
    Value *Count =
        zelto_Add(B, zelto_LoadLocal(B, Passes), B->getInt32(1), false);
    zelto_StoreLocal(B, Passes, Count);
    BasicBlock *Jump = zelto_CreateLabel(B, "jump");
    BasicBlock *Done = zelto_CreateLabel(B, "done");
    zelto_GotoIfElse(B, zelto_CompareEqual(B, Result, B->getInt32(0)), Jump,
                     Done);
    zelto_EmitLabel(B, Jump);
    CallBuilder *Call = zelto_BeginCall(B, Jumper, 0);
    zelto_AddCallArgument(B, Call, Buffer);
    zelto_EndCall(B, Call);
    zelto_Unreachable(B);
    zelto_EmitLabel(B, Done);
    Value *Resumed = zelto_ConvertBool1To(
        B, zelto_CompareNotEqual(B, Result, B->getInt32(0)), i32());
    Value *Answer = zelto_Add(
        B,
        zelto_Add(B, zelto_Mul(B, Count, B->getInt32(100), false),
                  zelto_Mul(B, Resumed, B->getInt32(10), false), false),
        Run->getArg(0), false);
    zelto_Return(B, Answer);
    zelto_EndFunctionBody(B);
  }
};

} // namespace

TEST_F(SetJumpTest, BuiltinFormOnX86KindsAndTheFlagOnce) {
  bindToCpuKind(CpuAVX2);
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_EQ(sjljFlagCount(), 0u);
  auto *First = dyn_cast<IntrinsicInst>(zelto_SetJump(B, F->getArg(0)));
  auto *Second = dyn_cast<IntrinsicInst>(zelto_SetJump(B, F->getArg(0)));
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(First && Second);
  EXPECT_EQ(First->getIntrinsicID(), Intrinsic::eh_sjlj_setjmp);
  EXPECT_EQ(First->getType(), i32());
  EXPECT_EQ(First->getArgOperand(0), F->getArg(0));
  EXPECT_EQ(sjljFlagCount(), 1u);
  EXPECT_FALSE(M->getFunction("setjmp"));
}

TEST_F(SetJumpTest, LongJumpAloneAddsNoFlag) {
  bindToCpuKind(CpuX64SSE4);
  Function *Jumper = buildJumper();
  auto *Call = dyn_cast<IntrinsicInst>(&Jumper->getEntryBlock().front());
  ASSERT_TRUE(Call);
  EXPECT_EQ(Call->getIntrinsicID(), Intrinsic::eh_sjlj_longjmp);
  EXPECT_EQ(sjljFlagCount(), 0u);
}

TEST_F(SetJumpTest, AArch64KindsCallTheCLibraryFunctions) {
  bindToCpuKind(CpuArmV8A);
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *First = dyn_cast<CallInst>(zelto_SetJump(B, F->getArg(0)));
  auto *Second = dyn_cast<CallInst>(zelto_SetJump(B, F->getArg(0)));
  zelto_LongJump(B, F->getArg(0));
  zelto_Unreachable(B);
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(First && Second);
  Function *SetJmp = M->getFunction("setjmp");
  ASSERT_TRUE(SetJmp);
  EXPECT_EQ(First->getCalledFunction(), SetJmp);
  EXPECT_EQ(Second->getCalledFunction(), SetJmp);
  EXPECT_EQ(SetJmp->getFunctionType(),
            FunctionType::get(i32(), {ptr()}, false));
  EXPECT_EQ(SetJmp->getArg(0)->getName(), "context");
  EXPECT_TRUE(SetJmp->hasExternalLinkage());
  EXPECT_EQ(SetJmp->getCallingConv(), CallingConv::C);
  EXPECT_TRUE(SetJmp->hasFnAttribute(Attribute::ReturnsTwice));
  EXPECT_TRUE(First->hasFnAttr(Attribute::ReturnsTwice));
  Function *LongJmp = M->getFunction("longjmp");
  ASSERT_TRUE(LongJmp);
  EXPECT_EQ(LongJmp->getFunctionType(),
            FunctionType::get(voidTy(), {ptr()}, false));
  EXPECT_EQ(LongJmp->getArg(0)->getName(), "context");
  EXPECT_EQ(sjljFlagCount(), 1u);
  unsigned Declarations = 0;
  for (Function &Fn : *M)
    Declarations += Fn.getName().starts_with("setjmp");
  EXPECT_EQ(Declarations, 1u);
}

TEST_F(SetJumpTest, SetJumpOnAnUnboundModuleIsFatal) {
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_DEATH(zelto_SetJump(B, F->getArg(0)),
               "LLVM ERROR: Module 'test' has no target CPU kind");
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

// The builtin form on this x86-64 machine: the jump comes back once, the
// local survives, and setjmp answers 1 the second time.
TEST_F(SetJumpTest, BuiltinFormRoundTripsOnThisMachine) {
  bindToCpuKind(CpuAVX2);
  buildRoundTrip(ArrayType::get(ptr(), 5), /*StoreFrameAndStack=*/true);
  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(int32_t)>("run");
  ASSERT_TRUE(Run);
  EXPECT_EQ(Run(5), 215);
  EXPECT_EQ(Run(-7), 203);
}

// The AArch64 form calls the C library; its functions exist here too, so the
// round trip runs with the x86-64 C library's jmp_buf.
TEST_F(SetJumpTest, CLibraryFormRoundTripsOnThisMachine) {
  bindToCpuKind(CpuArmV9A);
  buildRoundTrip(ArrayType::get(i64(), 40), /*StoreFrameAndStack=*/false);
  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(int32_t)>("run");
  ASSERT_TRUE(Run);
  EXPECT_EQ(Run(5), 215);
}
