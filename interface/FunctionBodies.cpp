// Function bodies: the body builder's life, the parameter assumptions that
// close a body, and the local-variable exports.

#include "BodyBuilder.h"
#include "Fatal.h"
#include "Memory.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/APInt.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/MathExtras.h"

using namespace llvm;

namespace {

Function &bodyFunction(BodyBuilder &B) {
  // This requires the builder to have an insertion block, which zelto_BeginFunctionBody sets to
  // the entry block.
  return *B.GetInsertBlock()->getParent();
}

// Brings a range bound to the argument's width. Narrowing is only sound when
// the bound keeps its meaning; otherwise the range cannot be expressed.
Constant *boundForArgument(const Argument &A, Metadata *Bound, bool Signed) {
  auto *Int = mdconst::dyn_extract_or_null<ConstantInt>(Bound);
  auto *ArgTy = dyn_cast<IntegerType>(A.getType());
  if (!Int || !ArgTy)
    zeltoFatal("Parameter range of argument " + Twine(A.getArgNo()) + " of '" +
               A.getParent()->getName() + "' is not an integer range");
  const APInt &Value = Int->getValue();
  unsigned Width = ArgTy->getBitWidth();
  // Worked cases: a signed -1 fits i8; an unsigned 300 needs 9 bits and fails for i8; a signed 200
  // also fails for i8, since i8 spans -128 to 127.
  bool Fits = Signed ? Value.isSignedIntN(Width) : Value.isIntN(Width);
  if (!Fits)
    zeltoFatal("Parameter range of argument " + Twine(A.getArgNo()) + " of '" +
               A.getParent()->getName() + "' does not fit its type");
  // Once Fits holds, the extension or truncation keeps the value; for example, a signed i64 -1
  // becomes i8 -1.
  return ConstantInt::get(ArgTy, Signed ? Value.sextOrTrunc(Width)
                                        : Value.zextOrTrunc(Width));
}

void emitParameterAssumptions(BodyBuilder &B, Function &F) {
  // The metadata is written by createDeclaration in FunctionDecls.cpp. It holds one operand per
  // parameter, either an empty tuple or {low, high, signed}.
  MDNode *Ranges = F.getMetadata(AssumptionMetaName);
  if (!Ranges)
    return;
  // Fewer operands than arguments is allowed, and the trailing arguments then get no range.
  if (Ranges->getNumOperands() > F.arg_size())
    zeltoFatal("Parameter ranges of '" + F.getName() +
               "' name more arguments than it has");
  BasicBlock &Entry = F.getEntryBlock();
  // Assumptions go at the top of the entry block, after any PHIs and debug records, so they come
  // before the body's code. This moves the builder, which is why it runs only when the body ends.
  B.SetInsertPoint(&Entry, Entry.getFirstNonPHIOrDbg());
  for (auto [Number, Operand] : enumerate(Ranges->operands())) {
    auto *Range = dyn_cast_or_null<MDNode>(Operand.get());
    if (!Range || Range->getNumOperands() == 0)
      continue;
    Argument *A = F.getArg(Number);
    auto *SignedFlag =
        Range->getNumOperands() == 3
            ? mdconst::dyn_extract_or_null<ConstantInt>(Range->getOperand(2))
            : nullptr;
    if (!SignedFlag)
      zeltoFatal("Parameter range of argument " + Twine(Number) + " of '" +
                 F.getName() + "' is malformed");
    bool Signed = SignedFlag->isOne();
    Constant *Low = boundForArgument(*A, Range->getOperand(0), Signed);
    Constant *High = boundForArgument(*A, Range->getOperand(1), Signed);
    // Both bounds are inclusive. For example, the signed range {0, 9} on an i32 argument a emits
    // assume(a sge 0) and assume(a sle 9).
    B.CreateAssumption(Signed ? B.CreateICmpSGE(A, Low)
                              : B.CreateICmpUGE(A, Low));
    B.CreateAssumption(Signed ? B.CreateICmpSLE(A, High)
                              : B.CreateICmpULE(A, High));
  }
  // The metadata is dropped once its ranges exist as assume calls in the body.
  F.setMetadata(AssumptionMetaName, nullptr);
}

} // namespace

