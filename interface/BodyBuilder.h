#ifndef ZELTO_INTERFACE_BODYBUILDER_H
#define ZELTO_INTERFACE_BODYBUILDER_H

#include "llvm/ADT/DenseMap.h"
#include "llvm/IR/IRBuilder.h"

#include <cstdint>

namespace llvm {
class AllocaInst;
class BasicBlock;
} // namespace llvm

// The record behind a body's handle: every export that emits into a body takes
// it and uses it as the IR builder it is (LLVM's default folder, inserter and
// floating-point state).
class BodyBuilder : public llvm::IRBuilder<> {
public:
  BodyBuilder(llvm::BasicBlock *Entry, uint64_t DebugRecord)
      : llvm::IRBuilder<>(Entry), DebugRecord(DebugRecord) {}

  // The host's debug module record, or 0 for a body without debug information.
  uint64_t DebugRecord;
  // Arguments that were mirrored into a stack slot, by argument number.
  llvm::SmallDenseMap<unsigned, llvm::AllocaInst *, 4> ParameterSlots;
};

#endif
