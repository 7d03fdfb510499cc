// Hints to the optimiser and to the system's own passes, two atomic
// operations, the spin-wait pause, prefetch and the x86 MXCSR register.

#include "HintIntrinsics.h"
#include "Atomics.h"
#include "BodyBuilder.h"
#include "TargetTags.h"
#include "zelto.h"

#include "ZeltoNames.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/IntrinsicsAArch64.h"
#include "llvm/IR/IntrinsicsARM.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/ModRef.h"

using namespace llvm;

namespace {

// The passes that consume them check and remove these calls; their names
// must stay "llvm." ones, since only intrinsics may take metadata operands.
constexpr const char *ExpectationNames[] = {
    MayAliasExpectationName, NoAliasExpectationName, VectorizedMarkerName,
    NotVectorizedMarkerName};

// The builder must have an insertion block; the declarations it creates go into that block's
// module.
Module &moduleOf(BodyBuilder &B) { return *B.GetInsertBlock()->getModule(); }

// A call records that two ranges, each a pointer and a size, are expected to alias or not to
// alias, together with a source location as metadata. The pointer parameters are not captured and
// not read, so the marker does not make the pointers escape or count as a memory access.
Value *emitAliasExpectation(const char *Name, BodyBuilder &B, Value *A,
                            Value *ASize, Value *Other, Value *OtherSize,
                            Value *Location) {
  Module &M = moduleOf(B);
  LLVMContext &C = M.getContext();
  Type *Ptr = PointerType::getUnqual(C);
  Type *I64 = Type::getInt64Ty(C);
  FunctionType *Ty = FunctionType::get(
      Type::getVoidTy(C), {Ptr, I64, Ptr, I64, Type::getMetadataTy(C)}, false);
  Function *F = getOrInsertTargetFunction(M, Name, Ty, /*Tag=*/false);
  for (unsigned Param : {0u, 2u}) {
    F->addParamAttr(Param,
                    Attribute::getWithCaptureInfo(C, CaptureInfo::none()));
    F->addParamAttr(Param, Attribute::ReadNone);
  }
  return B.CreateCall(F->getFunctionType(), F,
                      {A, ASize, Other, OtherSize, Location});
}

Value *emitLoopExpectation(const char *Name, BodyBuilder &B, Value *Location) {
  Module &M = moduleOf(B);
  LLVMContext &C = M.getContext();
  FunctionType *Ty =
      FunctionType::get(Type::getVoidTy(C), {Type::getMetadataTy(C)}, false);
  Function *F = getOrInsertTargetFunction(M, Name, Ty, /*Tag=*/false);
  return B.CreateCall(F->getFunctionType(), F, {Location});
}

// The module's MXCSR access function: built on the first request, through a
// stack slot that the instruction reads or writes.
Function *mxcsrAccess(Module &M, bool Store) {
  LLVMContext &C = M.getContext();
  Type *I32 = Type::getInt32Ty(C);
  FunctionType *Ty = Store
                         ? FunctionType::get(I32, false)
                         : FunctionType::get(Type::getVoidTy(C), {I32}, false);
  Function *F = getOrInsertTargetFunction(
      M, Store ? "zelto.x86_sse_stmxcsr" : "zelto.x86_sse_ldmxcsr", Ty,
      /*Tag=*/true);
  // A function that already has a body was built by an earlier request and is returned unchanged.
  if (!F->isDeclaration())
    return F;
  zelto_SetFunctionLinkage(F, /*internal, fast convention*/ 2);
  IRBuilder<> IRB(BasicBlock::Create(C, "", F));
  Value *Slot = IRB.CreateAlloca(I32);
  // ldmxcsr reads its operand from memory, so the argument must be in the slot before the
  // instruction runs.
  if (!Store)
    IRB.CreateStore(F->getArg(0), Slot);
  Slot = IRB.CreatePointerCast(Slot, PointerType::getUnqual(C));
  IRB.CreateIntrinsic(
      Store ? Intrinsic::x86_sse_stmxcsr : Intrinsic::x86_sse_ldmxcsr, {Slot});
  // stmxcsr fills the slot, so the load reads the register's value only after the instruction.
  if (Store)
    IRB.CreateRet(IRB.CreateLoad(I32, Slot));
  else
    IRB.CreateRetVoid();
  return F;
}

CallInst *callMxcsrAccess(BodyBuilder &B, bool Store, ArrayRef<Value *> Args) {
  Function *F = mxcsrAccess(moduleOf(B), Store);
  CallInst *Call = B.CreateCall(F->getFunctionType(), F, Args);
  // The callee uses the fast convention; in LLVM IR, a call whose convention differs from the
  // callee's is undefined.
  Call->setCallingConv(F->getCallingConv());
  return Call;
}

// Other architectures get no instruction and a null result.
Value *emitPause(BodyBuilder &B) {
  switch (moduleOf(B).getTargetTriple().getArch()) {
  case Triple::arm:
  case Triple::armeb:
    return B.CreateIntrinsic(Intrinsic::arm_hint, {}, {B.getInt32(1)});
  case Triple::aarch64:
  case Triple::aarch64_be:
    return B.CreateIntrinsic(Intrinsic::aarch64_hint, {}, {B.getInt32(1)});
  case Triple::x86:
  case Triple::x86_64:
    return B.CreateIntrinsic(Intrinsic::x86_sse2_pause, ArrayRef<Value *>());
  default:
    return nullptr;
  }
}

} // namespace

