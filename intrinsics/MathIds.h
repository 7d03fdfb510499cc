#ifndef ZELTO_INTRINSICS_MATHIDS_H
#define ZELTO_INTRINSICS_MATHIDS_H

#include "llvm/ADT/StringRef.h"

#include <cstdint>

namespace llvm {
class Function;
} // namespace llvm

// The MathIntrinsicId in the name of a "zelto.intrinsic." declaration, with
// its name field in *baseName; 0 and an empty base for any other name. The
// digits are not checked: other characters give a meaningless id.
uint32_t getZeltoIntrinsicId(llvm::Function *function,
                             llvm::StringRef *baseName);

// Also recognises LLVM's math intrinsics and "ldexpf", whose base name is the
// stem of the SLEEF function that serves them.
uint32_t getMathFunctionId(llvm::Function *function, llvm::StringRef *baseName);

// Math functions that finalisation leaves as declarations (or as the LLVM
// intrinsic their body calls) so that the vectorisers still see them.
bool isDeferredMathId(unsigned id);

// Math functions whose SLEEF variants carry no accuracy suffix.
bool isExactMathId(unsigned id);

#endif
