#ifndef ZELTO_PASSES_STRIPDEBUGINFOPASS_H
#define ZELTO_PASSES_STRIPDEBUGINFOPASS_H

#include "llvm/IR/PassManager.h"

#include <cstdint>

// Applies the host's strip mode with LLVM's own stripping: bit 3 keeps the
// line tables only, else bit 5 keeps everything, else all debug information
// goes, and with it "zelto.typemap", whose debug types would otherwise keep
// the stripped compile unit alive and leave the module broken.
class StripDebugInfoPass : public llvm::PassInfoMixin<StripDebugInfoPass> {
public:
  explicit StripDebugInfoPass(int32_t StripMode) : StripMode(StripMode) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Zelto Strip Debug Info Pass"; }
  static bool isRequired() { return true; }

private:
  int32_t StripMode;
};

#endif
