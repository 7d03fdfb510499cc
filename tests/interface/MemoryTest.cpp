/*
 * Tests the memory entry points of the C-style builder interface: stack allocation, element
 * addresses, loads, stores, block copy, move and set, and memcmp. Each test declares a function
 * through BodyFixture, opens a body with zelto_BeginFunctionBody, emits the call under test and
 * closes the body with zelto_EndFunctionBody. Several tests then JIT the module and run the code
 * on real buffers. expectOnlyBytesChanged checks effects on memory by surrounding the target
 * region with a known pattern, and death tests check the fatal message for each rejected input.
 */
#include "BodyFixture.h"
#include "TargetTags.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Operator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace llvm;

namespace {

// Adds a byte-exact memory check to BodyFixture for tests that run JIT-compiled stores and block
// operations.
class MemoryTest : public BodyFixture {
protected:
  // Fills a guarded buffer with a pattern, runs Body on the part at Offset and
  // expects exactly the bytes [Offset + Begin, Offset + End) to have changed.
  template <typename Fn>
  void expectOnlyBytesChanged(Fn Body, unsigned Begin, unsigned End,
                              uint8_t Expected) {
    // The offset leaves a margin before the region so that a write starting early is caught. The
    // 0xAA fill differs from every expected value used here (0x31, 0, 0x55, 0x17).
    constexpr unsigned Offset = 16;
    std::vector<uint8_t> Buffer(512, 0xAA);
    Body(Buffer.data() + Offset);
    for (unsigned I = 0; I < Buffer.size(); ++I) {
      SCOPED_TRACE(I);
      bool Inside = I >= Offset + Begin && I < Offset + End;
      // Bytes inside the window must equal Expected and all others must still be 0xAA. For
      // example, Begin 0 and End 8 check indices 16 to 23. The largest region used, 400 bytes,
      // plus the offset fits in the 512-byte buffer.
      EXPECT_EQ(Buffer[I], Inside ? Expected : 0xAA);
    }
  }
};

} // namespace

