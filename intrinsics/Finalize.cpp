// Finalisation: bodies for the declarations intrinsic requests left, the
// float mode, and the attributes of every definition.

#include "Finalize.h"
#include "EmulationTable.h"
#include "Fatal.h"
#include "MathIds.h"
#include "MathIntrinsics.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

bool takesFloatModeFlags(const Instruction &I) {
  switch (I.getOpcode()) {
  case Instruction::FAdd:
  case Instruction::FSub:
  case Instruction::FMul:
  case Instruction::FDiv:
  case Instruction::FRem:
  case Instruction::FCmp:
    return true;
  case Instruction::Call:
    // Calls returning float aggregates carry flags too; the float mode
    // leaves them as built.
    return I.getType()->isFPOrFPVectorTy();
  default:
    return false;
  }
}

void addDefinitionAttributes(Module &M, int32_t Platform) {
  for (Function &F : M) {
    if (F.isDeclaration())
      continue;
    if (Platform == ZELTO_PLATFORM_MACOS)
      F.addFnAttr("no-jump-tables", "true");
    F.addFnAttr("frame-pointer", "all");
  }
}

} // namespace

void resolveDeclarations(Module &M, const ZeltoTargetMachine &Target,
                         ArrayRef<ModuleResolver> Resolvers) {
  // The next function is read only after the resolvers return: what they
  // append at the end of the list is offered in the same walk.
  for (Module::iterator It = M.begin(); It != M.end(); ++It) {
    Function *F = &*It;
    if (!F->isDeclaration())
      continue;
    for (ModuleResolver Resolve : Resolvers)
      if (Resolve(F, &Target, /*fromFinalize=*/true))
        break;
  }
}

void applyFloatModeFlags(Module &M, int32_t FloatMode) {
  if (uint32_t(FloatMode) <= 1)
    return;
  FastMathFlags Flags;
  if (FloatMode == ZELTO_FLOAT_MODE_FAST)
    Flags.setFast();
  for (Function &F : M)
    for (Instruction &I : instructions(F))
      if (takesFloatModeFlags(I))
        // setFastMathFlags would OR into the flags the host put there.
        I.copyFastMathFlags(Flags);
}

void finalizeModule(Module &M, const ZeltoTargetMachine &Target) {
  adaptRowsToModuleCpuKind(M);
  resolveDeclarations(M, Target, getModuleResolvers());
  applyFloatModeFlags(M, Target.floatMode);
  addDefinitionAttributes(M, Target.platform);
}

void requireFinalizedModule(Module &M, bool BeforeOptimization) {
  for (Function &F : M) {
    if (!F.isDeclaration() || F.use_empty() ||
        !F.getName().starts_with(IntrinsicNamePrefix))
      continue;
    StringRef Base;
    bool Deferred = isDeferredMathId(getZeltoIntrinsicId(&F, &Base));
    if (Deferred && BeforeOptimization)
      continue;
    zeltoFatal("The module '" + M.getModuleIdentifier() + "' still declares " +
               F.getName() + ": finalise it with zelto_FinalizeModule " +
               (Deferred ? "and optimise it with zelto_OptimizeModule first"
                         : "first"));
  }
}

extern "C" void zelto_FinalizeModule(ZeltoModule *module,
                                     ZeltoTargetMachine *target) {
  finalizeModule(*module, *target);
}
