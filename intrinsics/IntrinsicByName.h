#ifndef ZELTO_INTRINSICS_INTRINSICBYNAME_H
#define ZELTO_INTRINSICS_INTRINSICBYNAME_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Intrinsics.h"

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

// The call that an "llvm." name asks for, of the intrinsic Id on Operands: its
// overload types are OverloadType (when not null) and then the types of the
// operands whose bit is set in OverloadMask; Imm (-1 for none) is appended as
// a constant of ImmBits. Null, with nothing created, when Id names no
// intrinsic or these types and operands do not fit it.
llvm::Value *emitIntrinsicCall(BodyBuilder &B, llvm::Intrinsic::ID Id,
                               llvm::ArrayRef<llvm::Value *> Operands,
                               int32_t OverloadMask = 0,
                               llvm::Type *OverloadType = nullptr,
                               int32_t Imm = -1, int32_t ImmBits = 32);

#endif
