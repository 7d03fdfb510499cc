#include "LaneReduction.h"
#include "BodyBuilder.h"
#include "zelto.h"

#include "llvm/IR/DerivedTypes.h"

using namespace llvm;

Value *createLaneOrReduction(BodyBuilder &B, Value *Vector) {
  unsigned Lanes = cast<FixedVectorType>(Vector->getType())->getNumElements();
  if (Lanes > 3)
    return B.CreateOrReduce(Vector);
  Value *Result = B.CreateExtractElement(Vector, B.getInt64(0));
  for (unsigned Lane = 1; Lane < Lanes; ++Lane)
    Result =
        zelto_Or(&B, Result, B.CreateExtractElement(Vector, B.getInt64(Lane)));
  return Result;
}
