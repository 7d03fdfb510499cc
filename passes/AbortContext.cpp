// The safe abort's context records and trampoline. On x86-64 Windows xmm6 to
// xmm15 belong to the caller: each exported entry saves them in a record on
// its frame, and the trampoline puts the innermost record's values back
// before the host's handler, which never returns, takes over.

#include "AbortContext.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "Fatal.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/TargetParser/Triple.h"

using namespace llvm;

namespace {

// The record: previous (8 bytes), a reserved word, then xmm6 to xmm15 at
// 0x10 to 0xA0, on 16-byte boundaries for the aligned moves.
constexpr uint64_t AbortContextSize = 176;
constexpr uint32_t AbortContextAlignment = 32;
constexpr const char *SaveXmmAsm =
    "movdqa %xmm6, 0x10($0)\nmovdqa %xmm7, 0x20($0)\nmovdqa %xmm8, "
    "0x30($0)\nmovdqa %xmm9, 0x40($0)\nmovdqa %xmm10, 0x50($0)\nmovdqa "
    "%xmm11, 0x60($0)\nmovdqa %xmm12, 0x70($0)\nmovdqa %xmm13, "
    "0x80($0)\nmovdqa %xmm14, 0x90($0)\nmovdqa %xmm15, 0xA0($0)\n";
constexpr const char *RestoreXmmAsm =
    "movdqa 0x10($0),%xmm6\nmovdqa 0x20($0),%xmm7\nmovdqa "
    "0x30($0),%xmm8\nmovdqa 0x40($0),%xmm9\nmovdqa 0x50($0),%xmm10\nmovdqa "
    "0x60($0),%xmm11\nmovdqa 0x70($0),%xmm12\nmovdqa 0x80($0),%xmm13\nmovdqa "
    "0x90($0),%xmm14\nmovdqa 0xA0($0),%xmm15\n";
constexpr const char *RestoreXmmConstraints =
    "q,~{xmm6},~{xmm7},~{xmm8},~{xmm9},~{xmm10},~{xmm11},~{xmm12},~{xmm13},~{"
    "xmm14},~{xmm15}";
const Align SlotAlign(8);
// The handler cells are accessed byte-aligned, as the host's own code does.
const Align HandlerCellAlign(1);

// A pointer global of that name that other modules can see, declared when the
// module has none; a local one of the same name does not count.
GlobalVariable *getOrDeclarePointerGlobal(Module &M, StringRef Name) {
  for (GlobalVariable &G : M.globals())
    if (G.getName() == Name && !G.hasLocalLinkage())
      return &G;
  return new GlobalVariable(M, PointerType::getUnqual(M.getContext()),
                            /*isConstant=*/false, GlobalValue::ExternalLinkage,
                            /*Initializer=*/nullptr, Name);
}

Module &moduleOf(BodyBuilder &B) { return *B.GetInsertBlock()->getModule(); }

// The address of the current thread's slot, from the host's slot function.
Value *emitSlotAddress(BodyBuilder &B) {
  GlobalVariable *SlotFunctionCell =
      getOrDeclarePointerGlobal(moduleOf(B), SlotFunctionGlobalName);
  Value *SlotFunction =
      B.CreateAlignedLoad(B.getPtrTy(), SlotFunctionCell, SlotAlign);
  return B.CreateCall(FunctionType::get(B.getPtrTy(), false), SlotFunction);
}

void emitXmmAsm(BodyBuilder &B, Value *Record, const char *Text,
                const char *Constraints) {
  auto *Asm = InlineAsm::get(
      FunctionType::get(B.getVoidTy(), {B.getPtrTy()}, false), Text,
      Constraints, /*hasSideEffects=*/false, /*isAlignStack=*/false,
      InlineAsm::AD_ATT, /*canThrow=*/false);
  B.CreateCall(Asm, {Record});
}

// Link-once ODR in a comdat, so that several installing modules in one image
// share one trampoline and one cell instead of clashing.
void shareAcrossModules(GlobalObject &GO) {
  GO.setLinkage(GlobalValue::LinkOnceODRLinkage);
  GO.setComdat(GO.getParent()->getOrInsertComdat(GO.getName()));
}

GlobalVariable *getOrCreatePreviousHandlerCell(Module &M) {
  for (GlobalVariable &G : M.globals())
    if (G.getName() == PreviousAbortHandlerGlobalName && !G.hasLocalLinkage())
      return &G;
  Type *Ptr = PointerType::getUnqual(M.getContext());
  GlobalVariable *Cell = zelto_CreateGlobalVariable(
      &M, Ptr, PreviousAbortHandlerGlobalName, /*isConstant=*/false,
      Constant::getNullValue(Ptr), /*externallyInitialized=*/false,
      /*alignment=*/8);
  shareAcrossModules(*Cell);
  return Cell;
}

// Restores xmm6 to xmm15 from the innermost record, unlinks it and hands the
// handler's arguments to the handler that was installed before.
void buildTrampolineBody(Function &Trampoline, GlobalVariable &PreviousCell) {
  BodyBuilder *B = zelto_BeginFunctionBody(&Trampoline, 0);
  Type *I64 = B->getInt64Ty();
  AllocaInst *A = zelto_CreateLocalVariable(B, I64, "a", 0);
  AllocaInst *Bv = zelto_CreateLocalVariable(B, I64, "b", 0);
  B->CreateAlignedStore(Trampoline.getArg(0), A, Align(1));
  B->CreateAlignedStore(Trampoline.getArg(1), Bv, Align(1));
  Value *Slot = emitSlotAddress(*B);
  Value *Record = B->CreateAlignedLoad(B->getPtrTy(), Slot, SlotAlign);
  emitXmmAsm(*B, Record, RestoreXmmAsm, RestoreXmmConstraints);
  Value *Previous = B->CreateAlignedLoad(B->getPtrTy(), Record, SlotAlign);
  B->CreateAlignedStore(Previous, Slot, SlotAlign);
  Value *Handler =
      B->CreateAlignedLoad(B->getPtrTy(), &PreviousCell, HandlerCellAlign);
  B->CreateCall(FunctionType::get(B->getVoidTy(), {I64, I64}, false), Handler,
                {zelto_LoadLocal(B, A), zelto_LoadLocal(B, Bv)});
  zelto_Unreachable(B);
  zelto_EndFunctionBody(B);
}

Function *getOrCreateTrampoline(Module &M, GlobalVariable &PreviousCell) {
  if (Function *Existing = M.getFunction(AbortTrampolineName))
    if (!Existing->isDeclaration())
      return Existing;
  Type *I64 = Type::getInt64Ty(M.getContext());
  FunctionDeclBuilder *Decl = zelto_BeginFunction(
      &M, Type::getVoidTy(M.getContext()), false, AbortTrampolineName);
  zelto_AddFunctionParameter(Decl, I64, "a", false, 0, 0);
  zelto_AddFunctionParameter(Decl, I64, "b", false, 0, 0);
  Function *Trampoline = zelto_EndFunction(Decl);
  Trampoline->addFnAttr(Attribute::NoReturn);
  shareAcrossModules(*Trampoline);
  buildTrampolineBody(*Trampoline, PreviousCell);
  return Trampoline;
}

bool holdsAbortHandlerCell(const Module *M) {
  if (!M)
    return false;
  const GlobalVariable *G = M->getNamedGlobal(AbortHandlerGlobalName);
  return G && !G->hasLocalLinkage();
}

// Only x86-64 Windows code saves the records the trampoline restores; the
// asm does not even compile for other targets.
bool hasAbortContexts(const Module &M) {
  Triple T(M.getTargetTriple());
  return T.getArch() == Triple::x86_64 && T.isOSWindows() &&
         isX64CpuKind(getModuleTargetCpuKind(M));
}

} // namespace

