#ifndef ZELTO_TESTS_DAMAGEDMODULES_H
#define ZELTO_TESTS_DAMAGEDMODULES_H

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/BasicBlock.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <memory>

// A module that LLVM's verifier passes and that its printer, bitcode writer
// and cloner crash on: @address holds, and @taker returns, the address of a
// block that has left its function, so the address names no function.
class DetachedBlockModule {
public:
  DetachedBlockModule(llvm::LLVMContext &Ctx, llvm::StringRef Name) {
    llvm::SMDiagnostic Error;
    M = llvm::parseAssemblyString(R"(
@address = global ptr blockaddress(@taker, %gone)

define ptr @taker() {
  ret ptr blockaddress(@taker, %gone)
gone:
  unreachable
}
)",
                                  Error, Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    if (!M)
      return;
    M->setModuleIdentifier(Name);
    Gone = &M->getFunction("taker")->back();
    Gone->removeFromParent();
  }
  // The block goes home first, so that the module is torn down whole.
  ~DetachedBlockModule() {
    if (Gone)
      Gone->insertInto(M->getFunction("taker"));
  }
  DetachedBlockModule(const DetachedBlockModule &) = delete;
  DetachedBlockModule &operator=(const DetachedBlockModule &) = delete;

  llvm::Module &module() { return *M; }
  llvm::Function &taker() { return *M->getFunction("taker"); }

private:
  std::unique_ptr<llvm::Module> M;
  llvm::BasicBlock *Gone = nullptr;
};

// Module flags whose key is missing: LLVM's verifier refuses them, but
// Module::getModuleFlag trusts every flag's shape and reads through the null.
inline std::unique_ptr<llvm::Module>
parseKeylessModuleFlag(llvm::LLVMContext &Ctx, llvm::StringRef Name) {
  llvm::SMDiagnostic Error;
  std::unique_ptr<llvm::Module> M = llvm::parseAssemblyString(R"(
define void @f() {
  ret void
}

!llvm.module.flags = !{!0}
!0 = !{i32 1, null, i32 0}
)",
                                                              Error, Ctx);
  EXPECT_TRUE(M) << Error.getMessage().str();
  if (M)
    M->setModuleIdentifier(Name);
  return M;
}

#endif
