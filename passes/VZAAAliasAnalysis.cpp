// The alias analysis of the front end's disjoint struct members.

#include "VZAAAliasAnalysis.h"
#include "ZeltoNames.h"

#include "llvm/ADT/APInt.h"
#include "llvm/BinaryFormat/Dwarf.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Operator.h"

#include <optional>

using namespace llvm;

// The key identifies VZAAAliasAnalysisProvider's results to the function analysis manager.
AnalysisKey VZAAAliasAnalysisProvider::Key;

namespace {

// Root starts a path; Load steps through a pointer read from memory; Field selects a struct
// member; TrailingOffset is the constant byte offset left at the end of a typed path.
enum PathKind : uint32_t { Root = 0, Load = 1, Field = 2, TrailingOffset = 3 };

// Offset accumulates the constant bytes that GEPs add after this entry's value. Index is an
// extractvalue position. IntToPtrType is the type an inttoptr later gives the value, and it
// replaces a load's own result type in loadStep.
struct PointerPathEntry {
  const Value *V;
  PathKind Kind;
  int64_t Offset = 0;
  uint64_t Index = 0;
  Type *IntToPtrType = nullptr;
};

// Struct and Index name the IR struct and element of a Field step. ViaLoad marks a field found
// inside a loaded type by loadStep, as opposed to one selected by extractvalue.
struct TypedPathEntry {
  PathKind Kind;
  uint64_t Index = 0;
  int64_t Offset = 0;
  const Value *V = nullptr;
  StructType *Struct = nullptr;
  bool ViaLoad = false;
};

using PointerPath = SmallVector<PointerPathEntry, 16>;
using TypedPath = SmallVector<TypedPathEntry, 16>;

// Deeper chains give up: a path is walked on every query.
constexpr unsigned MaxPathSteps = 64;

// Member tags: 0 claims nothing, 1 disjoint, 2 disjoint and followed through
// the loads below the member.
constexpr uint32_t FollowedThroughLoads = 2;

// The recursion reaches the root first, so entries come out root first. For example, a load of a
// GEP 8 bytes past argument %a gives [Root %a with Offset 8, Load]. A GEP with a non-constant
// offset, a phi, a select or any other value fails, as does a chain deeper than MaxPathSteps.
bool decomposePointer(const Value *P, const DataLayout &DL, PointerPath &Path,
                      unsigned Depth = 0) {
  if (Depth > MaxPathSteps)
    return false;
  if (const auto *Load = dyn_cast<LoadInst>(P)) {
    if (!decomposePointer(Load->getPointerOperand(), DL, Path, Depth + 1))
      return false;
    Path.push_back({Load, PathKind::Load});
    return true;
  }
  if (const auto *GEP = dyn_cast<GEPOperator>(P)) {
    if (!decomposePointer(GEP->getPointerOperand(), DL, Path, Depth + 1))
      return false;
    APInt Offset(DL.getIndexTypeSizeInBits(GEP->getType()), 0);
    if (!GEP->accumulateConstantOffset(DL, Offset))
      return false;
    Path.back().Offset += Offset.getSExtValue();
    return true;
  }
  if (const auto *Extract = dyn_cast<ExtractValueInst>(P)) {
    if (!Extract->getAggregateOperand()->getType()->isStructTy() ||
        !decomposePointer(Extract->getAggregateOperand(), DL, Path, Depth + 1))
      return false;
    for (unsigned Index : Extract->indices())
      Path.push_back({Extract, PathKind::Field, 0, Index});
    return true;
  }
  if (const auto *Op = dyn_cast<Operator>(P)) {
    switch (Op->getOpcode()) {
    case Instruction::BitCast:
    case Instruction::PtrToInt:
      return decomposePointer(Op->getOperand(0), DL, Path, Depth + 1);
    case Instruction::IntToPtr:
      if (!decomposePointer(Op->getOperand(0), DL, Path, Depth + 1))
        return false;
      Path.back().IntToPtrType = Op->getType();
      return true;
    default:
      break;
    }
  }
  if (isa<Argument>(P) || isa<GlobalVariable>(P) || isa<CallBase>(P)) {
    Path.push_back({P, PathKind::Root});
    return true;
  }
  return false;
}

// The debug type of R's value. A global's debug type describes its storage,
// not its address: Storage tells the first load to read that type itself.
const DIType *rootDebugType(const Value *R, bool &Storage) {
  // For an argument, the index is the argument number plus one, because element 0 of the
  // subprogram's type array is the return type. A call uses element 0 only when it is direct and
  // its function type matches.
  Storage = isa<GlobalVariable>(R);
  if (const auto *Arg = dyn_cast<Argument>(R)) {
    if (auto Types = subprogramTypes(*Arg->getParent()))
      return (*Types)[Arg->getArgNo() + 1];
    return nullptr;
  }
  if (const auto *GV = dyn_cast<GlobalVariable>(R)) {
    SmallVector<DIGlobalVariableExpression *, 1> Expressions;
    GV->getDebugInfo(Expressions);
    for (const DIGlobalVariableExpression *E : Expressions)
      if (E->getVariable() && E->getVariable()->getType())
        return E->getVariable()->getType();
    return nullptr;
  }
  const auto *Call = cast<CallBase>(R);
  const Function *Callee = Call->getCalledFunction();
  if (!Callee || Callee->getFunctionType() != Call->getFunctionType())
    return nullptr;
  if (auto Types = subprogramTypes(*Callee))
    return (*Types)[0];
  return nullptr;
}

bool isPointerDebugType(const DIType *D) {
  return D && D->getTag() == dwarf::DW_TAG_pointer_type &&
         isa<DIDerivedType>(D);
}

bool isStructDebugType(const DIType *D) {
  return D && D->getTag() == dwarf::DW_TAG_structure_type &&
         isa<DICompositeType>(D);
}

// The struct member of D that holds byte C, with its element position.
const DIDerivedType *findMemberByOffset(const DICompositeType &D, uint64_t C,
                                        uint64_t &Position) {
  // Members are assumed to be in offset order. A byte that lies before the next member, such as
  // padding, gives null. Position counts every element, including skipped ones. For example, with
  // members at bytes 0 to 3 and 8 to 15, byte 5 gives null and byte 10 gives the second member.
  uint64_t I = 0;
  for (const DINode *Element : D.getElements()) {
    uint64_t Here = I++;
    const auto *Member = dyn_cast_or_null<DIDerivedType>(Element);
    if (!Member || Member->getTag() != dwarf::DW_TAG_member ||
        Member->isStaticMember())
      continue;
    if (C < Member->getOffsetInBits() / 8)
      return nullptr;
    if (C < (Member->getOffsetInBits() + Member->getSizeInBits()) / 8) {
      Position = Here;
      return Member;
    }
  }
  return nullptr;
}

class PathBuilder {
public:
  explicit PathBuilder(const VZAAAliasAnalysis::Tables &T) : T(T) {}

