/*
 * Holds target machines from zelto_CreateTargetMachine in a unique_ptr whose deleter returns them
 * to zelto_DestroyTargetMachine, and gives tests one helper that builds such a record.
 */
#ifndef ZELTO_TESTS_TARGET_TARGETRECORD_H
#define ZELTO_TESTS_TARGET_TARGETRECORD_H

#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include <memory>

struct TargetRecordDeleter {
  void operator()(ZeltoTargetMachine *Target) const {
    zelto_DestroyTargetMachine(Target);
  }
};
using TargetRecord = std::unique_ptr<ZeltoTargetMachine, TargetRecordDeleter>;

// An ahead-of-time record with the default object format and level 2.
inline TargetRecord createTarget(int32_t Platform, int32_t CpuKind,
                                 int32_t FloatMode = ZELTO_FLOAT_MODE_STANDARD,
                                 bool Jit = false) {
  // Only platform, CPU kind, float mode and Jit vary between calls. The null argument and the
  // trailing 0 and false are passed unchanged.
  return TargetRecord(zelto_CreateTargetMachine(
      Platform, nullptr, CpuKind, Jit, ZELTO_OBJECT_FORMAT_DEFAULT,
      ZELTO_MATH_PRECISION_STANDARD, 2, FloatMode, 0, false));
}

#endif
