// The x86 vector store and integer loads, unaligned or streaming by the
// immediate, and the AVX2 gathers, which are always the x86 intrinsics.

#include "BodyBuilder.h"
#include "EmulationTable.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

namespace {

Value *asPointer(BodyBuilder &B, Value *V) {
  return B.CreateBitCast(V, B.getPtrTy());
}

// Below 1 the access is unaligned; otherwise it keeps the ABI alignment and is
// marked non-temporal, which x86 emits as movnt* (the host keeps it aligned).
template <typename AccessInst>
AccessInst *applyAccessMode(AccessInst *Access, int32_t Mode) {
  if (Mode < 1) {
    Access->setAlignment(Align(1));
    return Access;
  }
  LLVMContext &C = Access->getContext();
  Metadata *One = ConstantAsMetadata::get(ConstantInt::get(C, APInt(32, 1)));
  Access->setMetadata(LLVMContext::MD_nontemporal, MDNode::get(C, One));
  return Access;
}

} // namespace

Value *emulateStore(BodyBuilder *builder, int32_t, Value **args, int32_t imm) {
  BodyBuilder &B = *builder;
  return applyAccessMode(B.CreateStore(args[1], asPointer(B, args[0])), imm);
}

// A load of Lanes i32 lanes in the access mode imm.
Value *emitIntegerLoad(BodyBuilder *B, Value **Args, int32_t Mode,
                       unsigned Lanes) {
  Type *Ty = FixedVectorType::get(B->getInt32Ty(), Lanes);
  return applyAccessMode(B->CreateLoad(Ty, asPointer(*B, Args[0])), Mode);
}

// The gather of the intrinsic Id, whose own signature gives the lanes of the
// source, mask and result: the host's source and mask when Masked, otherwise
// a zero source and an all-bits-set mask so every lane is read.
// Null for a scale other than 1, 2, 4 or 8 (LLVM would encode another one
// silently) or operands whose types the intrinsic does not take.
Value *emitGather(BodyBuilder *Builder, Value **Args, int32_t Scale,
                  Intrinsic::ID Id, bool Masked) {
  if (Scale != 1 && Scale != 2 && Scale != 4 && Scale != 8)
    return nullptr;
  BodyBuilder &B = *Builder;
  FunctionType *Ty = Intrinsic::getType(B.getContext(), Id);
  Type *Lanes = Ty->getParamType(0);
  Value *Source = Masked ? Args[0] : Constant::getNullValue(Lanes);
  Value *Base = Args[Masked ? 1 : 0];
  Value *Index = Args[Masked ? 2 : 1];
  Value *Mask = Masked ? Args[3] : Constant::getAllOnesValue(Lanes);
  if (Source->getType() != Lanes || !Base->getType()->isPointerTy() ||
      Base->getType()->getPointerAddressSpace() != 0 ||
      Index->getType() != Ty->getParamType(2) || Mask->getType() != Lanes)
    return nullptr;
  Value *Operands[] = {Source, asPointer(B, Base), Index, Mask,
                       ConstantInt::get(B.getContext(), APInt(8, Scale))};
  return B.CreateIntrinsic(Id, Operands);
}
