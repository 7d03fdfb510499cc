/*
 * Builds small functions that apply one atomic add, subtract, exchange or compare-exchange to a
 * pointed-to cell. The tests run them through a JIT to check the returned old value and the value
 * left in memory. They also inspect the emitted instructions for ordering, scope, alignment and
 * the pointer-to-integer round trip. build produces T f(ptr, T, T) for any of the four operations,
 * and runCases then looks each one up by name and calls it on the middle of three cells.
 */
#include "BodyFixture.h"

#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace llvm;

namespace {

enum class Op { Add, Sub, Exchange, CompareExchange };

class AtomicsTest : public BodyFixture {
protected:
  // T f(ptr p, T a, T b): one atomic operation on *p, returning its result.
  Function *build(const char *Name, Type *Ty, Op Operation) {
    // The third argument is used only by compare-exchange, as the new value; the other operations
    // ignore it.
    Function *F = declare(Name, Ty, {ptr(), Ty, Ty});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *P = F->getArg(0), *A = F->getArg(1), *C = F->getArg(2);
    Value *Result = nullptr;
    switch (Operation) {
    case Op::Add:
      Result = zelto_AtomicAdd(B, P, A);
      break;
    case Op::Sub:
      Result = zelto_AtomicSub(B, P, A);
      break;
    case Op::Exchange:
      Result = zelto_AtomicExchange(B, P, A);
      break;
    case Op::CompareExchange:
      Result = zelto_AtomicCompareExchange(B, P, A, C);
      break;
    }
    // For compare-exchange the returned value is the one found in memory, whether or not the swap
    // happened.
    B->CreateRet(Result);
    zelto_EndFunctionBody(B);
    return F;
  }
};

// Start is the cell's initial value, and A and C are the second and third arguments. Returned is
// the expected result and Left the expected cell contents afterward.
template <typename T> struct AtomicCase {
  const char *Name;
  T Start, A, C, Returned, Left;
};

// Runs each case on a cell between two guards, which must stay untouched.
template <typename T, size_t N>
void runCases(JitRunner &Jit, const AtomicCase<T> (&Cases)[N]) {
  for (const AtomicCase<T> &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto *Fn = Jit.get<T(T *, T, T)>(Case.Name);
    ASSERT_TRUE(Fn);
    // The -1 neighbours catch any write that is wider than T or lands at the wrong offset.
    T Cells[3] = {-1, Case.Start, -1};
    EXPECT_EQ(Fn(&Cells[1], Case.A, Case.C), Case.Returned);
    EXPECT_EQ(Cells[1], Case.Left);
    EXPECT_EQ(Cells[0], -1);
    EXPECT_EQ(Cells[2], -1);
  }
}

} // namespace

TEST_F(AtomicsTest, OperationsReturnTheOldValueAndLeaveTheNewOne) {
  build("add32", i32(), Op::Add);
  build("sub32", i32(), Op::Sub);
  build("xchg32", i32(), Op::Exchange);
  build("cas32", i32(), Op::CompareExchange);
  build("add64", i64(), Op::Add);
  build("sub64", i64(), Op::Sub);
  build("xchg64", i64(), Op::Exchange);
  build("cas64", i64(), Op::CompareExchange);
  build("add8", i8(), Op::Add);
  JitRunner Jit(*M);

  // Worked rows: sub leaves 40 - 50 = -10. Compare-exchange with expected 40 finds 40 and stores
  // 9, while expected 41 does not match and leaves 40.
  const AtomicCase<int32_t> Cases32[] = {
      {"add32", 40, 2, 0, 40, 42},  {"sub32", 40, 50, 0, 40, -10},
      {"xchg32", 40, 7, 0, 40, 7},  {"cas32", 40, 40, 9, 40, 9},
      {"cas32", 40, 41, 9, 40, 40}, // Not swapped: the found value comes back.
  };
  runCases(Jit, Cases32);

  // 2^40 lies above 32 bits, so any truncation to i32 in the 64-bit forms would show up in the
  // results.
  const int64_t Big = int64_t(1) << 40;
  const AtomicCase<int64_t> Cases64[] = {
      {"add64", Big, 5, 0, Big, Big + 5}, {"sub64", Big, Big + 1, 0, Big, -1},
      {"xchg64", Big, -3, 0, Big, -3},    {"cas64", Big, Big, 11, Big, 11},
      {"cas64", Big, 0, 11, Big, Big},
  };
  runCases(Jit, Cases64);

  auto *Add8 = Jit.get<uint8_t(uint8_t *, uint8_t, uint8_t)>("add8");
  ASSERT_TRUE(Add8);
  uint8_t Bytes[3] = {0x11, 250, 0x22};
  // The old 250 comes back, and 260 mod 256 leaves 4.
  EXPECT_EQ(Add8(&Bytes[1], 10, 0), 250);
  EXPECT_EQ(Bytes[1], 4); // Wraps within the byte.
  EXPECT_EQ(Bytes[0], 0x11);
  EXPECT_EQ(Bytes[2], 0x22);
}

