// Constant vectors, arrays and structs built one value at a time.

#include "Conversions.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"

using namespace llvm;

struct ConstAggBuilder {
  int32_t Kind;
  // The element type of a vector or array, or the struct type.
  Type *Ty;
  SmallVector<Constant *, 16> Values;
};

namespace {

// ConstantStruct::get trusts its members; a struct built from members that
// do not fit would be a malformed constant.
bool membersFit(StructType &Struct, ArrayRef<Constant *> Members) {
  if (Members.size() != Struct.getNumElements())
    return false;
  for (auto [Member, Ty] : zip(Members, Struct.elements()))
    if (Member->getType() != Ty)
      return false;
  return true;
}

// The constant of the builder's kind; null for an unknown kind.
Constant *buildAggregate(const ConstAggBuilder &Builder) {
  switch (Builder.Kind) {
  case ZELTO_AGGREGATE_VECTOR:
    if (Builder.Values.empty())
      zeltoFatal("A constant vector needs at least one value");
    return ConstantVector::get(Builder.Values);
  case ZELTO_AGGREGATE_ARRAY:
    return ConstantArray::get(ArrayType::get(Builder.Ty, Builder.Values.size()),
                              Builder.Values);
  case ZELTO_AGGREGATE_STRUCT: {
    auto *Struct = cast<StructType>(Builder.Ty);
    if (!membersFit(*Struct, Builder.Values))
      zeltoFatal("The values of a constant struct do not fit its members");
    return ConstantStruct::get(Struct, Builder.Values);
  }
  }
  return nullptr;
}

} // namespace

extern "C" ConstAggBuilder *zelto_BeginConstantAggregate(int32_t Kind,
                                                         Type *Ty) {
  if (Kind == ZELTO_AGGREGATE_STRUCT && !Ty->isStructTy())
    zeltoFatal("Type parameter must to a structure type when creating a "
               "structure with zelto_BeginConstantAggregate");
  return new ConstAggBuilder{Kind, Ty, {}};
}

extern "C" void zelto_AddConstantAggregateValue(ConstAggBuilder *Builder,
                                                Constant *V) {
  if (Builder->Kind == ZELTO_AGGREGATE_VECTOR ||
      Builder->Kind == ZELTO_AGGREGATE_ARRAY)
    V = bitCastConstant(V, Builder->Ty);
  Builder->Values.push_back(V);
}

extern "C" Constant *zelto_EndConstantAggregate(ConstAggBuilder *Builder) {
  Constant *Result = buildAggregate(*Builder);
  delete Builder;
  return Result;
}
