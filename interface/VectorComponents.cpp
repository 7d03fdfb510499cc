// Vector lanes: reads and writes of single lanes, shuffles, and changes of
// the lane count.

#include "BodyBuilder.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Instructions.h"

using namespace llvm;

extern "C" Value *zelto_VectorGetComponent(BodyBuilder *B, Value *Vector,
                                           Value *Index) {
  return B->CreateExtractElement(Vector, Index);
}

extern "C" Value *zelto_VectorGetComponentFixed(BodyBuilder *B, Value *Vector,
                                                uint32_t Index) {
  return B->CreateExtractElement(Vector, B->getInt64(Index));
}

extern "C" Value *zelto_VectorSetComponent(BodyBuilder *B, Value *Vector,
                                           Value *Element, Value *Index) {
  return B->CreateInsertElement(Vector, Element, Index);
}

extern "C" Value *zelto_VectorSetComponentFixed(BodyBuilder *B, Value *Vector,
                                                Value *Element,
                                                uint32_t Index) {
  return B->CreateInsertElement(Vector, Element, B->getInt64(Index));
}

extern "C" Value *zelto_VectorShuffle(BodyBuilder *B, Value *First,
                                      Value *Second, Constant *Mask) {
  // Undefined and poison mask lanes become -1, the poison lane.
  SmallVector<int, 16> Lanes;
  ShuffleVectorInst::getShuffleMask(Mask, Lanes);
  return B->CreateShuffleVector(First, Second, Lanes);
}

extern "C" Value *zelto_VectorShuffleFixed(BodyBuilder *B, Value *First,
                                           Value *Second, const int32_t *Mask,
                                           uint32_t Count) {
  requireEntries(Mask, Count, __func__, "mask");
  return B->CreateShuffleVector(First, Second, ArrayRef<int>(Mask, Count));
}

extern "C" Value *zelto_ConvertToVector(BodyBuilder *B, Value *V,
                                        uint32_t LaneCount,
                                        bool FillWithUndef) {
  if (LaneCount == 0)
    zeltoFatal("zelto_ConvertToVector needs at least one lane");
  auto *VectorTy = dyn_cast<VectorType>(V->getType());
  if (!VectorTy)
    return B->CreateVectorSplat(LaneCount, V);
  unsigned Lanes = VectorTy->getElementCount().getKnownMinValue();
  if (Lanes == LaneCount)
    return V;
  // A shuffle with a mask of other than all zeros is invalid on them.
  if (isa<ScalableVectorType>(VectorTy))
    zeltoFatal("zelto_ConvertToVector cannot change the lane count of a "
               "scalable vector");
  // Lane Lanes selects the second operand's lane 0: undef, or the first lane
  // again when the new lanes repeat it.
  SmallVector<int, 16> Mask(LaneCount, static_cast<int>(Lanes));
  for (unsigned I = 0; I < LaneCount && I < Lanes; ++I)
    Mask[I] = static_cast<int>(I);
  Value *Second = FillWithUndef ? UndefValue::get(VectorTy) : V;
  return B->CreateShuffleVector(V, Second, Mask);
}
