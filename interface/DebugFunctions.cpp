// Debug information inside functions: subprograms, local variables and
// parameters, parameters mirrored into described stack slots, and the current
// source location of a body.

#include "BodyBuilder.h"
#include "DebugInfo.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/DebugProgramInstruction.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"

#include <string>
#include <utility>

using namespace llvm;

// Gathers a subprogram's parts between zelto_BeginDebugFunction, which allocates it, and
// zelto_EndDebugFunction, which deletes it, so the handle is invalid after ending.
struct DebugFunctionBuilder {
  DebugModuleRecord *Record;
  std::string Name;
  std::string LinkageName;
  // Becomes element 0 of the subroutine type array, ahead of the parameter types.
  DIType *ReturnType;
  DIScope *Scope;
  // A zero-based index into Parameters whose type gets the object-pointer flag; an index matching
  // no parameter, such as -1, marks none.
  int32_t ObjectPointerIndex;
  // The names are kept as given; subprogram types have no parameter names.
  SmallVector<std::pair<DIType *, std::string>, 4> Parameters;
};

namespace {

// These bits are tested against DebugModuleRecord::Flags.
constexpr int32_t OptimizedFlag = 1 << 2;
constexpr int32_t LineTablesOnlyFlag = 1 << 3;
// Passing this as the argument number declares an auto variable; any other value is the 1-based
// parameter number.
constexpr int32_t LocalVariableNumber = -1;

// The function being built is the parent of the current insert block, so the builder must have a
// block set.
Function &bodyFunction(BodyBuilder &B) {
  return *B.GetInsertBlock()->getParent();
}

DILocalScope *requireLocalScope(DIScope *Scope, const Twine &What) {
  auto *Local = dyn_cast_or_null<DILocalScope>(Scope);
  if (!Local)
    zeltoFatal(What + " needs a subprogram or block as its debug scope");
  return Local;
}

// Exactly ObjectPointer: LLVM's own helper would keep the type's other flags.
DIType *objectPointerType(DIType *Type) {
  // cloneWithFlags gives a temporary copy, and replaceWithUniqued turns it into a uniqued node, so
  // equal requests share one type.
  return MDNode::replaceWithUniqued(
      Type->cloneWithFlags(DINode::FlagObjectPointer));
}

// The signature is the return type followed by the parameter types in order. For example, int with
// parameters (this, long) and ObjectPointerIndex 0 gives {int, this flagged as object pointer,
// long}.
DISubprogram *endDebugFunction(DebugFunctionBuilder &Function, DIFile *File,
                               int32_t Line) {
  DebugModuleRecord &Record = *Function.Record;
  SmallVector<Metadata *, 8> Types = {Function.ReturnType};
  for (auto [Index, Parameter] : enumerate(Function.Parameters)) {
    DIType *Type = Parameter.first;
    // The comparison is done as int64_t, so a negative ObjectPointerIndex never matches. A null
    // parameter type stays null.
    if (Type && int64_t(Index) == Function.ObjectPointerIndex)
      Type = objectPointerType(Type);
    Types.push_back(Type);
  }
  DISubroutineType *Signature = Record.Builder.createSubroutineType(
      Record.Builder.getOrCreateTypeArray(Types));
  auto SPFlags = DISubprogram::SPFlagDefinition;
  if (Record.Flags & OptimizedFlag)
    SPFlags |= DISubprogram::SPFlagOptimized;
  // A composite scope makes this a method of that type. Otherwise a free function is made, scoped
  // to File, with its scope line equal to its declaration line.
  if (isa_and_nonnull<DICompositeType>(Function.Scope))
    return Record.Builder.createMethod(
        Function.Scope, Function.Name, Function.LinkageName, File, Line,
        Signature, /*VTableIndex=*/0, /*ThisAdjustment=*/0,
        /*VTableHolder=*/nullptr, DINode::FlagZero, SPFlags);
  return Record.Builder.createFunction(
      File, Function.Name, Function.LinkageName, File, Line, Signature, Line,
      DINode::FlagZero, SPFlags);
}

// Returns the declare record, or null in a line-tables-only unit. The storage must be an alloca
// and the scope a subprogram or block, or the process ends in zeltoFatal.
DbgRecord *createLocalVariable(DebugModuleRecord &Record, AllocaInst *Storage,
                               DIScope *Scope, DIType *Type, const char *Name,
                               DIFile *File, int32_t Line,
                               int32_t ArgumentNumber) {
  // The static_cast lets isa_and_nonnull test a null Storage before anything dereferences it.
  if (!isa_and_nonnull<AllocaInst>(static_cast<Value *>(Storage)))
    zeltoFatal("A debug variable needs a local variable as its storage");
  std::string VariableName = cleanDebugName(Name ? Name : "");
  DILocalScope *Local =
      requireLocalScope(Scope, "Debug variable '" + VariableName + "'");
  // LLVM's DWARF writer crashes on variables in a line-tables-only unit, and
  // CodeView would still list them: such units describe none, as clang does.
  if (Record.Flags & LineTablesOnlyFlag)
    return nullptr;
  DIBuilder &Builder = Record.Builder;
  DILocalVariable *Variable =
      ArgumentNumber == LocalVariableNumber
          ? Builder.createAutoVariable(Local, VariableName, File, Line, Type)
          : Builder.createParameterVariable(Local, VariableName, ArgumentNumber,
                                            File, Line, Type);
  DILocation *Location =
      DILocation::get(Local->getContext(), Line, /*Column=*/0, Local);
  // The declare goes right after the alloca: before the next instruction, or appended to the block
  // when the alloca is its last instruction.
  BasicBlock::iterator Next = std::next(Storage->getIterator());
  DbgInstPtr Declare =
      Next == Storage->getParent()->end()
          ? Builder.insertDeclare(Storage, Variable, Builder.createExpression(),
                                  Location, Storage->getParent())
          : Builder.insertDeclare(Storage, Variable, Builder.createExpression(),
                                  Location, Next);
  // The result is null when DIBuilder returned an instruction rather than a record.
  return dyn_cast<DbgRecord *>(Declare);
}

// Copies each argument into a new named alloca and records it in ParameterSlots. It then describes
// the alloca as parameter argNo+1, with the type at index argNo+1 of the subprogram's signature.
// The body needs a debug record and an attached subprogram.
void mirrorParametersToStackSlot(BodyBuilder &B, DIScope *Scope, DIFile *File,
                                 int32_t Line) {
  Function &F = bodyFunction(B);
  if (!B.DebugRecord)
    zeltoFatal("Parameters of '" + F.getName() +
               "' cannot be mirrored: its body has no debug module record");
  DISubprogram *Subprogram = F.getSubprogram();
  if (!Subprogram)
    zeltoFatal("Parameters of '" + F.getName() +
               "' cannot be mirrored: it has no subprogram");
  // Element 0 is the return type.
  DISubroutineType *Signature = Subprogram->getType();
  DITypeRefArray Types =
      Signature ? Signature->getTypeArray() : DITypeRefArray();
  // The type array holds the return type plus one entry per parameter, so a function with 2
  // arguments needs at least 3 entries; extra entries are allowed.
  if (F.arg_size() + 1 > Types.size())
    zeltoFatal("Function '" + F.getName() + "' has " + Twine(F.arg_size()) +
               " arguments but its subprogram's type lists " +
               Twine(Types.size() ? Types.size() - 1 : 0) + " parameters");
  auto &Record = *reinterpret_cast<DebugModuleRecord *>(B.DebugRecord);
  // The copies carry no line, as clang's do: they stay in the prologue, so a
  // debugger stopping at the function finds the parameters in their slots.
  DebugLoc Location = B.getCurrentDebugLocation();
  // The debug location is cleared before the first store.
  B.SetCurrentDebugLocation(DebugLoc());
  for (Argument &Arg : F.args()) {
    unsigned Number = Arg.getArgNo();
    Value *Current = zelto_LoadArgument(&B, Number);
    std::string Name = Arg.getName().str();
    AllocaInst *Slot =
        zelto_CreateLocalVariable(&B, Arg.getType(), Name.c_str(), 0);
    B.ParameterSlots[Number] = Slot;
    zelto_StoreLocal(&B, Slot, Current);
    createLocalVariable(Record, Slot, Scope, Types[Number + 1], Name.c_str(),
                        File, Line, int32_t(Number + 1));
  }
  // Restores the caller's location so that code emitted after the prologue keeps its line.
  B.SetCurrentDebugLocation(Location);
}

// The first scope given to a function without a subprogram must be a subprogram, and it gets
// attached to the function. A null scope returns after that step and leaves the current location
// as it was.
void setCurrentDebugLocation(BodyBuilder &B, DIScope *Scope, int32_t Line) {
  Function &F = bodyFunction(B);
  if (!F.getSubprogram() && Scope) {
    auto *Subprogram = dyn_cast<DISubprogram>(Scope);
    if (!Subprogram)
      zeltoFatal("Function '" + F.getName() +
                 "' has no subprogram and its first debug scope is not one");
    F.setSubprogram(Subprogram);
  }
  if (!Scope)
    return;
  DILocalScope *Local =
      requireLocalScope(Scope, "A source location in '" + F.getName() + "'");
  // Column is always 0 in locations made here, so they differ only by line and scope.
  B.SetCurrentDebugLocation(
      DILocation::get(F.getContext(), Line, /*Column=*/0, Local));
}

} // namespace

