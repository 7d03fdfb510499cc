#ifndef ZELTO_PASSES_OPTIMIZATIONANALYSES_H
#define ZELTO_PASSES_OPTIMIZATIONANALYSES_H

#include "VectorFunctionTable.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/Analysis/LoopAnalysisManager.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/PassInstrumentation.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/PassTimingInfo.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/StandardInstrumentations.h"

#include <cstdint>
#include <optional>
#include <string>

struct ZeltoTargetMachine;

// Everything an optimisation run's passes ask for, set up for the record's
// target: the library-call knowledge with the vector-function table, the
// target's cost model, the alias chain of Level (compared unsigned), and the
// instrumentation that skips passes that are not required on optnone
// functions. Instrument, when given, registers further callbacks.
class OptimizationAnalyses {
public:
  OptimizationAnalyses(
      llvm::LLVMContext &Context, ZeltoTargetMachine &Target, uint32_t Level,
      llvm::function_ref<void(llvm::PassInstrumentationCallbacks &)>
          Instrument = nullptr);
  OptimizationAnalyses(const OptimizationAnalyses &) = delete;
  OptimizationAnalyses &operator=(const OptimizationAnalyses &) = delete;

  llvm::ModuleAnalysisManager &moduleAnalyses() { return MAM; }
  // Parses a pipeline text that names the own passes as ZeltoPasses.def does
  // beside LLVM's, as opt -passes= reads it; a bad parameter of an own pass
  // is named as LLVM names one of its own passes'.
  llvm::Error parsePassPipeline(llvm::ModulePassManager &MPM,
                                llvm::StringRef Text);

private:
  // Declared in the order of set-up; destroyed the other way round.
  VectorFunctionTable Table;
  llvm::TargetLibraryInfoImpl LibraryInfo;
  llvm::PassInstrumentationCallbacks Callbacks;
  llvm::OptNoneInstrumentation OptNone{/*DebugLogging=*/false};
  llvm::PrintIRInstrumentation PrintIR;
  std::optional<llvm::TimePassesHandler> Timing;
  llvm::PassBuilder Builder;
  llvm::LoopAnalysisManager LAM;
  llvm::FunctionAnalysisManager FAM;
  llvm::CGSCCAnalysisManager CGAM;
  llvm::ModuleAnalysisManager MAM;
  // Why the parse under way refused an own pass's parameters, if it did.
  std::string ParameterError;
};

#endif
