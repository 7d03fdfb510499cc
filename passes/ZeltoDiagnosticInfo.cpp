/*
 * Takes the diagnostic kind from LLVM's plugin pool at load and prints only the message.
 */
#include "ZeltoDiagnosticInfo.h"

#include "llvm/IR/DiagnosticPrinter.h"

using namespace llvm;

const int32_t ZeltoDiagnosticKind = getNextAvailablePluginDiagnosticKind();

void ZeltoDiagnosticInfo::anchor() {}

void ZeltoDiagnosticInfo::print(DiagnosticPrinter &DP) const { DP << Message; }
