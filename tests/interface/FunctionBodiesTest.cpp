/*
 * Tests the body half of the zelto interface. zelto_BeginFunctionBody appends an entry block and
 * returns a BodyBuilder placed at its end. Locals are allocas put at the top of the entry block,
 * and StoreLocal, LoadLocal and LoadArgument emit the memory traffic. zelto_EndFunctionBody turns
 * the declaration's per-parameter range metadata into icmp/assume pairs at the very top of the
 * entry block and removes that metadata. Each test that completes a body terminates its last block
 * before ending it, then inspects instruction order or JIT-runs the function; misuse is checked
 * with death tests matching the LLVM ERROR text.
 */
#include "BodyFixture.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace llvm;

namespace {

// Metadata kind under which a declaration carries its parameter ranges; tests read it back after
// the body ends to confirm it has been removed.
constexpr const char *AssumptionMeta = "vamel.zelto.function.assumption";

// Adds helpers that write range metadata straight onto a function, without the declaration
// builder, so malformed or unusual ranges can be tried.
class FunctionBodiesTest : public BodyFixture {
protected:
  // The range records that a declaration carries: per parameter the empty
  // tuple or {low, high, i1 signed}.
  MDNode *range(Type *BoundTy, int64_t Low, int64_t High, bool Signed) {
    // Both bounds are built from int64_t with sign extension into BoundTy, so range(i8(), 200,
    // 255, false) stores the i8 bit patterns of 200 and 255; the trailing i1 says whether they are
    // read as signed or unsigned.
    return MDNode::get(
        *Ctx, {ConstantAsMetadata::get(ConstantInt::get(BoundTy, Low, true)),
               ConstantAsMetadata::get(ConstantInt::get(BoundTy, High, true)),
               ConstantAsMetadata::get(
                   ConstantInt::get(Type::getInt1Ty(*Ctx), Signed))});
  }
  // An empty tuple stands for a parameter with no range; it keeps later operands aligned with
  // their parameter numbers.
  MDNode *noRange() { return MDNode::get(*Ctx, {}); }

  void attachRanges(Function *F, ArrayRef<Metadata *> PerParameter) {
    // Replaces any earlier assumption node; operand i belongs to parameter i.
    F->setMetadata(AssumptionMeta, MDNode::get(*Ctx, PerParameter));
  }

  // Closes a body that returns nothing.
  void finishVoid(BodyBuilder *B) {
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
};

// Snapshot of the block's instructions in order, so tests can check positions by index.
std::vector<Instruction *> instructionsOf(BasicBlock &BB) {
  std::vector<Instruction *> Result;
  for (Instruction &I : BB)
    Result.push_back(&I);
  return Result;
}

// The four instructions that assume Low <= A <= High.
void expectRangeAssumptions(ArrayRef<Instruction *> Code, Argument *A,
                            CmpInst::Predicate Above, uint64_t Low,
                            CmpInst::Predicate Below, uint64_t High) {
  // An ASSERT here returns only from this helper, not from the calling test; the expected shape is
  // icmp Above A, Low; assume; icmp Below A, High; assume.
  ASSERT_GE(Code.size(), 4u);
  auto *First = dyn_cast<ICmpInst>(Code[0]);
  ASSERT_TRUE(First);
  EXPECT_EQ(First->getPredicate(), Above);
  EXPECT_EQ(First->getOperand(0), A);
  // ConstantInt::get truncates the uint64_t to the argument width, so uint64_t(-5) on an i32
  // argument is the uniqued constant i32 -5 and pointer equality works.
  EXPECT_EQ(First->getOperand(1), ConstantInt::get(A->getType(), Low));
  auto *FirstAssume = dyn_cast<AssumeInst>(Code[1]);
  ASSERT_TRUE(FirstAssume);
  EXPECT_EQ(FirstAssume->getArgOperand(0), First);
  auto *Second = dyn_cast<ICmpInst>(Code[2]);
  ASSERT_TRUE(Second);
  EXPECT_EQ(Second->getPredicate(), Below);
  EXPECT_EQ(Second->getOperand(0), A);
  EXPECT_EQ(Second->getOperand(1), ConstantInt::get(A->getType(), High));
  auto *SecondAssume = dyn_cast<AssumeInst>(Code[3]);
  ASSERT_TRUE(SecondAssume);
  EXPECT_EQ(SecondAssume->getArgOperand(0), Second);
}

} // namespace

// Begin must leave exactly one block named entry, the builder at its end, the debug value stored,
// no parameter slots and default floating-point state.
TEST_F(FunctionBodiesTest,
       BeginAppendsAnEntryBlockAndPlacesTheBuilderAtItsEnd) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0x1234);
  ASSERT_EQ(F->size(), 1u);
  EXPECT_EQ(F->getEntryBlock().getName(), "entry");
  EXPECT_EQ(B->GetInsertBlock(), &F->getEntryBlock());
  // The block is still empty, so end() is the only possible insertion point.
  EXPECT_EQ(B->GetInsertPoint(), F->getEntryBlock().end());
  EXPECT_EQ(B->DebugRecord, 0x1234u);
  EXPECT_TRUE(B->ParameterSlots.empty());
  EXPECT_FALSE(B->getFastMathFlags().any());
  EXPECT_FALSE(B->getIsFPConstrained());
  finishVoid(B);
}

