#ifndef ZELTO_INTERFACE_ZELTOCUSTOMCONTEXT_H
#define ZELTO_INTERFACE_ZELTOCUSTOMCONTEXT_H

#include "llvm/IR/LLVMContext.h"

namespace llvm {
class Module;
}

// The context handle of the interface: an LLVM context that also owns the
// embedded modules parsed into it on first use.
class ZeltoCustomContext : public llvm::LLVMContext {
public:
  enum ArmNeonModuleType { ArmNeon32 = 0, ArmNeon64 = 1, ArmNeon64Ext = 2 };
  static constexpr unsigned NumArmNeonModules = 3;

  ZeltoCustomContext() = default;
  ~ZeltoCustomContext();
  ZeltoCustomContext(const ZeltoCustomContext &) = delete;
  ZeltoCustomContext &operator=(const ZeltoCustomContext &) = delete;

private:
  llvm::Module *SharedModule = nullptr;
  llvm::Module *ArmNeonModules[NumArmNeonModules] = {};
};

#endif