bool isAbortHandlerGlobal(const GlobalVariable &G) {
  return G.getName().starts_with(AbortHandlerGlobalName);
}

bool isAbortHandlerCall(const CallBase &Call) {
  auto *Load = dyn_cast<LoadInst>(Call.getCalledOperand());
  auto *G =
      Load ? dyn_cast<GlobalVariable>(Load->getPointerOperand()) : nullptr;
  return G && isAbortHandlerGlobal(*G);
}

SmallVector<CallInst *, 8> findAbortHandlerCalls(Module &M) {
  SmallVector<CallInst *, 8> Calls;
  for (GlobalVariable &G : M.globals()) {
    if (!isAbortHandlerGlobal(G))
      continue;
    for (User *U : G.users())
      if (auto *Load = dyn_cast<LoadInst>(U))
        // A call's callee is one use: a call that also passes the handler
        // on is listed once.
        for (Use &LoadUse : Load->uses())
          if (auto *Call = dyn_cast<CallInst>(LoadUse.getUser());
              Call && Call->isCallee(&LoadUse))
            Calls.push_back(Call);
  }
  return Calls;
}

Function *findAbortContextFunction(Module &M) {
  std::string Tagged = (Twine(AbortContextFunctionName) + "_" +
                        getCpuKindName(getModuleTargetCpuKind(M)))
                           .str();
  if (Function *F = M.getFunction(Tagged))
    return F;
  return M.getFunction(AbortContextFunctionName);
}

