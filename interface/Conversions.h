#ifndef ZELTO_INTERFACE_CONVERSIONS_H
#define ZELTO_INTERFACE_CONVERSIONS_H

namespace llvm {
class Constant;
class Type;
} // namespace llvm

// The constant bitcast expression of C to Ty. A cast LLVM cannot express
// (types of different sizes, pointers and integers) ends in the fatal path
// rather than producing an invalid constant.
llvm::Constant *bitCastConstant(llvm::Constant *C, llvm::Type *Ty);

#endif
