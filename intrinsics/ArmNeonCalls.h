#ifndef ZELTO_INTRINSICS_ARMNEONCALLS_H
#define ZELTO_INTRINSICS_ARMNEONCALLS_H

#include "llvm/ADT/ArrayRef.h"

class BodyBuilder;
namespace llvm {
class Value;
} // namespace llvm

// A call of the Arm Neon function name ("zelto_armneon_..." or
// "zelto_arm64_..."): the module's own function of that name, else a
// declaration copied from the Arm Neon module the module's triple selects.
// Null, with nothing declared or emitted, when args do not fit its type.
llvm::Value *emitArmNeonCall(BodyBuilder &Builder, const char *Name,
                             llvm::ArrayRef<llvm::Value *> Args);

#endif
