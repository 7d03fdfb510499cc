/*
 * Tests how zelto_SetJump and zelto_LongJump lower for the CPU kind recorded in the module. The
 * x86 kinds get LLVM's builtin setjmp and longjmp intrinsics, and the AArch64 kinds get calls to
 * the C library's setjmp and longjmp. WebAssembly kinds and modules with no kind end in fatal
 * errors. Either form adds one module flag the first time setjmp is used, and a long jump alone
 * adds none. buildJumper and buildRoundTrip build a callee that long-jumps and a caller that
 * counts passes through its jump point; the JIT runs them on this machine and, for AArch64, an
 * emulator runs them after linking.
 */
#include "BodyFixture.h"
#include "CpuKind.h"
#include "DefaultPipeline.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

// Key of the module flag that a setjmp adds; sjljFlagCount finds flags by this exact string.
constexpr const char *SjLjFlag = "vamel.zelto.uses.sjlj.meta";

// jumper(buffer): long-jumps through buffer.
Function *buildJumper(Module &M) {
  LLVMContext &C = M.getContext();
  Function *Jumper = Function::Create(
      FunctionType::get(Type::getVoidTy(C), {PointerType::getUnqual(C)}, false),
      GlobalValue::ExternalLinkage, "jumper", M);
  // NoInline keeps the long jump in a frame of its own, apart from the caller's jump point.
  Jumper->addFnAttr(Attribute::NoInline);
  BodyBuilder *B = zelto_BeginFunctionBody(Jumper, 0);
  // The long jump never returns, so the block ends in unreachable rather than a return.
  zelto_LongJump(B, Jumper->getArg(0));
  zelto_Unreachable(B);
  zelto_EndFunctionBody(B);
  return Jumper;
}

// run(n): sets a jump point, counts passes through it in a local, and
// long-jumps back once from another function. Returns
// passes * 100 + (what setjmp answered the second time) * 10 + n.
void buildRoundTrip(Module &M, Type *BufferTy, bool StoreFrameAndStack) {
  LLVMContext &C = M.getContext();
  Type *I32 = Type::getInt32Ty(C);
  Function *Jumper = buildJumper(M);
  Function *Run = Function::Create(FunctionType::get(I32, {I32}, false),
                                   GlobalValue::ExternalLinkage, "run", M);
  BodyBuilder *B = zelto_BeginFunctionBody(Run, 0);
  // A 16-aligned local of the caller's chosen type: five pointers for the builtin form, forty i64
  // words for the C library form.
  AllocaInst *Buffer = zelto_CreateLocalVariable(B, BufferTy, "buffer", 16);
  // passes lives in memory, so the count stored before the long jump is still there when setjmp
  // answers the second time.
  AllocaInst *Passes = zelto_CreateLocalVariable(B, I32, "passes", 0);
  zelto_StoreLocal(B, Passes, B->getInt32(0));
  // The builtin setjmp relies on the caller having stored the frame pointer in word 0 and the
  // stack pointer in word 2 of the buffer. The C library's setjmp saves its own state, so that
  // form passes false.
  if (StoreFrameAndStack) {
    B->CreateStore(zelto_GetFramePointer(B), Buffer);
    B->CreateStore(zelto_GetStackPointer(B),
                   B->CreateConstGEP1_32(B->getPtrTy(), Buffer, 2));
  }
  Value *Result = zelto_SetJump(B, Buffer);
  // Count is 1 on the first pass through the jump point and 2 after the long jump comes back.
  Value *Count =
      zelto_Add(B, zelto_LoadLocal(B, Passes), B->getInt32(1), false);
  zelto_StoreLocal(B, Passes, Count);
  BasicBlock *Jump = zelto_CreateLabel(B, "jump");
  BasicBlock *Done = zelto_CreateLabel(B, "done");
  // An answer of 0 goes to jump, which calls jumper; any other answer goes to done.
  zelto_GotoIfElse(B, zelto_CompareEqual(B, Result, B->getInt32(0)), Jump,
                   Done);
  zelto_EmitLabel(B, Jump);
  CallBuilder *Call = zelto_BeginCall(B, Jumper, ZELTO_TAIL_NONE);
  zelto_AddCallArgument(B, Call, Buffer);
  zelto_EndCall(B, Call);
  // jumper never returns, so nothing may follow the call.
  zelto_Unreachable(B);
  zelto_EmitLabel(B, Done);
  // With n = 5: passes 2 and second answer 1 give 2 * 100 + 1 * 10 + 5 = 215. With n = -7 the same
  // gives 203.
  Value *Answer =
      zelto_Add(B,
                zelto_Add(B, zelto_Mul(B, Count, B->getInt32(100), false),
                          zelto_Mul(B, Result, B->getInt32(10), false), false),
                Run->getArg(0), false);
  zelto_Return(B, Answer);
  zelto_EndFunctionBody(B);
}

