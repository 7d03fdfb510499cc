/*
 * Emits the OR of every lane of a vector at a BodyBuilder's insertion point, as one reduction for
 * wide or scalable vectors or as a short chain of lane extracts.
 */
#include "LaneReduction.h"
#include "BodyBuilder.h"
#include "zelto.h"

#include "llvm/IR/DerivedTypes.h"

using namespace llvm;

Value *createLaneOrReduction(BodyBuilder &B, Value *Vector) {
  ElementCount Count = cast<VectorType>(Vector->getType())->getElementCount();
  // Extracting the minimum count of a scalable vector would miss lanes.
  unsigned Lanes = Count.getKnownMinValue();
  if (Count.isScalable() || Lanes > 3)
    return B.CreateOrReduce(Vector);
  Value *Result = B.CreateExtractElement(Vector, B.getInt64(0));
  // Example: a <3 x i1> input gives zelto_Or(zelto_Or(lane 0, lane 1), lane 2).
  for (unsigned Lane = 1; Lane < Lanes; ++Lane)
    Result =
        zelto_Or(&B, Result, B.CreateExtractElement(Vector, B.getInt64(Lane)));
  return Result;
}
