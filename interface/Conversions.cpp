// Conversions: the cast LLVM picks for a pair of types and signednesses, the
// bool conversions, bit casts and the pointer/integer casts.

#include "Conversions.h"
#include "Arithmetic.h"
#include "BodyBuilder.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/Analysis/ConstantFolding.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace {

// Prints the type in LLVM's textual IR form so that fatal messages can name both sides of a cast.
std::string typeText(Type *Ty) {
  std::string Text;
  raw_string_ostream OS(Text);
  Ty->print(OS);
  return Text;
}

// A signed integer becomes a wider pointer through a sign extension to the
// pointer's size; inttoptr alone would zero-extend it.
Value *widenSignedForPointer(BodyBuilder &B, Value *V, Type *PointerTy) {
  // Sizes are taken per element, so a vector of integers going to a vector of pointers is handled
  // lane by lane. The pointer width is the alloc size from the insert block's data layout.
  Type *IntTy = V->getType()->getScalarType();
  const DataLayout &DL = B.GetInsertBlock()->getDataLayout();
  uint64_t PointerBits =
      DL.getTypeAllocSizeInBits(PointerTy->getScalarType()).getFixedValue();
  // An integer at least as wide as the pointer, such as an i64 for a 64-bit pointer, is left as it
  // is. inttoptr then keeps or truncates its bits.
  if (PointerBits <= IntTy->getPrimitiveSizeInBits().getFixedValue())
    return V;
  Type *Wide = B.getIntNTy(PointerBits);
  // A vector keeps its element count, so <4 x i32> bound for 64-bit pointers becomes <4 x i64>. An
  // i32 of -1 then stays all ones instead of turning into 0xFFFFFFFF.
  if (auto *Vector = dyn_cast<VectorType>(V->getType()))
    Wide = VectorType::get(Wide, Vector->getElementCount());
  return B.CreateSExt(V, Wide);
}

} // namespace

// Identical types return C unchanged. The validity check comes before ConstantExpr::getBitCast so
// that a mismatched pair, such as i32 to i64, reaches zeltoFatal with both types named.
Constant *bitCastConstant(Constant *C, Type *Ty) {
  if (C->getType() == Ty)
    return C;
  if (!CastInst::castIsValid(Instruction::BitCast, C->getType(), Ty))
    zeltoFatal("Cannot bit cast a constant of type " + typeText(C->getType()) +
               " to " + typeText(Ty));
  return ConstantExpr::getBitCast(C, Ty);
}

Value *bitCastLanes(BodyBuilder &B, Value *V, Type *Ty, const Twine &Name) {
  // ConstantFoldCastOperand returns null when it cannot fold, and the builder then emits the cast
  // normally.
  if (auto *C = dyn_cast<Constant>(V))
    if (Constant *Folded = ConstantFoldCastOperand(
            Instruction::BitCast, C, Ty,
            B.GetInsertBlock()->getModule()->getDataLayout()))
      return Folded;
  return B.CreateBitCast(V, Ty, Name);
}

extern "C" Value *zelto_ConvertTo(BodyBuilder *B, Value *V, int32_t SrcSigned,
                                  Type *DestTy, int32_t DestSigned) {
  // Only the value 1 means signed; 0 and any other value mean unsigned, and the same holds for
  // DestSigned.
  bool SourceIsSigned = SrcSigned == 1;
  // The widening has to come before getCastOpcode, which would otherwise pick inttoptr on the
  // narrow value and zero-extend it.
  if (SourceIsSigned && V->getType()->isIntOrIntVectorTy() &&
      DestTy->isPtrOrPtrVectorTy())
    V = widenSignedForPointer(*B, V, DestTy);
  // The opcode follows from the two types and flags. For example, signed i8 to i32 gives sext,
  // unsigned gives zext, and signed i32 to float gives sitofp.
  Instruction::CastOps Op =
      CastInst::getCastOpcode(V, SourceIsSigned, DestTy, DestSigned == 1);
  return B->CreateCast(Op, V, DestTy);
}

// A bool is unsigned on both sides, so widening an i1 true gives 1 rather than -1: zext for
// integers and uitofp for floats.
extern "C" Value *zelto_ConvertBool1To(BodyBuilder *B, Value *V, Type *DestTy) {
  return B->CreateCast(CastInst::getCastOpcode(V, false, DestTy, false), V,
                       DestTy);
}

extern "C" Value *zelto_ConvertToBool1(BodyBuilder *B, Value *V) {
  // The result is always i1. An i1 passes through, and a sext of an i1 returns its operand, which
  // is equivalent because the sext gives only 0 or -1. Floats use an ordered not-equal against
  // 0.0, and every other type compares not-equal with its null value.
  if (V->getType()->isIntegerTy(1))
    return V;
  // A boolean widened by sign extension is narrowed back without a compare.
  if (auto *Ext = dyn_cast<SExtInst>(V))
    if (Ext->getOperand(0)->getType()->isIntegerTy(1))
      return Ext->getOperand(0);
  // Ordered: a NaN is false, unlike C's conversion to bool.
  if (isFloatingValue(V))
    return B->CreateFCmpONE(V, ConstantFP::get(V->getType(), 0.0));
  return B->CreateICmpNE(V, Constant::getNullValue(V->getType()));
}

// Without a builder only a constant can be cast, through bitCastConstant; with a builder,
// CreateCast emits or folds the cast.
extern "C" Value *zelto_BitCastTo(BodyBuilder *B, Value *V, Type *DestTy) {
  if (B)
    return B->CreateCast(Instruction::BitCast, V, DestTy);
  auto *C = dyn_cast<Constant>(V);
  if (!C)
    zeltoFatal("zelto_BitCastTo needs a builder for a value that is not a "
               "constant");
  return bitCastConstant(C, DestTy);
}

// There is no width adjustment here, so a narrower integer is zero-extended by inttoptr, unlike
// the signed path in zelto_ConvertTo.
extern "C" Value *zelto_IntToPointer(BodyBuilder *B, Value *V, Type *DestTy) {
  return B->CreateCast(Instruction::IntToPtr, V, DestTy);
}

// ptrtoint truncates or zero-extends the address to the width of DestTy.
extern "C" Value *zelto_PointerToInt(BodyBuilder *B, Value *V, Type *DestTy) {
  return B->CreateCast(Instruction::PtrToInt, V, DestTy);
}
