// Code-generation errors on the fatal-error path.

#include "CodeGenDiagnostics.h"
#include "Fatal.h"

#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"

#include <string>

using namespace llvm;

namespace {

class CodeGenDiagnosticHandler : public DiagnosticHandler {
public:
  // Errors are printed through LLVM's diagnostic printer and end on the fatal path; warnings,
  // remarks and notes return false, left unhandled for LLVM.
  bool handleDiagnostics(const DiagnosticInfo &DI) override {
    if (DI.getSeverity() != DS_Error)
      return false;
    std::string Text;
    raw_string_ostream OS(Text);
    DiagnosticPrinterRawOStream Printer(OS);
    DI.print(Printer);
    zeltoFatal(Text);
  }
};

} // namespace

CodeGenDiagnosticScope::CodeGenDiagnosticScope(LLVMContext &Context)
    : Context(Context), Previous(Context.getDiagnosticHandler()) {
  Context.setDiagnosticHandler(std::make_unique<CodeGenDiagnosticHandler>());
}

CodeGenDiagnosticScope::~CodeGenDiagnosticScope() {
  // Moving the saved handler back restores the context as it was when this scope began, so nested
  // scopes must end in reverse order.
  Context.setDiagnosticHandler(std::move(Previous));
}