TEST_F(AtomicsTest, SequentiallyConsistentAtNaturalAlignment) {
  Type *I128 = Type::getInt128Ty(*Ctx);
  Type *I16 = Type::getInt16Ty(*Ctx);
  // i128 is included, so its 16-byte natural alignment must also be used.
  for (Type *Ty : {i8(), I16, i32(), i64(), I128}) {
    SCOPED_TRACE(Ty->getIntegerBitWidth());
    Function *F = declare("f", voidTy(), {ptr(), Ty});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    auto *Add =
        cast<AtomicRMWInst>(zelto_AtomicAdd(B, F->getArg(0), F->getArg(1)));
    auto *Sub =
        cast<AtomicRMWInst>(zelto_AtomicSub(B, F->getArg(0), F->getArg(1)));
    auto *Xchg = cast<AtomicRMWInst>(
        zelto_AtomicExchange(B, F->getArg(0), F->getArg(1)));
    // Compare-exchange yields field 0 of the cmpxchg result pair, which is the loaded value and
    // not the success bit.
    Value *Found = zelto_AtomicCompareExchange(B, F->getArg(0), F->getArg(1),
                                               F->getArg(1));
    auto *Cas = cast<AtomicCmpXchgInst>(
        cast<ExtractValueInst>(Found)->getAggregateOperand());
    EXPECT_EQ(cast<ExtractValueInst>(Found)->getIndices()[0], 0u);
    zelto_AtomicMemoryBarrier(B);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);

    // Natural alignment is the width in bytes, from 1 for i8 up to 16 for i128.
    Align Natural(Ty->getIntegerBitWidth() / 8);
    EXPECT_EQ(Add->getOperation(), AtomicRMWInst::Add);
    EXPECT_EQ(Sub->getOperation(), AtomicRMWInst::Sub);
    EXPECT_EQ(Xchg->getOperation(), AtomicRMWInst::Xchg);
    for (AtomicRMWInst *RMW : {Add, Sub, Xchg}) {
      EXPECT_EQ(RMW->getOrdering(), AtomicOrdering::SequentiallyConsistent);
      EXPECT_EQ(RMW->getSyncScopeID(), SyncScope::System);
      EXPECT_EQ(RMW->getAlign(), Natural);
      EXPECT_FALSE(RMW->isVolatile());
    }
    EXPECT_EQ(Cas->getSuccessOrdering(),
              AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(Cas->getFailureOrdering(),
              AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(Cas->getSyncScopeID(), SyncScope::System);
    EXPECT_EQ(Cas->getAlign(), Natural);
    // The barrier is the last thing emitted before the return, so the fence is found as the node
    // just before the terminator.
    auto *Fence =
        dyn_cast<FenceInst>(Cas->getParent()->getTerminator()->getPrevNode());
    ASSERT_TRUE(Fence);
    EXPECT_EQ(Fence->getOrdering(), AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(Fence->getSyncScopeID(), SyncScope::System);
    F->eraseFromParent();
  }
}

TEST_F(AtomicsTest, PointerExchangesGoThroughIntegers) {
  build("xchgp", ptr(), Op::Exchange);
  Function *Cas = build("casp", ptr(), Op::CompareExchange);
  BasicBlock &Code = Cas->getEntryBlock();
  auto It = Code.begin();
  // The expected and new pointers become integers before the swap, while the pointer operand stays
  // a pointer; the swap then compares i64 values.
  EXPECT_TRUE(isa<PtrToIntInst>(*It++));
  EXPECT_TRUE(isa<PtrToIntInst>(*It++));
  auto *Swap = dyn_cast<AtomicCmpXchgInst>(&*It++);
  ASSERT_TRUE(Swap);
  EXPECT_EQ(Swap->getCompareOperand()->getType(), i64());
  EXPECT_TRUE(isa<ExtractValueInst>(*It++));
  // The loaded integer is turned back into a pointer after it is extracted from the cmpxchg pair.
  auto *Back = dyn_cast<IntToPtrInst>(&*It++);
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->getType(), ptr());

  JitRunner Jit(*M);
  auto *Xchg = Jit.get<void *(void **, void *, void *)>("xchgp");
  auto *CasFn = Jit.get<void *(void **, void *, void *)>("casp");
  ASSERT_TRUE(Xchg && CasFn);
  int A, C, D;
  void *Cell = &A;
  // Trace: the exchange returns &A and leaves &C. Comparing with &C succeeds, returns &C and
  // stores &D. Comparing with &A then fails, returning &D and leaving it in place.
  EXPECT_EQ(Xchg(&Cell, &C, nullptr), &A);
  EXPECT_EQ(Cell, &C);
  EXPECT_EQ(CasFn(&Cell, &C, &D), &C);
  EXPECT_EQ(Cell, &D);
  EXPECT_EQ(CasFn(&Cell, &A, &C), &D);
  EXPECT_EQ(Cell, &D);
}
