// Memory intrinsics and memcmp given IR bodies instead of library calls.

#include "IntrinsicImplementationsPass.h"
#include "Fatal.h"
#include "FunctionAttributes.h"
#include "InlineMemoryBodies.h"
#include "Memory.h"
#include "OwnPasses.h"
#include "ZeltoTargetMachine.h"

#include "ZeltoNames.h"
#include "zelto.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <algorithm>
#include <optional>

using namespace llvm;

#define DEBUG_TYPE "zelto-intrinsic-implementations"

// Counted once per call site given straight-line code, while the next statistic counts once per
// declaration that still had calls left for its general function.
STATISTIC(NumConstantLengthsInlined,
          "Calls of a small constant length inlined as straight-line code");
STATISTIC(NumDeclarationsReplaced,
          "Memory operations sent to their general functions");

namespace {

// Calls with a constant length up to this many bytes get straight-line code.
constexpr int64_t MaxConstantLength = 1024;

// Platforms whose three memory intrinsics are left to LLVM.
constexpr int32_t PlatformsKeepingIntrinsics[] = {
    ZELTO_PLATFORM_IOS,         ZELTO_PLATFORM_PS4,
    ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_PLATFORM_FREEBSD_AARCH64,
    ZELTO_PLATFORM_TVOS,        ZELTO_PLATFORM_FREEBSD_AARCH64_20};

enum class MemoryOperation { Copy, Move, Set, Compare };

// Pairs each declaration with the operation found when collecting it, so that later steps need not
// look at its name or intrinsic ID again.
struct Collected {
  Function *Declaration;
  MemoryOperation Operation;
};

// The front end's memcmp is recognised by its name on every platform, even where the three
// intrinsics are left to LLVM. Any other function, intrinsic or not, gives nullopt.
std::optional<MemoryOperation> operationOf(const Function &F,
                                           bool IntrinsicsLeftToLLVM) {
  if (F.getName() == MemcmpName)
    return MemoryOperation::Compare;
  if (IntrinsicsLeftToLLVM)
    return std::nullopt;
  switch (F.getIntrinsicID()) {
  case Intrinsic::memcpy:
    return MemoryOperation::Copy;
  case Intrinsic::memmove:
    return MemoryOperation::Move;
  case Intrinsic::memset:
    return MemoryOperation::Set;
  default:
    return std::nullopt;
  }
}

// The general names ignore address spaces, so two overloads that differ only
// in them would share one name with two types.
void checkAddressSpaces(const Function &F) {
  // Only the pointer parameters are checked; any one outside address space 0 stops compilation
  // before a body is made.
  for (Type *Param : F.getFunctionType()->params())
    if (Param->isPointerTy() && Param->getPointerAddressSpace() != 0)
      zeltoFatal("Cannot give '" + F.getName() +
                 "' a body: its pointers are not in address space 0");
}

// The length of a call as a signed 64-bit value, when it is constant. An i64
// reads as signed, so all ones is an empty copy; a narrower length is
// unsigned, so that 2 GiB or more in an i32 goes to the general function.
std::optional<int64_t> constantLength(const CallInst &Call) {
  auto *Length = dyn_cast<ConstantInt>(Call.getArgOperand(2));
  if (!Length)
    return std::nullopt;
  const APInt &Value = Length->getValue();
  // For example, an i32 holding all ones reads as 4294967295 and is above MaxConstantLength, while
  // an i64 holding all ones reads as -1.
  if (Value.getBitWidth() < 64)
    return static_cast<int64_t>(Value.getZExtValue());
  // A length wider than 64 bits keeps only its low 64 bits.
  return Value.trunc(64).getSExtValue();
}

Function *constantFunction(int32_t CpuKind, const Collected &C,
                           int64_t Length) {
  switch (C.Operation) {
  case MemoryOperation::Copy:
    return getOrCreateConstantMemcpy(CpuKind, *C.Declaration, Length);
  case MemoryOperation::Move:
    return getOrCreateConstantMemmove(CpuKind, *C.Declaration, Length);
  case MemoryOperation::Set:
    return getOrCreateConstantMemset(CpuKind, *C.Declaration, Length);
  // A compare of constant length has no straight-line form, so the general memcmp is inlined in
  // its place.
  case MemoryOperation::Compare:
    return getOrCreateInlineMemcmp(CpuKind, *C.Declaration);
  }
  llvm_unreachable("every operation has a function");
}

Function *generalFunction(int32_t CpuKind, const Collected &C) {
  switch (C.Operation) {
  case MemoryOperation::Copy:
    return getOrCreateInlineMemcpy(CpuKind, *C.Declaration);
  case MemoryOperation::Move:
    return getOrCreateInlineMemmove(CpuKind, *C.Declaration);
  case MemoryOperation::Set:
    return getOrCreateInlineMemset(CpuKind, *C.Declaration);
  case MemoryOperation::Compare:
    return getOrCreateInlineMemcmp(CpuKind, *C.Declaration);
  }
  llvm_unreachable("every operation has a function");
}

// Inlines every call of C with a small constant length into its caller.
void inlineConstantLengths(int32_t CpuKind, const Collected &C) {
  // The users are copied first because inlining removes the call, which changes the use list being
  // walked.
  SmallVector<User *, 8> Users(C.Declaration->users());
  for (User *U : Users) {
    auto *Call = dyn_cast<CallInst>(U);
    // Skips users that are not calls, and calls that pass the declaration as an argument instead
    // of calling it.
    if (!Call || Call->getCalledOperand() != C.Declaration)
      continue;
    std::optional<int64_t> Length = constantLength(*Call);
    // Negative lengths pass this test too and give a body with no loads or stores.
    if (!Length || *Length > MaxConstantLength)
      continue;
    Function *Target = constantFunction(CpuKind, C, *Length);
    LLVM_DEBUG(dbgs() << "Inlining " << Target->getName() << " for" << *Call
                      << "\n");
    ++NumConstantLengthsInlined;
    // The target was created with the declaration's function type, so the call's arguments fit it
    // unchanged.
    Call->setCalledFunction(Target->getFunctionType(), Target);
    setCallingConvention(*Target, Target->getCallingConv());
    InlineFunctionInfo Info;
    InlineFunction(*Call, Info, /*MergeAttributes=*/false,
                   /*CalleeAAR=*/nullptr,
                   /*InsertLifetime=*/true);
    // A constant function that no other call shares is removed once inlined. For memcmp this can
    // remove the general function; getOrCreate makes it again by name if a later step needs it.
    if (Target->use_empty())
      Target->eraseFromParent();
  }
}

} // namespace

