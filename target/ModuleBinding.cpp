// Binding a module to the target of a target-machine record.

#include "ModuleBinding.h"
#include "CpuKind.h"
#include "DebugInfo.h"
#include "TargetTags.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

using namespace llvm;

namespace {

bool needsBigPIC(const ZeltoTargetMachine &Target) {
  return Target.platform == ZELTO_PLATFORM_PS4 ||
         Target.platform == ZELTO_PLATFORM_PS5 ||
         (Target.platform == ZELTO_PLATFORM_ANDROID &&
          Target.cpuKind == ZELTO_CPU_ARMV7A);
}

} // namespace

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
}
