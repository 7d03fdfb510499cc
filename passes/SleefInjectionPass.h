#ifndef ZELTO_PASSES_SLEEFINJECTIONPASS_H
#define ZELTO_PASSES_SLEEFINJECTIONPASS_H

#include "llvm/IR/PassManager.h"

struct ZeltoTargetMachine;

// Gives bodies to the math declarations left for after vectorisation (llvm.powi
// becoming llvm.pow first), erases unreferenced declarations, and inlines what
// it resolved, and every always-inline function when asked to.
class SleefInjectionPass : public llvm::PassInfoMixin<SleefInjectionPass> {
public:
  SleefInjectionPass(ZeltoTargetMachine &Target, bool InlineAllAlwaysInline)
      : Target(Target), InlineAllAlwaysInline(InlineAllAlwaysInline) {}

  llvm::PreservedAnalyses run(llvm::Module &M,
                              llvm::ModuleAnalysisManager &MAM);

  static llvm::StringRef name() { return "Zelto Sleef Injection"; }
  static bool isRequired() { return true; }

private:
  ZeltoTargetMachine &Target;
  bool InlineAllAlwaysInline;
};

#endif
