// The refusal of CPU and feature names that a module's target does not know.

#include "KnownTargetNames.h"
#include "Fatal.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Module.h"
#include "llvm/MC/MCSubtargetInfo.h"
#include "llvm/Target/TargetMachine.h"

using namespace llvm;

namespace {

// Only signed entries count: "+avx2" and "-avx2" pass when the target lists avx2, while a bare
// "avx2" is unknown.
bool isKnownFeature(const MCSubtargetInfo &STI, StringRef Feature) {
  if (!Feature.consume_front("+") && !Feature.consume_front("-"))
    return false;
  return any_of(
      STI.getAllProcessorFeatures(),
      [&](const SubtargetFeatureKV &KV) { return KV.Key == Feature; });
}

// Ends the process through the fatal path with a text naming the function, the module, the kind of
// name, its value and the target triple; it never returns.
[[noreturn]] void refuseTargetName(const Module &M, const Function &F,
                                   StringRef What, StringRef Value,
                                   const TargetMachine &TM) {
  zeltoFatal("The function '" + F.getName() + "' of module '" +
             M.getModuleIdentifier() + "' asks for the " + What + " '" + Value +
             "', which the target " + TM.getTargetTriple().str() +
             " does not know");
}

} // namespace

// Each function's target-cpu and tune-cpu go through the subtarget's CPU check, and each
// target-features entry through isKnownFeature; the first unknown name ends the process, and an
// empty CPU value is not checked.
void requireKnownTargetNames(const Module &M, const TargetMachine &TM) {
  // A target machine without a machine-code layer knows no names, and emits
  // nothing: its own refusal says so.
  if (!TM.getMCSubtargetInfo())
    return;
  const MCSubtargetInfo &STI = *TM.getMCSubtargetInfo();
  for (const Function &F : M) {
    for (StringRef Kind : {"target-cpu", "tune-cpu"}) {
      StringRef CPU = F.getFnAttribute(Kind).getValueAsString();
      if (!CPU.empty() && !STI.isCPUStringValid(CPU))
        refuseTargetName(M, F, "CPU", CPU, TM);
    }
    StringRef Features = F.getFnAttribute("target-features").getValueAsString();
    SmallVector<StringRef, 16> List;
    // Empty pieces are dropped, so "+a,,+b" gives two entries and stray commas are not refused.
    Features.split(List, ',', -1, /*KeepEmpty=*/false);
    for (StringRef Feature : List)
      if (!isKnownFeature(STI, Feature))
        refuseTargetName(M, F, "target feature", Feature, TM);
  }
}
