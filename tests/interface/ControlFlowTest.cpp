/*
 * Exercises the label, jump, switch, return and frame-registration entry points by building
 * function bodies through the fixture and checking the blocks and instructions they leave. Where
 * the shape alone proves little, the built function is also compiled with JitRunner and run. Each
 * test opens a body with open(), emits through the returned builder and closes it with
 * zelto_EndFunctionBody. Registered is process-wide state: JIT-compiled code writes into it
 * through recordRegistration, so the one test that reads it resets it before each run.
 */
#include "BodyFixture.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"

#include <gtest/gtest.h>

#include <vector>

using namespace llvm;

namespace {

// Keeps the function that open() declared, so tests can inspect its blocks after building.
class ControlFlowTest : public BodyFixture {
protected:
  // Null until open() runs; each call replaces it with the new "f".
  Function *F = nullptr;
  // A null Result means a void function. The builder starts in the new function's entry block,
  // which the tests read back as Entry or Blocks[0].
  BodyBuilder *open(Type *Result = nullptr, ArrayRef<Type *> Params = {}) {
    F = declare("f", Result ? Result : voidTy(), Params);
    return zelto_BeginFunctionBody(F, 0);
  }
};

// Layout order, so a test can compare the order in which labels were appended with an expected
// vector.
std::vector<BasicBlock *> blocksOf(Function &F) {
  std::vector<BasicBlock *> Blocks;
  for (BasicBlock &BB : F)
    Blocks.push_back(&BB);
  return Blocks;
}

// What the registration calls receive in the JIT test.
struct Registration {
  // Incremented once per call, so a test can tell zero calls from one.
  int Calls = 0;
  // The last call's arguments; a later call overwrites an earlier one.
  const void *FrameBegin = nullptr;
  const void *Record = nullptr;
} Registered;

// Its address is put into a module as the host pointer's initializer, so each call that compiled
// code makes through that pointer lands here.
void recordRegistration(const void *FrameBegin, const void *Record) {
  ++Registered.Calls;
  Registered.FrameBegin = FrameBegin;
  Registered.Record = Record;
}

} // namespace

