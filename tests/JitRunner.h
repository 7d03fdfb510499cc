#ifndef ZELTO_TESTS_JITRUNNER_H
#define ZELTO_TESTS_JITRUNNER_H

#include "llvm/ExecutionEngine/ExecutionEngine.h"
#include "llvm/ExecutionEngine/MCJIT.h"
#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/TargetParser/Host.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Gives a module the host's triple and data layout, so that what the tests
// build is laid out as the JIT will run it. Needs the targets that the first
// context registers.
inline void bindModuleToHost(llvm::Module &M) {
  M.setTargetTriple(llvm::Triple(llvm::sys::getProcessTriple()));
  std::unique_ptr<llvm::TargetMachine> TM(llvm::EngineBuilder().selectTarget());
  ASSERT_TRUE(TM);
  M.setDataLayout(TM->createDataLayout());
}

// Runs a copy of a finished module in LLVM's own MCJIT, leaving the original
// to its owner.
class JitRunner {
public:
  explicit JitRunner(const llvm::Module &M) {
    std::string Error;
    Engine.reset(llvm::EngineBuilder(llvm::CloneModule(M))
                     .setEngineKind(llvm::EngineKind::JIT)
                     .setErrorStr(&Error)
                     .create());
    EXPECT_TRUE(Engine) << Error;
    if (Engine)
      Engine->finalizeObject();
  }

  template <typename FnType> FnType *get(const std::string &Name) {
    if (!Engine)
      return nullptr;
    return reinterpret_cast<FnType *>(Engine->getFunctionAddress(Name));
  }

private:
  std::unique_ptr<llvm::ExecutionEngine> Engine;
};

#endif
