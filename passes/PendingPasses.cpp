// The passes of the system's own that are not built yet: their places in the
// pipeline are fixed, and each adds nothing until its pass moves into a file
// of its own.

#include "OwnPasses.h"

using namespace llvm;

void addSPMDVectorizerPass(ModulePassManager &) {}