// An empty name and a null name both create a block; only the empty one is checked for having no
// name.
TEST_F(ControlFlowTest, LabelsAreAppendedWithoutMovingTheInsertionPoint) {
  BodyBuilder *B = open();
  BasicBlock *Entry = B->GetInsertBlock();
  BasicBlock *First = zelto_CreateLabel(B, "first");
  BasicBlock *Second = zelto_CreateLabel(B, "");
  BasicBlock *Third = zelto_CreateLabel(B, nullptr);
  // Creating a label only appends a block at the function's end; the builder stays in Entry.
  EXPECT_EQ(B->GetInsertBlock(), Entry);
  EXPECT_EQ(blocksOf(*F),
            (std::vector<BasicBlock *>{Entry, First, Second, Third}));
  EXPECT_EQ(First->getName(), "first");
  EXPECT_FALSE(Second->hasName());
  EXPECT_TRUE(First->empty());
  // Emitting the labels in turn gives each open block a fall-through branch, so every block is
  // terminated before the body is closed.
  zelto_EmitLabel(B, First);
  zelto_EmitLabel(B, Second);
  zelto_EmitLabel(B, Third);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

TEST_F(ControlFlowTest, EmitLabelFallsThroughOnlyWhenTheBlockIsOpen) {
  BodyBuilder *B = open(nullptr, {i32()});
  // An empty block gets the branch.
  BasicBlock *Entry = B->GetInsertBlock();
  BasicBlock *AfterEmpty = zelto_CreateLabel(B, "after_empty");
  zelto_EmitLabel(B, AfterEmpty);
  // Entry had no terminator, so EmitLabel closed it with an unconditional branch to the new label.
  auto *FallThrough = dyn_cast<BranchInst>(Entry->getTerminator());
  ASSERT_TRUE(FallThrough);
  EXPECT_EQ(FallThrough->getSuccessor(0), AfterEmpty);
  EXPECT_EQ(B->GetInsertBlock(), AfterEmpty);
  // The builder then moves to the end of the label's block, so later instructions go there.
  EXPECT_EQ(B->GetInsertPoint(), AfterEmpty->end());

  // After an ordinary instruction, too.
  zelto_Add(B, F->getArg(0), F->getArg(0), false);
  BasicBlock *AfterAdd = zelto_CreateLabel(B, "after_add");
  zelto_EmitLabel(B, AfterAdd);
  // The add and the fall-through branch: 2 instructions.
  EXPECT_EQ(AfterEmpty->size(), 2u);
  EXPECT_TRUE(isa<BranchInst>(AfterEmpty->getTerminator()));

  // After a jump, no second branch.
  BasicBlock *Target = zelto_CreateLabel(B, "target");
  BranchInst *Jump = zelto_Goto(B, Target);
  // The jump terminates AfterAdd but leaves the builder there.
  EXPECT_EQ(B->GetInsertBlock(), AfterAdd) << "a jump does not move on";
  BasicBlock *Unused = zelto_CreateLabel(B, "unused");
  zelto_EmitLabel(B, Unused);
  // EmitLabel saw that AfterAdd already ends in a terminator and added nothing, so Unused has no
  // predecessor.
  EXPECT_EQ(AfterAdd->size(), 1u);
  EXPECT_EQ(AfterAdd->getTerminator(), Jump);
  // Unreachable closes Unused, so emitting Target adds no branch to it either.
  zelto_Unreachable(B);
  zelto_EmitLabel(B, Target);
  EXPECT_EQ(Unused->size(), 1u);
  EXPECT_TRUE(isa<UnreachableInst>(Unused->getTerminator()));
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

TEST_F(ControlFlowTest, ReturnOfNullOrAVoidValueReturnsNothing) {
  Function *Callee = declare("callee", voidTy());
  BodyBuilder *B = open();
  CallBuilder *Call = zelto_BeginCall(B, Callee, ZELTO_TAIL_NONE);
  // A call to a void callee yields a void-typed value, which Return handles like null.
  Value *VoidResult = zelto_EndCall(B, Call);
  zelto_Return(B, VoidResult);
  auto *Ret = dyn_cast<ReturnInst>(F->getEntryBlock().getTerminator());
  ASSERT_TRUE(Ret);
  EXPECT_EQ(Ret->getReturnValue(), nullptr);
  zelto_EndFunctionBody(B);

  // The second case returns null directly, in a body of its own.
  Function *G = declare("g", voidTy());
  BodyBuilder *GB = zelto_BeginFunctionBody(G, 0);
  zelto_Return(GB, nullptr);
  zelto_EndFunctionBody(GB);
  Ret = dyn_cast<ReturnInst>(G->getEntryBlock().getTerminator());
  ASSERT_TRUE(Ret);
  EXPECT_EQ(Ret->getReturnValue(), nullptr);
}

TEST_F(ControlFlowTest, LoopOfLabelsAndJumpsRuns) {
  // sum(n) = 0 + 1 + ... + (n - 1), through a counted loop of labels.
  BodyBuilder *B = open(i64(), {i64()});
  // Both locals are allocas in the entry block; the stores give them 0 before the loop starts.
  AllocaInst *Sum = zelto_CreateLocalVariable(B, i64(), "sum", 0);
  AllocaInst *I = zelto_CreateLocalVariable(B, i64(), "i", 0);
  zelto_StoreLocal(B, Sum, B->getInt64(0));
  zelto_StoreLocal(B, I, B->getInt64(0));
  BasicBlock *Head = zelto_CreateLabel(B, "head");
  BasicBlock *Body = zelto_CreateLabel(B, "body");
  BasicBlock *Exit = zelto_CreateLabel(B, "exit");
  // Entry is still open, so it falls through into Head.
  zelto_EmitLabel(B, Head);
  Value *Index = zelto_LoadLocal(B, I);
  // The -4 case expects 0, which only a signed comparison gives: unsigned, -4 is a huge count.
  zelto_GotoIfElse(B, zelto_CompareLessThan(B, Index, F->getArg(0), false),
                   Body, Exit);
  zelto_EmitLabel(B, Body);
  // Index was loaded in Head, which dominates Body, so Body reuses it instead of loading i again.
  zelto_StoreLocal(B, Sum, zelto_Add(B, zelto_LoadLocal(B, Sum), Index, false));
  zelto_StoreLocal(B, I, zelto_Add(B, Index, B->getInt64(1), false));
  // The back edge terminates Body, so emitting Exit adds no second branch.
  zelto_Goto(B, Head);
  zelto_EmitLabel(B, Exit);
  zelto_Return(B, zelto_LoadLocal(B, Sum));
  zelto_EndFunctionBody(B);

  JitRunner Jit(*M);
  auto *Run = Jit.get<int64_t(int64_t)>("f");
  ASSERT_TRUE(Run);
  // For N = 10 the body runs for i = 0..9 and the sum is 45 = 10 * 9 / 2; N = 0 and N = -4 skip
  // the body and return 0.
  for (int64_t N : {0, 1, 2, 10, 1000, -4})
    EXPECT_EQ(Run(N), N > 0 ? N * (N - 1) / 2 : 0) << N;
}

TEST_F(ControlFlowTest, SwitchWithManyCasesAndADefaultRuns) {
  // Case k (for k = -20, -17, ..., 97) returns k * k + 1; others return -1.
  BodyBuilder *B = open(i32(), {i32()});
  BasicBlock *Default = zelto_CreateLabel(B, "default");
  std::vector<int32_t> Keys;
  for (int32_t K = -20; K < 100; K += 3)
    Keys.push_back(K);
  // Keys holds 40 values, -20 to 97 in steps of 3, and their count is passed when the switch is
  // made.
  SwitchInst *Switch =
      zelto_CreateSwitch(B, F->getArg(0), Default, Keys.size());
  std::vector<BasicBlock *> Labels;
  for (int32_t K : Keys) {
    Labels.push_back(zelto_CreateLabel(B, "case"));
    // No builder is passed; the case is added to the switch itself.
    zelto_AddSwitchCase(nullptr, Switch,
                        cast<ConstantInt>(zelto_ConstantInt(i32(), K)),
                        Labels.back());
  }
  // Each case block returns its own key squared plus one: key -20 returns 401 and key 97 returns
  // 9410.
  for (size_t N = 0; N < Keys.size(); ++N) {
    zelto_EmitLabel(B, Labels[N]);
    zelto_Return(B, zelto_ConstantInt(i32(), Keys[N] * Keys[N] + 1));
  }
  // Emitted last; the blocks before it are already terminated by returns, so no fall-through is
  // added.
  zelto_EmitLabel(B, Default);
  zelto_Return(B, zelto_ConstantInt(i32(), -1));
  zelto_EndFunctionBody(B);
  EXPECT_EQ(Switch->getNumCases(), Keys.size());
  EXPECT_EQ(Switch->getDefaultDest(), Default);

  JitRunner Jit(*M);
  auto *Run = Jit.get<int32_t(int32_t)>("f");
  ASSERT_TRUE(Run);
  // The range runs 10 past each end. X = 1 gives (1 + 20) % 3 == 0, a key, so 2; X = 2 is not a
  // key and gives -1.
  for (int32_t X = -30; X < 110; ++X) {
    bool IsKey = X >= -20 && X < 100 && (X + 20) % 3 == 0;
    EXPECT_EQ(Run(X), IsKey ? X * X + 1 : -1) << X;
  }
  // The extremes of i32 also reach the default.
  EXPECT_EQ(Run(INT32_MIN), -1);
  EXPECT_EQ(Run(INT32_MAX), -1);
}

TEST_F(ControlFlowTest, FrameAndStackPointerIntrinsics) {
  BodyBuilder *B = open(i64());
  // The frame pointer is a call to llvm.frameaddress with level 0, and the stack pointer a call to
  // llvm.stacksave.
  Value *Frame = zelto_GetFramePointer(B);
  Value *Stack = zelto_GetStackPointer(B);
  // Both pointers become i64 and the result is the frame pointer minus the stack pointer.
  zelto_Return(B, zelto_Sub(B, zelto_PointerToInt(B, Frame, i64()),
                            zelto_PointerToInt(B, Stack, i64()), false));
  zelto_EndFunctionBody(B);

  // The intrinsics are named with a .p0 suffix for the pointer type they return.
  Function *FrameAddress = M->getFunction("llvm.frameaddress.p0");
  ASSERT_TRUE(FrameAddress);
  EXPECT_EQ(FrameAddress->getFunctionType(),
            FunctionType::get(ptr(), {i32()}, false));
  EXPECT_EQ(cast<CallInst>(Frame)->getArgOperand(0),
            ConstantInt::get(i32(), 0));
  Function *StackSave = M->getFunction("llvm.stacksave.p0");
  ASSERT_TRUE(StackSave);
  EXPECT_EQ(StackSave->getFunctionType(), FunctionType::get(ptr(), false));
  EXPECT_EQ(cast<CallInst>(Stack)->getCalledFunction(), StackSave);

  // The stack grows down from the frame.
  JitRunner Jit(*M);
  auto *Run = Jit.get<int64_t()>("f");
  ASSERT_TRUE(Run);
  // The bound of 4096 assumes the small frame that this function has.
  int64_t Distance = Run();
  EXPECT_GE(Distance, 0);
  EXPECT_LT(Distance, 4096);
}

TEST_F(ControlFlowTest, RegisterFrameInfoMakesItsGlobalsAndAGuardedCall) {
  BodyBuilder *B = open();
  // Emits the registration into the entry block; the return that follows lands in a block of its
  // own.
  zelto_RegisterFrameInfo(M, B);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);

  // The host pointer is only declared: external, writable and holding a pointer.
  GlobalVariable *Register =
      M->getGlobalVariable("zelto_register_frame_info_Ptr");
  ASSERT_TRUE(Register);
  EXPECT_TRUE(Register->isDeclaration());
  EXPECT_TRUE(Register->hasExternalLinkage());
  EXPECT_FALSE(Register->isConstant());
  EXPECT_EQ(Register->getValueType(), ptr());
  // A zero-length i32 array in .eh_frame with a null initializer; the call passes its address as
  // the first argument.
  GlobalVariable *Begin =
      M->getGlobalVariable("__EH_FRAME_BEGIN__", /*AllowInternal=*/true);
  ASSERT_TRUE(Begin);
  EXPECT_TRUE(Begin->hasInternalLinkage());
  EXPECT_TRUE(Begin->isConstant());
  EXPECT_EQ(Begin->getSection(), ".eh_frame");
  EXPECT_EQ(Begin->getValueType(), ArrayType::get(i32(), 0));
  EXPECT_TRUE(Begin->getInitializer()->isNullValue());
  // An internal, writable block of 8 pointers, passed as the call's second argument.
  GlobalVariable *Record = M->getGlobalVariable("zelto_register_frame_info_buf",
                                                /*AllowInternal=*/true);
  ASSERT_TRUE(Record);
  EXPECT_TRUE(Record->hasInternalLinkage());
  EXPECT_FALSE(Record->isConstant());
  EXPECT_EQ(Record->getValueType(), ArrayType::get(ptr(), 8));

  // Entry ends in the guard, and the two blocks that the registration added follow it.
  std::vector<BasicBlock *> Blocks = blocksOf(*F);
  ASSERT_EQ(Blocks.size(), 3u);
  EXPECT_EQ(Blocks[1]->getName(), "post_register");
  EXPECT_EQ(Blocks[2]->getName(), "do_regsiter");
  // The true edge goes to post_register and skips the call; only the false edge reaches it.
  auto *Guard = dyn_cast<BranchInst>(Blocks[0]->getTerminator());
  ASSERT_TRUE(Guard && Guard->isConditional());
  EXPECT_EQ(Guard->getSuccessor(0), Blocks[1]);
  EXPECT_EQ(Guard->getSuccessor(1), Blocks[2]);
  // The call goes through a pointer, not to a named function, and is the first instruction of the
  // block.
  auto *Call = dyn_cast<CallInst>(&Blocks[2]->front());
  ASSERT_TRUE(Call);
  EXPECT_TRUE(Call->isIndirectCall());
  EXPECT_EQ(Call->getArgOperand(0), Begin);
  EXPECT_EQ(Call->getArgOperand(1), Record);
  // post_register is where the builder was left, so the test's return ended up there.
  EXPECT_TRUE(isa<ReturnInst>(Blocks[1]->getTerminator()));
}

TEST_F(ControlFlowTest, RegisterFrameInfoReusesTheHostPointerButNotLocals) {
  // Defined before any registration, the way a host would declare it.
  auto *Existing =
      new GlobalVariable(*M, ptr(), false, GlobalValue::ExternalLinkage,
                         nullptr, "zelto_register_frame_info_Ptr");
  BodyBuilder *B = open();
  zelto_RegisterFrameInfo(M, B);
  // Two registrations in one body: the host pointer is found by name and reused, while each
  // registration makes its own begin marker and record, the second under a name LLVM makes unique
  // with a suffix, hence starts_with.
  zelto_RegisterFrameInfo(M, B);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  unsigned Pointers = 0, Begins = 0, Records = 0;
  for (GlobalVariable &GV : M->globals()) {
    Pointers += GV.getName().starts_with("zelto_register_frame_info_Ptr");
    Begins += GV.getName().starts_with("__EH_FRAME_BEGIN__");
    Records += GV.getName().starts_with("zelto_register_frame_info_buf");
  }
  EXPECT_EQ(Pointers, 1u);
  EXPECT_EQ(Begins, 2u);
  EXPECT_EQ(Records, 2u);
  EXPECT_EQ(M->getGlobalVariable("zelto_register_frame_info_Ptr"), Existing);
  // Each registration uses the pointer once.
  EXPECT_EQ(Existing->getNumUses(), 2u);
}

TEST_F(ControlFlowTest, RegisterFrameInfoCallsTheHostOnlyWhenItIsSet) {
  for (bool Set : {false, true}) {
    SCOPED_TRACE(Set ? "host function set" : "no host function");
    // A fresh module on each pass, so each run compiles its own init.
    Module *Run = zelto_BeginModule(Ctx, "frames");
    bindModuleToHost(*Run);
    // The host's runtime defines the pointer; here it is defined in place.
    Constant *Host =
        Set ? ConstantExpr::getIntToPtr(
                  ConstantInt::get(
                      i64(), reinterpret_cast<uintptr_t>(&recordRegistration)),
                  ptr())
            : ConstantPointerNull::get(PointerType::getUnqual(*Ctx));
    // Defined with the address of recordRegistration, cast to a pointer, or with null, so the
    // guard decides at run time.
    new GlobalVariable(*Run, ptr(), false, GlobalValue::ExternalLinkage, Host,
                       "zelto_register_frame_info_Ptr");
    Function *Init =
        Function::Create(FunctionType::get(voidTy(), false),
                         GlobalValue::ExternalLinkage, "init", Run);
    BodyBuilder *B = zelto_BeginFunctionBody(Init, 0);
    zelto_RegisterFrameInfo(Run, B);
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    // The module must verify before it is handed to the JIT.
    EXPECT_FALSE(verifyModule(*Run, &errs()));

    // Cleared so that calls from the first pass don't carry over.
    Registered = {};
    JitRunner Jit(*Run);
    auto *Call = Jit.get<void()>("init");
    ASSERT_TRUE(Call);
    Call();
    // A null host pointer takes the skipping edge: no call. A set pointer gives one call.
    EXPECT_EQ(Registered.Calls, Set ? 1 : 0);
    if (Set) {
      EXPECT_NE(Registered.FrameBegin, nullptr);
      EXPECT_NE(Registered.Record, nullptr);
      EXPECT_NE(Registered.FrameBegin, Registered.Record);
      // The start of the module's unwind tables: a CIE (length, then id 0).
      auto *Words = static_cast<const uint32_t *>(Registered.FrameBegin);
      // Word 0 is the CIE's length and must be nonzero; word 1 is its id, 0.
      EXPECT_GT(Words[0], 0u);
      EXPECT_EQ(Words[1], 0u);
    }
    zelto_DestroyModule(Run);
  }
}