extern "C" BodyBuilder *zelto_BeginFunctionBody(Function *F,
                                                uint64_t DebugRecord) {
  BasicBlock *Entry = BasicBlock::Create(F->getContext(), "entry", F);
  // The caller holds the returned builder until zelto_EndFunctionBody deletes it.
  return new BodyBuilder(Entry, DebugRecord);
}

extern "C" void zelto_EndFunctionBody(BodyBuilder *B) {
  // Assumptions are emitted before the delete because they are built with B.
  emitParameterAssumptions(*B, bodyFunction(*B));
  delete B;
}

extern "C" AllocaInst *zelto_CreateLocalVariable(BodyBuilder *B, Type *Ty,
                                                 const char *Name,
                                                 uint32_t Alignment) {
  // Locals always live in the entry block, whatever block is being built, so
  // that they stay static allocations.
  BasicBlock &Entry = bodyFunction(*B).getEntryBlock();
  const DataLayout &DL = Entry.getDataLayout();
  auto *Local =
      new AllocaInst(Ty, DL.getAllocaAddrSpace(), /*ArraySize=*/nullptr,
                     DL.getPrefTypeAlign(Ty), Name ? Name : "",
                     /*InsertBefore=*/nullptr);
  // Each new local is inserted at the first non-PHI position, so it precedes earlier locals and
  // any code already in the entry block.
  Local->insertInto(&Entry, Entry.getFirstNonPHIIt());
  if (Alignment)
    Local->setAlignment(Align(bit_floor(Alignment)));
  return Local;
}

extern "C" Value *zelto_LoadLocal(BodyBuilder *B, AllocaInst *Local) {
  // C hosts hold every value under one handle type.
  if (!isa<AllocaInst>(static_cast<Value *>(Local)))
    zeltoFatal("zelto_LoadLocal needs a local variable");
  Type *Ty = Local->getAllocatedType();
  // The load uses the ABI alignment of the allocated type, not the alignment set on the local.
  return B->CreateAlignedLoad(Ty, Local,
                              Local->getDataLayout().getABITypeAlign(Ty));
}

extern "C" Value *zelto_LoadLocalAddress(BodyBuilder *, AllocaInst *Local) {
  // The address of a local is the alloca value itself, so no instruction is built.
  return Local;
}

extern "C" Value *zelto_StoreLocal(BodyBuilder *B, Value *Ptr, Value *V) {
  Type *Ty = V->getType();
  const DataLayout &DL = bodyFunction(*B).getDataLayout();
  // A zero aggregate is stored as a byte-0 memset of fixedSizeInBytes of its type with alignment
  // 1, instead of as an aggregate store.
  if (isa<ConstantAggregateZero>(V))
    return zelto_Memset(B, Ptr, B->getInt8(0),
                        B->getInt64(fixedSizeInBytes(DL, Ty)),
                        /*Alignment=*/1, /*IsVolatile=*/false);
  return B->CreateAlignedStore(V, Ptr, DL.getABITypeAlign(Ty));
}

extern "C" Value *zelto_LoadArgument(BodyBuilder *B, uint32_t Number) {
  Function &F = bodyFunction(*B);
  if (Number >= F.arg_size())
    zeltoFatal("Argument " + Twine(Number) + " is beyond the " +
               Twine(F.arg_size()) + " arguments of '" + F.getName() + "'");
  // ParameterSlots maps an argument number to a local slot. An argument with a slot is read back
  // from that slot, which may hold a stored value, and any other argument is returned as the raw
  // Argument.
  auto Slot = B->ParameterSlots.find(Number);
  if (Slot == B->ParameterSlots.end())
    return F.getArg(Number);
  return zelto_LoadLocal(B, Slot->second);
}
