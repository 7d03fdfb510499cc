#ifndef ZELTO_TESTS_TARGET_TARGETBINDING_H
#define ZELTO_TESTS_TARGET_TARGETBINDING_H

#include "ZeltoTargetMachine.h"

#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

// Gives a module the triple and data layout of a record's target, as binding a
// module to a target does before anything is built in it.
inline void bindModuleToRecord(llvm::Module &M, ZeltoTargetMachine &Record) {
  M.setTargetTriple(Record.targetMachine->getTargetTriple());
  M.setDataLayout(Record.targetMachine->createDataLayout());
}

#endif