  bool buildTypedPath(const PointerPath &P, TypedPath &Out) const {
    // Each step consumes the offset C that GEPs added to the entry before it. Storage applies to
    // the first step only: an extractvalue straight on a global's storage fails.
    Out.push_back({PathKind::Root, 0, 0, P[0].V});
    bool Storage;
    const DIType *D = rootDebugType(P[0].V, Storage);
    if (!D)
      return false;
    for (size_t I = 1; I < P.size(); ++I) {
      uint64_t C = static_cast<uint64_t>(P[I - 1].Offset);
      bool Ok = P[I].Kind == PathKind::Load
                    ? loadStep(P[I], C, Storage, D, Out)
                    : !Storage && fieldStep(P[I].Index, D, Out);
      if (!Ok)
        return false;
      Storage = false;
    }
    // A final GEP offset after the last step is kept as a separate TrailingOffset entry, which
    // alias removes before comparing.
    if (P.back().Offset != 0)
      Out.push_back({PathKind::TrailingOffset, 0, P.back().Offset});
    return true;
  }

private:
  StructType *irStruct(const DIType *D) const {
    if (!isStructDebugType(D))
      return nullptr;
    return dyn_cast_or_null<StructType>(T.DebugToIR.lookup(D));
  }

  // Unless Storage is set, D must be a pointer, and D becomes its pointee. The code then descends
  // one member per level, each holding byte C, with C made relative to that member. It stops with
  // a Load once it reaches a pointer debug type or the debug type mapped to the loaded IR type.
  // For example, loading a pointer at byte 8 of a struct whose second member is a pointer at byte
  // 8 gives Field(S, 1, ViaLoad), then Load.
  bool loadStep(const PointerPathEntry &E, uint64_t C, bool Storage,
                const DIType *&D, TypedPath &Out) const {
    Type *LoadedType = E.IntToPtrType ? E.IntToPtrType : E.V->getType();
    if (!Storage) {
      if (!isPointerDebugType(D))
        return false;
      D = cast<DIDerivedType>(D)->getBaseType();
    }
    if (!D || C >= D->getSizeInBits() / 8)
      return false;
    while (true) {
      if (isPointerDebugType(D)) {
        if (!LoadedType->isPointerTy())
          return false;
        Out.push_back({PathKind::Load});
        return true;
      }
      if (T.IRToDebug.lookup(LoadedType) == D) {
        Out.push_back({PathKind::Load});
        return true;
      }
      StructType *S = irStruct(D);
      if (!S)
        return false;
      uint64_t Position;
      const DIDerivedType *Member =
          findMemberByOffset(*cast<DICompositeType>(D), C, Position);
      if (!Member)
        return false;
      Out.push_back({PathKind::Field, Position, 0, nullptr, S, true});
      C -= Member->getOffsetInBits() / 8;
      D = Member->getBaseType();
    }
  }

