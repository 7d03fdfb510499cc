// Binding a module to the target of a target-machine record.

#include "ModuleBinding.h"
#include "CpuKind.h"
#include "DebugInfo.h"
#include "Fatal.h"
#include "KnownTargetNames.h"
#include "TargetTags.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

#include <string>

using namespace llvm;

namespace {

// True for PS4 and PS5, and for Android only with the ARMv7-A CPU kind; bindModuleToTargetMachine
// sets big PIC only in these cases, and only when the module has no PIC level yet.
bool needsBigPIC(const ZeltoTargetMachine &Target) {
  return Target.platform == ZELTO_PLATFORM_PS4 ||
         Target.platform == ZELTO_PLATFORM_PS5 ||
         (Target.platform == ZELTO_PLATFORM_ANDROID &&
          Target.cpuKind == ZELTO_CPU_ARMV7A);
}

std::string describeTarget(const Triple &T, uint64_t CpuKind) {
  // A kind at or past NumCpuKinds, or one whose name is empty, is shown by its number: kind 99
  // gives the triple followed by "(CPU kind 99)".
  StringRef Name = CpuKind < NumCpuKinds ? getCpuKindName(CpuKind) : "";
  return (T.str() + " (CPU kind " +
          (Name.empty() ? Twine(CpuKind) : Twine(Name)) + ")")
      .str();
}

} // namespace

void requireBoundToTargetMachine(const Module &M,
                                 const ZeltoTargetMachine &Target,
                                 StringRef Use) {
  // No flag, or a flag whose value is not an integer constant, counts as never bound and passes.
  auto *Bound = mdconst::dyn_extract_or_null<ConstantInt>(
      M.getModuleFlag(TargetMetaName));
  if (!Bound)
    return;
  const Triple &Wanted = Target.targetMachine->getTargetTriple();
  uint64_t BoundKind = Bound->getZExtValue();
  // Both must match: the same triple with another CPU kind still ends in the fatal path.
  if (BoundKind == uint64_t(Target.cpuKind) && M.getTargetTriple() == Wanted)
    return;
  zeltoFatal("The module '" + M.getModuleIdentifier() + "' was bound to " +
             describeTarget(M.getTargetTriple(), BoundKind) +
             " and cannot be " + Use + " for " +
             describeTarget(Wanted, Target.cpuKind));
}

void bindModuleToTargetMachine(Module &M, const ZeltoTargetMachine &Target) {
  // Added only when absent, so binding again to another target keeps the first kind, which
  // requireBoundToTargetMachine then reports.
  if (!M.getModuleFlag(TargetMetaName))
    M.addModuleFlag(Module::Override, TargetMetaName, uint32_t(Target.cpuKind));
  if (needsBigPIC(Target) && !M.getModuleFlag("PIC Level"))
    M.setPICLevel(PICLevel::BigPIC);
  // Unlike the flag, the triple and data layout are replaced on every binding.
  M.setTargetTriple(Target.targetMachine->getTargetTriple());
  M.setDataLayout(Target.targetMachine->createDataLayout());
  // Runs last, after Target's triple and data layout are in place.
  dropCodeViewFlagOffCoff(M);
}

extern "C" void zelto_SetTargetMachineForModule(ZeltoModule *module,
                                                ZeltoTargetMachine *target) {
  bindModuleToTargetMachine(*module, *target);
  // Names are checked only after binding, against the same target machine.
  requireKnownTargetNames(*module, *target->targetMachine);
}
