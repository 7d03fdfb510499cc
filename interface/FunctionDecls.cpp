// Function declarations: the declaration builder with its parameter records,
// the function metadata later stages read, names, and simple queries.

#include "Fatal.h"
#include "Stage.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

#include <memory>
#include <string>

using namespace llvm;

// Collects one parameter as the host describes it; the record is used when zelto_EndFunction
// builds the declaration.
struct ParamRec {
  std::string Name;
  Type *Ty;
  bool NoAlias;
  // A value of 1 means sign extension and 2 means zero extension; any other value adds no
  // extension attribute.
  int32_t Extension;
  int32_t PassingKind;
  // The two range bounds are either both null or both set, as
  // zelto_AddIntRangeAssumptionToLastParameter enforces. A RangeKind of 1 means signed and any
  // other value means unsigned.
  Constant *RangeLow = nullptr;
  Constant *RangeHigh = nullptr;
  int32_t RangeKind = 0;
  // A pointee type is required when PassingKind is by-value or struct return.
  Type *PointeeType = nullptr;
};

// Lives from zelto_BeginFunction to zelto_EndFunction, which builds the declaration from it and
// deletes it.
struct FunctionDeclBuilder {
  Module *M;
  Type *ReturnType;
  std::string Name;
  // Each record sits in its own heap allocation, so a reference returned by lastParameter stays
  // valid when more parameters are pushed.
  SmallVector<std::unique_ptr<ParamRec>, 8> Params;
  // NoIndex means no index metadata is attached. A host index of -1 therefore records nothing
  // either.
  int64_t Index = NoIndex;

  static constexpr int64_t NoIndex = -1;
};

namespace {

// Names the metadata that holds the {library, entry} string pair set by
// zelto_SetFunctionLibraryAndName.
constexpr const char *PInvokeMetaName = "pinvokeInfo";

// Holds the passing codes that a host passes to zelto_AddFunctionParameter; any other code adds no
// passing attribute.
enum PassingKind : int32_t {
  PassByValue = 1,
  PassStructReturn = 2,
  PassInRegister = 3,
  PassNonNullPointer = 4,
};

enum Extension : int32_t { SignExtend = 1, ZeroExtend = 2 };

enum RangeKind : int32_t { SignedRange = 1 };

// Calling this before any parameter is added is fatal, and Export names the calling export in the
// message.
ParamRec &lastParameter(FunctionDeclBuilder &B, const char *Export) {
  if (B.Params.empty())
    zeltoFatal(Twine(Export) + ": the function '" + B.Name +
               "' has no parameter yet.");
  return *B.Params.back();
}

// The data layout's allocation size, as the type exports give it; unsized
// types have none.
uint32_t allocSize(Module &M, Type *Ty) {
  return Ty->isSized() ? zelto_TypeAllocSize(&M, Ty) : 0;
}

// byval and sret pointers point at a whole object of the pointee type, which
// the callee owns for the call and never lets escape.
void addIndirectObjectAttributes(Argument &Arg, const ParamRec &P,
                                 Attribute::AttrKind Kind) {
  if (!P.PointeeType)
    zeltoFatal("zelto_EndFunction: parameter '" + P.Name +
               "' is passed by value or as struct return but has no "
               "pointee type.");
  LLVMContext &Ctx = Arg.getContext();
  // Adds the typed byval(T) or sret(T) attribute, where T is the recorded pointee type.
  Arg.addAttr(Attribute::get(Ctx, Kind, P.PointeeType));
  // A zero-sized object promises nothing, and dereferenceable(0) is invalid.
  if (uint32_t Size = allocSize(*Arg.getParent()->getParent(), P.PointeeType))
    Arg.addAttr(Attribute::getWithDereferenceableBytes(Ctx, Size));
  Arg.addAttr(Attribute::NonNull);
  Arg.addAttr(Attribute::getWithCaptureInfo(Ctx, CaptureInfo::none()));
}

// Passing attributes and extension attributes are chosen independently, so one parameter can carry
// both.
void addParameterAttributes(Argument &Arg, const ParamRec &P) {
  switch (P.PassingKind) {
  case PassByValue:
    addIndirectObjectAttributes(Arg, P, Attribute::ByVal);
    break;
  case PassStructReturn:
    addIndirectObjectAttributes(Arg, P, Attribute::StructRet);
    break;
  case PassInRegister:
    Arg.addAttr(Attribute::InReg);
    break;
  case PassNonNullPointer:
    Arg.addAttr(Attribute::NonNull);
    Arg.addAttr(
        Attribute::getWithCaptureInfo(Arg.getContext(), CaptureInfo::none()));
    break;
  default:
    break;
  }
  if (P.Extension == SignExtend)
    Arg.addAttr(Attribute::SExt);
  else if (P.Extension == ZeroExtend)
    Arg.addAttr(Attribute::ZExt);
}

// One operand per parameter: the empty tuple, or {low, high, signed}.
MDNode *rangeAssumptions(LLVMContext &Ctx, const FunctionDeclBuilder &B) {
  // For example, three parameters where only the second has a signed range [0, 9] give !{!{}, !{0,
  // 9, true}, !{}}. With no ranges at all, null is returned and no metadata is attached.
  SmallVector<Metadata *, 8> Ranges;
  bool AnyRange = false;
  for (const auto &P : B.Params) {
    if (!P->RangeLow && !P->RangeHigh) {
      Ranges.push_back(MDNode::get(Ctx, {}));
      continue;
    }
    AnyRange = true;
    Constant *IsSigned = ConstantInt::getBool(Ctx, P->RangeKind == SignedRange);
    Ranges.push_back(
        MDNode::get(Ctx, {ValueAsMetadata::getConstant(P->RangeLow),
                          ValueAsMetadata::getConstant(P->RangeHigh),
                          ValueAsMetadata::getConstant(IsSigned)}));
  }
  return AnyRange ? MDNode::get(Ctx, Ranges) : nullptr;
}

Function *createDeclaration(FunctionDeclBuilder &B) {
  SmallVector<Type *, 8> ParamTypes;
  for (const auto &P : B.Params)
    ParamTypes.push_back(P->Ty);
  // The unnamed bool of zelto_BeginFunction is not stored, so every declaration built here is
  // non-variadic.
  auto *Ty = FunctionType::get(B.ReturnType, ParamTypes, /*isVarArg=*/false);
  // If B.Name is already taken in the module, LLVM's symbol table gives the new function a
  // uniquified name.
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage,
                                 B.M->getDataLayout().getProgramAddressSpace(),
                                 B.Name, B.M);
  // Every declaration starts with the C convention; zelto_SetFunctionLinkage may later switch it
  // and its callers.
  F->setCallingConv(CallingConv::C);
  LLVMContext &Ctx = F->getContext();

