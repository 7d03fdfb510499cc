// Types and attributes carried into another LLVM context.

#include "ContextTransfer.h"
#include "Fatal.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Type.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

// Rebuilds T in Destination, recursing through members, elements, parameters and the return type.
// Types are unique within a context, so each one is fetched again there by kind and width. Named
// structs are cached by name, so each name yields one destination struct per transfer.
Type *ContextTransfer::convert(Type *T) {
  LLVMContext &C = Destination;
  switch (T->getTypeID()) {
  case Type::HalfTyID:
    return Type::getHalfTy(C);
  case Type::FloatTyID:
    return Type::getFloatTy(C);
  case Type::DoubleTyID:
    return Type::getDoubleTy(C);
  case Type::VoidTyID:
    return Type::getVoidTy(C);
  case Type::IntegerTyID:
    return IntegerType::get(C, T->getIntegerBitWidth());
  case Type::PointerTyID:
    return PointerType::get(C, T->getPointerAddressSpace());
  case Type::StructTyID: {
    auto *Struct = cast<StructType>(T);
    SmallVector<Type *, 8> Members;
    // Literal structs are unique by their members and packing, so they need no cache entry.
    if (Struct->isLiteral()) {
      for (Type *Member : Struct->elements())
        Members.push_back(convert(Member));
      return StructType::get(C, Members, Struct->isPacked());
    }
    // Named is a reference into the map, so assigning it below also records the struct for later
    // lookups of that name.
    StructType *&Named = Structs[Struct->getName()];
    if (Named)
      return Named;
    // Recorded before its members, so a struct that refers to itself ends.
    Named = StructType::create(C, Struct->getName());
    // An opaque source struct stays opaque, with no body set.
    if (!Struct->isOpaque()) {
      for (Type *Member : Struct->elements())
        Members.push_back(convert(Member));
      Named->setBody(Members, Struct->isPacked());
    }
    return Named;
  }
  case Type::ArrayTyID:
    return ArrayType::get(convert(T->getArrayElementType()),
                          T->getArrayNumElements());
  case Type::FixedVectorTyID:
  // A scalable vector comes out fixed with its known minimum count. For example, <vscale x 4 x
  // i32> becomes <4 x i32>.
  case Type::ScalableVectorTyID: {
    auto *Vector = cast<VectorType>(T);
    return FixedVectorType::get(convert(Vector->getElementType()),
                                Vector->getElementCount().getKnownMinValue());
  }
  case Type::FunctionTyID: {
    auto *Function = cast<FunctionType>(T);
    SmallVector<Type *, 8> Params;
    for (Type *Param : Function->params())
      Params.push_back(convert(Param));
    return FunctionType::get(convert(Function->getReturnType()), Params,
                             Function->isVarArg());
  }
  // Any other type, such as bfloat, fp128 or a label, stops with a fatal error that shows the
  // printed type.
  default:
    break;
  }
  std::string Name;
  raw_string_ostream OS(Name);
  T->print(OS);
  zeltoFatal("Cannot carry type " + Name + " into another context");
}

AttributeList ContextTransfer::convert(const AttributeList &Attributes,
                                       unsigned NumParams) {
  LLVMContext &C = Destination;
  // Rebuilds one attribute set in C, attribute by attribute. A set that is empty or already
  // belongs to C is returned unchanged.
  auto convertSet = [&](AttributeSet Set) {
    // An empty set belongs to no context.
    if (!Set.hasAttributes() || Set.hasParentContext(C))
      return Set;
    SmallVector<Attribute, 8> Converted;
    for (Attribute A : Set) {
      // String attributes keep their key and value, and type attributes have their type converted.
      // Range and range-list attributes keep their ranges. Every other attribute is rebuilt from
      // its kind and integer value.
      if (A.isStringAttribute())
        Converted.push_back(
            Attribute::get(C, A.getKindAsString(), A.getValueAsString()));
      else if (A.isTypeAttribute())
        Converted.push_back(
            Attribute::get(C, A.getKindAsEnum(), convert(A.getValueAsType())));
      else if (A.isConstantRangeAttribute())
        Converted.push_back(
            Attribute::get(C, A.getKindAsEnum(), A.getValueAsConstantRange()));
      else if (A.isConstantRangeListAttribute())
        Converted.push_back(Attribute::get(C, A.getKindAsEnum(),
                                           A.getValueAsConstantRangeList()));
      else
        Converted.push_back(
            Attribute::get(C, A.getKindAsEnum(), A.getValueAsInt()));
    }
    return AttributeSet::get(C, Converted);
  };
  SmallVector<AttributeSet, 8> Params;
  // Only parameters below NumParams are carried, so attributes on any higher index are dropped.
  // The list is assembled as function attributes, then return attributes, then parameters.
  for (unsigned I = 0; I < NumParams; ++I)
    Params.push_back(convertSet(Attributes.getParamAttrs(I)));
  return AttributeList::get(C, convertSet(Attributes.getFnAttrs()),
                            convertSet(Attributes.getRetAttrs()), Params);
}
