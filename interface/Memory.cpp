// Memory operations: stack allocation, addresses, loads and stores, the memory
// block intrinsics and the memory comparison call.

#include "Memory.h"
#include "BodyBuilder.h"
#include "Fatal.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Type.h"
#include "llvm/Support/MathExtras.h"

using namespace llvm;

namespace {

// Zero aggregates above this many bytes are written with a memory set rather
// than a store, which code generation would expand into many small stores.
constexpr uint64_t MaxZeroStoreBytes = 128;

// Alignment arguments are byte counts; 0 keeps the default.
MaybeAlign alignmentArgument(uint32_t Alignment) {
  // Zero means the caller gave no alignment, so the instruction keeps the alignment it was built
  // with.
  if (!Alignment)
    return std::nullopt;
  // bit_floor rounds down to a power of two, which Align requires: 24 becomes 16, 1 stays 1.
  return Align(bit_floor(Alignment));
}

Module &bodyModule(BodyBuilder &B) { return *B.GetInsertBlock()->getModule(); }

MDNode *invariantNode(Module &M) {
  // One empty node, stored as operand 0 of a named metadata entry, is shared by every invariant
  // load of the module; the first call creates it.
  NamedMDNode *Named = M.getOrInsertNamedMetadata(InvariantMetaName);
  if (Named->getNumOperands() == 0)
    Named->addOperand(MDNode::get(M.getContext(), {}));
  return Named->getOperand(0);
}

Function *memcmpDeclaration(Module &M) {
  LLVMContext &Ctx = M.getContext();
  PointerType *Ptr = PointerType::getUnqual(Ctx);
  FunctionType *Ty = FunctionType::get(
      Type::getInt32Ty(Ctx), {Ptr, Ptr, Type::getInt64Ty(Ctx)}, false);
  // An existing function of that name is reused; otherwise an external declaration of i32(ptr,
  // ptr, i64) is added.
  Function *F = M.getFunction(MemcmpName);
  if (!F)
    return Function::Create(Ty, GlobalValue::ExternalLinkage, MemcmpName, M);
  // A call through another type would be rejected by the verifier.
  if (F->getFunctionType() != Ty)
    zeltoFatal(Twine("'") + MemcmpName + "' is declared with another type");
  return F;
}

// Sizes are unsigned: narrower integers widen to the declaration's i64.
Value *memcmpSize(BodyBuilder &B, Value *Size) {
  Type *Ty = Size->getType();
  // Zero extension keeps the size unsigned: an i32 holding 0xFFFFFFFF becomes 4294967295.
  if (!Ty->isIntegerTy() || Ty->getIntegerBitWidth() > 64)
    zeltoFatal("zelto_Memcmp needs an integer size of at most 64 bits");
  return B.CreateZExt(Size, B.getInt64Ty());
}

} // namespace

uint64_t fixedSize(TypeSize Size) {
  if (Size.isScalable())
    zeltoFatal("Cannot implicitly convert a scalable size to a fixed-width "
               "size in `TypeSize::operator ScalarTy()`");
  return Size.getFixedValue();
}

uint64_t fixedSizeInBytes(const DataLayout &DL, Type *Ty) {
  // Rounds bits up to whole bytes: an i1 gives (1 + 7) / 8 = 1, and an i33 gives 5.
  return (fixedSize(DL.getTypeSizeInBits(Ty)) + 7) / 8;
}

extern "C" AllocaInst *zelto_Alloca(BodyBuilder *B, Type *Ty, Value *ArraySize,
                                    uint32_t Alignment, bool InEntryBlock) {
  const DataLayout &DL = bodyModule(*B).getDataLayout();
  // The guard restores B's insertion point on return, so hoisting the slot into the entry block
  // does not move code the caller emits next.
  IRBuilderBase::InsertPointGuard Guard(*B);
  if (InEntryBlock) {
    BasicBlock &Entry = B->GetInsertBlock()->getParent()->getEntryBlock();
    // The slot goes after any PHIs at the start of the entry block, where LLVM treats
    // constant-size allocas as static frame slots.
    B->SetInsertPoint(&Entry, Entry.getFirstNonPHIIt());
  }
  AllocaInst *Slot = B->CreateAlloca(Ty, DL.getAllocaAddrSpace(), ArraySize);
  if (MaybeAlign Given = alignmentArgument(Alignment))
    Slot->setAlignment(*Given);
  return Slot;
}