class SetJumpTest : public BodyFixture {
protected:
  // What zelto_SetTargetMachineForModule records.
  void bindToCpuKind(int32_t Kind) {
    // Written straight as a module flag, so any CPU kind can be chosen without creating a target
    // for it.
    M->addModuleFlag(Module::Override, "vamel.zelto.target.meta", Kind);
  }

  // Counts the flags under the setjmp key and checks that each one is Override with the fixed
  // value 1936354410. A test can then tell both that the flag exists and that it was not added
  // twice.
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
};

} // namespace

TEST_F(SetJumpTest, BuiltinFormOnX86KindsAndTheFlagOnce) {
  bindToCpuKind(ZELTO_CPU_AVX2);
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // No flag before any setjmp, so the one counted afterwards comes from these two calls.
  EXPECT_EQ(sjljFlagCount(), 0u);
  auto *First = dyn_cast<IntrinsicInst>(zelto_SetJump(B, F->getArg(0)));
  auto *Second = dyn_cast<IntrinsicInst>(zelto_SetJump(B, F->getArg(0)));
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  // Both calls must be intrinsics; the checks then look at the first: i32 result, the buffer as
  // operand, returns_twice.
  ASSERT_TRUE(First && Second);
  EXPECT_EQ(First->getIntrinsicID(), Intrinsic::eh_sjlj_setjmp);
  EXPECT_EQ(First->getType(), i32());
  EXPECT_EQ(First->getArgOperand(0), F->getArg(0));
  EXPECT_TRUE(First->hasFnAttr(Attribute::ReturnsTwice));
  EXPECT_EQ(sjljFlagCount(), 1u);
  EXPECT_FALSE(M->getFunction("setjmp"));
}

TEST_F(SetJumpTest, LongJumpAloneAddsNoFlag) {
  bindToCpuKind(ZELTO_CPU_X64_SSE4);
  Function *Jumper = buildJumper(*M);
  // jumper's first instruction is its long jump.
  auto *Call = dyn_cast<IntrinsicInst>(&Jumper->getEntryBlock().front());
  ASSERT_TRUE(Call);
  EXPECT_EQ(Call->getIntrinsicID(), Intrinsic::eh_sjlj_longjmp);
  EXPECT_EQ(sjljFlagCount(), 0u);
}

TEST_F(SetJumpTest, AArch64KindsCallTheCLibraryFunctions) {
  bindToCpuKind(ZELTO_CPU_ARMV8A);
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *First = dyn_cast<CallInst>(zelto_SetJump(B, F->getArg(0)));
  auto *Second = dyn_cast<CallInst>(zelto_SetJump(B, F->getArg(0)));
  zelto_LongJump(B, F->getArg(0));
  zelto_Unreachable(B);
  zelto_EndFunctionBody(B);
  ASSERT_TRUE(First && Second);
  // Both setjmp calls share one declaration: C calling convention, external linkage,
  // returns_twice, and a parameter named "context".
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
  // longjmp takes the context and an i32 value and is marked noreturn.
  Function *LongJmp = M->getFunction("longjmp");
  ASSERT_TRUE(LongJmp);
  EXPECT_EQ(LongJmp->getFunctionType(),
            FunctionType::get(voidTy(), {ptr(), i32()}, false));
  EXPECT_EQ(LongJmp->getArg(0)->getName(), "context");
  EXPECT_EQ(LongJmp->getArg(1)->getName(), "value");
  EXPECT_TRUE(LongJmp->doesNotReturn());
  // The long jump is the call just before the unreachable terminator. It passes 1, which is what
  // setjmp answers after the jump.
  auto *Jump =
      cast<CallInst>(F->getEntryBlock().getTerminator()->getPrevNode());
  EXPECT_EQ(Jump->getCalledFunction(), LongJmp);
  EXPECT_EQ(Jump->getArgOperand(1), ConstantInt::get(i32(), 1));
  EXPECT_TRUE(Jump->doesNotReturn());
  EXPECT_EQ(sjljFlagCount(), 1u);
  // Counting names that start with "setjmp" also catches a second declaration given a suffixed
  // name, so a count of 1 shows there is only one.
  unsigned Declarations = 0;
  for (Function &Fn : *M)
    Declarations += Fn.getName().starts_with("setjmp");
  EXPECT_EQ(Declarations, 1u);
}

