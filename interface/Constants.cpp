// Constants made without a builder: integers, floating point, zeros, undef,
// the size of a type and metadata strings passed as call arguments.

#include "Fatal.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

extern "C" Constant *zelto_ConstantBool(Type *Ty, bool V) {
  return ConstantInt::get(Ty, V ? 1 : 0);
}

extern "C" Constant *zelto_ConstantInt(Type *Ty, int64_t V) {
  return ConstantInt::get(Ty, V, /*IsSigned=*/true, /*ImplicitTrunc=*/true);
}

extern "C" Constant *zelto_ConstantUInt(Type *Ty, uint64_t V) {
  return ConstantInt::get(Ty, V, /*IsSigned=*/false, /*ImplicitTrunc=*/true);
}

extern "C" Constant *zelto_ConstantFloat32(ZeltoCustomContext *Ctx, float V) {
  // Widening to double quiets a signalling NaN; hosts rely on getting the
  // quiet form back.
  return ConstantFP::get(Type::getFloatTy(*Ctx), static_cast<double>(V));
}

extern "C" Constant *zelto_ConstantFloat64(ZeltoCustomContext *Ctx, double V) {
  return ConstantFP::get(Type::getDoubleTy(*Ctx), V);
}

extern "C" Constant *zelto_ConstantZero(Type *Ty) {
  if (auto *Vector = dyn_cast<VectorType>(Ty))
    return ConstantVector::getSplat(
        Vector->getElementCount(),
        zelto_ConstantZero(Vector->getElementType()));
  if (!Ty->isFloatingPointTy() && !Ty->isIntegerTy() && !Ty->isPointerTy() &&
      !Ty->isStructTy() && !Ty->isArrayTy())
    zeltoFatal("Unsupported type for zelto_ConstantZero");
  return Constant::getNullValue(Ty);
}

extern "C" Constant *zelto_UndefValue(Type *Ty) { return UndefValue::get(Ty); }

extern "C" Constant *zelto_SizeOf(ZeltoCustomContext *, Type *Ty) {
  return ConstantExpr::getSizeOf(Ty);
}

extern "C" Value *zelto_MetadataString(ZeltoCustomContext *Ctx,
                                       const char *Text) {
  return MetadataAsValue::get(*Ctx, MDString::get(*Ctx, Text ? Text : ""));
}
