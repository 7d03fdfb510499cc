// Atomic read-modify-write operations and the memory fence. All are
// sequentially consistent, in the system scope, at the value's natural
// alignment.

#include "Atomics.h"
#include "BodyBuilder.h"
#include "zelto.h"

#include "llvm/IR/DataLayout.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

// One ordering serves the read-modify-writes, both orderings of the compare-exchange, and the
// fence.
constexpr AtomicOrdering Ordering = AtomicOrdering::SequentiallyConsistent;

Align naturalAlignment(BodyBuilder &B, Type *Ty) {
  const DataLayout &DL = B.GetInsertBlock()->getModule()->getDataLayout();
  // Alignment equals the type's store size, so i32 gets 4 and i64 gets 8; getFixedValue requires a
  // non-scalable type.
  return Align(DL.getTypeStoreSize(Ty).getFixedValue());
}

// Exchanges of pointers work on integers of the pointer's width.
Value *asInteger(BodyBuilder &B, Value *V) {
  // Non-pointer values pass through unchanged.
  if (!V->getType()->isPointerTy())
    return V;
  const DataLayout &DL = B.GetInsertBlock()->getModule()->getDataLayout();
  // getIntPtrType gives the integer as wide as the pointer, for example i64 for 64-bit pointers.
  return B.CreatePtrToInt(V, DL.getIntPtrType(V->getType()));
}

Value *backToType(BodyBuilder &B, Value *Result, Type *Ty) {
  // Only a pointer-typed original converts the integer result back; other results return as they
  // are.
  return Ty->isPointerTy() ? B.CreateIntToPtr(Result, Ty) : Result;
}

} // namespace

Value *emitAtomicReadModifyWrite(BodyBuilder &B, AtomicRMWInst::BinOp Op,
                                 Value *Ptr, Value *V) {
  // Alignment comes from V's type, so Ptr must point to memory aligned for that type.
  return B.CreateAtomicRMW(Op, Ptr, V, naturalAlignment(B, V->getType()),
                           Ordering);
}

extern "C" Value *zelto_AtomicAdd(BodyBuilder *B, Value *Ptr, Value *V) {
  return emitAtomicReadModifyWrite(*B, AtomicRMWInst::Add, Ptr, V);
}

extern "C" Value *zelto_AtomicSub(BodyBuilder *B, Value *Ptr, Value *V) {
  return emitAtomicReadModifyWrite(*B, AtomicRMWInst::Sub, Ptr, V);
}

extern "C" Value *zelto_AtomicExchange(BodyBuilder *B, Value *Ptr,
                                       Value *NewValue) {
  // A pointer exchange converts the new value to an integer, swaps it, and converts the old
  // integer back to the pointer type.
  Value *Old = emitAtomicReadModifyWrite(*B, AtomicRMWInst::Xchg, Ptr,
                                         asInteger(*B, NewValue));
  return backToType(*B, Old, NewValue->getType());
}

extern "C" Value *zelto_AtomicCompareExchange(BodyBuilder *B, Value *Ptr,
                                              Value *Expected,
                                              Value *NewValue) {
  Value *Compare = asInteger(*B, Expected);
  // Both values are converted the same way, so the comparison happens on integers of matching
  // width.
  Value *Pair = B->CreateAtomicCmpXchg(Ptr, Compare, asInteger(*B, NewValue),
                                       naturalAlignment(*B, Compare->getType()),
                                       Ordering, Ordering);
  // Compare-exchange yields the old value and a success flag; only the old value is returned, so
  // the caller compares it with Expected itself.
  return backToType(*B, B->CreateExtractValue(Pair, 0), Expected->getType());
}

extern "C" void zelto_AtomicMemoryBarrier(BodyBuilder *B) {
  B->CreateFence(Ordering);
}
