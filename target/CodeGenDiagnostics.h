#ifndef ZELTO_TARGET_CODEGENDIAGNOSTICS_H
#define ZELTO_TARGET_CODEGENDIAGNOSTICS_H

#include "llvm/IR/DiagnosticHandler.h"

#include <memory>

namespace llvm {
class LLVMContext;
} // namespace llvm

// LLVM reports code-generation errors (bad inline assembly, unsupported
// operations, failed register allocation) as diagnostics and, with nobody to
// take them, calls exit(1). For the life of this scope they take the
// fatal-error path instead; the context's own handler comes back at its end.
class CodeGenDiagnosticScope {
public:
  explicit CodeGenDiagnosticScope(llvm::LLVMContext &Context);
  ~CodeGenDiagnosticScope();
  CodeGenDiagnosticScope(const CodeGenDiagnosticScope &) = delete;
  CodeGenDiagnosticScope &operator=(const CodeGenDiagnosticScope &) = delete;

private:
  llvm::LLVMContext &Context;
  std::unique_ptr<llvm::DiagnosticHandler> Previous;
};

#endif
