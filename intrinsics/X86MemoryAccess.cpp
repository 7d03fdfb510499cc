// The x86 vector store and integer loads, unaligned or streaming by the
// immediate, and the AVX2 gathers, which are always the x86 intrinsics.

#include "BodyBuilder.h"
#include "EmulationTable.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/IntrinsicsX86.h"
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

Value *loadIntegerVector(BodyBuilder &B, Value *Pointer, unsigned Lanes,
                         int32_t Mode) {
  Type *Ty = FixedVectorType::get(B.getInt32Ty(), Lanes);
  return applyAccessMode(B.CreateLoad(Ty, asPointer(B, Pointer)), Mode);
}

// The gather of the intrinsic Id: the host's source and mask when Masked,
// otherwise a zero source and an all-bits-set mask so every lane is read.
// Null for a scale other than 1, 2, 4 or 8 (LLVM would encode another one
// silently) or operands whose types the intrinsic does not take.
Value *emitGather(BodyBuilder &B, Intrinsic::ID Id, Value **Args, bool Masked,
                  int32_t Scale) {
  if (Scale != 1 && Scale != 2 && Scale != 4 && Scale != 8)
    return nullptr;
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

} // namespace

Value *emulateStore(BodyBuilder *builder, int32_t, Value **args, int32_t imm) {
  BodyBuilder &B = *builder;
  return applyAccessMode(B.CreateStore(args[1], asPointer(B, args[0])), imm);
}

Value *emulateLoadInt4(BodyBuilder *builder, int32_t, Value **args,
                       int32_t imm) {
  return loadIntegerVector(*builder, args[0], 4, imm);
}

Value *emulateLoadInt8(BodyBuilder *builder, int32_t, Value **args,
                       int32_t imm) {
  return loadIntegerVector(*builder, args[0], 8, imm);
}

// Each row suffix and its intrinsic; the intrinsic's own signature gives the
// element type and lane count of the source, mask and result.
#define X86_GATHER(Suffix, Id)                                                 \
  Value *emulateGather##Suffix(BodyBuilder *builder, int32_t, Value **args,    \
                               int32_t imm) {                                  \
    return emitGather(*builder, Intrinsic::Id, args, /*Masked=*/false, imm);   \
  }                                                                            \
  Value *emulateMaskGather##Suffix(BodyBuilder *builder, int32_t,              \
                                   Value **args, int32_t imm) {                \
    return emitGather(*builder, Intrinsic::Id, args, /*Masked=*/true, imm);    \
  }
X86_GATHER(I32F32128, x86_avx2_gather_d_ps)
X86_GATHER(I32F32256, x86_avx2_gather_d_ps_256)
X86_GATHER(I32F64128, x86_avx2_gather_d_pd)
X86_GATHER(I32F64256, x86_avx2_gather_d_pd_256)
X86_GATHER(I32I32128, x86_avx2_gather_d_d)
X86_GATHER(I32I32256, x86_avx2_gather_d_d_256)
X86_GATHER(I32I64128, x86_avx2_gather_d_q)
X86_GATHER(I32I64256, x86_avx2_gather_d_q_256)
X86_GATHER(I64F32128, x86_avx2_gather_q_ps)
X86_GATHER(I64F32256, x86_avx2_gather_q_ps_256)
X86_GATHER(I64F64128, x86_avx2_gather_q_pd)
X86_GATHER(I64F64256, x86_avx2_gather_q_pd_256)
X86_GATHER(I64I32128, x86_avx2_gather_q_d)
X86_GATHER(I64I32256, x86_avx2_gather_q_d_256)
X86_GATHER(I64I64128, x86_avx2_gather_q_q)
X86_GATHER(I64I64256, x86_avx2_gather_q_q_256)
#undef X86_GATHER
