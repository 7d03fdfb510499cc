#ifndef ZELTO_INTERFACE_ARITHMETIC_H
#define ZELTO_INTERFACE_ARITHMETIC_H

namespace llvm {
class Value;
} // namespace llvm

// True when V's type, or a vector's element type, is one of LLVM's
// floating-point types; every other value takes the integer form.
bool isFloatingValue(const llvm::Value *V);

#endif