// Each new local is inserted before the first instruction of the entry block, so creation order a,
// b, unnamed ends up reversed.
TEST_F(FunctionBodiesTest, LocalsGoToTheTopOfTheEntryBlockInReverseOrder) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  AllocaInst *A = zelto_CreateLocalVariable(B, i32(), "a", 0);
  zelto_StoreLocal(B, A, B->getInt32(1));
  // A later block is being built; locals still go to the entry block.
  BasicBlock *Next = BasicBlock::Create(*Ctx, "next", F);
  // The entry block gets its terminator here, so the later allocas must be placed above the store
  // and branch rather than at the builder's current position.
  B->CreateBr(Next);
  B->SetInsertPoint(Next);
  AllocaInst *L2 = zelto_CreateLocalVariable(B, i64(), "b", 0);
  AllocaInst *L3 = zelto_CreateLocalVariable(B, f32(), "", 0);
  finishVoid(B);

  std::vector<Instruction *> Entry = instructionsOf(F->getEntryBlock());
  // Three allocas, the store of 1 into a, and the branch to next.
  ASSERT_EQ(Entry.size(), 5u);
  EXPECT_EQ(Entry[0], L3);
  EXPECT_EQ(Entry[1], L2);
  EXPECT_EQ(Entry[2], A);
  EXPECT_TRUE(isa<StoreInst>(Entry[3]));
  EXPECT_EQ(A->getName(), "a");
  // An empty name leaves the alloca unnamed.
  EXPECT_FALSE(L3->hasName());
  EXPECT_FALSE(A->isArrayAllocation());
  EXPECT_EQ(A->getAddressSpace(), M->getDataLayout().getAllocaAddrSpace());
}

// Requested 0 means the data layout's preferred alignment of the type; any other request is
// rounded down to a power of two, so 24 gives 16 and 6 gives 4, while 1, 16 and 4096 are kept.
TEST_F(FunctionBodiesTest, LocalAlignmentIsPreferredOrRoundedDown) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Type *Vec = FixedVectorType::get(f32(), 4);
  const struct {
    Type *Ty;
    uint32_t Requested;
    uint64_t Expected;
  } Cases[] = {{i64(), 0, M->getDataLayout().getPrefTypeAlign(i64()).value()},
               {Vec, 0, M->getDataLayout().getPrefTypeAlign(Vec).value()},
               {i32(), 16, 16},
               {i32(), 24, 16},
               {i32(), 6, 4},
               {Vec, 1, 1},
               {i8(), 4096, 4096}};
  for (const auto &Case : Cases) {
    // Tags each failure with the requested alignment, since several cases share a type.
    SCOPED_TRACE(Case.Requested);
    AllocaInst *L = zelto_CreateLocalVariable(B, Case.Ty, "l", Case.Requested);
    EXPECT_EQ(L->getAlign().value(), Case.Expected);
  }
  finishVoid(B);
}

