/*
 * Tests the vector lane helpers: reading and writing one lane by a runtime or fixed index,
 * shuffling by a constant mask or an array of picks, and changing a value's lane count. Each test
 * declares a function, opens a body builder on it, builds the IR and ends the body. Only then is
 * the module JIT-compiled and run on plain arrays. The checks cover the instructions produced, the
 * values computed, folding of constant operands, and the fatal errors for lane counts that cannot
 * be built.
 */
#include "BodyFixture.h"

#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace llvm;

namespace {

class VectorComponentsTest : public BodyFixture {
protected:
  // Four lanes of i32, 16 bytes, the shape most tests load from memory.
  Type *v4i32() { return FixedVectorType::get(i32(), 4); }

  // void name(ptr in, ptr out): *out = Transform(*in), vectors in memory.
  template <typename Fn>
  void buildVectorFunction(const char *Name, Type *In, Fn Transform) {
    // The result is stored with its own type, which may have more or fewer lanes than In, so the
    // caller's output buffer must be large enough for it.
    Function *F = declare(Name, voidTy(), {ptr(), ptr()});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *V = B->CreateLoad(In, F->getArg(0));
    B->CreateStore(Transform(B, V), F->getArg(1));
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
};

// Casts to a shufflevector, so a value of any other kind fails the cast. Undef and poison mask
// lanes read back as -1.
std::vector<int> maskOf(Value *V) {
  auto *Shuffle = cast<ShuffleVectorInst>(V);
  return std::vector<int>(Shuffle->getShuffleMask().begin(),
                          Shuffle->getShuffleMask().end());
}

} // namespace

TEST_F(VectorComponentsTest, ReadsAndWritesHitTheRightLanes) {
  // i32 get(ptr v, i32 i); void set(ptr v, ptr out, i32 x, i32 i)
  Function *Get = declare("get", i32(), {ptr(), i32()});
  BodyBuilder *B = zelto_BeginFunctionBody(Get, 0);
  // The index is the runtime argument, so the lane is chosen only when the function runs.
  Value *V = B->CreateLoad(v4i32(), Get->getArg(0));
  B->CreateRet(zelto_VectorGetComponent(B, V, Get->getArg(1)));
  zelto_EndFunctionBody(B);

  Function *Set = declare("set", voidTy(), {ptr(), ptr(), i32(), i32()});
  B = zelto_BeginFunctionBody(Set, 0);
  V = B->CreateLoad(v4i32(), Set->getArg(0));
  B->CreateStore(zelto_VectorSetComponent(B, V, Set->getArg(2), Set->getArg(3)),
                 Set->getArg(1));
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);

  // Fixed lanes: out = v with lane 2 set to lane 3.
  buildVectorFunction("fixed", v4i32(), [](BodyBuilder *B, Value *V) {
    // The fixed-lane helpers emit their index as an i64 constant, checked on both the extract and
    // the insert.
    auto *Lane =
        cast<ExtractElementInst>(zelto_VectorGetComponentFixed(B, V, 3));
    EXPECT_EQ(Lane->getIndexOperand(), B->getInt64(3));
    auto *Insert =
        cast<InsertElementInst>(zelto_VectorSetComponentFixed(B, V, Lane, 2));
    EXPECT_EQ(Insert->getOperand(2), B->getInt64(2));
    return Insert;
  });

  // The JIT is set up only after every body has been ended.
  JitRunner Jit(*M);
  auto *GetFn = Jit.get<int32_t(const int32_t *, int32_t)>("get");
  auto *SetFn =
      Jit.get<void(const int32_t *, int32_t *, int32_t, int32_t)>("set");
  auto *FixedFn = Jit.get<void(const int32_t *, int32_t *)>("fixed");
  ASSERT_TRUE(GetFn && SetFn && FixedFn);
  // Aligned to 16 bytes to suit the <4 x i32> loads.
  alignas(16) const int32_t In[4] = {10, 11, 12, 13};
  for (int32_t Lane = 0; Lane < 4; ++Lane) {
    SCOPED_TRACE(Lane);
    EXPECT_EQ(GetFn(In, Lane), 10 + Lane);
    alignas(16) int32_t Out[4] = {};
    // Writing -1 at Lane must change only that lane.
    SetFn(In, Out, -1, Lane);
    for (int32_t I = 0; I < 4; ++I)
      EXPECT_EQ(Out[I], I == Lane ? -1 : 10 + I);
  }
  alignas(16) int32_t Out[4] = {};
  FixedFn(In, Out);
  EXPECT_EQ((std::array<int32_t, 4>{Out[0], Out[1], Out[2], Out[3]}),
            (std::array<int32_t, 4>{10, 11, 13, 13}));
}

