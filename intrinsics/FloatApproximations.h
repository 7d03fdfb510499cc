#ifndef ZELTO_INTRINSICS_FLOATAPPROXIMATIONS_H
#define ZELTO_INTRINSICS_FLOATAPPROXIMATIONS_H

namespace llvm {
class Function;
} // namespace llvm

struct ZeltoTargetMachine;

// Short polynomial bodies for float exp10, exp2, exp, fmod, log10, log and
// log2 at the lowest math precision, offered by the Sleef Injection pass only
// (after vectorisation, so widened calls become widened inline code).
bool resolveFloatApproximation(llvm::Function *declaration,
                               const ZeltoTargetMachine *target,
                               bool fromFinalize);

// The math functions those bodies serve on float lanes.
bool isApproximatedMathId(unsigned MathId);

#endif
