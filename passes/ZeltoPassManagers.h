#ifndef ZELTO_PASSES_ZELTOPASSMANAGERS_H
#define ZELTO_PASSES_ZELTOPASSMANAGERS_H

// The pass managers that the pipeline places into its adaptors: LLVM's own,
// run as they are, but required, so that the optnone instrumentation never
// skips the required passes they hold.

#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/IR/PassManager.h"

class ZeltoCustomFunctionPassManager : public llvm::FunctionPassManager {
public:
  explicit ZeltoCustomFunctionPassManager(llvm::FunctionPassManager &&FPM)
      : llvm::FunctionPassManager(std::move(FPM)) {}

  // LLVM's function pass manager as its own type name reads.
  static llvm::StringRef name() {
    return "PassManager<class llvm::Function,class "
           "llvm::AnalysisManager<class llvm::Function> >";
  }
  static bool isRequired() { return true; }
};

class ZeltoCustomCGSCCPassManager : public llvm::CGSCCPassManager {
public:
  explicit ZeltoCustomCGSCCPassManager(llvm::CGSCCPassManager &&CGPM)
      : llvm::CGSCCPassManager(std::move(CGPM)) {}

  static bool isRequired() { return true; }
};

#endif