  if (MDNode *Ranges = rangeAssumptions(Ctx, B))
    F->setMetadata(AssumptionMetaName, Ranges);

  SmallVector<Metadata *, 8> NoAliasFlags;
  for (Argument &Arg : F->args()) {
    // Argument numbers index Params directly, because the types were taken from Params in the same
    // order.
    const ParamRec &P = *B.Params[Arg.getArgNo()];
    Arg.setName(P.Name);
    // The alias analysis reads the flag for every type; the attribute is
    // only valid on pointers.
    if (P.NoAlias && Arg.getType()->isPointerTy())
      Arg.addAttr(Attribute::NoAlias);
    // One i1 flag is recorded per argument, non-pointers included, so the list's length matches
    // the arity.
    NoAliasFlags.push_back(
        ValueAsMetadata::getConstant(ConstantInt::getBool(Ctx, P.NoAlias)));
    addParameterAttributes(Arg, P);
  }
  F->setMetadata(VzaaMetaPrefix, MDNode::get(Ctx, NoAliasFlags));

  // Android unwinds through every frame (sanitizers, crash reporters).
  if (B.M->getTargetTriple().isAndroid())
    F->setUWTableKind(UWTableKind::Sync);

  // The index metadata is a single i64 operand holding the value given to
  // zelto_AddInt64MetadataToFunction.
  if (B.Index != FunctionDeclBuilder::NoIndex)
    F->setMetadata(
        IndexMetaName,
        MDNode::get(Ctx, ValueAsMetadata::getConstant(ConstantInt::getSigned(
                             Type::getInt64Ty(Ctx), B.Index))));
  return F;
}

// Returns null when there is no index metadata, when Position is past its operands, or when the
// operand is not a constant integer.
ConstantInt *indexOperand(const Function &F, unsigned Position) {
  MDNode *Index = F.getMetadata(IndexMetaName);
  if (!Index || Position >= Index->getNumOperands())
    return nullptr;
  return mdconst::dyn_extract_or_null<ConstantInt>(Index->getOperand(Position));
}

} // namespace

extern "C" FunctionDeclBuilder *zelto_BeginFunction(Module *M, Type *ReturnType,
                                                    bool, const char *Name) {
  // The remaining fields take their defaults: no parameters and no index. A null name becomes an
  // unnamed function.
  return new FunctionDeclBuilder{M, ReturnType, Name ? Name : "", {}};
}