TEST_F(FunctionBodiesTest, LocalsStoreAndLoadValues) {
  // i32 f(i32 x) { i32 a = x; i32 b = a * 3; return b + a; }
  Function *F = declare("f", i32(), {i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  AllocaInst *A = zelto_CreateLocalVariable(B, i32(), "a", 0);
  AllocaInst *L2 = zelto_CreateLocalVariable(B, i32(), "b", 0);
  zelto_StoreLocal(B, A, zelto_LoadArgument(B, 0));
  zelto_StoreLocal(B, L2, B->CreateMul(zelto_LoadLocal(B, A), B->getInt32(3)));
  B->CreateRet(B->CreateAdd(zelto_LoadLocal(B, L2), zelto_LoadLocal(B, A)));
  zelto_EndFunctionBody(B);

  // JIT-compiles the module; for x = 5, a = 5, b = 15 and the result is 20; for x = -7, b = -21
  // and the result is -28.
  JitRunner Jit(*M);
  auto *Fn = Jit.get<int32_t(int32_t)>("f");
  ASSERT_TRUE(Fn);
  EXPECT_EQ(Fn(5), 20);
  EXPECT_EQ(Fn(-7), -28);
}

// The alloca asks for 64-byte alignment, yet the load uses the ABI alignment of i64 and the
// allocated type as its result type.
TEST_F(FunctionBodiesTest, LoadLocalReadsTheAllocatedTypeWithItsAbiAlignment) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  AllocaInst *L = zelto_CreateLocalVariable(B, i64(), "l", 64);
  auto *Load = dyn_cast<LoadInst>(zelto_LoadLocal(B, L));
  ASSERT_TRUE(Load);
  EXPECT_EQ(Load->getType(), i64());
  EXPECT_EQ(Load->getPointerOperand(), L);
  EXPECT_EQ(Load->getAlign(), M->getDataLayout().getABITypeAlign(i64()));
  EXPECT_FALSE(Load->isVolatile());
  EXPECT_FALSE(Load->hasName());
  // Taking a local's address returns the alloca itself and emits nothing, which the next check
  // confirms by finding the load still last.
  EXPECT_EQ(zelto_LoadLocalAddress(B, L), L);
  EXPECT_EQ(&F->getEntryBlock().back(), Load);
  finishVoid(B);
}

// Runs once with a pointer parameter and once with a global variable; each death-test body runs in
// a child process, so declaring f and g again in the second pass does not clash.
TEST_F(FunctionBodiesTest, LoadLocalOfAnotherPointerIsFatal) {
  // Only a local knows the type to load; stores take any pointer.
  for (bool Global : {false, true}) {
    SCOPED_TRACE(Global);
    EXPECT_DEATH(
        {
          Function *F = declare("f", voidTy(), {ptr()});
          Value *NotALocal =
              Global ? static_cast<Value *>(new GlobalVariable(
                           *M, i64(), false, GlobalValue::ExternalLinkage,
                           nullptr, "g"))
                     : F->getArg(0);
          zelto_LoadLocal(zelto_BeginFunctionBody(F, 0),
                          reinterpret_cast<AllocaInst *>(NotALocal));
        },
        "LLVM ERROR: zelto_LoadLocal needs a local variable\n");
  }
}

TEST_F(FunctionBodiesTest, StoreLocalOfAZeroAggregateSetsExactlyItsBytes) {
  // void f(ptr p) { *p = [10 x i32] zeroinitializer; }
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Type *Array = ArrayType::get(i32(), 10);
  Value *Result =
      zelto_StoreLocal(B, F->getArg(0), ConstantAggregateZero::get(Array));
  // A zero aggregate is not stored as a value but cleared with a memset of its allocation size,
  // here 10 x 4 = 40 bytes of zero at alignment 1.
  auto *Set = dyn_cast<MemSetInst>(Result);
  ASSERT_TRUE(Set);
  EXPECT_EQ(Set->getLength(), ConstantInt::get(i64(), 40));
  EXPECT_EQ(Set->getValue(), ConstantInt::get(i8(), 0));
  EXPECT_EQ(Set->getDestAlign(), MaybeAlign(1));
  EXPECT_FALSE(Set->isVolatile());
  finishVoid(B);

  JitRunner Jit(*M);
  auto *Fn = Jit.get<void(uint8_t *)>("f");
  ASSERT_TRUE(Fn);
  uint8_t Buffer[48];
  std::memset(Buffer, 0xAA, sizeof(Buffer));
  // Writing at offset 3 gives a misaligned destination; bytes 3 to 42 must become 0 and the 0xAA
  // bytes on either side must stay, showing exactly 40 bytes were set.
  Fn(Buffer + 3);
  for (unsigned I = 0; I < sizeof(Buffer); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Buffer[I], I >= 3 && I < 43 ? 0 : 0xAA);
  }
}

