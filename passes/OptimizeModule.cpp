// The optimisation export: LLVM's analyses set up for the module's target, the
// pipeline run once, and the diagnostics of the run handed to the host.

#include "OptimizeModule.h"
#include "OptimizeDiagnostics.h"
#include "OwnPasses.h"
#include "Pipeline.h"
#include "VectorFunctionTable.h"
#include "ZeltoTargetMachine.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/BasicAliasAnalysis.h"
#include "llvm/Analysis/ScopedNoAliasAA.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassTimingInfo.h"
#include "llvm/Pass.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/StandardInstrumentations.h"
#include "llvm/Target/TargetMachine.h"

#include <optional>

using namespace llvm;

namespace {

// Library functions no pass may introduce: memset_pattern16 would tie the code
// to C libraries that have it.
TargetLibraryInfoImpl libraryInfo(const TargetMachine &TM, int32_t CpuKind,
                                  const VectorFunctionTable &Table) {
  TargetLibraryInfoImpl TLII(TM.getTargetTriple());
  TLII.setUnavailable(LibFunc_memset_pattern4);
  TLII.setUnavailable(LibFunc_memset_pattern8);
  TLII.setUnavailable(LibFunc_memset_pattern16);
  TLII.addVectorizableFunctions(Table.rows());
  return TLII;
}

// The alias analyses LLVM asks in this order; the first definite answer wins.
AAManager aliasAnalyses(uint32_t Level) {
  AAManager AA;
  AA.registerFunctionAnalysis<BasicAA>();
  if (Level >= 2) {
    AA.registerFunctionAnalysis<ScopedNoAliasAA>();
    registerZeltoAliasAnalyses(AA);
  }
  return AA;
}

void runPipeline(
    Module &M, ZeltoTargetMachine &Target, uint32_t Level, bool SizeFlag,
    int32_t StripMode,
    function_ref<void(PassInstrumentationCallbacks &)> Instrument) {
  TargetMachine *TM = Target.targetMachine;
  VectorFunctionTable Table(M.getContext(), Target.cpuKind);
  TargetLibraryInfoImpl TLII = libraryInfo(*TM, Target.cpuKind, Table);

  PassInstrumentationCallbacks PIC;
  OptNoneInstrumentation OptNone(/*DebugLogging=*/false);
  OptNone.registerCallbacks(PIC);
  PrintIRInstrumentation PrintIR;
  PrintIR.registerCallbacks(PIC);
  std::optional<TimePassesHandler> Timing;
  if (TimePassesIsEnabled) {
    Timing.emplace(/*Enabled=*/true);
    Timing->registerCallbacks(PIC);
  }
  if (Instrument)
    Instrument(PIC);

  PassBuilder PB(TM, PipelineTuningOptions(), std::nullopt, &PIC);
  LoopAnalysisManager LAM;
  PB.registerLoopAnalyses(LAM);
  // The standard registrations below keep these: a registration is never
  // replaced.
  FunctionAnalysisManager FAM;
  FAM.registerPass([&] { return TM->getTargetIRAnalysis(); });
  FAM.registerPass([&] { return TargetLibraryAnalysis(TLII); });
  FAM.registerPass([&] { return aliasAnalyses(Level); });
  PB.registerFunctionAnalyses(FAM);
  CGSCCAnalysisManager CGAM;
  PB.registerCGSCCAnalyses(CGAM);
  ModuleAnalysisManager MAM;
  PB.registerModuleAnalyses(MAM);
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);

  ModulePassManager MPM;
  buildZeltoPipeline(MPM, Level, SizeFlag, Target, StripMode);
  MPM.run(M, MAM);
}

// What the pipeline leaves behind: the list that kept helpers alive through
// it, and constant expressions over LLVM's functions that nothing uses.
void tidyUp(Module &M) {
  if (GlobalVariable *CompilerUsed =
          M.getGlobalVariable("llvm.compiler.used", /*AllowInternal=*/true))
    CompilerUsed->eraseFromParent();
  for (Function &F : M)
    if (F.getName().starts_with("llvm."))
      F.removeDeadConstantUsers();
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
  runPipeline(M, Target, Level, SizeFlag, StripMode, Instrument);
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
  optimizeModule(*module, *target, userData, callback,
                 static_cast<uint32_t>(level), sizeFlag, stripMode);
}
