// setjmp and longjmp: the C library's functions on AArch64, LLVM's
// lightweight builtin forms on x86 and Arm; WebAssembly has neither.

#include "SetJump.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "Fatal.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

// "sjlj" read from the most significant byte.
constexpr uint32_t UsesSjLjFlagValue = 0x736A6C6A;

struct JumpParameter {
  Type *Ty;
  const char *Name;
};

// The module's C-library function, declared through the interface's own
// declaration builder unless it exists.
Function *libraryJumpFunction(Module &M, const char *Name, Type *Result,
                              ArrayRef<JumpParameter> Params) {
  if (Function *F = M.getFunction(Name))
    return F;
  FunctionDeclBuilder *Decl = zelto_BeginFunction(&M, Result, false, Name);
  for (const JumpParameter &Param : Params)
    zelto_AddFunctionParameter(Decl, Param.Ty, Param.Name, /*noAlias=*/false,
                               /*extension=*/0, /*passingKind=*/0);
  Function *F = zelto_EndFunction(Decl);
  zelto_SetFunctionLinkage(F, /*external, C convention*/ 1);
  return F;
}

Module &moduleOf(IRBuilderBase &B) { return *B.GetInsertBlock()->getModule(); }

// The module's CPU kind, which chooses the form. LLVM compiles its builtin
// forms to nothing on WebAssembly: a long jump there would fall through.
int32_t jumpCpuKind(Module &M, StringRef User) {
  int32_t Kind = getModuleTargetCpuKind(M);
  if (isWasmCpuKind(Kind))
    zeltoFatal(Twine(User) + " cannot be used on WebAssembly (CPU kind " +
               Twine(Kind) + "): the target has no non-local jump");
  return Kind;
}

} // namespace

extern "C" Value *zelto_SetJump(BodyBuilder *B, Value *Buffer) {
  Module &M = moduleOf(*B);
  int32_t Kind = jumpCpuKind(M, "zelto_SetJump");
  if (!M.getModuleFlag(UsesSjLjFlagName))
    M.addModuleFlag(Module::Override, UsesSjLjFlagName, UsesSjLjFlagValue);
  // Without returns_twice LLVM keeps values in registers across the call that
  // the second return does not restore, and may turn a later call in tail
  // position into a jump that frees the frame the long jump returns to.
  CallInst *Call;
  if (isAArch64CpuKind(Kind)) {
    Function *SetJmp = libraryJumpFunction(M, "setjmp", B->getInt32Ty(),
                                           {{B->getPtrTy(), "context"}});
    SetJmp->addFnAttr(Attribute::ReturnsTwice);
    Call = B->CreateCall(SetJmp, {Buffer});
  } else {
    Call = B->CreateIntrinsic(Intrinsic::eh_sjlj_setjmp, {}, {Buffer});
  }
  Call->addFnAttr(Attribute::ReturnsTwice);
  return Call;
}

void emitLongJump(IRBuilder<> &B, Value *Buffer, StringRef User) {
  Module &M = moduleOf(B);
  if (!isAArch64CpuKind(jumpCpuKind(M, User))) {
    B.CreateIntrinsic(Intrinsic::eh_sjlj_longjmp, {}, {Buffer});
    return;
  }
  // The C library's longjmp hands its second argument to the setjmp that
  // returns again; 1 is what the builtin form gives there.
  Function *LongJmp = libraryJumpFunction(
      M, "longjmp", B.getVoidTy(),
      {{B.getPtrTy(), "context"}, {B.getInt32Ty(), "value"}});
  LongJmp->addFnAttr(Attribute::NoReturn);
  CallInst *Call = B.CreateCall(LongJmp, {Buffer, B.getInt32(1)});
  Call->addFnAttr(Attribute::NoReturn);
}

extern "C" void zelto_LongJump(BodyBuilder *B, Value *Buffer) {
  emitLongJump(*B, Buffer, "zelto_LongJump");
}
