// Early memory rewrites: stack slots hoisted, large aggregate values split.

#include "EarlyMemOptsPass.h"
#include "OwnPasses.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/CycleAnalysis.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/MemoryLocation.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

#include <algorithm>

using namespace llvm;

#define DEBUG_TYPE "zelto-early-mem-opts"

STATISTIC(NumAllocasHoisted, "Stack slots moved to the entry block");
STATISTIC(NumFieldReadsNarrowed,
          "Fields of large loaded aggregates loaded on their own");
STATISTIC(NumAggregateStoresCopied,
          "Stores of large aggregates made block copies");

namespace {

// WebAssembly's limit on the length of one block copy.
constexpr uint64_t WasmCopyLimit = 65528;

// The object whose life I starts or ends, or null when I is no lifetime
// marker.
const Value *lifetimeObject(const Instruction &I) {
  if (auto *Marker = dyn_cast<LifetimeIntrinsic>(&I))
    return Marker->getArgOperand(0);
  return nullptr;
}

// The instructions strictly between From and To, in one block.
iterator_range<BasicBlock::iterator> between(Instruction &From,
                                             Instruction &To) {
  return make_range(std::next(From.getIterator()), To.getIterator());
}

// A fixed-size slot outside the entry block and outside every cycle moves to
// the entry block; the lifetime start left behind keeps it dead until the old
// place, so that stack colouring can still share it. Every trip round a cycle
// allocates a new slot, so a slot on one stays, whether or not the cycle is a
// loop: one entered in two places is irreducible, and no loop to LoopInfo.
bool hoistAlloca(AllocaInst &A, CycleInfo &Cycles) {
  BasicBlock *Block = A.getParent();
  BasicBlock &Entry = Block->getParent()->getEntryBlock();
  if (!isa<ConstantInt>(A.getArraySize()) || Block == &Entry)
    return false;
  if (Cycles.getCycle(Block)) {
    LLVM_DEBUG(dbgs() << "Stack slot stays on its cycle:" << A << "\n");
    return false;
  }
  LLVM_DEBUG(dbgs() << "Stack slot to the entry block:" << A << "\n");
  IRBuilder<>(Block, Block->getFirstNonPHIIt()).CreateLifetimeStart(&A);
  A.moveBefore(Entry.getFirstNonPHIIt());
  ++NumAllocasHoisted;
  return true;
}

class AggregateRewriter {
public:
  AggregateRewriter(Function &F, FunctionAnalysisManager &FAM,
                    EarlyMemOptsPass &Pass)
      : F(F), FAM(FAM), Pass(Pass), DL(F.getDataLayout()) {}

  // A field of a large loaded aggregate, read right after the load, is loaded
  // alone. Nothing in between may write memory or end the loaded object's
  // life: the field is read where the extract stands.
  bool narrowFieldRead(ExtractValueInst &E) {
    auto *L = dyn_cast<LoadInst>(E.getAggregateOperand());
    if (!L || L->getParent() != E.getParent() || !isLargeLoad(*L) ||
        any_of(between(*L, E), [&](Instruction &I) {
          const Value *Object = lifetimeObject(I);
          return Object ? !distinct(Object, L->getPointerOperand())
                        : I.mayWriteToMemory();
        }))
      return false;
    LLVM_DEBUG(dbgs() << "Field read on its own:" << E << "\n");
    IRBuilder<> B(&E);
    SmallVector<Value *, 4> Indices = {B.getInt32(0)};
    for (unsigned Index : E.indices())
      Indices.push_back(B.getInt32(Index));
    Value *Field = B.CreateGEP(L->getType(), L->getPointerOperand(), Indices);
    LoadInst *Narrow = B.CreateAlignedLoad(E.getType(), Field, Align(1));
    Narrow->setDebugLoc(E.getDebugLoc());
    E.replaceAllUsesWith(Narrow);
    E.eraseFromParent();
    if (L->use_empty())
      L->eraseFromParent();
    ++NumFieldReadsNarrowed;
    return true;
  }