// The store's width comes from the stored value, not the local, so an i8 written to an i64 local
// is an i8 store, here with alignment 1.
TEST_F(FunctionBodiesTest, StoreLocalStoresTheValueTypeWhateverTheLocal) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  AllocaInst *L = zelto_CreateLocalVariable(B, i64(), "l", 0);
  auto *Store = dyn_cast<StoreInst>(zelto_StoreLocal(B, L, B->getInt8(7)));
  ASSERT_TRUE(Store);
  EXPECT_EQ(Store->getValueOperand()->getType(), i8());
  EXPECT_EQ(Store->getAlign(), Align(1));
  EXPECT_FALSE(Store->isVolatile());
  finishVoid(B);
}

// A scalable vector has no fixed byte size, so working out the memset length aborts inside LLVM's
// TypeSize conversion.
TEST_F(FunctionBodiesTest, StoreLocalOfAScalableZeroIsFatal) {
  EXPECT_DEATH(
      {
        Function *F = declare("f", voidTy(), {ptr()});
        BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
        zelto_StoreLocal(
            B, F->getArg(0),
            ConstantAggregateZero::get(ScalableVectorType::get(i32(), 4)));
      },
      "LLVM ERROR: Cannot implicitly convert a scalable size to a fixed-width "
      "size in `TypeSize::operator ScalarTy\\(\\)`");
}

