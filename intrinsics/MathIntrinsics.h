#ifndef ZELTO_INTRINSICS_MATHINTRINSICS_H
#define ZELTO_INTRINSICS_MATHINTRINSICS_H

#include "ZeltoNames.h"

#include "llvm/ADT/ArrayRef.h"

#include <cstdint>
#include <string>

class BodyBuilder;
namespace llvm {
class CallInst;
class Type;
class Value;
} // namespace llvm

// The number of each math and bit operation: the second dotted field of its
// "zelto.intrinsic." declaration names, by which the resolvers choose a body.
enum class MathIntrinsicId : int32_t {
  NotMath = 0,
#define MATH_INTRINSIC(Name, Enumerator, Id, Shape, Result) Enumerator = Id,
#include "MathIntrinsics.def"
};

// The request of the export of Id: a call of its declaration for Operands at
// B's insertion point, the declaration made first when the module lacks it.
llvm::CallInst *emitMathIntrinsic(BodyBuilder &B, MathIntrinsicId Id,
                                  llvm::ArrayRef<llvm::Value *> Operands);

// PrefixAndName + "." + Id in decimal + "." + the mangle of each type.
std::string buildIntrinsicName(std::string PrefixAndName, int32_t Id,
                               llvm::ArrayRef<llvm::Type *> Types);

// The text that stands for an operand type in a declaration name. Fixed and
// scalable vectors of one element count share a mangle.
std::string mangleIntrinsicType(llvm::Type *T);

#endif