TEST_F(VectorComponentsTest, ShufflesPickTheMaskedLanes) {
  Type *V4 = v4i32();
  buildVectorFunction("shuffle", V4, [&](BodyBuilder *B, Value *V) {
    // With input 1, 2, 3, 4, Other is 101, 102, 103, 104, and mask indices 4 to 7 pick from it.
    Value *Other =
        B->CreateAdd(V, ConstantVector::getSplat(ElementCount::getFixed(4),
                                                 B->getInt32(100)));
    Constant *Mask = ConstantVector::get(
        {B->getInt32(7), B->getInt32(0), UndefValue::get(i32()), B->getInt32(5),
         PoisonValue::get(i32()), B->getInt32(2)});
    // Indices 7, 0, 5 and 2 pick 104, 1, 102 and 3, while lanes 2 and 4 stay undefined.
    Value *Shuffled = zelto_VectorShuffle(B, V, Other, Mask);
    EXPECT_EQ(maskOf(Shuffled), (std::vector<int>{7, 0, -1, 5, -1, 2}));
    // Keep the poison lanes out of what is compared.
    int32_t Picks[] = {0, 1, 3, 5, 1, 1};
    // Picks from the six-lane result give 104, 1, 102, 3, 1, 1, which avoids the undefined lanes 2
    // and 4.
    return zelto_VectorShuffleFixed(B, Shuffled, Shuffled, Picks, 6);
  });
  JitRunner Jit(*M);
  auto *Fn = Jit.get<void(const int32_t *, int32_t *)>("shuffle");
  ASSERT_TRUE(Fn);
  alignas(16) const int32_t In[4] = {1, 2, 3, 4};
  // The six-lane store writes only 24 bytes, so the last two -9 guard entries must survive.
  int32_t Out[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
  Fn(In, Out);
  const int32_t Expected[8] = {104, 1, 102, 3, 1, 1, -9, -9};
  for (int I = 0; I < 8; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Out[I], Expected[I]);
  }
}

