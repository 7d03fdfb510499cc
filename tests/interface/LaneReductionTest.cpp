/*
 * Tests createLaneOrReduction, which ORs every lane of an i1 vector into one i1. buildAny
 * truncates an i32 argument to Lanes bits, reinterprets them as Lanes i1 lanes, reduces them and
 * zero-extends the result back to i32. The structural tests count opcodes to tell which lowering
 * was chosen, and the JIT test checks the computed value for each lane count.
 */
#include "LaneReduction.h"
#include "BodyFixture.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

class LaneReductionTest : public BodyFixture {
protected:
  // i32 any(i32 bits): the OR of the low Lanes bits of bits, through a vector
  // of i1 lanes, widened for the call.
  Function *buildAny(unsigned Lanes) {
    Function *F =
        declare(("any" + std::to_string(Lanes)).c_str(), i32(), {i32()});
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Type *Mask = FixedVectorType::get(B->getInt1Ty(), Lanes);
    // The bitcast needs equal widths, so bits above the lane count are dropped first: with 3 lanes
    // only bits 0 to 2 of the argument reach the vector.
    Value *Narrow = B->CreateTrunc(F->getArg(0), B->getIntNTy(Lanes));
    Value *Any = createLaneOrReduction(*B, B->CreateBitCast(Narrow, Mask));
    B->CreateRet(B->CreateZExt(Any, B->getInt32Ty()));
    zelto_EndFunctionBody(B);
    return F;
  }

  // Counts instructions of one opcode across every block of F.
  static unsigned count(const Function &F, unsigned Opcode) {
    unsigned N = 0;
    for (const Instruction &I : instructions(F))
      N += I.getOpcode() == Opcode;
    return N;
  }
};

} // namespace

TEST_F(LaneReductionTest, FewLanesAreExtractedAndOred) {
  Function *F = buildAny(2);
  // n lanes use n extracts and n-1 ors and no call: 2 lanes give 2 and 1, and 3 lanes give 3 and
  // 2.
  EXPECT_EQ(count(*F, Instruction::ExtractElement), 2u);
  EXPECT_EQ(count(*F, Instruction::Or), 1u);
  EXPECT_EQ(count(*F, Instruction::Call), 0u);
  Function *Three = buildAny(3);
  EXPECT_EQ(count(*Three, Instruction::ExtractElement), 3u);
  EXPECT_EQ(count(*Three, Instruction::Or), 2u);
}

TEST_F(LaneReductionTest, ManyLanesUseOneReduction) {
  Function *F = buildAny(8);
  // With 8 lanes nothing is extracted, and the OR is one call to the vector reduce-or intrinsic.
  EXPECT_EQ(count(*F, Instruction::ExtractElement), 0u);
  unsigned Reductions = 0;
  for (const Instruction &I : instructions(*F))
    if (auto *II = dyn_cast<IntrinsicInst>(&I))
      Reductions += II->getIntrinsicID() == Intrinsic::vector_reduce_or;
  EXPECT_EQ(Reductions, 1u);
}

// Only a reduction sees every lane of a scalable vector, however few its
// minimum count.
TEST_F(LaneReductionTest, ScalableVectorsUseOneReduction) {
  Type *Mask = ScalableVectorType::get(Type::getInt1Ty(*Ctx), 2);
  Function *F = declare("anyScalable", Type::getInt1Ty(*Ctx), {Mask});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  B->CreateRet(createLaneOrReduction(*B, F->getArg(0)));
  zelto_EndFunctionBody(B);
  EXPECT_EQ(count(*F, Instruction::ExtractElement), 0u);
  // The reduction must be the very first instruction of the entry block, so no lane work precedes
  // it.
  auto *Reduction = dyn_cast<IntrinsicInst>(&F->getEntryBlock().front());
  ASSERT_TRUE(Reduction);
  EXPECT_EQ(Reduction->getIntrinsicID(), Intrinsic::vector_reduce_or);
}

TEST_F(LaneReductionTest, ResultIsTheOrOfAllLanes) {
  // Every variant is built before the JIT takes the module.
  for (unsigned Lanes : {1u, 2u, 3u, 4u, 8u})
    buildAny(Lanes);
  JitRunner Jit(*M);
  for (unsigned Lanes : {1u, 2u, 3u, 4u, 8u}) {
    auto *Any = Jit.get<uint32_t(uint32_t)>("any" + std::to_string(Lanes));
    ASSERT_NE(Any, nullptr);
    for (unsigned Lane = 0; Lane < Lanes; ++Lane) {
      SCOPED_TRACE(testing::Message() << Lanes << " lanes, lane " << Lane);
      // Each single set lane yields 1. ~0u << Lanes sets only bits above the lanes (bits 3 and up
      // for 3 lanes), which truncation discards, so the result is 0.
      EXPECT_EQ(Any(1u << Lane), 1u);
      // A set bit outside the vector's lanes is not seen.
      EXPECT_EQ(Any(~0u << Lanes), 0u);
    }
    EXPECT_EQ(Any(0), 0u);
  }
}