PreservedAnalyses IntrinsicImplementationsPass::run(Module &M,
                                                    ModuleAnalysisManager &) {
  bool IntrinsicsLeftToLLVM =
      is_contained(PlatformsKeepingIntrinsics, Record->platform);
  SmallVector<Collected, 4> Declarations;
  // The declarations are collected before any change, since the loop below erases functions from
  // the module.
  for (Function &F : M)
    if (std::optional<MemoryOperation> Operation =
            operationOf(F, IntrinsicsLeftToLLVM)) {
      checkAddressSpaces(F);
      Declarations.push_back({&F, *Operation});
    }
  if (Declarations.empty())
    return PreservedAnalyses::all();

  int32_t CpuKind = Record->cpuKind;
  // Constant lengths are handled first, so that only the calls left over reach the general
  // functions.
  if (!SkipConstantLengths)
    for (const Collected &C : Declarations)
      inlineConstantLengths(CpuKind, C);
  for (const Collected &C : Declarations) {
    if (!C.Declaration->use_empty()) {
      Function *General = generalFunction(CpuKind, C);
      LLVM_DEBUG(dbgs() << C.Declaration->getName() << " becomes "
                        << General->getName() << "\n");
      ++NumDeclarationsReplaced;
      // General has the declaration's function type, so every remaining use, calls and address
      // uses alike, takes it without a cast.
      C.Declaration->replaceAllUsesWith(General);
      setCallingConvention(*General, General->getCallingConv());
    }
    // By now no uses are left, either from inlining or from the replacement above, so the
    // declaration can be erased.
    C.Declaration->eraseFromParent();
  }
  // Bodies were added and calls changed or inlined, so no analysis is kept.
  return PreservedAnalyses::none();
}

void addIntrinsicImplementationsPass(ModulePassManager &MPM,
                                     ZeltoTargetMachine &Target,
                                     bool LevelBelowTwoOrSize) {
  MPM.addPass(IntrinsicImplementationsPass(Target, LevelBelowTwoOrSize));
}
