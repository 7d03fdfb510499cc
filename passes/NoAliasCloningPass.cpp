// Noalias parameters proved at call sites, on the callee or a clone.

#include "NoAliasCloningPass.h"
#include "OwnPasses.h"
#include "VZAAAliasAnalysis.h"

#include "llvm/ADT/BitVector.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/CaptureTracking.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-no-alias-cloning"

STATISTIC(NumClones, "Local clones made to carry noalias parameters");
STATISTIC(NumParametersMarked, "Parameters marked noalias");
STATISTIC(NumCallsRedirected, "Calls sent to a callee with noalias parameters");
STATISTIC(NumFunctionsErased, "Functions erased once unused");

namespace {

using DebugToIRMap = DenseMap<const DIType *, Type *>;

// The type a stack slot or argument of the caller points at, when known.
Type *pointeeType(const Value *V, const DebugToIRMap &DebugToIR) {
  if (const auto *Slot = dyn_cast<AllocaInst>(V))
    return Slot->getAllocatedType();
  const auto *Arg = cast<Argument>(V);
  if (Type *InMemory = Arg->getPointeeInMemoryValueType())
    return InMemory;
  auto Types = subprogramTypes(*Arg->getParent());
  if (!Types)
    return nullptr;
  const auto *Pointer =
      dyn_cast_or_null<DIDerivedType>((*Types)[Arg->getArgNo() + 1]);
  return Pointer ? DebugToIR.lookup(Pointer->getBaseType()) : nullptr;
}

bool isFlat(const Value *V, const Function &Caller,
            const DebugToIRMap &DebugToIR) {
  const auto *Slot = dyn_cast<AllocaInst>(V);
  const auto *Arg = dyn_cast<Argument>(V);
  if (!(Slot && Slot->getFunction() == &Caller) &&
      !(Arg && Arg->getParent() == &Caller))
    return false;
  Type *Pointee = pointeeType(V, DebugToIR);
  if (!Pointee)
    return false;
  const auto *Struct = dyn_cast<StructType>(Pointee);
  return !Struct || none_of(Struct->elements(), [](const Type *Member) {
    return Member->isStructTy() || Member->isPointerTy();
  });
}

// noalias also promises that no global or escaped pointer reaches the object
// during the call: only a slot or copy of the caller that has not escaped
// before K, or memory the caller itself holds as noalias, keeps that promise.
bool isUnreachableFromOutside(const Value *V, const CallInst &K,
                              const DominatorTree &DT) {
  const auto *Arg = dyn_cast<Argument>(V);
  if (Arg && Arg->hasNoAliasAttr())
    return true;
  if (!isa<AllocaInst>(V) && !(Arg && Arg->hasByValAttr()))
    return false;
  return !PointerMayBeCapturedBefore(V, /*ReturnCaptures=*/true, &K, &DT);
}

class NoAliasSets {
public:
  NoAliasSets(FunctionAnalysisManager &FAM, const Module &M) : FAM(FAM) {
    VZAAAliasAnalysis::Tables Types;
    VZAAAliasAnalysis::rebuildForModule(Types, M);
    DebugToIR = std::move(Types.DebugToIR);
  }