  // The IR element's bit offset must match a debug member's offset. For example, in { i8, i32 }, K
  // = 1 lies at byte 4, so the member with offset 32 bits is taken.
  bool fieldStep(uint64_t K, const DIType *&D, TypedPath &Out) const {
    StructType *S = irStruct(D);
    if (!S || !S->isSized() || K >= S->getNumElements())
      return false;
    uint64_t B =
        T.DL->getStructLayout(S)->getElementOffset(K).getFixedValue() * 8;
    for (const DINode *Element : cast<DICompositeType>(D)->getElements()) {
      const auto *Member = dyn_cast_or_null<DIDerivedType>(Element);
      if (!Member || Member->getTag() != dwarf::DW_TAG_member ||
          Member->isStaticMember() || Member->getOffsetInBits() != B)
        continue;
      Out.push_back({PathKind::Field, K, 0, nullptr, S, false});
      D = Member->getBaseType();
      return true;
    }
    return false;
  }

  const VZAAAliasAnalysis::Tables &T;
};

class PathComparison {
public:
  explicit PathComparison(const VZAAAliasAnalysis::Tables &T) : T(T) {}

  // The paths must share a root value. Loads and identical fields are passed over. At the first
  // differing field, both fields must be in the same struct and both members must have a non-zero
  // tag, and then both remaining tails must be member chains. Equal or otherwise differing paths
  // are not disjoint. When one path is a prefix of the other, the longer path must continue with a
  // field of a struct whose own tag, at slot 0, is non-zero.
  bool disjoint(const TypedPath &X, const TypedPath &Y) const {
    size_t M = std::min(X.size(), Y.size());
    for (size_t I = 0; I < M; ++I) {
      const TypedPathEntry &A = X[I], &B = Y[I];
      if (A.Kind != B.Kind)
        return false;
      if (A.Kind == PathKind::Root) {
        if (A.V != B.V)
          return false;
        continue;
      }
      if (A.Kind != PathKind::Field ||
          (A.Struct == B.Struct && A.Index == B.Index))
        continue;
      if (A.Struct == B.Struct && info(A.Struct, A.Index + 1) != 0 &&
          info(B.Struct, B.Index + 1) != 0)
        return consumeMemberChain(X, I) && consumeMemberChain(Y, I);
      return false;
    }
    if (X.size() == Y.size())
      return false;
    const TypedPath &L = X.size() > Y.size() ? X : Y;
    if (L[M].Kind != PathKind::Field || info(L[M].Struct, 0) == 0)
      return false;
    return consumeMemberChain(L, M);
  }

private:
  // Slot 0 holds the struct's own tag, and element i sits at slot i + 1. An unknown struct or a
  // slot out of range reads 0, which claims nothing.
  uint32_t info(StructType *S, uint64_t Element) const {
    auto It = T.StructInfos.find(S);
    if (It == T.StructInfos.end() || Element >= It->second.size())
      return 0;
    return It->second[Element];
  }

  // True when the rest of P from S is a chain of members, each load below a
  // member allowed only where the member is followed through loads.
  bool consumeMemberChain(const TypedPath &P, size_t S) const {
    // Whether a load may come next, and whether the last member taken is one
    // followed through loads.
    bool LoadAllowed = P[S].ViaLoad, MemberFollowed = false;
    // For example, [Field(S, 1, ViaLoad), Load] passes: the field matches the starting
    // LoadAllowed, and the load then forbids another load. Appending Field(R, 0, ViaLoad), Load
    // passes only if S's member 1 is tagged 2, because only then does the first load leave
    // LoadAllowed set.
    for (size_t I = S; I < P.size(); ++I) {
      switch (P[I].Kind) {
      case PathKind::Field:
        if (P[I].ViaLoad != LoadAllowed)
          return false;
        if (info(P[I].Struct, P[I].Index + 1) == FollowedThroughLoads) {
          LoadAllowed = true;
          MemberFollowed = true;
        } else {
          MemberFollowed = false;
        }
        break;
      case PathKind::Load:
        if (!LoadAllowed)
          return false;
        LoadAllowed = MemberFollowed;
        MemberFollowed = false;
        break;
      default:
        return false;
      }
    }
    return true;
  }

  const VZAAAliasAnalysis::Tables &T;
};

bool buildPath(const Value *P, const VZAAAliasAnalysis::Tables &T,
               TypedPath &Out) {
  PointerPath Path;
  return decomposePointer(P, *T.DL, Path) &&
         PathBuilder(T).buildTypedPath(Path, Out);
}

// The trailing offset, removed from the path.
int64_t takeTrailingOffset(TypedPath &Path) {
  // A path is never empty here, since buildTypedPath always pushes a Root first.
  if (Path.back().Kind != PathKind::TrailingOffset)
    return 0;
  int64_t Offset = Path.back().Offset;
  Path.pop_back();
  return Offset;
}

} // namespace

