// setjmp and longjmp: the C library's functions on AArch64, LLVM's
// lightweight builtin forms everywhere else.

#include "BodyBuilder.h"
#include "CpuKind.h"
#include "TargetTags.h"
#include "zelto.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

// Tells the optimisation passes that the module jumps back into frames.
constexpr const char *UsesSjLjFlagName = "vamel.zelto.uses.sjlj.meta";
// "sjlj" read from the most significant byte.
constexpr uint32_t UsesSjLjFlagValue = 0x736A6C6A;

// The module's C-library function of one pointer parameter "context",
// declared through the interface's own declaration builder unless it exists.
Function *libraryJumpFunction(Module &M, const char *Name, Type *Result) {
  if (Function *F = M.getFunction(Name))
    return F;
  FunctionDeclBuilder *Decl = zelto_BeginFunction(&M, Result, false, Name);
  zelto_AddFunctionParameter(Decl, PointerType::getUnqual(M.getContext()),
                             "context", /*noAlias=*/false, /*extension=*/0,
                             /*passingKind=*/0);
  Function *F = zelto_EndFunction(Decl);
  zelto_SetFunctionLinkage(F, /*external, C convention*/ 1);
  return F;
}

Module &moduleOf(BodyBuilder &B) { return *B.GetInsertBlock()->getModule(); }

} // namespace

extern "C" Value *zelto_SetJump(BodyBuilder *B, Value *Buffer) {
  Module &M = moduleOf(*B);
  if (!M.getModuleFlag(UsesSjLjFlagName))
    M.addModuleFlag(Module::Override, UsesSjLjFlagName, UsesSjLjFlagValue);
  if (!isAArch64CpuKind(getModuleTargetCpuKind(M)))
    return B->CreateIntrinsic(Intrinsic::eh_sjlj_setjmp, {}, {Buffer});
  Function *SetJmp = libraryJumpFunction(M, "setjmp", B->getInt32Ty());
  // Without returns_twice LLVM keeps values in registers across the call that
  // the second return does not restore.
  SetJmp->addFnAttr(Attribute::ReturnsTwice);
  CallInst *Call = B->CreateCall(SetJmp, {Buffer});
  Call->addFnAttr(Attribute::ReturnsTwice);
  return Call;
}

extern "C" void zelto_LongJump(BodyBuilder *B, Value *Buffer) {
  Module &M = moduleOf(*B);
  if (!isAArch64CpuKind(getModuleTargetCpuKind(M))) {
    B->CreateIntrinsic(Intrinsic::eh_sjlj_longjmp, {}, {Buffer});
    return;
  }
  B->CreateCall(libraryJumpFunction(M, "longjmp", B->getVoidTy()), {Buffer});
}
