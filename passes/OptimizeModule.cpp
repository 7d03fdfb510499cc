// The optimisation export: LLVM's analyses set up for the module's target, the
// pipeline run once, and the diagnostics of the run handed to the host.

#include "OptimizeModule.h"
#include "Fatal.h"
#include "Finalize.h"
#include "InlinerPass.h"
#include "OptimizationAnalyses.h"
#include "OptimizeDiagnostics.h"
#include "Pipeline.h"
#include "Verify.h"

#include "llvm/IR/GlobalVariable.h"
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

// What the pipeline leaves behind: the list that kept helpers alive through
// it, and constant expressions over LLVM's functions that nothing uses.
void tidyUp(Module &M) {
  if (GlobalVariable *CompilerUsed =
          M.getGlobalVariable("llvm.compiler.used", /*AllowInternal=*/true))
    CompilerUsed->eraseFromParent();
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
  {
    OptimizationAnalyses Analyses(Context, Target, Level, Instrument);
    if (Level >= 2)
      installInlineAdvisor(M, Analyses.moduleAnalyses());
    ModulePassManager MPM;
    buildZeltoPipeline(MPM, Level, SizeFlag, Target, StripMode);
    MPM.run(M, Analyses.moduleAnalyses());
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
  optimizeModule(*module, *target, userData, callback,
                 static_cast<uint32_t>(level), sizeFlag, stripMode);
}
