// Global variables: creation, constant byte buffers and strings, linkage,
// initialisers, and the walk over a module's variables.

#include "Fatal.h"
#include "NullArguments.h"
#include "zelto.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/ValueHandle.h"
#include "llvm/Support/MathExtras.h"

#include <algorithm>
#include <cstring>

using namespace llvm;

namespace {

// Host-made globals are at least 16-byte aligned so that vector code may use
// aligned accesses on them.
constexpr uint32_t MinGlobalAlignment = 16;

enum GlobalLinkageCode : int32_t {
  ExportedLinkage = 0,
  WritableExternalLinkage = 1,
  InternalLinkageCode = 3,
};

} // namespace

extern "C" GlobalVariable *
zelto_CreateGlobalVariable(Module *M, Type *ValueType, const char *Name,
                           bool IsConstant, Constant *Initializer,
                           bool ExternallyInitialized, uint32_t Alignment) {
  // An unnamed external definition would become the same "__unnamed_N" symbol
  // in every object and clash at link time; nothing can name it, so it is made
  // private.
  bool Unnamed = !Name || !*Name;
  auto *GV =
      new GlobalVariable(*M, ValueType, IsConstant,
                         Unnamed && Initializer ? GlobalValue::PrivateLinkage
                                                : GlobalValue::ExternalLinkage,
                         Initializer, Unnamed ? "" : Name,
                         /*InsertBefore=*/nullptr, GlobalValue::NotThreadLocal,
                         M->getDataLayout().getDefaultGlobalsAddressSpace());
  GV->setExternallyInitialized(ExternallyInitialized);
  GV->setAlignment(Align(bit_floor(std::max(MinGlobalAlignment, Alignment))));
  return GV;
}

extern "C" Constant *zelto_CreateGlobalByteBuffer(Module *M, const char *Name,
                                                  const uint8_t *Bytes,
                                                  uint32_t Count,
                                                  uint32_t Index) {
  requireEntries(Bytes, Count, __func__, "bytes");
  LLVMContext &Ctx = M->getContext();
  Constant *Data = ConstantDataArray::get(Ctx, ArrayRef<uint8_t>(Bytes, Count));
  auto *GV =
      new GlobalVariable(*M, Data->getType(), /*isConstant=*/true,
                         GlobalValue::PrivateLinkage, Data, nameOrEmpty(Name));
  GV->setAlignment(Align(1));
  Type *I32 = Type::getInt32Ty(Ctx);
  Constant *Indices[] = {ConstantInt::get(I32, 0),
                         ConstantInt::get(I32, Index)};
  return ConstantExpr::getGetElementPtr(Data->getType(), GV, Indices);
}

extern "C" Constant *zelto_CreateGlobalString(Module *M, const char *Name,
                                              const char *Text) {
  requireNonNull(Text, __func__, "text");
  size_t Length = std::strlen(Text) + 1;
  return zelto_CreateGlobalByteBuffer(
      M, Name, reinterpret_cast<const uint8_t *>(Text), Length, 0);
}

extern "C" void zelto_SetGlobalVariableLinkage(Value *V, int32_t Code) {
  auto *GV = dyn_cast_or_null<GlobalVariable>(V);
  if (!GV)
    return;
  switch (Code) {
  case ExportedLinkage:
    GV->setLinkage(GlobalValue::ExternalLinkage);
    GV->setVisibility(GlobalValue::DefaultVisibility);
    GV->setDLLStorageClass(GlobalValue::DLLExportStorageClass);
    return;
  case WritableExternalLinkage:
    GV->setLinkage(GlobalValue::ExternalLinkage);
    GV->setVisibility(GlobalValue::DefaultVisibility);
    GV->setDLLStorageClass(GlobalValue::DefaultStorageClass);
    GV->setDSOLocal(false);
    GV->setConstant(false);
    return;
  default:
    // LLVM's setter resets visibility and DLL storage class of a local
    // linkage and makes the variable dso_local.
    GV->setLinkage(Code == InternalLinkageCode ? GlobalValue::InternalLinkage
                                               : GlobalValue::PrivateLinkage);
    return;
  }
}

extern "C" void zelto_ClearGlobalVariableInitialiser(Value *V) {
  if (auto *GV = dyn_cast_or_null<GlobalVariable>(V))
    GV->setInitializer(nullptr);
}

extern "C" void zelto_ForEachModuleGlobal(Module *M, void *UserData,
                                          ZeltoGlobalVisitor Visitor) {
  requireNonNull(Visitor, __func__, "visitor");
  // Weak handles survive a visitor that erases variables (its own or others).
  SmallVector<WeakVH, 16> Globals;
  for (GlobalVariable &GV : M->globals())
    Globals.emplace_back(&GV);
  for (WeakVH &Handle : Globals)
    if (auto *GV = cast_or_null<GlobalVariable>(Handle))
      Visitor(UserData, M, GV);
}
