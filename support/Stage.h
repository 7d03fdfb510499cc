#ifndef ZELTO_SUPPORT_STAGE_H
#define ZELTO_SUPPORT_STAGE_H

#include "llvm/ADT/STLFunctionalExtras.h"

namespace llvm {
class Function;
class Module;
} // namespace llvm

// Runs Work, an export's walk with LLVM's code over a module or function the
// host gave it, as a contained stage: LLVM trusts IR its verifier would pass,
// and some damage crashes it. A crash, fatal error or exit() inside ends in
// the fatal path; a crash reads "<Export>: The module 'NAME' cannot be
// <Done>: <Culprit> crashed" (for a function "The function 'F' of the module
// 'NAME'"). Nothing is built unless the stage fails.
void runModuleStage(const char *Export, const llvm::Module &M, const char *Done,
                    const char *Culprit, llvm::function_ref<void()> Work);
void runFunctionStage(const char *Export, const llvm::Function &F,
                      const char *Done, const char *Culprit,
                      llvm::function_ref<void()> Work);

#endif