TEST_F(VectorComponentsTest, ConvertToVectorChangesTheLaneCount) {
  Function *F = declare("f", voidTy(), {f32(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Value *V4 = B->CreateLoad(FixedVectorType::get(f32(), 4), F->getArg(1));
  // A value that already has the requested lane count comes back unchanged, whatever the undef
  // flag.
  EXPECT_EQ(zelto_ConvertToVector(B, V4, 4, false), V4);
  EXPECT_EQ(zelto_ConvertToVector(B, V4, 4, true), V4);

  // A scalar is spread over every lane.
  Value *Splat = zelto_ConvertToVector(B, F->getArg(0), 4, false);
  EXPECT_EQ(cast<FixedVectorType>(Splat->getType())->getNumElements(), 4u);

  const struct {
    unsigned Lanes;
    bool Undef;
    std::vector<int> Mask;
  } Cases[] = {
      {2, false, {0, 1}},
      {1, true, {0}},
      {8, false, {0, 1, 2, 3, 4, 4, 4, 4}},
      {8, true, {0, 1, 2, 3, 4, 4, 4, 4}},
      {13, false, {0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
  };
  // Otherwise the result is a shufflevector of V4 with itself or with undef. Lanes up to the
  // source count are copied in order, and each extra lane uses index 4, the first lane of the
  // second operand. With V4 as that operand, lane 0 repeats; with undef, the extra lanes are
  // undefined.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Lanes);
    auto *Shuffle = cast<ShuffleVectorInst>(
        zelto_ConvertToVector(B, V4, Case.Lanes, Case.Undef));
    EXPECT_EQ(maskOf(Shuffle), Case.Mask);
    EXPECT_EQ(Shuffle->getOperand(0), V4);
    if (Case.Undef)
      EXPECT_TRUE(isa<UndefValue>(Shuffle->getOperand(1)));
    else
      EXPECT_EQ(Shuffle->getOperand(1), V4);
  }
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(VectorComponentsTest, ConvertToVectorRunsForAnyLaneCount) {
  Type *V12 = FixedVectorType::get(i32(), 12);
  buildVectorFunction("narrow", V12, [](BodyBuilder *B, Value *V) {
    return zelto_ConvertToVector(B, V, 3, false);
  });
  buildVectorFunction("widen", V12, [](BodyBuilder *B, Value *V) {
    return zelto_ConvertToVector(B, V, 20, false);
  });
  buildVectorFunction("splat", i32(), [](BodyBuilder *B, Value *V) {
    return zelto_ConvertToVector(B, V, 9, true);
  });
  JitRunner Jit(*M);
  auto *Narrow = Jit.get<void(const int32_t *, int32_t *)>("narrow");
  auto *Widen = Jit.get<void(const int32_t *, int32_t *)>("widen");
  auto *SplatFn = Jit.get<void(const int32_t *, int32_t *)>("splat");
  ASSERT_TRUE(Narrow && Widen && SplatFn);

  // Aligned generously for the 12- and 20-lane loads and stores.
  alignas(64) int32_t In[12];
  for (int I = 0; I < 12; ++I)
    In[I] = 50 + I;
  alignas(64) int32_t Out[24];
  std::fill(std::begin(Out), std::end(Out), -7);
  Narrow(In, Out);
  for (int I = 0; I < 24; ++I) {
    SCOPED_TRACE(I);
    // Narrowing to 3 lanes stores only 12 bytes, so the rest keep -7.
    EXPECT_EQ(Out[I], I < 3 ? 50 + I : -7);
  }
  std::fill(std::begin(Out), std::end(Out), -7);
  Widen(In, Out);
  for (int I = 0; I < 24; ++I) {
    SCOPED_TRACE(I);
    // Widening to 20 keeps the 12 inputs and fills lanes 12 to 19 with 50. Index 12 picks lane 0
    // of the second copy of V.
    EXPECT_EQ(Out[I], I < 12 ? 50 + I : I < 20 ? 50 : -7);
  }
  std::fill(std::begin(Out), std::end(Out), -7);
  const int32_t Scalar = 31;
  // The splat loads one i32 and stores nine copies; the undef flag makes no difference for a
  // scalar.
  SplatFn(&Scalar, Out);
  for (int I = 0; I < 24; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Out[I], I < 9 ? 31 : -7);
  }
}

TEST_F(VectorComponentsTest, ConstantOperandsFold) {
  Function *F = declare("f", voidTy());
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Constant *V = ConstantVector::get(
      {B->getInt32(1), B->getInt32(2), B->getInt32(3), B->getInt32(4)});
  // Lane 2 of the constant 1, 2, 3, 4 folds to 3.
  EXPECT_EQ(zelto_VectorGetComponentFixed(B, V, 2), B->getInt32(3));
  EXPECT_TRUE(
      isa<Constant>(zelto_VectorSetComponentFixed(B, V, B->getInt32(9), 0)));
  EXPECT_TRUE(isa<Constant>(zelto_ConvertToVector(B, V, 6, false)));
  EXPECT_TRUE(
      isa<Constant>(zelto_ConvertToVector(B, B->getInt32(5), 3, false)));
  // Folding means no instruction was inserted into the entry block.
  EXPECT_TRUE(F->getEntryBlock().empty());
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

TEST_F(VectorComponentsTest, ConvertToVectorRefusesWhatItCannotBuild) {
  // A lane count of zero is refused.
  EXPECT_DEATH(
      {
        Function *F = declare("f", voidTy(), {i32()});
        zelto_ConvertToVector(zelto_BeginFunctionBody(F, 0), F->getArg(0), 0,
                              false);
      },
      "LLVM ERROR: zelto_ConvertToVector needs at least one lane");
  // The lane count of a scalable vector cannot be changed to a fixed count.
  EXPECT_DEATH(
      {
        Type *Scalable = ScalableVectorType::get(i32(), 4);
        Function *F = declare("f", voidTy(), {Scalable});
        zelto_ConvertToVector(zelto_BeginFunctionBody(F, 0), F->getArg(0), 8,
                              false);
      },
      "LLVM ERROR: zelto_ConvertToVector cannot change the lane count of a "
      "scalable vector");
}
