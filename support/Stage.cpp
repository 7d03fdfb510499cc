// Exports' walks over the host's modules and functions, contained.

#include "Stage.h"
#include "Containment.h"

#include "llvm/ADT/Twine.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

using namespace llvm;

void runModuleStage(const char *Export, const Module &M, const char *Done,
                    const char *Culprit, function_ref<void()> Work) {
  // Each stage gets its own Containment; a false result from run is what sends a crash, fatal
  // error or exit inside Work to the fatal path.
  Containment Stage;
  // The Twine message is only put together on this failing path, and Culprit names what crashed.
  if (!Stage.run(Work))
    Stage.endInFatalPath(Twine(Export) + ": The module '" +
                             M.getModuleIdentifier() + "' cannot be " + Done,
                         Culprit);
}

void runFunctionStage(const char *Export, const Function &F, const char *Done,
                      const char *Culprit, function_ref<void()> Work) {
  Containment Stage;
  // The message names the parent module as well, so F must belong to a module here.
  if (!Stage.run(Work))
    Stage.endInFatalPath(
        Twine(Export) + ": The function '" + F.getName() + "' of the module '" +
            F.getParent()->getModuleIdentifier() + "' cannot be " + Done,
        Culprit);
}