extern "C" Value *zelto_GetElementAddress(BodyBuilder *B, Type *ElementTy,
                                          Value *Ptr, Value *const *Indices,
                                          uint32_t Count) {
  requireEntries(Indices, Count, __func__, "indices");
  return B->CreateGEP(ElementTy, Ptr, ArrayRef<Value *>(Indices, Count));
}

extern "C" Value *zelto_Load(BodyBuilder *B, Type *Ty, Value *Ptr,
                             uint32_t Alignment, bool IsVolatile, bool IsAtomic,
                             bool IsInvariant, bool IsDereferenceable) {
  Module &M = bodyModule(*B);
  const DataLayout &DL = M.getDataLayout();
  // The ABI alignment of Ty is the default; a non-zero Alignment replaces it.
  LoadInst *Load = B->CreateAlignedLoad(Ty, Ptr, DL.getABITypeAlign(Ty));
  if (MaybeAlign Given = alignmentArgument(Alignment))
    Load->setAlignment(*Given);
  Load->setVolatile(IsVolatile);
  if (IsAtomic)
    Load->setAtomic(AtomicOrdering::SequentiallyConsistent);
  if (IsInvariant)
    Load->setMetadata(LLVMContext::MD_invariant_load, invariantNode(M));
  if (IsDereferenceable) {
    // The known minimum allocation size of Ty, so an i32 load is marked dereferenceable for 4
    // bytes.
    Constant *Bytes = B->getInt64(DL.getTypeAllocSize(Ty).getKnownMinValue());
    Load->setMetadata(
        LLVMContext::MD_dereferenceable,
        MDNode::get(M.getContext(), ConstantAsMetadata::get(Bytes)));
  }
  return Load;
}

extern "C" void zelto_Store(BodyBuilder *B, Value *Ptr, Value *V,
                            uint32_t Alignment, bool IsVolatile) {
  const DataLayout &DL = bodyModule(*B).getDataLayout();
  Type *Ty = V->getType();
  // Every store measures its value, so storing a scalable type ends in the fatal path.
  uint64_t Bytes = fixedSizeInBytes(DL, Ty);
  // Example: a zeroinitializer of [256 x i8] is 256 bytes, above 128, so it becomes a 256-byte
  // memory set of 0 with the same alignment and volatility.
  if (isa<ConstantAggregateZero>(V) && Bytes > MaxZeroStoreBytes) {
    zelto_Memset(B, Ptr, B->getInt8(0), B->getInt64(Bytes), Alignment,
                 IsVolatile);
    return;
  }
  StoreInst *Store = B->CreateAlignedStore(V, Ptr, DL.getABITypeAlign(Ty));
  if (MaybeAlign Given = alignmentArgument(Alignment))
    Store->setAlignment(*Given);
  Store->setVolatile(IsVolatile);
}

extern "C" Value *zelto_Memcpy(BodyBuilder *B, Value *Dst, Value *Src,
                               Value *Size, uint32_t Alignment,
                               bool IsVolatile) {
  // The same alignment is claimed for both destination and source.
  MaybeAlign Given = alignmentArgument(Alignment);
  return B->CreateMemCpy(Dst, Given, Src, Given, Size, IsVolatile);
}

extern "C" Value *zelto_Memmove(BodyBuilder *B, Value *Dst, Value *Src,
                                Value *Size, uint32_t Alignment,
                                bool IsVolatile) {
  MaybeAlign Given = alignmentArgument(Alignment);
  return B->CreateMemMove(Dst, Given, Src, Given, Size, IsVolatile);
}

extern "C" Value *zelto_Memset(BodyBuilder *B, Value *Dst, Value *Byte,
                               Value *Size, uint32_t Alignment,
                               bool IsVolatile) {
  return B->CreateMemSet(Dst, Byte, Size, alignmentArgument(Alignment),
                         IsVolatile);
}

extern "C" Value *zelto_Memcmp(BodyBuilder *B, Value *First, Value *Second,
                               Value *Size) {
  // The size is widened to i64 to match the declaration's third parameter.
  return B->CreateCall(memcmpDeclaration(bodyModule(*B)),
                       {First, Second, memcmpSize(*B, Size)});
}
