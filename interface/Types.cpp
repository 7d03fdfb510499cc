// Types: builtin, derived and named struct types, struct bodies with their
// alias records, and layout queries.

#include "Fatal.h"
#include "Memory.h"
#include "NullArguments.h"
#include "ZeltoCustomContext.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

#include <string>

using namespace llvm;

// Collects the members of one named struct between zelto_BeginStructBody and
// zelto_EndStructBody.
struct StructBodyBuilder {
  Module *M;
  StructType *Struct;
  SmallVector<Type *, 16> Members;
  // Held only until the end call: IR struct types carry no member names.
  SmallVector<std::string, 16> MemberNames;
  int32_t Extra;
};

namespace {

// The alias record of a named struct: "vzaa." followed by its current name.
std::string structRecordName(const StructType &Struct) {
  return (VzaaMetaPrefix + Struct.getName()).str();
}

MDNode *recordEntry(Constant *Value) {
  return MDNode::get(Value->getContext(), ConstantAsMetadata::get(Value));
}

// The alias record of a struct whose member MemberIndex is being added: it
// must hold the struct's flag and the tags of the members before it. Anything
// else (no record in this module, the struct renamed or unnamed, a record
// already holding other entries) gets no tag: a missing tag claims nothing, a
// misplaced one claims that a wrong member is disjoint.
NamedMDNode *findRecordForMember(const StructBodyBuilder &Builder,
                                 unsigned MemberIndex) {
  if (!Builder.Struct->hasName())
    return nullptr;
  NamedMDNode *Record =
      Builder.M->getNamedMetadata(structRecordName(*Builder.Struct));
  if (!Record || Record->getNumOperands() != MemberIndex + 1)
    return nullptr;
  return Record;
}

} // namespace

extern "C" Type *zelto_GetBuiltinType(ZeltoCustomContext *Context,
                                      int32_t Code) {
  LLVMContext &Ctx = *Context;
  // Integer codes of one width give the same type: LLVM integers carry no sign.
  switch (Code) {
  case ZELTO_TYPE_VOID:
    return Type::getVoidTy(Ctx);
  case ZELTO_TYPE_BOOL:
    return Type::getInt1Ty(Ctx);
  case ZELTO_TYPE_INT8:
  case ZELTO_TYPE_SINT8:
  case ZELTO_TYPE_UINT8:
    return Type::getInt8Ty(Ctx);
  case ZELTO_TYPE_INT16:
  case ZELTO_TYPE_SINT16:
  case ZELTO_TYPE_UINT16:
    return Type::getInt16Ty(Ctx);
  case ZELTO_TYPE_INT32:
  case ZELTO_TYPE_SINT32:
  case ZELTO_TYPE_UINT32:
    return Type::getInt32Ty(Ctx);
  case ZELTO_TYPE_SINT64:
  case ZELTO_TYPE_UINT64:
    return Type::getInt64Ty(Ctx);
  case ZELTO_TYPE_FLOAT:
    return Type::getFloatTy(Ctx);
  case ZELTO_TYPE_DOUBLE:
    return Type::getDoubleTy(Ctx);
  case ZELTO_TYPE_METADATA:
    return Type::getMetadataTy(Ctx);
  case ZELTO_TYPE_HALF:
    return Type::getHalfTy(Ctx);
  case ZELTO_TYPE_POINTER:
    return PointerType::get(Ctx, 0);
  case ZELTO_TYPE_INT128:
    return Type::getInt128Ty(Ctx);
  }
  zeltoFatal("Unknown builtin type code " + Twine(Code));
}

extern "C" Type *zelto_NewPointerType(Type *T) {
  return PointerType::get(T->getContext(), 0);
}

extern "C" Type *zelto_NewArrayType(Type *Element, uint32_t Count) {
  return ArrayType::get(Element, Count);
}

extern "C" Type *zelto_NewVectorType(Type *Element, uint32_t Lanes) {
  return FixedVectorType::get(Element, Lanes);
}

extern "C" Type *zelto_NewFunctionType(Type *Return, Type **Params,
                                       uint32_t Count) {
  requireEntries(Params, Count, __func__, "params");
  return FunctionType::get(Return, ArrayRef<Type *>(Params, Count),
                           /*isVarArg=*/false);
}

extern "C" Type *zelto_CreatePairType(Type *First, Type *Second) {
  return StructType::get(First->getContext(), {First, Second},
                         /*isPacked=*/true);
}

extern "C" StructType *zelto_CreateStruct(Module *M, const char *Name,
                                          bool Flag) {
  StructType *Struct = StructType::create(M->getContext(), nameOrEmpty(Name));
  // Unnamed structs would all share the record "vzaa.", mixing their flags and
  // tags, so they get none and the alias analysis knows nothing of them.
  if (!Struct->hasName())
    return Struct;
  // A record of this name may be left by a struct since renamed; it no longer
  // describes anyone, and appending to it would misplace every entry.
  NamedMDNode *Record = M->getOrInsertNamedMetadata(structRecordName(*Struct));
  Record->clearOperands();
  Record->addOperand(recordEntry(ConstantInt::getBool(M->getContext(), Flag)));
  return Struct;
}

extern "C" StructBodyBuilder *
zelto_BeginStructBody(Module *M, StructType *Struct, int32_t Extra) {
  return new StructBodyBuilder{M, Struct, {}, {}, Extra};
}

extern "C" void zelto_AddStructMember(StructBodyBuilder *Builder, Type *Member,
                                      const char *Name, int32_t Tag) {
  unsigned MemberIndex = Builder->Members.size();
  Builder->Members.push_back(Member);
  Builder->MemberNames.emplace_back(nameOrEmpty(Name));
  if (NamedMDNode *Record = findRecordForMember(*Builder, MemberIndex)) {
    Type *TagType = Type::getIntNTy(Builder->M->getContext(), 2);
    Record->addOperand(recordEntry(ConstantInt::get(TagType, Tag & 3)));
  }
}

extern "C" void zelto_EndStructBody(StructBodyBuilder *Builder, bool Packed) {
  Builder->Struct->setBody(Builder->Members, Packed);
  delete Builder;
}

extern "C" uint32_t zelto_GetArrayElementCount(Type *T) {
  if (auto *Array = dyn_cast<ArrayType>(T))
    return static_cast<uint32_t>(Array->getNumElements());
  if (auto *Vector = dyn_cast<VectorType>(T))
    return Vector->getElementCount().getKnownMinValue();
  zeltoFatal("zelto_GetArrayElementCount needs an array or a vector type");
}

extern "C" Type *zelto_GetArrayElementType(Type *T) {
  // Types without contained types (integers, floats, ...) have no element.
  if (T->getNumContainedTypes() == 0)
    return nullptr;
  return T->getContainedType(0);
}

extern "C" bool zelto_IsVectorType(Type *T) { return T->isVectorTy(); }

extern "C" Type *zelto_GetTypeOfValue(Value *V) { return V->getType(); }

extern "C" uint64_t zelto_TypeAlignment(Module *M, Type *T) {
  return M->getDataLayout().getABITypeAlign(T).value();
}

extern "C" uint32_t zelto_TypeAllocSize(Module *M, Type *T) {
  return static_cast<uint32_t>(
      fixedSize(M->getDataLayout().getTypeAllocSize(T)));
}

extern "C" void zelto_DumpType(Type *T) {
  T->print(errs(), /*IsForDebug=*/false, /*NoDetails=*/false);
  errs() << '\n';
}