// No CPU kind is bound, so lowering has no form to choose.
TEST_F(SetJumpTest, SetJumpOnAnUnboundModuleIsFatal) {
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_DEATH(zelto_SetJump(B, F->getArg(0)),
               "LLVM ERROR: Module 'test' has no target CPU kind");
  // The death happened in a child process, so the parent's builder still needs its return and its
  // end.
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

// The builtin form on this x86-64 machine: the jump comes back once, the
// local survives, and setjmp answers 1 the second time.
TEST_F(SetJumpTest, BuiltinFormRoundTripsOnThisMachine) {
  // AVX2 takes the builtin form, so the frame and stack pointer go into the five-pointer buffer.
  bindToCpuKind(ZELTO_CPU_AVX2);
  buildRoundTrip(*M, ArrayType::get(ptr(), 5), /*StoreFrameAndStack=*/true);
  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(int32_t)>("run");
  ASSERT_TRUE(Run);
  EXPECT_EQ(Run(5), 215);
  // With n = -7: 200 + 10 - 7 = 203. passes is reset to 0 at the start of each call, so the
  // earlier call leaves no trace.
  EXPECT_EQ(Run(-7), 203);
}

// The AArch64 form calls the C library; its functions exist here too, so the
// round trip runs with the x86-64 C library's jmp_buf.
TEST_F(SetJumpTest, CLibraryFormRoundTripsOnThisMachine) {
  bindToCpuKind(ZELTO_CPU_ARMV9A);
  // The buffer is forty i64 words, and no frame or stack pointer is stored because the C library's
  // setjmp saves its own state.
  buildRoundTrip(*M, ArrayType::get(i64(), 40), /*StoreFrameAndStack=*/false);
  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(int32_t)>("run");
  ASSERT_TRUE(Run);
  EXPECT_EQ(Run(5), 215);
}

// LLVM compiles its builtin forms on WebAssembly to a setjmp that answers 0
// and a long jump that falls through: both exports refuse instead.
TEST_F(SetJumpTest, WebAssemblyKindsHaveNoNonLocalJump) {
  // Each kind gets a fresh module from a teardown and setup, so the kind flag is written once per
  // module.
  for (int32_t Kind : {ZELTO_CPU_WASM32, ZELTO_CPU_WASM64}) {
    SCOPED_TRACE(Kind);
    ModuleFixture::TearDown();
    ModuleFixture::SetUp();
    bindToCpuKind(Kind);
    Function *F = declare("f", voidTy(), {ptr()});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    // The kind appears in the message as its number; the parentheses are escaped because the text
    // is a regular expression.
    std::string KindText = std::to_string(Kind);
    EXPECT_DEATH(zelto_SetJump(B, F->getArg(0)),
                 "LLVM ERROR: zelto_SetJump cannot be used on WebAssembly "
                 "\\(CPU kind " +
                     KindText + "\\): the target has no non-local jump");
    EXPECT_DEATH(zelto_LongJump(B, F->getArg(0)),
                 "LLVM ERROR: zelto_LongJump cannot be used on WebAssembly "
                 "\\(CPU kind " +
                     KindText + "\\): the target has no non-local jump");
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
  }
}

// Once optimised, a call in tail position after the jump point would become a
// jump that gives up run's frame; the long jump then returns into whatever
// the callee wrote there.
TEST_F(SetJumpTest, TailCallAfterTheJumpPointKeepsTheFrame) {
  bindToCpuKind(ZELTO_CPU_AVX2);
  // A global buffer lets jumper reach it without an argument. Word 0 takes run's frame pointer and
  // word 2 its stack pointer below.
  auto *Buffer = new GlobalVariable(
      *M, ArrayType::get(ptr(), 5), false, GlobalValue::InternalLinkage,
      Constant::getNullValue(ArrayType::get(ptr(), 5)), "jump_buffer");

  // jumper(x): long-jumps after filling its own frame when x > 0, else x * 3.
  Function *Jumper = declare("jumper", i32(), {i32()});
  Jumper->addFnAttr(Attribute::NoInline);
  BodyBuilder *B = zelto_BeginFunctionBody(Jumper, 0);
  // 32 i64 words, 256 bytes, of scratch in jumper's own frame.
  AllocaInst *Scratch =
      zelto_CreateLocalVariable(B, ArrayType::get(i64(), 32), "scratch", 16);
  BasicBlock *Jump = zelto_CreateLabel(B, "jump");
  BasicBlock *Stay = zelto_CreateLabel(B, "stay");
  zelto_GotoIfElse(
      B, zelto_CompareGreaterThan(B, Jumper->getArg(0), B->getInt32(0), false),
      Jump, Stay);
  zelto_EmitLabel(B, Jump);
  // All 256 bytes are set to 0xff before the jump, so any memory of run's that jumper's frame
  // reused would be overwritten.
  zelto_Memset(B, Scratch, B->getInt8(0xff), B->getInt64(256), 16, true);
  zelto_LongJump(B, Buffer);
  zelto_Unreachable(B);
  zelto_EmitLabel(B, Stay);
  // A positive x jumps; x <= 0 returns x * 3, so -2 gives -6.
  zelto_Return(B, zelto_Mul(B, Jumper->getArg(0), B->getInt32(3), false));
  zelto_EndFunctionBody(B);

  // run(n): jumper(n) in tail position; after the jump, answer * 10 + n.
  Function *Run = declare("run", i32(), {i32()});
  B = zelto_BeginFunctionBody(Run, 0);
  B->CreateStore(zelto_GetFramePointer(B), Buffer);
  B->CreateStore(zelto_GetStackPointer(B),
                 B->CreateConstGEP1_32(ptr(), Buffer, 2));
  Value *Result = zelto_SetJump(B, Buffer);
  BasicBlock *Call = zelto_CreateLabel(B, "call");
  BasicBlock *Resumed = zelto_CreateLabel(B, "resumed");
  zelto_GotoIfElse(B, zelto_CompareEqual(B, Result, B->getInt32(0)), Call,
                   Resumed);
  zelto_EmitLabel(B, Call);
  // The call is built with no tail marking; the O2 pipeline below is what could turn it into a
  // tail jump.
  CallBuilder *Tail = zelto_BeginCall(B, Jumper, ZELTO_TAIL_NONE);
  zelto_AddCallArgument(B, Tail, Run->getArg(0));
  // The call's result is returned directly, which puts the call in tail position.
  zelto_Return(B, zelto_EndCall(B, Tail));
  zelto_EmitLabel(B, Resumed);
  // After the jump, setjmp answers 1, so run(5) gives 1 * 10 + 5 = 15. run(-2) never jumps and
  // returns jumper's -6.
  zelto_Return(B, zelto_Add(B, zelto_Mul(B, Result, B->getInt32(10), false),
                            Run->getArg(0), false));
  zelto_EndFunctionBody(B);

  runDefaultPipeline(*M, OptimizationLevel::O2);
  JitRunner Jit(*M);
  auto *RunFn = Jit.get<int32_t(int32_t)>("run");
  ASSERT_TRUE(RunFn);
  EXPECT_EQ(RunFn(5), 15);
  EXPECT_EQ(RunFn(-2), -6);
}

// The AArch64 form against the real C library: linked with glibc for AArch64
// and run under qemu, setjmp answers 1 after the long jump.
class SetJumpUnderQemuTest : public LinkFixture {};

TEST_F(SetJumpUnderQemuTest, AArch64LongJumpMakesSetJumpAnswerOne) {
  // The test is skipped when the emulator cannot be found on the search path.
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  // Builds in a context of its own, not the fixture's, for the generic Linux platform and the
  // ARMV8A kind.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target =
      createTarget(ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV8A);
  Module *M = zelto_BeginModule(Ctx, "sjlj");
  // Binding the target records the CPU kind, so the C library form is chosen.
  zelto_SetTargetMachineForModule(M, Target.get());
  buildRoundTrip(*M, ArrayType::get(Type::getInt64Ty(*Ctx), 40),
                 /*StoreFrameAndStack=*/false);
  // The object is written to a file before the context is destroyed; only the file is used after
  // this point.
  std::string RunObject = finishedObject(Target.get(), M, "run.o");
  zelto_DestroyContext(Ctx);
  // main returns run(5) as the exit status; 215 fits in the eight bits an exit status keeps.
  std::string Exe = linkAArch64Program("sjlj", R"(
int run(int);
int main(void) { return run(5); }
)",
                                       {RunObject});
  // Two passes through the jump point, setjmp's second answer, and n.
  EXPECT_EQ(run(*Qemu, {*Qemu, Exe}), 215);
}