  // The parameter positions of K's callee C that may be marked noalias.
  BitVector computeNoAliasSet(CallInst &K, Function &C);

private:
  FunctionAnalysisManager &FAM;
  DebugToIRMap DebugToIR;
};

BitVector NoAliasSets::computeNoAliasSet(CallInst &K, Function &C) {
  BitVector S(C.arg_size());
  SmallVector<unsigned, 8> Candidates;
  for (Argument &Param : C.args())
    if (Param.getType()->isPointerTy() && !Param.hasNoAliasAttr())
      Candidates.push_back(Param.getArgNo());
  if (Candidates.empty())
    return S;
  Function &Caller = *K.getFunction();
  for (unsigned I : Candidates)
    if (!isFlat(K.getArgOperand(I), Caller, DebugToIR))
      return S;
  AAResults &AA = FAM.getResult<AAManager>(Caller);
  const DominatorTree &DT = FAM.getResult<DominatorTreeAnalysis>(Caller);
  for (unsigned I : Candidates) {
    Value *A = K.getArgOperand(I);
    // A callee that stores the parameter away may reach the object again
    // through a pointer not based on it.
    if (!isUnreachableFromOutside(A, K, DT) ||
        PointerMayBeCaptured(C.getArg(I), /*ReturnCaptures=*/false))
      continue;
    // Every other pointer the call passes, noalias or variadic ones included.
    bool Apart = all_of(K.args(), [&](const Use &Other) {
      return Other.getOperandNo() == I || !Other->getType()->isPointerTy() ||
             AA.alias(MemoryLocation::getBeforeOrAfter(A),
                      MemoryLocation::getBeforeOrAfter(Other)) ==
                 AliasResult::NoAlias;
    });
    if (Apart)
      S.set(I);
  }
  return S;
}

// Whether a call to C may be redirected to a body of this module's own: an
// interposable definition may be replaced by another at link time.
bool isSpecialisable(const Function &C) {
  return !C.isDeclaration() && !C.hasExternalLinkage() && !C.isInterposable();
}

// Clones stay local: two modules that clone one shared callee differently
// would otherwise have the linker keep one clone for both.
Function *cloneLocally(Function &C) {
  ValueToValueMapTy VMap;
  Function *Clone = CloneFunction(&C, VMap);
  Clone->setLinkage(GlobalValue::InternalLinkage);
  Clone->setVisibility(GlobalValue::DefaultVisibility);
  Clone->setDLLStorageClass(GlobalValue::DefaultStorageClass);
  Clone->setComdat(nullptr);
  return Clone;
}

// Only local and link-once definitions are the module's to drop; weak ones
// may be what other modules link against.
bool eraseUnusedFunctions(Module &M, FunctionAnalysisManager &FAM) {
  SmallVector<Function *, 16> Unused;
  for (Function &F : M)
    if (!F.isDeclaration() && F.use_empty() &&
        (F.hasLocalLinkage() || F.hasLinkOnceLinkage()))
      Unused.push_back(&F);
  NumFunctionsErased += Unused.size();
  for (Function *F : Unused) {
    FAM.clear(*F, F->getName());
    F->eraseFromParent();
  }
  return !Unused.empty();
}

} // namespace

PreservedAnalyses NoAliasCloningPass::run(Module &M,
                                          ModuleAnalysisManager &MAM) {
  FunctionAnalysisManager &FAM =
      MAM.getResult<FunctionAnalysisManagerModuleProxy>(M).getManager();
  NoAliasSets Sets(FAM, M);
  SmallVector<Function *, 16> Worklist;
  for (Function &F : M)
    if (F.hasExternalLinkage() && F.use_empty() && !F.isDeclaration())
      Worklist.push_back(&F);
  SmallPtrSet<Function *, 16> Processed;
  DenseMap<std::pair<Function *, BitVector>, Function *> Clones;
  bool Changed = false;
  // The list grows while it is walked.
  for (size_t Next = 0; Next < Worklist.size(); ++Next) {
    Function *F = Worklist[Next];
    if (!Processed.insert(F).second)
      continue;
    for (Instruction &I : instructions(*F)) {
      auto *K = dyn_cast<CallInst>(&I);
      Function *C = K ? K->getCalledFunction() : nullptr;
      if (!C || !isSpecialisable(*C))
        continue;
      BitVector S = Sets.computeNoAliasSet(*K, *C);
      if (S.none()) {
        Worklist.push_back(C);
        continue;
      }
      auto Known = Clones.find({C, S});
      if (Known != Clones.end()) {
        K->setCalledFunction(Known->second);
        ++NumCallsRedirected;
        Changed = true;
        continue;
      }
      // Changed in place, a definition other modules share would carry this
      // call's noalias to their callers too.
      Function *Target = C;
      if (!C->hasLocalLinkage() || C->getNumUses() >= 2) {
        if (SizeFlag && C->getNumUses() >= 2 &&
            any_of(C->users(), [&](User *U) {
              auto *Other = dyn_cast<CallInst>(U);
              return Other && Other->getCalledFunction() == C &&
                     Sets.computeNoAliasSet(*Other, *C) != S;
            })) {
          LLVM_DEBUG(dbgs() << "No clone of " << C->getName()
                            << " for the size: its calls differ\n");
          continue;
        }
        Target = cloneLocally(*C);
        ++NumClones;
      }
      LLVM_DEBUG(dbgs() << S.count() << " parameters of " << Target->getName()
                        << " marked noalias for a call in " << F->getName()
                        << "\n");
      NumParametersMarked += S.count();
      for (unsigned P : S.set_bits())
        Target->addParamAttr(P, Attribute::NoAlias);
      Clones[{C, S}] = Target;
      Worklist.push_back(Target);
      K->setCalledFunction(Target);
      ++NumCallsRedirected;
      Changed = true;
    }
  }
  Changed |= eraseUnusedFunctions(M, FAM);
  if (!Changed)
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserve<AAManager>();
  return PA;
}

void addNoAliasCloningPass(ModulePassManager &MPM, bool SizeFlag) {
  MPM.addPass(NoAliasCloningPass(SizeFlag));
}
