#ifndef ZELTO_INTRINSICS_SLEEFRESOLVER_H
#define ZELTO_INTRINSICS_SLEEFRESOLVER_H

#include "llvm/ADT/StringRef.h"

#include <string>
#include <vector>

namespace llvm {
class Function;
class Type;
} // namespace llvm

struct ZeltoTargetMachine;

// Bodies that call a SLEEF function copied from the shared module, chosen by
// the record's CPU kind, math precision and float mode and by the
// declaration's vector width. Fatal when no SLEEF function serves a math
// function that the rules require.
bool resolveSleefFunction(llvm::Function *declaration,
                          const ZeltoTargetMachine *target, bool fromFinalize);

// The SLEEF functions that the resolver tries, in order, for a declaration
// of MathId whose first parameter has type FirstParameter and whose SLEEF
// stem is Base; none for half.
std::vector<std::string> getSleefCandidates(llvm::Type *FirstParameter,
                                            unsigned MathId,
                                            llvm::StringRef Base,
                                            const ZeltoTargetMachine &Target);

#endif