// With no slot, reading an argument returns the Argument itself and adds no instruction to the
// block.
TEST_F(FunctionBodiesTest, LoadArgumentIsTheArgumentUntilItHasASlot) {
  Function *F = declare("f", i32(), {i32(), i64()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  EXPECT_EQ(zelto_LoadArgument(B, 1), F->getArg(1));
  EXPECT_TRUE(F->getEntryBlock().empty());

  // The debug-information exports enter slots; a slot then serves the reads.
  AllocaInst *Slot = zelto_CreateLocalVariable(B, i32(), "x.slot", 0);
  zelto_StoreLocal(B, Slot, B->getInt32(41));
  // Only parameter 0 gets a slot, so argument 1 would still be read directly; the JIT call passes
  // 0 yet gets 41 + 1 = 42 because the read comes from the slot.
  B->ParameterSlots[0] = Slot;
  auto *Load = dyn_cast<LoadInst>(zelto_LoadArgument(B, 0));
  ASSERT_TRUE(Load);
  EXPECT_EQ(Load->getPointerOperand(), Slot);
  B->CreateRet(B->CreateAdd(Load, B->getInt32(1)));
  zelto_EndFunctionBody(B);

  JitRunner Jit(*M);
  auto *Fn = Jit.get<int32_t(int32_t, int64_t)>("f");
  ASSERT_TRUE(Fn);
  EXPECT_EQ(Fn(0, 0), 42);
}

// Index 1 equals the argument count of 1, which is already out of range; the message names the
// index, the count and the function.
TEST_F(FunctionBodiesTest, LoadArgumentBeyondTheArgumentsIsFatal) {
  EXPECT_DEATH(
      {
        Function *F = declare("f", voidTy(), {i32()});
        zelto_LoadArgument(zelto_BeginFunctionBody(F, 0), 1);
      },
      "LLVM ERROR: Argument 1 is beyond the 1 arguments of 'f'");
}

// Parameter 0 is signed [-5, 100], parameter 1 has no range and parameter 2 is unsigned [200,
// 255]; 10 instructions are 4 + 4 assumption steps, the alloca and the return.
TEST_F(FunctionBodiesTest, RangesBecomeAssumptionsAtTheTopOfTheEntryBlock) {
  Function *F = declare("f", voidTy(), {i32(), i64(), i32()});
  attachRanges(
      F, {range(i8(), -5, 100, true), noRange(), range(i8(), 200, 255, false)});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  AllocaInst *L = zelto_CreateLocalVariable(B, i32(), "l", 0);
  finishVoid(B);

  EXPECT_FALSE(F->getMetadata(AssumptionMeta));
  std::vector<Instruction *> Code = instructionsOf(F->getEntryBlock());
  ASSERT_EQ(Code.size(), 10u);
  // The assumptions come before the alloca even though the local was created first, so ending the
  // body inserts them at the top of the entry block.
  expectRangeAssumptions(ArrayRef(Code).slice(0, 4), F->getArg(0),
                         CmpInst::ICMP_SGE, uint64_t(-5), CmpInst::ICMP_SLE,
                         100);
  expectRangeAssumptions(ArrayRef(Code).slice(4, 4), F->getArg(2),
                         CmpInst::ICMP_UGE, 200, CmpInst::ICMP_ULE, 255);
  EXPECT_EQ(Code[8], L);
}

// The same ranges given through the declaration builder must produce the same assumptions; the
// pointer parameter between them gets none.
TEST_F(FunctionBodiesTest, RangesDeclaredThroughTheInterfaceAreAssumed) {
  FunctionDeclBuilder *D = zelto_BeginFunction(M, voidTy(), false, "f");
  zelto_AddFunctionParameter(D, i32(), "a", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddIntRangeAssumptionToLastParameter(D, ZELTO_RANGE_SIGNED,
                                             ConstantInt::getSigned(i8(), -5),
                                             ConstantInt::get(i8(), 100));
  zelto_AddFunctionParameter(D, ptr(), "p", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddFunctionParameter(D, i32(), "b", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddIntRangeAssumptionToLastParameter(D, ZELTO_RANGE_UNSIGNED,
                                             ConstantInt::get(i8(), 200),
                                             ConstantInt::get(i8(), 255));
  Function *F = zelto_EndFunction(D);
  finishVoid(zelto_BeginFunctionBody(F, 0));

  EXPECT_FALSE(F->getMetadata(AssumptionMeta));
  std::vector<Instruction *> Code = instructionsOf(F->getEntryBlock());
  // Two pairs of four plus the return, since this body creates no local.
  ASSERT_EQ(Code.size(), 9u);
  expectRangeAssumptions(ArrayRef(Code).slice(0, 4), F->getArg(0),
                         CmpInst::ICMP_SGE, uint64_t(-5), CmpInst::ICMP_SLE,
                         100);
  expectRangeAssumptions(ArrayRef(Code).slice(4, 4), F->getArg(2),
                         CmpInst::ICMP_UGE, 200, CmpInst::ICMP_ULE, 255);
}

TEST_F(FunctionBodiesTest, RangeBoundsTakeTheArgumentWidth) {
  // Bounds narrower than the argument are extended by the range kind; wider
  // ones are narrowed when they keep their value.
  const struct {
    // Type of the bounds written into the metadata, which may differ from the i32 argument.
    Type *BoundTy;
    int64_t Low, High;
    bool Signed;
    CmpInst::Predicate Above, Below;
    // Bounds as they must appear in i32, given as uint64_t so the helper's truncation yields the
    // expected constant.
    uint64_t ExpectedLow, ExpectedHigh;
  } Cases[] = {
      {i8(), -128, -1, true, CmpInst::ICMP_SGE, CmpInst::ICMP_SLE,
       uint64_t(-128), uint64_t(-1)},
      {i8(), 128, 255, false, CmpInst::ICMP_UGE, CmpInst::ICMP_ULE, 128, 255},
      {i64(), -70000, 70000, true, CmpInst::ICMP_SGE, CmpInst::ICMP_SLE,
       uint64_t(-70000), 70000},
      {i64(), 0, 0xFFFFFFFF, false, CmpInst::ICMP_UGE, CmpInst::ICMP_ULE, 0,
       0xFFFFFFFF},
      {i32(), 3, 9, false, CmpInst::ICMP_UGE, CmpInst::ICMP_ULE, 3, 9},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.High);
    // Each case declares a fresh f with a single i32 argument; 5 instructions are the four
    // assumption steps and the return.
    Function *F = declare("f", voidTy(), {i32()});
    attachRanges(F, {range(Case.BoundTy, Case.Low, Case.High, Case.Signed)});
    finishVoid(zelto_BeginFunctionBody(F, 0));
    std::vector<Instruction *> Code = instructionsOf(F->getEntryBlock());
    ASSERT_EQ(Code.size(), 5u);
    expectRangeAssumptions(Code, F->getArg(0), Case.Above, Case.ExpectedLow,
                           Case.Below, Case.ExpectedHigh);
    // Erased so the next case can declare f under the same name.
    F->eraseFromParent();
  }
}

// Signed 2^31 is one past the i32 maximum of 2^31 - 1, and unsigned 2^32 is one past 2^32 - 1, so
// neither narrows without losing its value.
TEST_F(FunctionBodiesTest, RangeBoundThatDoesNotFitTheArgumentIsFatal) {
  const struct {
    int64_t High;
    bool Signed;
  } Cases[] = {{int64_t(1) << 31, true}, {int64_t(1) << 32, false}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.High);
    EXPECT_DEATH(
        {
          Function *F = declare("f", voidTy(), {i32()});
          attachRanges(F, {range(i64(), 0, Case.High, Case.Signed)});
          finishVoid(zelto_BeginFunctionBody(F, 0));
        },
        "LLVM ERROR: Parameter range of argument 0 of 'f' does not fit its "
        "type");
  }
}

// A range attached to a pointer argument is rejected rather than compared.
TEST_F(FunctionBodiesTest, RangeOnANonIntegerArgumentIsFatal) {
  EXPECT_DEATH(
      {
        Function *F = declare("f", voidTy(), {ptr()});
        attachRanges(F, {range(i64(), 0, 1, false)});
        finishVoid(zelto_BeginFunctionBody(F, 0));
      },
      "LLVM ERROR: Parameter range of argument 0 of 'f' is not an integer "
      "range");
}

// Without range metadata the entry block keeps only the alloca and the return, and no assume is
// added.
TEST_F(FunctionBodiesTest, WithoutRangesEndingChangesNothing) {
  Function *F = declare("f", voidTy(), {i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  zelto_CreateLocalVariable(B, i32(), "l", 0);
  finishVoid(B);
  EXPECT_EQ(F->getEntryBlock().size(), 2u);
  for (Instruction &I : F->getEntryBlock())
    EXPECT_FALSE(isa<AssumeInst>(I));
}

// The first body ends with no ranges; ranges added afterwards are applied when a second body on
// the same function ends.
TEST_F(FunctionBodiesTest, SecondBodyAppendsABlockButFillsTheFirst) {
  Function *F = declare("f", voidTy(), {i32()});
  finishVoid(zelto_BeginFunctionBody(F, 0));
  attachRanges(F, {range(i32(), 1, 2, true)});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  ASSERT_EQ(F->size(), 2u);
  BasicBlock &Second = F->back();
  // The new block asks for the name entry and so gets a uniqued variant of it.
  EXPECT_TRUE(Second.getName().starts_with("entry"));
  EXPECT_NE(Second.getName(), "entry");
  EXPECT_EQ(B->GetInsertBlock(), &Second);
  AllocaInst *L = zelto_CreateLocalVariable(B, i32(), "l", 0);
  // Locals still go to the first block, not the one the builder is in.
  EXPECT_EQ(L->getParent(), &F->getEntryBlock());
  finishVoid(B);
  std::vector<Instruction *> Code = instructionsOf(F->getEntryBlock());
  // The first block ends with four assumption steps, the alloca and its original ret void; the
  // second block holds only its own return.
  ASSERT_EQ(Code.size(), 6u);
  expectRangeAssumptions(Code, F->getArg(0), CmpInst::ICMP_SGE, 1,
                         CmpInst::ICMP_SLE, 2);
  EXPECT_EQ(Second.size(), 1u);
}
