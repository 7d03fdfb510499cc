// The by-name lookup of a statically linked image: a tree of switches over
// the bytes of the exported names, built into one destination module through
// the interface's own exports, as a host would build it.

#include "Fatal.h"
#include "ZeltoCustomContext.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalValue.h"
#include "llvm/IR/Module.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace llvm;

namespace {

constexpr const char *StaticInitializerName = "Staticzelto_initialize";
constexpr const char *LookupName = "StaticZeltoStaticMethodLookup";
constexpr const char *RestCheckerName = "ValidateRemaingHash";

constexpr int32_t ExportedLinkage = 0;
constexpr int32_t InternalFastLinkage = 3;

constexpr int32_t TypeI8 = 2;
constexpr int32_t TypeI32 = 4;
constexpr int32_t TypePtr = 17;

struct LookupTypes {
  Type *I8;
  Type *I32;
  Type *Ptr;
};

// Unsigned bytes, a prefix first: StringRef's own order.
bool functionNameLess(const Function *A, const Function *B) {
  return A->getName().compare(B->getName()) < 0;
}

// A name the tree can match: a zero-terminated lookup never reaches an empty
// name or one holding a zero byte.
bool isExported(const Function &F) {
  StringRef Name = F.getName();
  return !F.isDeclaration() && F.hasExternalLinkage() &&
         F.hasDLLExportStorageClass() && Name != StaticInitializerName &&
         !Name.empty() && !Name.contains('\0');
}

// Sorted by name. One function listed twice (its module given twice) is kept
// once; two functions of one name could never share an image.
std::vector<Function *> collectExported(Module *const *Modules, int32_t Count) {
  std::vector<Function *> Exported;
  for (int32_t I = 0; I < Count; ++I)
    for (Function &F : *Modules[I])
      if (isExported(F))
        Exported.push_back(&F);
  std::stable_sort(Exported.begin(), Exported.end(), functionNameLess);
  auto Same = [](const Function *A, const Function *B) {
    if (A->getName() != B->getName())
      return false;
    if (A != B)
      zeltoFatal("zelto_ModifyModuleForStaticLinkage: two modules export '" +
                 A->getName() + "'.");
    return true;
  };
  Exported.erase(std::unique(Exported.begin(), Exported.end(), Same),
                 Exported.end());
  return Exported;
}

// The function the destination refers to Exported by: Exported itself, a
// declaration of its name, or a new declaration. A local value of that name
// is renamed out of the way, so the lookup never returns it.
Function *destinationFunction(Module &Destination, Function &Exported) {
  StringRef Name = Exported.getName();
  if (GlobalValue *Existing = Destination.getNamedValue(Name)) {
    auto *F = dyn_cast<Function>(Existing);
    if (F && (F == &Exported || F->isDeclaration()))
      return F;
    if (!Existing->hasLocalLinkage())
      zeltoFatal("zelto_ModifyModuleForStaticLinkage: the destination "
                 "defines '" +
                 Name + "', which another module exports.");
    zelto_SetFunctionName(Existing, (Name + ".local").str().c_str());
  }
  return zelto_CloneFunctionWithoutBodyToModule(&Exported, &Destination);
}

ZeltoValue *loadByte(ZeltoBodyBuilder *B, const LookupTypes &Types,
                     ZeltoValue *Pointer) {
  return zelto_Load(B, Types.I8, Pointer, 1, false, false, false, false);
}

// The local pointer advanced by one byte.
void advance(ZeltoBodyBuilder *B, const LookupTypes &Types,
             ZeltoAllocaInst *Local) {
  ZeltoValue *One = zelto_ConstantInt(Types.I32, 1);
  zelto_StoreLocal(
      B, Local,
      zelto_GetElementAddress(B, Types.I8, zelto_LoadLocal(B, Local), &One, 1));
}

// Returns func when the next remainingCnt bytes of name equal those of hash
// and name ends right after them, else null; remainingCnt is at least 1.
Function *emitValidateRemainingHash(Module &Destination,
                                    const LookupTypes &Types) {
  ZeltoFunctionDeclBuilder *Decl =
      zelto_BeginFunction(&Destination, Types.Ptr, false, RestCheckerName);
  zelto_AddFunctionParameter(Decl, Types.Ptr, "name", false, 0, 0);
  zelto_AddFunctionParameter(Decl, Types.I32, "remainingCnt", false, 0, 0);
  zelto_AddFunctionParameter(Decl, Types.Ptr, "hash", false, 0, 0);
  zelto_AddFunctionParameter(Decl, Types.Ptr, "func", false, 0, 0);
  Function *Checker = zelto_EndFunction(Decl);
  zelto_SetFunctionLinkage(Checker, InternalFastLinkage);

  ZeltoBodyBuilder *B = zelto_BeginFunctionBody(Checker, 0);
  ZeltoAllocaInst *Matched =
      zelto_CreateLocalVariable(B, Types.Ptr, "matched", 0);
  ZeltoAllocaInst *Name = zelto_CreateLocalVariable(B, Types.Ptr, "tname", 0);
  ZeltoAllocaInst *Remain =
      zelto_CreateLocalVariable(B, Types.I32, "remain", 0);
  ZeltoAllocaInst *Hash = zelto_CreateLocalVariable(B, Types.Ptr, "thash", 0);
  zelto_StoreLocal(B, Matched, zelto_ConstantZero(Types.Ptr));
  zelto_StoreLocal(B, Name, zelto_LoadArgument(B, 0));
  zelto_StoreLocal(B, Remain, zelto_LoadArgument(B, 1));
  zelto_StoreLocal(B, Hash, zelto_LoadArgument(B, 2));
  ZeltoBasicBlock *CompareChar = zelto_CreateLabel(B, "compchar");
  ZeltoBasicBlock *Advance = zelto_CreateLabel(B, "incptrs");
  ZeltoBasicBlock *EndMatched = zelto_CreateLabel(B, "endmatched");
  ZeltoBasicBlock *IsTerminated = zelto_CreateLabel(B, "isterm");
  ZeltoBasicBlock *End = zelto_CreateLabel(B, "end");
  zelto_Goto(B, CompareChar);

  zelto_EmitLabel(B, CompareChar);
  ZeltoValue *NameByte = loadByte(B, Types, zelto_LoadLocal(B, Name));
  ZeltoValue *HashByte = loadByte(B, Types, zelto_LoadLocal(B, Hash));
  zelto_GotoIfElse(B, zelto_CompareEqual(B, NameByte, HashByte), Advance, End);

  zelto_EmitLabel(B, Advance);
  advance(B, Types, Name);
  advance(B, Types, Hash);
  ZeltoValue *Left = zelto_Sub(B, zelto_LoadLocal(B, Remain),
                               zelto_ConstantInt(Types.I32, 1), false);
  zelto_StoreLocal(B, Remain, Left);
  zelto_GotoIfElse(B,
                   zelto_CompareEqual(B, Left, zelto_ConstantZero(Types.I32)),
                   EndMatched, CompareChar);

  zelto_EmitLabel(B, EndMatched);
  ZeltoValue *Next = loadByte(B, Types, zelto_LoadLocal(B, Name));
  zelto_GotoIfElse(B, zelto_CompareEqual(B, Next, zelto_ConstantZero(Types.I8)),
                   IsTerminated, End);

  zelto_EmitLabel(B, IsTerminated);
  zelto_StoreLocal(B, Matched, zelto_LoadArgument(B, 3));
  zelto_Goto(B, End);

  zelto_EmitLabel(B, End);
  zelto_Return(B, zelto_LoadLocal(B, Matched));
  zelto_EndFunctionBody(B);
  return Checker;
}

Function *declareLookup(Module &Destination, const LookupTypes &Types,
                        StringRef Prefix) {
  std::string Name = (LookupName + Prefix).str();
  ZeltoFunctionDeclBuilder *Decl =
      zelto_BeginFunction(&Destination, Types.Ptr, false, Name.c_str());
  zelto_AddFunctionParameter(Decl, Types.Ptr, "name", false, 0, 0);
  Function *Lookup = zelto_EndFunction(Decl);
  zelto_SetFunctionLinkage(Lookup, Prefix.empty() ? ExportedLinkage
                                                  : InternalFastLinkage);
  return Lookup;
}

ZeltoValue *callFunction(ZeltoBodyBuilder *B, Function *Callee,
                         ArrayRef<ZeltoValue *> Arguments) {
  ZeltoCallBuilder *Call = zelto_BeginCall(B, Callee, 0);
  for (ZeltoValue *Argument : Arguments)
    zelto_AddCallArgument(B, Call, Argument);
  return zelto_EndCall(B, Call);
}

// The lookup of List, whose names share their first Position bytes and are
// told apart by the byte at Position (0 where a name ends).
Function *emitStaticLookupTree(Module &Destination, const LookupTypes &Types,
                               ArrayRef<Function *> List, size_t Position,
                               Function *RestChecker) {
  // Keyed by a signed byte on every host: plain char is unsigned on AArch64,
  // which would reorder the cases.
  std::map<int8_t, std::pair<size_t, size_t>> Groups;
  for (size_t I = 0; I < List.size(); ++I) {
    StringRef Name = List[I]->getName();
    int8_t Byte = Position < Name.size() ? int8_t(Name[Position]) : 0;
    Groups.try_emplace(Byte, I, I).first->second.second = I;
  }

  StringRef First = List.front()->getName();
  Function *Lookup =
      declareLookup(Destination, Types, First.substr(0, Position));
  ZeltoBodyBuilder *B = zelto_BeginFunctionBody(Lookup, 0);
  ZeltoAllocaInst *Result =
      zelto_CreateLocalVariable(B, Types.Ptr, "funcPtr", 0);
  ZeltoAllocaInst *Name = zelto_CreateLocalVariable(B, Types.Ptr, "tname", 0);
  ZeltoAllocaInst *Char = zelto_CreateLocalVariable(B, Types.I8, "tchar", 0);
  zelto_StoreLocal(B, Result, zelto_ConstantZero(Types.Ptr));
  zelto_StoreLocal(B, Name, zelto_LoadArgument(B, 0));
  zelto_StoreLocal(B, Char, loadByte(B, Types, zelto_LoadLocal(B, Name)));
  advance(B, Types, Name);
  ZeltoBasicBlock *Default = zelto_CreateLabel(B, "default");
  ZeltoSwitchInst *Switch =
      zelto_CreateSwitch(B, zelto_LoadLocal(B, Char), Default,
                         static_cast<uint32_t>(Groups.size()));

  for (const auto &[Byte, Run] : Groups) {
    StringRef GroupName = List[Run.first]->getName();
    std::string Label = ("case" + GroupName.substr(0, Position + 1)).str();
    ZeltoBasicBlock *Case = zelto_CreateLabel(B, Label.c_str());
    zelto_AddSwitchCase(
        B, Switch, cast<ConstantInt>(zelto_ConstantInt(Types.I8, Byte)), Case);
    zelto_EmitLabel(B, Case);

    if (Run.first != Run.second) {
      Function *Inner = emitStaticLookupTree(
          Destination, Types, List.slice(Run.first, Run.second - Run.first + 1),
          Position + 1, RestChecker);
      zelto_StoreLocal(B, Result,
                       callFunction(B, Inner, {zelto_LoadLocal(B, Name)}));
      zelto_Goto(B, Default);
      continue;
    }

    Function *Target = destinationFunction(Destination, *List[Run.first]);
    ZeltoValue *Address = zelto_BitCastTo(B, Target, Types.Ptr);
    StringRef Rest = GroupName.substr(Position + 1);
    if (!Rest.empty()) {
      std::string RestText = Rest.str();
      ZeltoValue *Hash =
          zelto_CreateGlobalString(&Destination, "hash_", RestText.c_str());
      ZeltoValue *Length =
          zelto_ConstantInt(Types.I32, static_cast<int64_t>(Rest.size()));
      zelto_StoreLocal(
          B, Result,
          callFunction(B, RestChecker,
                       {zelto_LoadLocal(B, Name), Length, Hash, Address}));
    } else if (Byte == 0) {
      zelto_StoreLocal(B, Result, Address);
    } else {
      // The switch matched the name's last byte: found only when the looked-up
      // name ends there too.
      ZeltoBasicBlock *Ends = zelto_CreateLabel(B, "isterm");
      ZeltoValue *Next = loadByte(B, Types, zelto_LoadLocal(B, Name));
      zelto_GotoIfElse(
          B, zelto_CompareEqual(B, Next, zelto_ConstantZero(Types.I8)), Ends,
          Default);
      zelto_EmitLabel(B, Ends);
      zelto_StoreLocal(B, Result, Address);
    }
    zelto_Goto(B, Default);
  }

  zelto_EmitLabel(B, Default);
  zelto_Return(B, zelto_LoadLocal(B, Result));
  zelto_EndFunctionBody(B);
  return Lookup;
}

// A lookup of no names: always null.
void emitEmptyLookup(Module &Destination, const LookupTypes &Types) {
  Function *Lookup = declareLookup(Destination, Types, "");
  ZeltoBodyBuilder *B = zelto_BeginFunctionBody(Lookup, 0);
  ZeltoAllocaInst *Result =
      zelto_CreateLocalVariable(B, Types.Ptr, "funcPtr", 0);
  zelto_StoreLocal(B, Result, zelto_ConstantZero(Types.Ptr));
  zelto_Return(B, zelto_LoadLocal(B, Result));
  zelto_EndFunctionBody(B);
}

void buildStaticMethodLookup(Module *const *Modules, int32_t Count,
                             Module &Destination) {
  // Each image renames its initialiser, so several can share one program.
  if (Function *Initializer = Destination.getFunction(InitializerName))
    zelto_SetFunctionName(Initializer, StaticInitializerName);
  std::vector<Function *> Exported = collectExported(Modules, Count);

  auto *Ctx = static_cast<ZeltoCustomContext *>(&Destination.getContext());
  LookupTypes Types = {zelto_GetBuiltinType(Ctx, TypeI8),
                       zelto_GetBuiltinType(Ctx, TypeI32),
                       zelto_GetBuiltinType(Ctx, TypePtr)};
  Function *RestChecker = emitValidateRemainingHash(Destination, Types);
  if (Exported.empty())
    emitEmptyLookup(Destination, Types);
  else
    emitStaticLookupTree(Destination, Types, Exported, 0, RestChecker);
}

} // namespace

extern "C" void zelto_ModifyModuleForStaticLinkage(Module **modules,
                                                   int32_t count,
                                                   Module *destination) {
  requireEntries(modules, count, __func__, "modules");
  // A second lookup would take a numbered name that no host finds.
  if (destination->getNamedValue(LookupName))
    zeltoFatal(Twine("zelto_ModifyModuleForStaticLinkage: the destination "
                     "already has '") +
               LookupName + "'.");
  buildStaticMethodLookup(modules, count, *destination);
}
