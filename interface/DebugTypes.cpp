// Debug types: the builtin table, pointers, arrays, vectors, structs laid out
// like their IR struct, pairs, and the "zelto.typemap" that ties IR types to
// them.

#include "DebugInfo.h"
#include "Fatal.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/BinaryFormat/Dwarf.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

#include <iterator>
#include <utility>

using namespace llvm;

// Gathers members between zelto_BeginDebugStructBody and zelto_EndDebugStructBody, which deletes
// it. Type supplies offsets, size and alignment, and ForwardDeclaration supplies the name and is
// the node being replaced.
struct DebugStructBodyBuilder {
  DebugModuleRecord *Record;
  StructType *Type;
  DICompositeType *ForwardDeclaration;
  int32_t Unused;
  // Each member is its debug type and name, matched by index to the IR struct's element at the
  // same position.
  SmallVector<std::pair<DIType *, std::string>, 8> Members;
};

namespace {

// A row is one basic type's name, size in bits and DWARF encoding; a null name marks an index that
// is not a basic type.
struct BuiltinTypeRow {
  const char *Name;
  uint64_t SizeInBits;
  unsigned Encoding;
};

// Indexed by ZeltoDebugBuiltinType. No type, 15 (not a kind) and the byte
// pointer are not basic types and are left empty here.
constexpr BuiltinTypeRow BuiltinTypes[] = {
    {nullptr, 0, 0},
    {"bool", 1, dwarf::DW_ATE_boolean},
    {"bool", 8, dwarf::DW_ATE_boolean},
    {"bool", 16, dwarf::DW_ATE_boolean},
    {"bool", 32, dwarf::DW_ATE_boolean},
    {"byte", 8, dwarf::DW_ATE_unsigned},
    {"ushort", 16, dwarf::DW_ATE_unsigned},
    {"uint", 32, dwarf::DW_ATE_unsigned},
    {"ulong", 64, dwarf::DW_ATE_unsigned},
    {"sbyte", 8, dwarf::DW_ATE_signed},
    {"short", 16, dwarf::DW_ATE_signed},
    {"int", 32, dwarf::DW_ATE_signed},
    {"long", 64, dwarf::DW_ATE_signed},
    {"float", 32, dwarf::DW_ATE_float},
    {"double", 64, dwarf::DW_ATE_float},
    {nullptr, 0, 0},
    {"half", 16, dwarf::DW_ATE_float},
    {nullptr, 0, 0},
    {"UInt128", 128, dwarf::DW_ATE_unsigned},
};
// Null ends in zeltoFatal with What naming the caller; otherwise the type is returned unchanged.
DIType *requireType(DIType *Type, const char *What) {
  if (!Type)
    zeltoFatal(Twine(What) + " needs a debug type");
  return Type;
}

// The pointer size comes from address space 0 in the module's data layout, for example 64 bits on
// a 64-bit target.
DIDerivedType *newPointerType(DebugModuleRecord &Record, DIType *Pointee) {
  uint64_t Size = Record.M->getDataLayout().getPointerSizeInBits(0);
  return Record.Builder.createPointerType(Pointee, Size);
}

// Rejects negative kinds, kinds past the table and empty rows, apart from none and the byte
// pointer. None gives null, the byte pointer gives a pointer to the byte row's type, and every
// other kind creates a basic type from its row.
DIType *getBuiltinType(DebugModuleRecord &Record, int32_t Kind) {
  if (Kind < 0 || Kind >= int32_t(std::size(BuiltinTypes)) ||
      (Kind != ZELTO_DEBUG_TYPE_NONE && Kind != ZELTO_DEBUG_TYPE_BYTE_POINTER &&
       !BuiltinTypes[Kind].Name))
    zeltoFatal("Unknown debug builtin type kind " + Twine(Kind));
  if (Kind == ZELTO_DEBUG_TYPE_NONE)
    return nullptr;
  if (Kind == ZELTO_DEBUG_TYPE_BYTE_POINTER)
    return newPointerType(Record,
                          getBuiltinType(Record, ZELTO_DEBUG_TYPE_BYTE));
  const BuiltinTypeRow &Row = BuiltinTypes[Kind];
  return Record.Builder.createBasicType(Row.Name, Row.SizeInBits, Row.Encoding);
}

// The one subrange of count elements that arrays and vectors share.
DINodeArray countSubrange(DebugModuleRecord &Record, uint32_t Count) {
  // The count is stored as an i64 constant with null bounds and stride, so only the element count
  // is described.
  LLVMContext &Ctx = Record.M->getContext();
  Metadata *CountNode =
      ConstantAsMetadata::get(ConstantInt::get(Type::getInt64Ty(Ctx), Count));
  return Record.Builder.getOrCreateArray({Record.Builder.getOrCreateSubrange(
      CountNode, /*LowerBound=*/nullptr, /*UpperBound=*/nullptr,
      /*Stride=*/nullptr)});
}

DICompositeType *newArrayType(DebugModuleRecord &Record, DIType *Element,
                              uint32_t Count, bool Vector) {
  requireType(Element, Vector ? "A debug vector type" : "A debug array type");
  // The size is count times the element size; for example, 4 elements of 32 bits give 128.
  // Alignment is passed as 0.
  uint64_t Size = uint64_t(Count) * Element->getSizeInBits();
  DINodeArray Subscripts = countSubrange(Record, Count);
  return Vector ? Record.Builder.createVectorType(Size, 0, Element, Subscripts)
                : Record.Builder.createArrayType(Size, 0, Element, Subscripts);
}

// Makes a temporary, replaceable struct declaration in the unit. It is remembered so that
// finalisation can make it permanent if its body is never ended.
DICompositeType *createStruct(DebugModuleRecord &Record, const char *Name) {
  DICompileUnit *Unit = Record.Unit;
  DICompositeType *Declaration = Record.Builder.createReplaceableCompositeType(
      dwarf::DW_TAG_structure_type, cleanDebugName(Name ? Name : ""), Unit,
      Unit->getFile(), /*Line=*/0);
  Record.ForwardDeclarations.emplace_back(Declaration);
  return Declaration;
}

DICompositeType *endStructBody(DebugStructBodyBuilder &Body) {
  DebugModuleRecord &Record = *Body.Record;
  DICompileUnit *Unit = Record.Unit;
  StringRef Name = Body.ForwardDeclaration->getName();
  // An opaque IR struct has no layout to take offsets and size from.
  if (!Body.Type->isSized())
    zeltoFatal("Debug struct '" + Name +
               "' is laid out by an IR struct type without a body");
  // Fewer members than elements is allowed, and the trailing IR elements are simply not described.
  if (Body.Members.size() > Body.Type->getNumElements())
    zeltoFatal("Debug struct '" + Name + "' has " + Twine(Body.Members.size()) +
               " members but its IR struct type has " +
               Twine(Body.Type->getNumElements()) + " elements");
  const StructLayout &Layout =
      *Record.M->getDataLayout().getStructLayout(Body.Type);
  SmallVector<Metadata *, 8> Members;
  for (auto [Index, Member] : enumerate(Body.Members)) {
    DIType *Type = requireType(Member.first, "A debug struct member");
    // Offsets come from the IR layout in bytes and are converted to bits. For example, {i8, i32}
    // puts member 1 at byte 4, that is bit 32.
    uint64_t Offset = 8 * Layout.getElementOffset(Index).getFixedValue();
    Members.push_back(Record.Builder.createMemberType(
        Unit, Member.second, Unit->getFile(), 0, Type->getSizeInBits(),
        /*AlignInBits=*/8, Offset, DINode::FlagZero, Type));
  }
  // The size includes the layout's tail padding, and the IR alignment is converted to bits as
  // well.
  uint64_t Size = 8 * Layout.getSizeInBytes();
  DICompositeType *Struct = Record.Builder.createStructType(
      Unit, Name, Unit->getFile(), 0, Size,
      uint32_t(8 * Layout.getAlignment().value()), DINode::FlagPublic,
      /*DerivedFrom=*/nullptr, Record.Builder.getOrCreateArray(Members));
  // Every use of the forward declaration now points to the finished struct. The record's tracking
  // reference follows it, so finalisation no longer sees it as temporary.
  return Record.Builder.replaceTemporary(TempMDNode(Body.ForwardDeclaration),
                                         Struct);
}

// Members are packed back to back with alignment 1, so the second starts where the first ends. For
// example, int and long give offsets 0 and 32, size 96 and the name "zelto::pair_int_long".
DICompositeType *createPairType(DebugModuleRecord &Record, DIType *First,
                                DIType *Second) {
  requireType(First, "A debug pair type");
  requireType(Second, "A debug pair type");
  DICompileUnit *Unit = Record.Unit;
  DIFile *File = Unit->getFile();
  uint64_t FirstSize = First->getSizeInBits();
  uint64_t SecondSize = Second->getSizeInBits();
  Metadata *Members[] = {
      Record.Builder.createMemberType(Unit, First->getName(), File, 0,
                                      FirstSize, /*AlignInBits=*/1, uint64_t(0),
                                      DINode::FlagZero, First),
      Record.Builder.createMemberType(Unit, Second->getName(), File, 0,
                                      SecondSize, /*AlignInBits=*/1, FirstSize,
                                      DINode::FlagZero, Second)};
  std::string Name = cppDebugName(
      ("zelto.pair_" + First->getName() + "_" + Second->getName()).str());
  return Record.Builder.createStructType(
      Unit, Name, File, 0, FirstSize + SecondSize, /*AlignInBits=*/1,
      DINode::FlagPublic, /*DerivedFrom=*/nullptr,
      Record.Builder.getOrCreateArray(Members));
}

// The types Constant::getNullValue serves.
bool hasNullValue(const Type &Ty) {
  // Other types, such as void, labels and functions, have no null constant to stand for them in
  // the map.
  return Ty.isIntegerTy() || Ty.isFloatingPointTy() || Ty.isPointerTy() ||
         Ty.isStructTy() || Ty.isArrayTy() || Ty.isVectorTy();
}

// Each call appends a pair of the type's null constant, which stands for the IR type, and its
// debug type. Pointer types and null debug types are skipped, and duplicates are not checked.
void bindTypeAndDebugType(Module &M, Type *Ty, DIType *DebugType) {
  if (!DebugType || Ty->isPointerTy())
    return;
  if (!hasNullValue(*Ty))
    zeltoFatal("zelto.typemap cannot hold an IR type without a null value");
  LLVMContext &Ctx = M.getContext();
  Metadata *Pair[] = {ConstantAsMetadata::get(Constant::getNullValue(Ty)),
                      DebugType};
  M.getOrInsertNamedMetadata(TypeMapName)->addOperand(MDNode::get(Ctx, Pair));
}

} // namespace

