#ifndef ZELTO_PASSES_ZELTODIAGNOSTICINFO_H
#define ZELTO_PASSES_ZELTODIAGNOSTICINFO_H

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/DiagnosticInfo.h"

#include <cstdint>

// The diagnostic kind of the system's own diagnostics, taken from LLVM's pool
// of plugin kinds while the library loads; it never changes afterwards.
extern const int32_t ZeltoDiagnosticKind;

// An error the system's passes raise through LLVMContext::diagnose. The texts
// are not copied: the raiser keeps them alive while diagnose runs. An error
// diagnosed with no handler installed makes LLVM end the process, so raise it
// only while a handler is installed on the context.
class ZeltoDiagnosticInfo : public llvm::DiagnosticInfo {
public:
  ZeltoDiagnosticInfo(int32_t Code, llvm::StringRef Location,
                      llvm::StringRef Message)
      : llvm::DiagnosticInfo(ZeltoDiagnosticKind, llvm::DS_Error), Code(Code),
        Location(Location), Message(Message) {}

  // Only the message: the code and the location go to the host separately.
  void print(llvm::DiagnosticPrinter &DP) const override;

  int32_t getCode() const { return Code; }
  llvm::StringRef getLocation() const { return Location; }
  llvm::StringRef getMessage() const { return Message; }

  static bool classof(const llvm::DiagnosticInfo *DI) {
    return DI->getKind() == ZeltoDiagnosticKind;
  }

private:
  void anchor() override;

  int32_t Code;
  llvm::StringRef Location;
  llvm::StringRef Message;
};

inline bool isZeltoDiagnostic(const llvm::DiagnosticInfo &DI) {
  return llvm::isa<ZeltoDiagnosticInfo>(&DI);
}

#endif
