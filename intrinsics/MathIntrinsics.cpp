// The math and bit exports: each one calls a declaration whose name records
// the operation, its number and its operand types; the resolvers give it a
// body later.

#include "MathIntrinsics.h"
#include "BodyBuilder.h"
#include "Fatal.h"
#include "TargetTags.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/CodeGen/ValueTypes.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

enum class ResultKind { First, Element, Int32, Void };

struct MathIntrinsicInfo {
  const char *Name;
  ResultKind Result;
};

MathIntrinsicInfo infoOf(MathIntrinsicId Id) {
  switch (Id) {
#define MATH_INTRINSIC(Name, Enumerator, Number, Shape, Result)                \
  case MathIntrinsicId::Enumerator:                                            \
    return {#Name, ResultKind::Result};
#include "MathIntrinsics.def"
  case MathIntrinsicId::NotMath:
    break;
  }
  zeltoFatal("Unknown math intrinsic id " + Twine(static_cast<int32_t>(Id)));
}

Type *resultType(ResultKind Kind, Type *First) {
  switch (Kind) {
  case ResultKind::First:
    return First;
  case ResultKind::Element:
    if (auto *Vector = dyn_cast<VectorType>(First))
      return Vector->getElementType();
    return First;
  case ResultKind::Int32:
    return Type::getInt32Ty(First->getContext());
  case ResultKind::Void:
    return Type::getVoidTy(First->getContext());
  }
  llvm_unreachable("covered switch");
}

void applyMemoryEffects(Function &F, MathIntrinsicId Id) {
  switch (Id) {
  case MathIntrinsicId::Compress:
    return;
  case MathIntrinsicId::Sincos:
    F.setOnlyWritesMemory();
    F.setOnlyAccessesArgMemory();
    return;
  default:
    F.setDoesNotAccessMemory();
    return;
  }
}

// True when a call of Ty with Operands is well formed.
bool operandsFit(const FunctionType &Ty, ArrayRef<Value *> Operands) {
  if (Operands.size() < Ty.getNumParams() ||
      (!Ty.isVarArg() && Operands.size() != Ty.getNumParams()))
    return false;
  for (auto [Param, Operand] : zip_first(Ty.params(), Operands))
    if (Param != Operand->getType())
      return false;
  return true;
}

// A declaration found under the name is called through its own type. Fixed
// and scalable vectors share a mangle, and the host may have declared the name
// itself: a call whose operands do not fit that type would not verify, so
// such a request is refused.
Function *declarationFor(Module &M, const std::string &Name, FunctionType *Ty,
                         ArrayRef<Value *> Operands) {
  Function *F = getOrInsertTargetFunction(M, Name, Ty, /*Tag=*/true);
  if (!operandsFit(*F->getFunctionType(), Operands))
    zeltoFatal("Intrinsic '" + Name +
               "' is already declared with another type");
  return F;
}

} // namespace

CallInst *emitMathIntrinsic(BodyBuilder &B, MathIntrinsicId Id,
                            ArrayRef<Value *> Operands) {
  MathIntrinsicInfo Info = infoOf(Id);
  SmallVector<Type *, 3> Types;
  for (Value *Operand : Operands)
    Types.push_back(Operand->getType());
  // Half requests compute in float and round once; the float neighbour of a
  // half value rounds back to that value, so nextafter has no half form.
  if (Id == MathIntrinsicId::Nextafter &&
      Types.front()->getScalarType()->isHalfTy())
    zeltoFatal("Unsupported half-precision operand for "
               "zelto_Intrinsic_nextafter");
  std::string Name =
      buildIntrinsicName(std::string(IntrinsicNamePrefix) + Info.Name,
                         static_cast<int32_t>(Id), Types);
  auto *Ty = FunctionType::get(resultType(Info.Result, Types.front()), Types,
                               /*isVarArg=*/false);
  Function *F =
      declarationFor(*B.GetInsertBlock()->getModule(), Name, Ty, Operands);
  applyMemoryEffects(*F, Id);
  return B.CreateCall(F->getFunctionType(), F, Operands);
}

std::string buildIntrinsicName(std::string PrefixAndName, int32_t Id,
                               ArrayRef<Type *> Types) {
  std::string Name = std::move(PrefixAndName);
  Name += '.';
  Name += std::to_string(static_cast<uint32_t>(Id));
  for (Type *T : Types) {
    Name += '.';
    Name += mangleIntrinsicType(T);
  }
  return Name;
}

std::string mangleIntrinsicType(Type *T) {
  if (auto *Pointer = dyn_cast<PointerType>(T))
    return "ptr" + std::to_string(Pointer->getAddressSpace());
  if (auto *Array = dyn_cast<ArrayType>(T))
    return "a" + std::to_string(Array->getNumElements()) +
           mangleIntrinsicType(Array->getElementType());
  if (auto *Struct = dyn_cast<StructType>(T)) {
    if (!Struct->isLiteral())
      return "s_" + Struct->getName().str() + "s";
    std::string Mangle = "sl_";
    for (Type *Element : Struct->elements())
      Mangle += mangleIntrinsicType(Element);
    return Mangle + "s";
  }
  if (auto *Function = dyn_cast<FunctionType>(T)) {
    std::string Mangle = "f_" + mangleIntrinsicType(Function->getReturnType());
    for (Type *Param : Function->params())
      Mangle += mangleIntrinsicType(Param);
    if (Function->isVarArg())
      Mangle += "vararg";
    return Mangle + "f";
  }
  if (auto *Vector = dyn_cast<VectorType>(T))
    return "v" + std::to_string(Vector->getElementCount().getKnownMinValue()) +
           mangleIntrinsicType(Vector->getElementType());
  // LLVM's value-type names cover these; for other types (labels, metadata,
  // tokens, target types) it has no name and would not return.
  if (!T->isIntegerTy() && !T->isFloatingPointTy() && !T->isVoidTy())
    zeltoFatal("Unsupported type for a math intrinsic operand");
  return EVT::getEVT(T, /*HandleUnknown=*/false).getEVTString();
}

#define MATH_EXPORT_Unary(Name, Enumerator)                                    \
  extern "C" Value *zelto_Intrinsic_##Name(BodyBuilder *B, Value *Op0) {       \
    return emitMathIntrinsic(*B, MathIntrinsicId::Enumerator, {Op0});          \
  }
#define MATH_EXPORT_Binary(Name, Enumerator)                                   \
  extern "C" Value *zelto_Intrinsic_##Name(BodyBuilder *B, Value *Op0,         \
                                           Value *Op1) {                       \
    return emitMathIntrinsic(*B, MathIntrinsicId::Enumerator, {Op0, Op1});     \
  }
#define MATH_EXPORT_Ternary(Name, Enumerator)                                  \
  extern "C" Value *zelto_Intrinsic_##Name(BodyBuilder *B, Value *Op0,         \
                                           Value *Op1, Value *Op2) {           \
    return emitMathIntrinsic(*B, MathIntrinsicId::Enumerator,                  \
                             {Op0, Op1, Op2});                                 \
  }
#define MATH_EXPORT_SinCos(Name, Enumerator)                                   \
  extern "C" void zelto_Intrinsic_##Name(                                      \
      BodyBuilder *B, Value *X, Value *SinAddress, Value *CosAddress) {        \
    emitMathIntrinsic(*B, MathIntrinsicId::Enumerator,                         \
                      {X, SinAddress, CosAddress});                            \
  }
#define MATH_INTRINSIC(Name, Enumerator, Id, Shape, Result)                    \
  MATH_EXPORT_##Shape(Name, Enumerator)
#include "MathIntrinsics.def"
