// Diagnostics raised while the pipeline runs, handed to the host's callback.

#include "OptimizeDiagnostics.h"
#include "Containment.h"
#include "ZeltoDiagnosticInfo.h"

#include "zelto.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/Function.h"
#include "llvm/Support/raw_ostream.h"

#include <string>

using namespace llvm;

namespace {

// Labels for the layout of missed and analysis remarks; each label after the first begins with a
// newline, so each field of a remark starts its own line.
constexpr const char *Separator = "---------------------------\n";
constexpr const char *MissedTypeLabel = "Remark Type: Missed Optimization\n";
constexpr const char *AnalysisTypeLabel = "Remark Type: Analysis\n";
constexpr const char *MessageLabel = "Message:     ";
constexpr const char *PassLabel = "\nPass:        ";
constexpr const char *RemarkLabel = "\nRemark:      ";
constexpr const char *FunctionLabel = "\nFunction:    ";

// Maps LLVM's severity onto the host's three levels; notes and remarks are both reported as
// remarks.
int32_t hostSeverity(DiagnosticSeverity Severity) {
  switch (Severity) {
  case DS_Error:
    return ZELTO_SEVERITY_ERROR;
  case DS_Warning:
    return ZELTO_SEVERITY_WARNING;
  case DS_Remark:
  case DS_Note:
    break;
  }
  return ZELTO_SEVERITY_REMARK;
}

} // namespace

void formatOptimizeDiagnostic(const DiagnosticInfo &DI,
                              const OptimizeDiagnosticTarget &Target) {
  void *UserData = Target.UserData;
  ZeltoDiagnosticCallback Callback = Target.Callback;
  if (!Callback)
    return;

  // Code stays 0 and Location empty for any diagnostic not raised as a ZeltoDiagnosticInfo.
  int32_t Code = 0;
  std::string Location;
  if (const auto *Own = dyn_cast<ZeltoDiagnosticInfo>(&DI)) {
    Code = Own->getCode();
    Location = Own->getLocation().str();
  }

  std::string Text;
  raw_string_ostream OS(Text);
  // Passed remarks return before the callback is reached; missed and analysis remarks get a
  // separator and a type line first; any other kind goes out as DI prints itself.
  switch (DI.getKind()) {
  case DK_OptimizationRemark:
  case DK_MachineOptimizationRemark:
    return;
  case DK_OptimizationRemarkMissed:
  case DK_MachineOptimizationRemarkMissed:
    OS << Separator << MissedTypeLabel;
    break;
  case DK_OptimizationRemarkAnalysis:
  case DK_MachineOptimizationRemarkAnalysis:
    OS << Separator << AnalysisTypeLabel;
    break;
  default:
    break;
  }
  // IR and machine optimisation remarks, failures included.
  const auto *Remark = dyn_cast<DiagnosticInfoOptimizationBase>(&DI);
  // The printed message of a remark follows the Message label and is followed by its pass, remark
  // name and function, one per line.
  if (Remark)
    OS << MessageLabel;
  DiagnosticPrinterRawOStream Printer(OS);
  DI.print(Printer);
  if (Remark)
    OS << PassLabel << Remark->getPassName() << RemarkLabel
       << Remark->getRemarkName() << FunctionLabel
       << Remark->getFunction().getName();
  HostCode Host;
  // The strings are passed with their lengths; their pointers stay valid only until this call
  // returns.
  Callback(UserData, Code, hostSeverity(DI.getSeverity()), Location.c_str(),
           Location.size(), Text.c_str(), Text.size());
}

// Context must be the OptimizeDiagnosticTarget given with this handler, and DI is dereferenced
// unchecked.
void optimizeModuleDiagnosticCallback(const DiagnosticInfo *DI, void *Context) {
  formatOptimizeDiagnostic(
      *DI, *static_cast<const OptimizeDiagnosticTarget *>(Context));
}