// A count other than the number of arguments plus one means the array does not line up with F's
// arguments, so no type is taken from it.
std::optional<DITypeRefArray> subprogramTypes(const Function &F) {
  const DISubprogram *SP = F.getSubprogram();
  if (!SP || !SP->getType())
    return std::nullopt;
  DITypeRefArray Types = SP->getType()->getTypeArray();
  if (Types.size() != F.arg_size() + 1)
    return std::nullopt;
  return Types;
}

// The shared tables are refilled for M: struct tags come from the named metadata VzaaMetaPrefix
// plus the struct's name. An entry whose first operand is missing or is not an integer constant
// reads 0.
void VZAAAliasAnalysis::rebuildForModule(Tables &T, const Module &M) {
  T.StructInfos.clear();
  T.DebugToIR.clear();
  T.IRToDebug.clear();
  T.M = &M;
  T.DL = &M.getDataLayout();
  for (StructType *S : M.getIdentifiedStructTypes()) {
    const NamedMDNode *Record =
        M.getNamedMetadata((VzaaMetaPrefix + S->getName()).str());
    if (!Record)
      continue;
    StructInfo &Info = T.StructInfos[S];
    Info.clear();
    // Tags are 2-bit constants: tag 2 reads -2 when sign-extended.
    for (const MDNode *Entry : Record->operands()) {
      const auto *Value =
          Entry->getNumOperands()
              ? mdconst::dyn_extract_or_null<ConstantInt>(Entry->getOperand(0))
              : nullptr;
      Info.push_back(Value
                         ? static_cast<uint32_t>(
                               Value->getValue().zextOrTrunc(32).getZExtValue())
                         : 0);
    }
  }
  // The type map pairs each IR type, carried by a constant marker, with its debug type, in both
  // directions. A later pair overwrites an earlier one.
  if (const NamedMDNode *TypeMap = M.getNamedMetadata(TypeMapName))
    for (const MDNode *Pair : TypeMap->operands()) {
      if (Pair->getNumOperands() != 2)
        continue;
      const auto *Marker =
          dyn_cast_or_null<ConstantAsMetadata>(Pair->getOperand(0).get());
      const auto *Debug = dyn_cast_or_null<DIType>(Pair->getOperand(1).get());
      if (!Marker || !Debug)
        continue;
      Type *IR = Marker->getValue()->getType();
      T.DebugToIR[Debug] = IR;
      T.IRToDebug[IR] = Debug;
    }
}

// The answer is never MustAlias or PartialAlias. Every failure to build or match a path answers
// MayAlias, and only a disjoint pair answers NoAlias.
AliasResult VZAAAliasAnalysis::alias(const MemoryLocation &LocA,
                                     const MemoryLocation &LocB,
                                     AAQueryInfo &AAQI, const Instruction *) {
  const Tables &T = *Shared;
  // DL is null until tables have been built for some module.
  if (!T.DL)
    return AliasResult::MayAlias;
  TypedPath X, Y;
  if (!buildPath(LocA.Ptr, T, X) || !buildPath(LocB.Ptr, T, Y))
    return AliasResult::MayAlias;
  // Across iterations a call inside a cycle is a new object each time, so one
  // root value stands for several objects.
  if (AAQI.MayBeCrossIteration && isa<CallBase>(X[0].V))
    return AliasResult::MayAlias;
  // The paths are compared only when both end at the same trailing offset, which is then dropped
  // from each.
  if (takeTrailingOffset(X) != takeTrailingOffset(Y))
    return AliasResult::MayAlias;
  return PathComparison(T).disjoint(X, Y) ? AliasResult::NoAlias
                                          : AliasResult::MayAlias;
}

// Results stay valid for any function of the module the tables were built for, whatever was
// preserved. A function of another module rebuilds the shared tables, which every result reads,
// and reports itself invalid.
bool VZAAAliasAnalysis::invalidate(Function &F, const PreservedAnalyses &,
                                   FunctionAnalysisManager::Invalidator &) {
  if (F.getParent() == Shared->M)
    return false;
  rebuildForModule(*Shared, *F.getParent());
  return true;
}

// The tables are rebuilt only when F belongs to another module, and each result reads the same
// tables through Shared.
VZAAAliasAnalysis VZAAAliasAnalysisProvider::run(Function &F,
                                                 FunctionAnalysisManager &) {
  if (F.getParent() != Shared->M)
    VZAAAliasAnalysis::rebuildForModule(*Shared, *F.getParent());
  return VZAAAliasAnalysis(Shared);
}
