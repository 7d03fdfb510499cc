// The system's alias analyses in LLVM's chain, and the two small ones whose
// pointers come from origins that cannot meet.

#include "ZeltoAliasAnalyses.h"
#include "OwnPasses.h"
#include "VZAAAliasAnalysis.h"

#include "llvm/IR/Argument.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"

#include <cstdint>

using namespace llvm;

// The address of each Key identifies its provider to the analysis manager.
AnalysisKey StackAliasAnalysisProvider::Key;
AnalysisKey ReturnNoAliasAnalysisProvider::Key;

namespace {

bool pointerEscapes(const Value *V);

bool callLetsEscape(const CallBase &Call, const Value *V) {
  // A call that only reads memory cannot store V anywhere, so none of its arguments can make V
  // escape.
  if (Call.onlyReadsMemory())
    return false;
  // Every argument position holding V is checked, and a single capturing position is enough.
  for (unsigned I = 0, E = Call.arg_size(); I != E; ++I) {
    if (Call.getArgOperand(I) != V)
      continue;
    // LLVM counts byval copies and captures(none) as not captured.
    if (!Call.doesNotCapture(I) && !Call.paramHasAttr(I, Attribute::ReadNone))
      return true;
  }
  return false;
}

bool pointerEscapes(const Value *V) {
  // Any user not listed below counts as an escape, including non-instruction users, phis, selects
  // and invokes.
  for (const User *U : V->users()) {
    const auto *I = dyn_cast<Instruction>(U);
    if (!I)
      return true;
    // Loading through V reads memory and does not publish V.
    if (isa<LoadInst>(I))
      continue;
    // A derived pointer escapes exactly when its own uses do, so the check recurses through chains
    // of address arithmetic.
    if (isa<GetElementPtrInst>(I) || isa<BitCastInst>(I)) {
      if (pointerEscapes(I))
        return true;
      continue;
    }
    if (const auto *Store = dyn_cast<StoreInst>(I)) {
      // Storing V itself publishes it; storing through V to its address does not.
      if (Store->getValueOperand() == V)
        return true;
      continue;
    }
    if (const auto *Call = dyn_cast<CallInst>(I)) {
      if (callLetsEscape(*Call, V))
        return true;
      continue;
    }
    return true;
  }
  return false;
}

// Follows address arithmetic back to where the pointer comes from; a loaded
// pointer is where the walk stops.
const Value *origin(const Value *P) {
  // For example, gep(bitcast(gep(%slot))) walks back to %slot; the walk stops at the first value
  // that is neither a GEP nor a bitcast.
  while (true) {
    if (const auto *GEP = dyn_cast<GetElementPtrInst>(P))
      P = GEP->getPointerOperand();
    else if (const auto *Cast = dyn_cast<BitCastInst>(P))
      P = Cast->getOperand(0);
    else
      return P;
  }
}

enum class StackClass : uint8_t {
  NonEscapingSlot = 0,
  Other = 1,
  GlobalOrArgument = 2
};

// An escaping slot may be reached through other pointers, so it is treated as Other.
StackClass classifyForStack(const Value *P) {
  P = origin(P);
  if (isa<AllocaInst>(P))
    return pointerEscapes(P) ? StackClass::Other : StackClass::NonEscapingSlot;
  if (isa<GlobalVariable>(P) || isa<Argument>(P))
    return StackClass::GlobalOrArgument;
  return StackClass::Other;
}

enum class ReturnClass : uint8_t {
  NonEscapingNoAliasResult = 0,
  Argument = 1,
  StackSlot = 2,
  Other = 3
};

ReturnClass classifyForReturnNoAlias(const Value *P) {
  P = origin(P);
  if (isa<AllocaInst>(P))
    return ReturnClass::StackSlot;
  if (isa<Argument>(P))
    return ReturnClass::Argument;
  const auto *Call = dyn_cast<CallInst>(P);
  // A result counts as fresh only if its return is noalias and none of its uses let it escape.
  if (Call && Call->hasRetAttr(Attribute::NoAlias) && !pointerEscapes(Call))
    return ReturnClass::NonEscapingNoAliasResult;
  return ReturnClass::Other;
}

template <typename ProviderT>
void addAnalysis(FunctionAnalysisManager &FAM, AAManager &AA) {
  // A provider already registered is kept.
  FAM.registerPass([] { return ProviderT(); });
  AA.registerFunctionAnalysis<ProviderT>();
}

} // namespace

AliasResult StackAliasAnalysis::alias(const MemoryLocation &LocA,
                                      const MemoryLocation &LocB, AAQueryInfo &,
                                      const Instruction *) {
  StackClass A = classifyForStack(LocA.Ptr), B = classifyForStack(LocB.Ptr);
  // Only a non-escaping slot against a global or argument is apart; two slots, or a slot against
  // Other, give MayAlias and leave the answer to the rest of the chain.
  bool Apart =
      (A == StackClass::NonEscapingSlot && B == StackClass::GlobalOrArgument) ||
      (B == StackClass::NonEscapingSlot && A == StackClass::GlobalOrArgument);
  return Apart ? AliasResult::NoAlias : AliasResult::MayAlias;
}

AliasResult ReturnNoAliasAnalysis::alias(const MemoryLocation &LocA,
                                         const MemoryLocation &LocB,
                                         AAQueryInfo &, const Instruction *) {
  ReturnClass A = classifyForReturnNoAlias(LocA.Ptr),
              B = classifyForReturnNoAlias(LocB.Ptr);
  // Fresh against fresh, or fresh against a global or Other, stays MayAlias.
  auto FreshAgainstLocal = [](ReturnClass X, ReturnClass Y) {
    return X == ReturnClass::NonEscapingNoAliasResult &&
           (Y == ReturnClass::Argument || Y == ReturnClass::StackSlot);
  };
  return FreshAgainstLocal(A, B) || FreshAgainstLocal(B, A)
             ? AliasResult::NoAlias
             : AliasResult::MayAlias;
}

// Because an existing provider is kept, the VZAA provider's shared tables survive repeated
// registration.
void registerZeltoAliasAnalyses(FunctionAnalysisManager &FAM, AAManager &AA) {
  addAnalysis<VZAAAliasAnalysisProvider>(FAM, AA);
  addAnalysis<StackAliasAnalysisProvider>(FAM, AA);
  addAnalysis<ReturnNoAliasAnalysisProvider>(FAM, AA);
}