TEST_F(MemoryTest, AllocaInTheEntryBlockKeepsTheInsertionPoint) {
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  StoreInst *First = B->CreateStore(B->getInt32(1), F->getArg(0));
  BasicBlock *Next = BasicBlock::Create(*Ctx, "next", F);
  B->CreateBr(Next);
  B->SetInsertPoint(Next);
  StoreInst *Marker = B->CreateStore(B->getInt32(2), F->getArg(0));
  B->SetInsertPoint(Marker);
  // The debug location is saved so the hoisting call can be shown to restore it.
  DebugLoc Before = B->getCurrentDebugLocation();

  // The arguments are type, count, alignment and a hoist flag. With the flag set, the alloca goes
  // at the top of the entry block, ahead of First, and the builder's block, insertion point and
  // debug location are all restored afterwards.
  AllocaInst *Hoisted = zelto_Alloca(B, i64(), nullptr, 0, true);
  EXPECT_EQ(Hoisted->getParent(), &F->getEntryBlock());
  EXPECT_EQ(Hoisted->getNextNode(), First);
  EXPECT_EQ(B->GetInsertBlock(), Next);
  EXPECT_EQ(&*B->GetInsertPoint(), Marker);
  EXPECT_EQ(B->getCurrentDebugLocation(), Before);

  // Without hoisting, the alloca goes at the current insertion point just before Marker, and a
  // requested alignment of 6 comes out as 4.
  AllocaInst *Here = zelto_Alloca(B, i32(), B->getInt32(3), 6, false);
  EXPECT_EQ(Here->getNextNode(), Marker);
  EXPECT_EQ(Here->getArraySize(), B->getInt32(3));
  EXPECT_EQ(Here->getAlign(), Align(4));
  // An alignment of 0 takes the data layout's preferred alignment for the type, and the address
  // space is the data layout's alloca address space.
  EXPECT_EQ(Hoisted->getAlign(), M->getDataLayout().getPrefTypeAlign(i64()));
  EXPECT_EQ(Hoisted->getAddressSpace(),
            M->getDataLayout().getAllocaAddrSpace());
  // Next still needs a terminator before the body can be ended.
  B->SetInsertPoint(Next);
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(MemoryTest, ElementAddressIsAPlainGetElementPtr) {
  // ptr f(ptr p, i64 i) { return &((i32 *)p)[i]; }
  Function *F = declare("f", ptr(), {ptr(), i64()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Value *Index = F->getArg(1);
  auto *Gep = dyn_cast<GetElementPtrInst>(
      zelto_GetElementAddress(B, i32(), F->getArg(0), &Index, 1));
  ASSERT_TRUE(Gep);
  // There is no inbounds flag, and the index is scaled by the i32 size: index 5 moves 20 bytes,
  // and index -3 from Array + 4 lands on Array + 1.
  EXPECT_FALSE(Gep->isInBounds());
  EXPECT_EQ(Gep->getSourceElementType(), i32());
  B->CreateRet(Gep);
  zelto_EndFunctionBody(B);

  JitRunner Jit(*M);
  auto *Fn = Jit.get<int32_t *(int32_t *, int64_t)>("f");
  ASSERT_TRUE(Fn);
  int32_t Array[8];
  EXPECT_EQ(Fn(Array, 5), Array + 5);
  EXPECT_EQ(Fn(Array + 4, -3), Array + 1);
}

TEST_F(MemoryTest, ElementAddressOfConstantsFolds) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Type *Struct = StructType::get(*Ctx, {i64(), ArrayType::get(i32(), 4)});
  auto *GV = new GlobalVariable(*M, Struct, false, GlobalValue::ExternalLinkage,
                                nullptr, "g");
  Value *Indices[] = {B->getInt32(0), B->getInt32(1), B->getInt64(2)};
  // With a constant base and constant indices, the address folds to a constant GEP expression and
  // no instruction is emitted, so the entry block stays empty. The indices pick the struct's
  // second field and then element 2 of its array; mixing i32 and i64 indices is accepted.
  Value *Address = zelto_GetElementAddress(B, Struct, GV, Indices, 3);
  auto *Folded = dyn_cast<ConstantExpr>(Address);
  ASSERT_TRUE(Folded);
  EXPECT_EQ(Folded->getOpcode(), Instruction::GetElementPtr);
  EXPECT_TRUE(F->getEntryBlock().empty());
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(MemoryTest, LoadAlignmentIsAbiOrRoundedDown) {
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  const struct {
    uint32_t Requested, Expected;
  } Cases[] = {{0, 4}, {6, 4}, {1, 1}, {16, 16}, {100, 64}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Requested);
    auto *Load = cast<LoadInst>(zelto_Load(
        B, i32(), F->getArg(0), Case.Requested, false, false, false, false));
    EXPECT_EQ(Load->getAlign().value(), Case.Expected);
    EXPECT_FALSE(Load->isVolatile());
    EXPECT_FALSE(Load->isAtomic());
    EXPECT_FALSE(Load->hasMetadata());
  }
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(MemoryTest, LoadWithEveryFlag) {
  Function *F = declare("f", voidTy(), {ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto *First = cast<LoadInst>(
      zelto_Load(B, ptr(), F->getArg(0), 0, true, true, true, true));
  auto *Second = cast<LoadInst>(
      zelto_Load(B, i64(), F->getArg(0), 0, false, false, true, false));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);

  EXPECT_TRUE(First->isVolatile());
  EXPECT_EQ(First->getOrdering(), AtomicOrdering::SequentiallyConsistent);
  EXPECT_EQ(First->getSyncScopeID(), SyncScope::System);
  // Both loads point at one empty node, held as the only operand of the named metadata
  // zelto.invariant, so invariant loads share that node.
  NamedMDNode *Invariant = M->getNamedMetadata("zelto.invariant");
  ASSERT_TRUE(Invariant);
  ASSERT_EQ(Invariant->getNumOperands(), 1u);
  EXPECT_EQ(Invariant->getOperand(0)->getNumOperands(), 0u);
  EXPECT_EQ(First->getMetadata(LLVMContext::MD_invariant_load),
            Invariant->getOperand(0));
  EXPECT_EQ(Second->getMetadata(LLVMContext::MD_invariant_load),
            Invariant->getOperand(0));
  MDNode *Dereferenceable = First->getMetadata(LLVMContext::MD_dereferenceable);
  ASSERT_TRUE(Dereferenceable);
  EXPECT_EQ(mdconst::extract<ConstantInt>(Dereferenceable->getOperand(0))
                ->getZExtValue(),
            8u);
  EXPECT_FALSE(Second->getMetadata(LLVMContext::MD_dereferenceable));
}

TEST_F(MemoryTest, StoreHonoursAlignmentAndVolatile) {
  // void f(ptr p, i64 v) { *(volatile i64 *)p = v; }
  Function *F = declare("f", voidTy(), {ptr(), i64()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  zelto_Store(B, F->getArg(0), F->getArg(1), 0, false);
  // Both the default and a request of 12 give alignment 8 for the i64 store, and the volatile flag
  // goes straight onto the store.
  zelto_Store(B, F->getArg(0), F->getArg(1), 12, true);
  auto *Plain = cast<StoreInst>(&F->getEntryBlock().front());
  auto *Volatile = cast<StoreInst>(Plain->getNextNode());
  EXPECT_EQ(Plain->getAlign(), Align(8));
  EXPECT_FALSE(Plain->isVolatile());
  EXPECT_EQ(Volatile->getAlign(), Align(8));
  EXPECT_TRUE(Volatile->isVolatile());
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);

  JitRunner Jit(*M);
  auto *Fn = Jit.get<void(uint8_t *, int64_t)>("f");
  ASSERT_TRUE(Fn);
  // Every byte of the value is 0x31, so the check holds whatever the byte order and covers exactly
  // bytes 0 to 7 past the offset.
  expectOnlyBytesChanged([&](uint8_t *P) { Fn(P, 0x3131313131313131); }, 0, 8,
                         0x31);
}

TEST_F(MemoryTest, LargeZeroAggregatesBecomeAMemorySet) {
  const struct {
    uint64_t Elements;
    bool IsMemset;
  } Cases[] = {{32, false}, {33, true}, {100, true}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Elements);
    Function *F = declare("f", voidTy(), {ptr()});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Constant *Zero =
        ConstantAggregateZero::get(ArrayType::get(i32(), Case.Elements));
    zelto_Store(B, F->getArg(0), Zero, 4, true);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    Instruction &Emitted = F->getEntryBlock().front();
    if (Case.IsMemset) {
      auto *Set = dyn_cast<MemSetInst>(&Emitted);
      ASSERT_TRUE(Set);
      EXPECT_EQ(Set->getLength(), ConstantInt::get(i64(), 4 * Case.Elements));
      EXPECT_EQ(Set->getDestAlign(), MaybeAlign(4));
      EXPECT_TRUE(Set->isVolatile());
    } else {
      EXPECT_TRUE(isa<StoreInst>(Emitted));
    }

    JitRunner Jit(*M);
    auto *Fn = Jit.get<void(uint8_t *)>("f");
    ASSERT_TRUE(Fn);
    expectOnlyBytesChanged(Fn, 0, 4 * Case.Elements, 0);
    // Erasing F frees the name "f" for the next case.
    F->eraseFromParent();
  }
}

TEST_F(MemoryTest, StoreOfAScalableValueIsFatal) {
  // A scalable zero has no fixed byte size, so the store aborts inside LLVM's size conversion with
  // this message.
  EXPECT_DEATH(
      {
        Function *F = declare("f", voidTy(), {ptr()});
        BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
        zelto_Store(
            B, F->getArg(0),
            ConstantAggregateZero::get(ScalableVectorType::get(i32(), 4)), 0,
            false);
      },
      "LLVM ERROR: Cannot implicitly convert a scalable size to a fixed-width "
      "size in `TypeSize::operator ScalarTy\\(\\)`");
}

TEST_F(MemoryTest, BlockOperationsTouchExactlyTheBytesAsked) {
  // void copy(ptr d, ptr s, i64 n), move(...), set(ptr d, i8 v, i64 n)
  Function *Copy = declare("copy", voidTy(), {ptr(), ptr(), i64()});
  Function *Move = declare("move", voidTy(), {ptr(), ptr(), i64()});
  Function *Set = declare("set", voidTy(), {ptr(), i8(), i64()});
  for (Function *F : {Copy, Move, Set}) {
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *D = F->getArg(0), *S = F->getArg(1), *N = F->getArg(2);
    // For set, the second argument is the i8 fill value rather than a source pointer.
    Value *Call = F == Copy   ? zelto_Memcpy(B, D, S, N, 0, false)
                  : F == Move ? zelto_Memmove(B, D, S, N, 0, false)
                              : zelto_Memset(B, D, S, N, 0, false);
    EXPECT_TRUE(isa<MemIntrinsic>(Call));
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  JitRunner Jit(*M);
  auto *CopyFn = Jit.get<void(uint8_t *, const uint8_t *, int64_t)>("copy");
  auto *MoveFn = Jit.get<void(uint8_t *, const uint8_t *, int64_t)>("move");
  auto *SetFn = Jit.get<void(uint8_t *, uint8_t, int64_t)>("set");
  ASSERT_TRUE(CopyFn && MoveFn && SetFn);

  for (int64_t Size : {1, 7, 64, 333}) {
    SCOPED_TRACE(Size);
    std::vector<uint8_t> Source(Size, 0x55);
    // For each size, copy and set must write exactly Size bytes from the offset and nothing beyond
    // it.
    expectOnlyBytesChanged([&](uint8_t *P) { CopyFn(P, Source.data(), Size); },
                           0, Size, 0x55);
    expectOnlyBytesChanged([&](uint8_t *P) { SetFn(P, 0x17, Size); }, 0, Size,
                           0x17);
  }
  // Overlapping ranges move as if through a temporary.
  uint8_t Bytes[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Moving 8 bytes from index 0 to index 2 overlaps by 6: indices 2 to 9 receive the original 0 to
  // 7, while 0, 1, 10 and 11 are untouched.
  MoveFn(Bytes + 2, Bytes, 8);
  const uint8_t Expected[12] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11};
  EXPECT_EQ(std::memcmp(Bytes, Expected, sizeof(Bytes)), 0);
}

TEST_F(MemoryTest, BlockOperationAlignmentGoesOnBothPointers) {
  Function *F = declare("f", voidTy(), {ptr(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  const struct {
    uint32_t Requested;
    MaybeAlign Expected;
  } Cases[] = {{0, std::nullopt}, {16, Align(16)}, {24, Align(16)}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Requested);
    auto *Copy = cast<MemCpyInst>(zelto_Memcpy(
        B, F->getArg(0), F->getArg(1), B->getInt64(32), Case.Requested, true));
    EXPECT_EQ(Copy->getDestAlign(), Case.Expected);
    EXPECT_EQ(Copy->getSourceAlign(), Case.Expected);
    EXPECT_TRUE(Copy->isVolatile());
    auto *Move = cast<MemMoveInst>(zelto_Memmove(
        B, F->getArg(0), F->getArg(1), B->getInt64(32), Case.Requested, false));
    EXPECT_EQ(Move->getDestAlign(), Case.Expected);
    EXPECT_EQ(Move->getSourceAlign(), Case.Expected);
    EXPECT_FALSE(Move->isVolatile());
    auto *Set =
        cast<MemSetInst>(zelto_Memset(B, F->getArg(0), B->getInt8(1),
                                      B->getInt64(32), Case.Requested, false));
    EXPECT_EQ(Set->getDestAlign(), Case.Expected);
  }
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(MemoryTest, MemcmpCallsOneUntaggedDeclaration) {
  Function *F = declare("f", i32(), {ptr(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // Both calls must share one declaration of type i32(ptr, ptr, i64) with no attributes and no
  // target metadata. The prefix count below catches a second, renamed copy.
  Value *First = zelto_Memcmp(B, F->getArg(0), F->getArg(1), B->getInt64(4));
  Value *Second = zelto_Memcmp(B, F->getArg(1), F->getArg(0), B->getInt64(8));
  B->CreateRet(B->CreateAdd(First, Second));
  zelto_EndFunctionBody(B);

  Function *Decl = M->getFunction("vamel.zelto.memcmp");
  ASSERT_TRUE(Decl);
  EXPECT_TRUE(Decl->isDeclaration());
  EXPECT_EQ(Decl->getFunctionType(),
            FunctionType::get(i32(), {ptr(), ptr(), i64()}, false));
  EXPECT_TRUE(Decl->getAttributes().isEmpty());
  EXPECT_FALSE(Decl->getMetadata(TargetMetaName));
  EXPECT_EQ(Decl->getNumUses(), 2u);
  for (Value *Call : {First, Second})
    EXPECT_EQ(cast<CallInst>(Call)->getCalledFunction(), Decl);
  unsigned Count = 0;
  for (Function &Fn : *M)
    Count += Fn.getName().starts_with("vamel.zelto.memcmp");
  EXPECT_EQ(Count, 1u);
}

// A narrower size is unsigned: 200 in an i8 must compare 200 bytes, not
// 2^64 - 56. Runs against a stand-in for the optimiser's body that calls the C
// library's memcmp.
TEST_F(MemoryTest, MemcmpWidensNarrowSizesWithoutSign) {
  // The declaration is given a body that forwards to the C library's memcmp so that the JIT can
  // run the calls.
  Function *Memcmp =
      declare("vamel.zelto.memcmp", i32(), {ptr(), ptr(), i64()});
  IRBuilder<> IRB(BasicBlock::Create(*Ctx, "entry", Memcmp));
  FunctionCallee CMemcmp =
      M->getOrInsertFunction("memcmp", Memcmp->getFunctionType());
  IRB.CreateRet(IRB.CreateCall(
      CMemcmp, {Memcmp->getArg(0), Memcmp->getArg(1), Memcmp->getArg(2)}));

  const struct {
    const char *Name;
    Type *SizeTy;
  } Cases[] = {{"narrow8", Type::getInt8Ty(*Ctx)},
               {"narrow16", Type::getInt16Ty(*Ctx)},
               {"narrow32", i32()},
               {"exact64", i64()}};
  for (const auto &Case : Cases) {
    Function *F = declare(Case.Name, i32(), {ptr(), ptr(), Case.SizeTy});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *Variable = zelto_Memcmp(B, F->getArg(0), F->getArg(1), F->getArg(2));
    Value *Constant = zelto_Memcmp(B, F->getArg(0), F->getArg(1),
                                   ConstantInt::get(Case.SizeTy, 200));
    B->CreateRet(B->CreateOr(Variable, Constant));
    zelto_EndFunctionBody(B);
    // A constant size folds into the call.
    EXPECT_EQ(cast<CallInst>(Constant)->getArgOperand(2),
              ConstantInt::get(i64(), 200));
  }

  JitRunner Jit(*M);
  std::vector<uint8_t> Left(256, 7), Right(256, 7);
  Right[220] = 8;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Called through a 64-bit parameter: on this ABI the narrow argument is
    // its low bits.
    auto *Fn =
        Jit.get<int32_t(const void *, const void *, uint64_t)>(Case.Name);
    ASSERT_TRUE(Fn);
    // Right differs from Left only at byte 220, so 200 bytes compare equal and a length reaching
    // past 220 must not. An i8 can carry at most 255, which still covers byte 220; wider types
    // pass 256.
    uint64_t Whole = Case.SizeTy->getIntegerBitWidth() == 8 ? 255 : 256;
    EXPECT_EQ(Fn(Left.data(), Right.data(), 200), 0);
    EXPECT_NE(Fn(Left.data(), Right.data(), Whole), 0);
  }
}

TEST_F(MemoryTest, MemcmpSizeMustBeAnIntegerOfAtMost64Bits) {
  for (Type *SizeTy :
       {f32(), ptr(), static_cast<Type *>(Type::getInt128Ty(*Ctx))}) {
    SCOPED_TRACE(SizeTy->getTypeID());
    Function *F = declare("f", voidTy(), {ptr(), SizeTy});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    EXPECT_DEATH(zelto_Memcmp(B, F->getArg(0), F->getArg(0), F->getArg(1)),
                 "LLVM ERROR: zelto_Memcmp needs an integer size of at most 64 "
                 "bits");
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    F->eraseFromParent();
  }
}

TEST_F(MemoryTest, MemcmpAgainstADeclarationOfAnotherTypeIsFatal) {
  // An existing declaration of the memcmp name with another function type is fatal, rather than
  // being reused or renamed.
  EXPECT_DEATH(
      {
        declare("vamel.zelto.memcmp", i64(), {ptr(), ptr()});
        Function *F = declare("f", voidTy(), {ptr()});
        BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
        zelto_Memcmp(B, F->getArg(0), F->getArg(0), B->getInt64(1));
      },
      "LLVM ERROR: 'vamel.zelto.memcmp' is declared with another type");
}