// Null names become empty strings. The caller holds the builder until zelto_EndDebugFunction frees
// it.
extern "C" DebugFunctionBuilder *
zelto_BeginDebugFunction(DebugModuleRecord *Record, const char *Name,
                         const char *LinkageName, DIType *ReturnType,
                         DIScope *Scope, int32_t ObjectPointerIndex) {
  return new DebugFunctionBuilder{Record,
                                  Name ? Name : "",
                                  LinkageName ? LinkageName : "",
                                  ReturnType,
                                  Scope,
                                  ObjectPointerIndex,
                                  {}};
}

// Parameters are appended in call order, which becomes their order in the signature. A null
// builder is ignored.
extern "C" void zelto_AddDebugFunctionParameter(DebugFunctionBuilder *Function,
                                                DIType *Type,
                                                const char *Name) {
  if (Function)
    Function->Parameters.emplace_back(Type, Name ? Name : "");
}

// A null builder gives null. Otherwise the builder is deleted once the subprogram exists.
extern "C" DISubprogram *zelto_EndDebugFunction(DebugFunctionBuilder *Function,
                                                DIFile *File, int32_t Line) {
  if (!Function)
    return nullptr;
  DISubprogram *Subprogram = endDebugFunction(*Function, File, Line);
  delete Function;
  return Subprogram;
}

extern "C" DbgRecord *
zelto_CreateDebugLocalVariable(DebugModuleRecord *Record, AllocaInst *Storage,
                               DIScope *Scope, DIType *Type, const char *Name,
                               DIFile *File, int32_t Line,
                               int32_t ArgumentNumber) {
  // An ArgumentNumber of -1 makes an auto variable; any other value is used as the parameter
  // number.
  return createLocalVariable(*Record, Storage, Scope, Type, Name, File, Line,
                             ArgumentNumber);
}

extern "C" void zelto_MirrorParametersToStackSlot(BodyBuilder *B,
                                                  DIScope *Scope, DIFile *File,
                                                  int32_t Line) {
  mirrorParametersToStackSlot(*B, Scope, File, Line);
}

extern "C" void zelto_SetCurrentDebugLocation(BodyBuilder *B, DIScope *Scope,
                                              int32_t Line) {
  setCurrentDebugLocation(*B, Scope, Line);
}
