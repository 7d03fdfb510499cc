#ifndef ZELTO_TARGET_JIT_H
#define ZELTO_TARGET_JIT_H

#include "llvm/ExecutionEngine/JITEventListener.h"

#include <cstdint>
#include <string>
#include <vector>

namespace llvm {
class ExecutionEngine;
} // namespace llvm

struct ZeltoTargetMachine;

// A function of an object the JIT loaded, as the object names it.
struct JitFunctionEntry {
  std::string name;
  uint64_t size;
  // Where the engine placed the function's first byte; local functions have
  // no engine symbol to look up later.
  uint64_t address;
};

// Records every function of every object the engine loads, for the
// disassembly dump. The list only grows while the JIT lives.
class MyJITEventListener : public llvm::JITEventListener {
public:
  void notifyObjectLoaded(
      ObjectKey Key, const llvm::object::ObjectFile &Object,
      const llvm::RuntimeDyld::LoadedObjectInfo &LoadInfo) override;

  const std::vector<JitFunctionEntry> &functions() const { return Functions; }

private:
  std::vector<JitFunctionEntry> Functions;
};

// The record behind a JIT handle.
struct ZeltoJIT {
  // Owns the root module, every registered module and the target machine.
  llvm::ExecutionEngine *engine;
  // Owned; registered with the engine.
  MyJITEventListener *listener;
  // Owned: the record the JIT was made over, whose machine the engine took.
  ZeltoTargetMachine *record;
};

#endif
