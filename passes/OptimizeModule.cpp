// The optimisation export: LLVM's analyses set up for the module's target, the
// pipeline run once, and the diagnostics of the run handed to the host.

#include "OptimizeModule.h"
#include "Containment.h"
#include "Fatal.h"
#include "Finalize.h"
#include "InlinerPass.h"
#include "KnownTargetNames.h"
#include "OptimizationAnalyses.h"
#include "OptimizeDiagnostics.h"
#include "Pipeline.h"
#include "ValidModule.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

// The verifier refuses any use of an intrinsic but a call, even a constant
// expression that nothing uses.
void removeDeadConstantsOverLlvmFunctions(Module &M) {
  for (Function &F : M)
    if (F.getName().starts_with("llvm."))
      F.removeDeadConstantUsers();
}

bool isUncalledHelper(const Function &F) {
  return F.use_empty() && (F.hasLocalLinkage() || F.hasLinkOnceLinkage()) &&
         F.getName().starts_with(HelperNamePrefix) &&
         F.getName() != InitializerName;
}

// Below level 2 nothing vectorises, so the vector forms of math functions
// that the list kept for the vectoriser stay uncalled, and each SLEEF
// function they call would still be linked (an import that a WebAssembly
// embedder must provide). Erasing a helper may leave its own callees
// uncalled.
void eraseUncalledHelpers(Module &M) {
  SmallVector<Function *, 8> Worklist;
  for (Function &F : M) {
    // The erased list's initialiser still lists the helpers it kept.
    F.removeDeadConstantUsers();
    if (isUncalledHelper(F))
      Worklist.push_back(&F);
  }
  while (!Worklist.empty()) {
    Function *Helper = Worklist.pop_back_val();
    SmallSetVector<Function *, 4> Callees;
    for (Instruction &I : instructions(*Helper))
      if (auto *Call = dyn_cast<CallBase>(&I))
        if (Function *Callee = Call->getCalledFunction();
            Callee && Callee != Helper)
          Callees.insert(Callee);
    Helper->eraseFromParent();
    for (Function *Callee : Callees) {
      if (isUncalledHelper(*Callee))
        Worklist.push_back(Callee);
      else if (Callee->isDeclaration() && !Callee->isIntrinsic() &&
               Callee->use_empty())
        Callee->eraseFromParent();
    }
  }
}

// What the pipeline leaves behind: the list that kept helpers alive through
// it, the helpers nothing calls once it is gone, and constant expressions over
// LLVM's functions that nothing uses.
void tidyUp(Module &M) {
  if (GlobalVariable *CompilerUsed =
          M.getGlobalVariable("llvm.compiler.used", /*AllowInternal=*/true))
    CompilerUsed->eraseFromParent();
  eraseUncalledHelpers(M);
  removeDeadConstantsOverLlvmFunctions(M);
}

} // namespace

void optimizeModule(
    Module &M, ZeltoTargetMachine &Target, void *UserData,
    ZeltoDiagnosticCallback Callback, uint32_t Level, bool SizeFlag,
    int32_t StripMode,
    function_ref<void(PassInstrumentationCallbacks &)> Instrument) {
  LLVMContext &Context = M.getContext();
  OptimizeDiagnosticTarget Diagnostics{UserData, Callback};
  Context.setDiagnosticHandlerCallBack(optimizeModuleDiagnosticCallback,
                                       &Diagnostics, /*RespectFilters=*/false);
  // LLVM's passes trust IR that its verifier passes, and some of it crashes
  // them (a loop option without a name, say).
  Containment Optimisation;
  bool Returned = Optimisation.run([&] {
    OptimizationAnalyses Analyses(Context, Target, Level, Instrument);
    if (Level >= 2)
      installInlineAdvisor(M, Analyses.moduleAnalyses());
    ModulePassManager MPM;
    buildZeltoPipeline(MPM, Level, SizeFlag, Target, StripMode);
    MPM.run(M, Analyses.moduleAnalyses());
  });
  if (!Returned) {
    Context.setDiagnosticHandlerCallBack(nullptr, nullptr,
                                         /*RespectFilters=*/false);
    Optimisation.endInFatalPath("The module '" + M.getModuleIdentifier() +
                                    "' cannot be optimised",
                                "the optimiser");
  }
  tidyUp(M);
  // Whatever was installed before is not restored: the context is left with
  // no handler, as after reading a module.
  Context.setDiagnosticHandlerCallBack(nullptr, nullptr,
                                       /*RespectFilters=*/false);
}

extern "C" void zelto_OptimizeModule(Module *module, ZeltoTargetMachine *target,
                                     void *userData,
                                     ZeltoDiagnosticCallback callback,
                                     int32_t level, bool sizeFlag,
                                     int32_t stripMode) {
  requireOptimizationLevel(level, __func__, "level");
  // Dead constants are no part of the host's program.
  removeDeadConstantsOverLlvmFunctions(*module);
  requireValidModule(*module);
  requireFinalizedModule(*module, /*BeforeOptimization=*/true);
  requireKnownTargetNames(*module, *target->targetMachine);
  optimizeModule(*module, *target, userData, callback,
                 static_cast<uint32_t>(level), sizeFlag, stripMode);
}