  // A large loaded aggregate or constant array stored whole becomes a block
  // copy from the load's address or from a constant global.
  bool copyAggregateStore(StoreInst &S) {
    Value *Stored = S.getValueOperand();
    auto *L = dyn_cast<LoadInst>(Stored);
    auto *Data = dyn_cast<ConstantDataArray>(Stored);
    if (!S.isSimple() || !(L || Data) || !isLarge(Stored->getType()))
      return false;
    uint64_t Bytes = DL.getTypeStoreSize(Stored->getType()).getFixedValue();
    bool BigForWasm =
        F.getParent()->getTargetTriple().isWasm() && Bytes > WasmCopyLimit;
    IRBuilder<> B(&S);
    B.SetCurrentDebugLocation(S.getDebugLoc());
    Value *Destination = S.getPointerOperand();
    if (L) {
      // A load whose copy WebAssembly cannot make in one stays a store.
      if (L->getParent() != S.getParent() || !L->isSimple() || BigForWasm ||
          !onlyDistinctWritesBetween(*L, S)) {
        LLVM_DEBUG(dbgs() << "Aggregate store kept:" << S << "\n");
        return false;
      }
      B.CreateMemMove(Destination, S.getAlign(), L->getPointerOperand(),
                      L->getAlign(), B.getInt64(Bytes));
    } else if (!BigForWasm) {
      GlobalVariable *Global =
          createConstant("__big_const", Data, S.getAlign());
      B.CreateMemMove(Destination, S.getAlign(), Global,
                      DL.getPrefTypeAlign(Data->getType()), B.getInt64(Bytes));
    } else {
      StringRef Raw = Data->getRawDataValues();
      for (uint64_t Offset = 0; Offset < Raw.size(); Offset += WasmCopyLimit) {
        StringRef Chunk = Raw.substr(Offset, WasmCopyLimit);
        Constant *Part = ConstantDataArray::getString(F.getContext(), Chunk,
                                                      /*AddNull=*/false);
        GlobalVariable *Global =
            createConstant("__split_big_const", Part, S.getAlign());
        // The chunk's offset may break the store's own alignment.
        B.CreateMemMove(
            B.CreateConstInBoundsGEP1_64(B.getInt8Ty(), Destination, Offset),
            commonAlignment(S.getAlign(), Offset), Global,
            DL.getPrefTypeAlign(Part->getType()), B.getInt64(Chunk.size()));
      }
    }
    LLVM_DEBUG(dbgs() << "Aggregate store made a block copy:" << S << "\n");
    S.eraseFromParent();
    if (L && L->use_empty())
      L->eraseFromParent();
    ++NumAggregateStoresCopied;
    return true;
  }

private:
  // A struct or array of more than the threshold's bytes.
  bool isLarge(Type *Ty) const {
    if (!Ty->isStructTy() && !Ty->isArrayTy())
      return false;
    TypeSize Bytes = DL.getTypeStoreSize(Ty);
    return !Bytes.isScalable() && Bytes.getFixedValue() > Pass.SizeThreshold;
  }

  // Volatile and atomic loads keep their single access.
  bool isLargeLoad(const LoadInst &L) const {
    return L.isSimple() && isLarge(L.getType());
  }

  // Whether two pointers provably reach no common byte.
  bool distinct(const Value *A, const Value *B) {
    return FAM.getResult<AAManager>(F).isNoAlias(
        MemoryLocation::getBeforeOrAfter(A),
        MemoryLocation::getBeforeOrAfter(B));
  }

  // Whether every write between the load and the store provably touches
  // neither the loaded nor the stored address, and the loaded object's life
  // neither ends nor restarts there: the copy, made at the store, reads it.
  bool onlyDistinctWritesBetween(LoadInst &L, StoreInst &S) {
    auto Distinct = [&](const Value *Written) {
      return distinct(Written, S.getPointerOperand()) &&
             distinct(Written, L.getPointerOperand());
    };
    for (Instruction &I : between(L, S)) {
      if (const Value *Object = lifetimeObject(I)) {
        if (!distinct(Object, L.getPointerOperand()))
          return false;
        continue;
      }
      if (!I.mayWriteToMemory())
        continue;
      if (auto *Store = dyn_cast<StoreInst>(&I)) {
        if (!Distinct(Store->getPointerOperand()))
          return false;
        continue;
      }
      auto *Intrinsic = dyn_cast<IntrinsicInst>(&I);
      if (!Intrinsic)
        return false;
      switch (Intrinsic->getIntrinsicID()) {
      case Intrinsic::memcpy:
      case Intrinsic::memcpy_inline:
      case Intrinsic::memmove:
      case Intrinsic::memset:
      case Intrinsic::memset_inline:
        if (!Distinct(cast<MemIntrinsic>(Intrinsic)
                          ->getRawDest()
                          ->stripPointerCasts()))
          return false;
        continue;
      default:
        return false;
      }
    }
    return true;
  }

  GlobalVariable *createConstant(StringRef Prefix, Constant *Initializer,
                                 Align Alignment) {
    auto *Global =
        new GlobalVariable(*F.getParent(), Initializer->getType(),
                           /*isConstant=*/true, GlobalValue::PrivateLinkage,
                           Initializer, Prefix + Twine(Pass.ConstantCounter++));
    Global->setAlignment(Alignment);
    return Global;
  }

  Function &F;
  FunctionAnalysisManager &FAM;
  EarlyMemOptsPass &Pass;
  const DataLayout &DL;
};

} // namespace

PreservedAnalyses EarlyMemOptsPass::run(Function &F,
                                        FunctionAnalysisManager &FAM) {
  CycleInfo &Cycles = FAM.getResult<CycleAnalysis>(F);
  AggregateRewriter Rewriter(F, FAM, *this);
  bool Changed = false;
  for (BasicBlock &Block : F)
    for (Instruction &I : make_early_inc_range(Block)) {
      if (auto *A = dyn_cast<AllocaInst>(&I))
        Changed |= hoistAlloca(*A, Cycles);
      else if (auto *E = dyn_cast<ExtractValueInst>(&I))
        Changed |= Rewriter.narrowFieldRead(*E);
      else if (auto *S = dyn_cast<StoreInst>(&I))
        Changed |= Rewriter.copyAggregateStore(*S);
    }
  if (!Changed)
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserve<LoopAnalysis>();
  PA.preserve<CycleAnalysis>();
  PA.preserve<AAManager>();
  return PA;
}

void addEarlyMemOptsPass(FunctionPassManager &FPM) {
  FPM.addPass(EarlyMemOptsPass());
}
