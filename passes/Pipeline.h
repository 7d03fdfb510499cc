#ifndef ZELTO_PASSES_PIPELINE_H
#define ZELTO_PASSES_PIPELINE_H

#include "llvm/IR/PassManager.h"

#include <cstdint>

struct ZeltoTargetMachine;

// Fills MPM with the optimisation pipeline of Level (compared unsigned), the
// size flag, the record's float mode and the debug-information strip mode.
void buildZeltoPipeline(llvm::ModulePassManager &MPM, uint32_t Level,
                        bool SizeFlag, ZeltoTargetMachine &Target,
                        int32_t StripMode);

#endif
