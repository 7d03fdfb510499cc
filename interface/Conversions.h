#ifndef ZELTO_INTERFACE_CONVERSIONS_H
#define ZELTO_INTERFACE_CONVERSIONS_H

#include "llvm/ADT/Twine.h"

class BodyBuilder;
namespace llvm {
class Constant;
class Type;
class Value;
} // namespace llvm

// The constant bitcast expression of C to Ty. A cast LLVM cannot express
// (types of different sizes, pointers and integers) ends in the fatal path
// rather than producing an invalid constant.
llvm::Constant *bitCastConstant(llvm::Constant *C, llvm::Type *Ty);

// V bit cast to Ty at the builder. A constant folds with the module's data
// layout: the builder's folder has none and leaves a cast that changes the
// lane count as an expression that nothing after it folds.
llvm::Value *bitCastLanes(BodyBuilder &B, llvm::Value *V, llvm::Type *Ty,
                          const llvm::Twine &Name = "");

#endif
