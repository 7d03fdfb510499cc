#ifndef ZELTO_INTRINSICS_INTRINSICBYNAME_H
#define ZELTO_INTRINSICS_INTRINSICBYNAME_H

#include <cstdint>

class BodyBuilder;
namespace llvm {
class Type;
class Value;
} // namespace llvm

// Serves a SIMD request by its name alone: "llvm." names call that LLVM
// intrinsic, Arm Neon names call the Arm Neon function, every other name goes
// to the emulation table. Null, with the module unchanged, when the request is
// not served. overloadMask, immBits and overloadType describe an LLVM
// intrinsic's overload types and immediate; imm -1 means no immediate.
llvm::Value *emitIntrinsicByName(BodyBuilder *builder, const char *name,
                                 int32_t argc, llvm::Value **args, int32_t imm,
                                 int32_t overloadMask, int32_t immBits,
                                 llvm::Type *overloadType);

#endif
