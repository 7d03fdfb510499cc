#ifndef ZELTO_INTERFACE_ZELTOCUSTOMCONTEXT_H
#define ZELTO_INTERFACE_ZELTOCUSTOMCONTEXT_H

#include "llvm/IR/LLVMContext.h"

#include <cstdint>

namespace llvm {
class Module;
}

// The context handle of the interface: an LLVM context that also owns the
// embedded modules parsed into it on first use.
class ZeltoCustomContext : public llvm::LLVMContext {
public:
  // Fixed underlying type: a host's out-of-range value stays representable
  // until getArmNeonModule refuses it.
  enum ArmNeonModuleType : int32_t {
    ArmNeon32 = 0,
    ArmNeon64 = 1,
    ArmNeon64Ext = 2
  };
  static constexpr unsigned NumArmNeonModules = 3;

  ZeltoCustomContext() = default;
  ~ZeltoCustomContext();
  ZeltoCustomContext(const ZeltoCustomContext &) = delete;
  ZeltoCustomContext &operator=(const ZeltoCustomContext &) = delete;

  // The embedded modules, parsed lazily into this context on the first call
  // and owned by it. Any type but the three above is fatal.
  llvm::Module *getSharedModule();
  llvm::Module *getArmNeonModule(ArmNeonModuleType Type);

private:
  llvm::Module *SharedModule = nullptr;
  llvm::Module *ArmNeonModules[NumArmNeonModules] = {};
};

#endif