extern "C" DIType *zelto_GetDebugBuiltinType(DebugModuleRecord *Record,
                                             int32_t Kind) {
  return getBuiltinType(*Record, Kind);
}

extern "C" DIDerivedType *zelto_NewDebugPointerType(DebugModuleRecord *Record,
                                                    DIType *Pointee) {
  return newPointerType(*Record, Pointee);
}

extern "C" DICompositeType *zelto_NewDebugArrayType(DebugModuleRecord *Record,
                                                    DIType *Element,
                                                    uint32_t Count) {
  return newArrayType(*Record, Element, Count, /*Vector=*/false);
}

extern "C" DICompositeType *zelto_NewDebugVectorType(DebugModuleRecord *Record,
                                                     DIType *Element,
                                                     uint32_t Count) {
  return newArrayType(*Record, Element, Count, /*Vector=*/true);
}

extern "C" DICompositeType *zelto_CreateDebugStruct(DebugModuleRecord *Record,
                                                    const char *Name) {
  return createStruct(*Record, Name);
}

extern "C" DebugStructBodyBuilder *
zelto_BeginDebugStructBody(DebugModuleRecord *Record, StructType *Type,
                           DICompositeType *ForwardDeclaration,
                           int32_t Unused) {
  // Heap-allocated here and freed by zelto_EndDebugStructBody.
  return new DebugStructBodyBuilder{
      Record, Type, ForwardDeclaration, Unused, {}};
}

extern "C" void zelto_AddDebugStructMember(DebugStructBodyBuilder *Body,
                                           DIType *Type, const char *Name) {
  // A null body is ignored, and a null name becomes an empty string.
  if (Body)
    Body->Members.emplace_back(Type, Name ? Name : "");
}

extern "C" DICompositeType *
zelto_EndDebugStructBody(DebugStructBodyBuilder *Body) {
  // A null body gives null; otherwise the builder is deleted once the struct replaces its
  // declaration.
  if (!Body)
    return nullptr;
  DICompositeType *Struct = endStructBody(*Body);
  delete Body;
  return Struct;
}

extern "C" DICompositeType *zelto_CreateDebugPairType(DebugModuleRecord *Record,
                                                      DIType *First,
                                                      DIType *Second) {
  return createPairType(*Record, First, Second);
}

extern "C" void zelto_BindTypeAndDebugType(Module *M, Type *Ty,
                                           DIType *DebugType) {
  bindTypeAndDebugType(*M, Ty, DebugType);
}
