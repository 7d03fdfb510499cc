// Binding a module to the target of a target-machine record.

#include "ModuleBinding.h"
#include "CpuKind.h"
#include "DebugInfo.h"
#include "Fatal.h"
#include "TargetTags.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/Module.h"
#include "llvm/MC/MCSubtargetInfo.h"
#include "llvm/Target/TargetMachine.h"

using namespace llvm;

namespace {

bool needsBigPIC(const ZeltoTargetMachine &Target) {
  return Target.platform == ZELTO_PLATFORM_PS4 ||
         Target.platform == ZELTO_PLATFORM_PS5 ||
         (Target.platform == ZELTO_PLATFORM_ANDROID &&
          Target.cpuKind == ZELTO_CPU_ARMV7A);
}

bool isKnownFeature(const MCSubtargetInfo &STI, StringRef Feature) {
  if (!Feature.consume_front("+") && !Feature.consume_front("-"))
    return false;
  return any_of(
      STI.getAllProcessorFeatures(),
      [&](const SubtargetFeatureKV &KV) { return KV.Key == Feature; });
}

[[noreturn]] void refuseTargetName(const Module &M, const Function &F,
                                   StringRef What, StringRef Value,
                                   const TargetMachine &TM) {
  zeltoFatal("The function '" + F.getName() + "' of module '" +
             M.getModuleIdentifier() + "' asks for the " + What + " '" + Value +
             "', which the target " + TM.getTargetTriple().str() +
             " does not know");
}

} // namespace

void requireKnownTargetNames(const Module &M, const TargetMachine &TM) {
  const MCSubtargetInfo &STI = *TM.getMCSubtargetInfo();
  for (const Function &F : M) {
    for (StringRef Kind : {"target-cpu", "tune-cpu"}) {
      StringRef CPU = F.getFnAttribute(Kind).getValueAsString();
      if (!CPU.empty() && !STI.isCPUStringValid(CPU))
        refuseTargetName(M, F, "CPU", CPU, TM);
    }
    StringRef Features = F.getFnAttribute("target-features").getValueAsString();
    SmallVector<StringRef, 16> List;
    Features.split(List, ',', -1, /*KeepEmpty=*/false);
    for (StringRef Feature : List)
      if (!isKnownFeature(STI, Feature))
        refuseTargetName(M, F, "target feature", Feature, TM);
  }
}

void bindModuleToTargetMachine(Module &M, const ZeltoTargetMachine &Target) {
  if (!M.getModuleFlag(TargetMetaName))
    M.addModuleFlag(Module::Override, TargetMetaName, uint32_t(Target.cpuKind));
  if (needsBigPIC(Target) && !M.getModuleFlag("PIC Level"))
    M.setPICLevel(PICLevel::BigPIC);
  M.setTargetTriple(Target.targetMachine->getTargetTriple());
  M.setDataLayout(Target.targetMachine->createDataLayout());
  dropCodeViewFlagOffCoff(M);
}

extern "C" void zelto_SetTargetMachineForModule(ZeltoModule *module,
                                                ZeltoTargetMachine *target) {
  bindModuleToTargetMachine(*module, *target);
  requireKnownTargetNames(*module, *target->targetMachine);
}
