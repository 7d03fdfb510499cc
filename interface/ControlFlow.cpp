// Labels, branches, switches, returns, the frame and stack pointer, and the
// guarded call that registers a module's unwind tables with the host.

#include "BodyBuilder.h"
#include "zelto.h"

#include "llvm/IR/BasicBlock.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

// A global of M that is not local to it, or a new one made by Create. Local
// ones are not reused, so each registration gets its own frame globals.
GlobalVariable *
nonLocalGlobalOrCreate(Module &M, StringRef Name,
                       function_ref<GlobalVariable *()> Create) {
  GlobalVariable *GV = M.getGlobalVariable(Name);
  if (GV && !GV->hasLocalLinkage())
    return GV;
  return Create();
}

// Calls the host's registration function, when it has set one, with the
// start of the module's unwind tables and a registration record.
void emitFrameRegistration(Module *M, BodyBuilder *B) {
  LLVMContext &Ctx = M->getContext();
  PointerType *Ptr = PointerType::getUnqual(Ctx);
  GlobalVariable *Register =
      nonLocalGlobalOrCreate(*M, "zelto_register_frame_info_Ptr", [&] {
        return new GlobalVariable(*M, Ptr, /*isConstant=*/false,
                                  GlobalValue::ExternalLinkage, nullptr,
                                  "zelto_register_frame_info_Ptr");
      });
  GlobalVariable *FrameBegin =
      nonLocalGlobalOrCreate(*M, "__EH_FRAME_BEGIN__", [&] {
        auto *Ty = ArrayType::get(Type::getInt32Ty(Ctx), 0);
        auto *GV = new GlobalVariable(
            *M, Ty, /*isConstant=*/true, GlobalValue::InternalLinkage,
            ConstantAggregateZero::get(Ty), "__EH_FRAME_BEGIN__");
        GV->setSection(".eh_frame");
        return GV;
      });
  GlobalVariable *Record =
      nonLocalGlobalOrCreate(*M, "zelto_register_frame_info_buf", [&] {
        auto *Ty = ArrayType::get(Ptr, 8);
        return new GlobalVariable(
            *M, Ty, /*isConstant=*/false, GlobalValue::InternalLinkage,
            ConstantAggregateZero::get(Ty), "zelto_register_frame_info_buf");
      });

  BasicBlock *Done = zelto_CreateLabel(B, "post_register");
  BasicBlock *Call = zelto_CreateLabel(B, "do_regsiter");
  Value *Registrar = zelto_Load(B, Ptr, Register, /*alignment=*/1,
                                /*isVolatile=*/false, /*isAtomic=*/false,
                                /*isInvariant=*/false,
                                /*isDereferenceable=*/false);
  zelto_GotoIfElse(
      B, zelto_CompareEqual(B, Registrar, ConstantPointerNull::get(Ptr)), Done,
      Call);
  zelto_EmitLabel(B, Call);
  CallBuilder *Registration = zelto_BeginIndirectCall(
      B, Registrar, FunctionType::get(B->getVoidTy(), {Ptr, Ptr}, false), 0);
  zelto_AddCallArgument(B, Registration, FrameBegin);
  zelto_AddCallArgument(B, Registration, Record);
  zelto_EndCall(B, Registration);
  zelto_Goto(B, Done);
  zelto_EmitLabel(B, Done);
}

} // namespace

extern "C" BasicBlock *zelto_CreateLabel(BodyBuilder *B, const char *Name) {
  return BasicBlock::Create(B->getContext(), Name ? Name : "",
                            B->GetInsertBlock()->getParent());
}

extern "C" void zelto_EmitLabel(BodyBuilder *B, BasicBlock *Label) {
  // Falling into the label needs an explicit branch unless the block already
  // ends in one.
  if (!B->GetInsertBlock()->getTerminator())
    B->CreateBr(Label);
  B->SetInsertPoint(Label);
}

extern "C" BranchInst *zelto_Goto(BodyBuilder *B, BasicBlock *Label) {
  return B->CreateBr(Label);
}

extern "C" void zelto_GotoIfElse(BodyBuilder *B, Value *Condition,
                                 BasicBlock *IfTrue, BasicBlock *IfFalse) {
  B->CreateCondBr(Condition, IfTrue, IfFalse);
}

extern "C" SwitchInst *zelto_CreateSwitch(BodyBuilder *B, Value *Condition,
                                          BasicBlock *Default,
                                          uint32_t ExpectedCases) {
  return B->CreateSwitch(Condition, Default, ExpectedCases);
}

extern "C" void zelto_AddSwitchCase(BodyBuilder *, SwitchInst *Switch,
                                    ConstantInt *Value, BasicBlock *Label) {
  Switch->addCase(Value, Label);
}

extern "C" void zelto_Return(BodyBuilder *B, Value *V) {
  if (!V || V->getType()->isVoidTy())
    B->CreateRetVoid();
  else
    B->CreateRet(V);
}

extern "C" void zelto_Unreachable(BodyBuilder *B) { B->CreateUnreachable(); }

extern "C" Value *zelto_GetFramePointer(BodyBuilder *B) {
  return B->CreateIntrinsic(Intrinsic::frameaddress, {B->getPtrTy()},
                            {B->getInt32(0)});
}

extern "C" Value *zelto_GetStackPointer(BodyBuilder *B) {
  return B->CreateIntrinsic(Intrinsic::stacksave, {B->getPtrTy()}, {});
}

extern "C" void zelto_RegisterFrameInfo(Module *M, BodyBuilder *B) {
  emitFrameRegistration(M, B);
}
