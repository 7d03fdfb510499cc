#ifndef ZELTO_INTRINSICS_INTRINSICBODIES_H
#define ZELTO_INTRINSICS_INTRINSICBODIES_H

namespace llvm {
class Function;
} // namespace llvm

struct ZeltoTargetMachine;

// Bodies built in IR for the math and lane declarations finalisation offers
// (and for the C "sqrt" and "sqrtf"); from the Sleef Injection pass, only the
// remainder on half, float and double values.
bool resolveIntrinsicBody(llvm::Function *declaration,
                          const ZeltoTargetMachine *target, bool fromFinalize);

#endif