extern "C" void zelto_AddFunctionParameter(FunctionDeclBuilder *B, Type *Ty,
                                           const char *Name, bool NoAlias,
                                           int32_t Extension,
                                           int32_t PassingKind) {
  // Unlike the function name, a parameter name must be non-null.
  requireNonNull(Name, __func__, "name");
  B->Params.push_back(std::unique_ptr<ParamRec>(
      new ParamRec{Name, Ty, NoAlias, Extension, PassingKind}));
}

extern "C" void
zelto_AddIntRangeAssumptionToLastParameter(FunctionDeclBuilder *B, int32_t Kind,
                                           Constant *Low, Constant *High) {
  // A range applies to the most recently added parameter, so it must follow that parameter's
  // zelto_AddFunctionParameter.
  ParamRec &P = lastParameter(*B, "zelto_AddIntRangeAssumptionToLastParameter");
  // Two null bounds mean no range; one alone cannot be recorded.
  if (!Low != !High)
    zeltoFatal("zelto_AddIntRangeAssumptionToLastParameter: parameter '" +
               P.Name + "' of '" + B->Name + "' has only one bound.");
  P.RangeKind = Kind;
  P.RangeLow = Low;
  P.RangeHigh = High;
}

extern "C" void zelto_AddPointeeTypeToLastParameter(FunctionDeclBuilder *B,
                                                    Type *PointeeType) {
  lastParameter(*B, "zelto_AddPointeeTypeToLastParameter").PointeeType =
      PointeeType;
}

extern "C" void zelto_AddInt64MetadataToFunction(FunctionDeclBuilder *B,
                                                 int64_t Index) {
  // The last call wins, and the value is written only when zelto_EndFunction runs.
  B->Index = Index;
}

extern "C" Function *zelto_EndFunction(FunctionDeclBuilder *B) {
  Function *F = createDeclaration(*B);
  // The builder is freed here, so the host's pointer is invalid after this call.
  delete B;
  return F;
}

extern "C" void zelto_SetFunctionName(Value *V, const char *Name) {
  V->setName(Name ? Name : "");
}

extern "C" void zelto_SetFunctionLibraryAndName(Function *F,
                                                const char *Library,
                                                const char *Entry) {
  LLVMContext &Ctx = F->getContext();
  // Null strings are stored as empty MDStrings, so both operands are always present.
  Metadata *Names[] = {MDString::get(Ctx, Library ? Library : ""),
                       MDString::get(Ctx, Entry ? Entry : "")};
  F->setMetadata(PInvokeMetaName, MDNode::get(Ctx, Names));
}

extern "C" void zelto_RenameFunctionForOneDefinition(Function *F) {
  tagFunctionWithTargetMeta(*F);
}

extern "C" Function *zelto_FindFunctionByName(Module *M, const char *Name) {
  requireNonNull(Name, __func__, "name");
  return M->getFunction(Name);
}

extern "C" Type *zelto_GetFunctionType(GlobalValue *GV) {
  return GV->getValueType();
}

extern "C" uint32_t zelto_GetFunctionTypeParameterCount(FunctionType *Ty) {
  return Ty->getNumParams();
}

extern "C" bool zelto_IsFunctionWithVoidReturnType(Function *F) {
  return F->getReturnType()->isVoidTy();
}

extern "C" uint32_t zelto_GetMetaCount(Function *F) {
  MDNode *Index = F->getMetadata(IndexMetaName);
  // Declarations built here carry either one operand or no index metadata, so the count is 1 or 0
  // for them.
  return Index ? Index->getNumOperands() : 0;
}

extern "C" int64_t zelto_GetMetaIndex(Function *F, uint32_t Position) {
  ConstantInt *Value = indexOperand(*F, Position);
  // Returns -1 when the index is absent, which matches NoIndex; the value is brought to 64 bits
  // with sign extension.
  return Value ? Value->getValue().sextOrTrunc(64).getSExtValue() : -1;
}

extern "C" void zelto_DeleteFunctionBody(Function *F) {
  // deleteBody leaves a declaration with external linkage.
  F->deleteBody();
  // A declaration may not be in a comdat (link-once functions have one).
  F->setComdat(nullptr);
}

extern "C" void zelto_DumpFunction(Function *F) {
  // The printing runs as a function stage and writes F's IR to standard error.
  runFunctionStage(__func__, *F, "printed", "the printer",
                   [&] { F->print(errs()); });
}
