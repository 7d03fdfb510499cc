// The analysis set-up of an optimisation run.

#include "OptimizationAnalyses.h"
#include "OwnPasses.h"
#include "ZeltoTargetMachine.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/BasicAliasAnalysis.h"
#include "llvm/Analysis/ScopedNoAliasAA.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/Pass.h"
#include "llvm/Target/TargetMachine.h"

using namespace llvm;

namespace {

// Library functions no pass may introduce: memset_pattern16 would tie the code
// to C libraries that have it.
TargetLibraryInfoImpl libraryInfo(const TargetMachine &TM,
                                  const VectorFunctionTable &Table) {
  TargetLibraryInfoImpl TLII(TM.getTargetTriple());
  TLII.setUnavailable(LibFunc_memset_pattern4);
  TLII.setUnavailable(LibFunc_memset_pattern8);
  TLII.setUnavailable(LibFunc_memset_pattern16);
  TLII.addVectorizableFunctions(Table.rows());
  return TLII;
}

// The alias analyses LLVM asks in this order; the first definite answer wins.
AAManager aliasAnalyses(uint32_t Level, FunctionAnalysisManager &FAM) {
  AAManager AA;
  AA.registerFunctionAnalysis<BasicAA>();
  if (Level >= 2) {
    AA.registerFunctionAnalysis<ScopedNoAliasAA>();
    registerZeltoAliasAnalyses(FAM, AA);
  }
  return AA;
}

} // namespace

OptimizationAnalyses::OptimizationAnalyses(
    LLVMContext &Context, ZeltoTargetMachine &Target, uint32_t Level,
    function_ref<void(PassInstrumentationCallbacks &)> Instrument)
    : Table(Context, Target.cpuKind),
      LibraryInfo(libraryInfo(*Target.targetMachine, Table)),
      Builder(Target.targetMachine, PipelineTuningOptions(), std::nullopt,
              &Callbacks) {
  OptNone.registerCallbacks(Callbacks);
  PrintIR.registerCallbacks(Callbacks);
  if (TimePassesIsEnabled) {
    Timing.emplace(/*Enabled=*/true);
    Timing->registerCallbacks(Callbacks);
  }
  if (Instrument)
    Instrument(Callbacks);

  Builder.registerLoopAnalyses(LAM);
  // The standard registrations below keep these: a registration is never
  // replaced.
  TargetMachine *TM = Target.targetMachine;
  FAM.registerPass([TM] { return TM->getTargetIRAnalysis(); });
  FAM.registerPass([this] { return TargetLibraryAnalysis(LibraryInfo); });
  // Built before its registration: the own providers' registrations must not
  // run inside FAM's.
  AAManager AA = aliasAnalyses(Level, FAM);
  FAM.registerPass([&AA] { return std::move(AA); });
  Builder.registerFunctionAnalyses(FAM);
  Builder.registerCGSCCAnalyses(CGAM);
  Builder.registerModuleAnalyses(MAM);
  Builder.crossRegisterProxies(LAM, FAM, CGAM, MAM);
}