void emitAbortContextPush(BodyBuilder &B) {
  Value *Slot = emitSlotAddress(B);
  AllocaInst *Record = zelto_CreateLocalVariable(
      &B, ArrayType::get(B.getInt8Ty(), AbortContextSize), "contextHead",
      AbortContextAlignment);
  Value *Outer = B.CreateAlignedLoad(B.getPtrTy(), Slot, SlotAlign);
  B.CreateAlignedStore(Record, Slot, SlotAlign);
  B.CreateAlignedStore(Outer, Record, SlotAlign);
  emitXmmAsm(B, Record, SaveXmmAsm, "q");
}

void emitAbortContextPop(BodyBuilder &B) {
  Value *Slot = emitSlotAddress(B);
  Value *Record = B.CreateAlignedLoad(B.getPtrTy(), Slot, SlotAlign);
  Value *Outer = B.CreateAlignedLoad(B.getPtrTy(), Record, SlotAlign);
  B.CreateAlignedStore(Outer, Slot, SlotAlign);
}

extern "C" void zelto_AbortTrampoline(BodyBuilder *B, Module **Modules,
                                      int32_t Count) {
  requireEntries(Modules, Count, __func__, "modules");
  if (Count < 1 ||
      llvm::none_of(ArrayRef(Modules, Count), holdsAbortHandlerCell))
    return;
  Module &M = moduleOf(*B);
  if (!hasAbortContexts(M))
    return;
  getOrDeclarePointerGlobal(M, SlotFunctionGlobalName);
  GlobalVariable *HandlerCell =
      getOrDeclarePointerGlobal(M, AbortHandlerGlobalName);
  GlobalVariable *PreviousCell = getOrCreatePreviousHandlerCell(M);
  Value *Handler =
      B->CreateAlignedLoad(B->getPtrTy(), HandlerCell, HandlerCellAlign);
  Function *Trampoline = getOrCreateTrampoline(M, *PreviousCell);
  // Installing twice must not make the trampoline its own previous handler:
  // an abort would then loop through it.
  Value *Reinstall = B->CreateICmpEQ(Handler, Trampoline);
  Value *Previous = B->CreateSelect(
      Reinstall,
      B->CreateAlignedLoad(B->getPtrTy(), PreviousCell, HandlerCellAlign),
      Handler);
  B->CreateAlignedStore(Trampoline, HandlerCell, HandlerCellAlign);
  B->CreateAlignedStore(Previous, PreviousCell, HandlerCellAlign);
}
