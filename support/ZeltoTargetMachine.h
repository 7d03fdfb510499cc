#ifndef ZELTO_SUPPORT_ZELTOTARGETMACHINE_H
#define ZELTO_SUPPORT_ZELTOTARGETMACHINE_H

#include <cstdint>

namespace llvm {
class TargetMachine;
} // namespace llvm

// Everything later steps learn about the target of a compile. The fields do
// not change after creation.
struct ZeltoTargetMachine {
  // Owned; null only when the target registers no target-machine constructor.
  llvm::TargetMachine *targetMachine;
  // The host's platform number (0..20; other numbers give an empty triple).
  int32_t platform;
  // As passed, except that "auto" becomes "x64_sse4" ahead of time on
  // platforms 0, 1 and 2. JIT records keep "auto".
  int32_t cpuKind;
  // Read only by the resolvers.
  int32_t mathPrecision;
  // A ZeltoFloatMode, or any other value.
  int32_t floatMode;
  // 1 asks for branch protection on AArch64 Android targets.
  int32_t branchProtection;
  // Set when zelto_CreateJIT hands targetMachine to an engine: a machine
  // serves one engine, which frees it (and targetMachine is null when the
  // engine could not be built).
  bool givenToJit = false;
};

#endif