// Each call to a marker is erased, and the marker function goes only when no users of any other
// kind remain. The early-increment range keeps the loop valid while users are erased.
void removeExpectationMarkers(Module &M) {
  for (const char *Name : ExpectationNames) {
    Function *F = M.getFunction(Name);
    if (!F)
      continue;
    for (User *U : make_early_inc_range(F->users()))
      if (auto *Call = dyn_cast<CallInst>(U))
        Call->eraseFromParent();
    if (F->use_empty())
      F->eraseFromParent();
  }
}

extern "C" Value *zelto_Intrinsic_assume(BodyBuilder *B, Value *Cond) {
  // The condition is narrowed to i1 first, as llvm.assume requires.
  return B->CreateAssumption(zelto_ConvertToBool1(B, Cond));
}

extern "C" Value *zelto_Intrinsic_likely(BodyBuilder *B, Value *Cond) {
  // llvm.expect tells the optimiser the condition is usually true here and usually false in the
  // unlikely form below; the value passes through unchanged.
  return B->CreateIntrinsic(Intrinsic::expect, {B->getInt1Ty()},
                            {zelto_ConvertToBool1(B, Cond), B->getTrue()});
}

extern "C" Value *zelto_Intrinsic_unlikely(BodyBuilder *B, Value *Cond) {
  return B->CreateIntrinsic(Intrinsic::expect, {B->getInt1Ty()},
                            {zelto_ConvertToBool1(B, Cond), B->getFalse()});
}

extern "C" Value *zelto_Intrinsic_is_constant(BodyBuilder *B, Value *V) {
  // llvm.is_constant is overloaded on the operand's type, so any type of value can be asked about.
  return B->CreateIntrinsic(Intrinsic::is_constant, {V->getType()}, {V});
}

extern "C" Value *zelto_Intrinsic_atomic_and(BodyBuilder *B, Value *Address,
                                             Value *V) {
  return emitAtomicReadModifyWrite(*B, AtomicRMWInst::And, Address, V);
}

extern "C" Value *zelto_Intrinsic_atomic_or(BodyBuilder *B, Value *Address,
                                            Value *V) {
  return emitAtomicReadModifyWrite(*B, AtomicRMWInst::Or, Address, V);
}

extern "C" Value *zelto_Intrinsic_prefetch(BodyBuilder *B, Value *Address,
                                           Value *ReadWrite, Value *Locality) {
  // The fourth operand, 1, asks for the data cache rather than the instruction cache.
  return B->CreateIntrinsic(Intrinsic::prefetch, {Address->getType()},
                            {Address, ReadWrite, Locality, B->getInt32(1)});
}

extern "C" Value *zelto_Intrinsic_pause(BodyBuilder *B) {
  return emitPause(*B);
}

extern "C" Value *zelto_Intrinsic_expectAlias(BodyBuilder *B, Value *A,
                                              Value *ASize, Value *Other,
                                              Value *OtherSize,
                                              Value *Location) {
  return emitAliasExpectation(MayAliasExpectationName, *B, A, ASize, Other,
                              OtherSize, Location);
}

extern "C" Value *zelto_Intrinsic_expectNoAlias(BodyBuilder *B, Value *A,
                                                Value *ASize, Value *Other,
                                                Value *OtherSize,
                                                Value *Location) {
  return emitAliasExpectation(NoAliasExpectationName, *B, A, ASize, Other,
                              OtherSize, Location);
}

extern "C" Value *zelto_Intrinsic_expectVectorized(BodyBuilder *B,
                                                   Value *Location) {
  return emitLoopExpectation(VectorizedMarkerName, *B, Location);
}

extern "C" Value *zelto_Intrinsic_expectNotVectorized(BodyBuilder *B,
                                                      Value *Location) {
  return emitLoopExpectation(NotVectorizedMarkerName, *B, Location);
}

extern "C" Value *zelto_Intrinsic_x86getcsr(BodyBuilder *B) {
  // Reading the register returns the i32 that the access function loads back from its slot.
  return callMxcsrAccess(*B, /*Store=*/true, {});
}

extern "C" Value *zelto_Intrinsic_x86setcsr(BodyBuilder *B, Value *V) {
  callMxcsrAccess(*B, /*Store=*/false, {V});
  // Writing the register yields no value.
  return nullptr;
}
