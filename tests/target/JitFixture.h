#ifndef ZELTO_TESTS_TARGET_JITFIXTURE_H
#define ZELTO_TESTS_TARGET_JITFIXTURE_H

#include "BodyBuilder.h"
#include "ZeltoCustomContext.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>

// A context and a JIT over a record of the given CPU kind, for Linux unless
// another platform is asked for. Modules are made bound, and verified when
// registered.
class JitHarness {
public:
  explicit JitHarness(int32_t CpuKind = ZELTO_CPU_AUTO,
                      int32_t Platform = ZELTO_PLATFORM_LINUX,
                      int32_t FloatMode = ZELTO_FLOAT_MODE_STANDARD,
                      int32_t MathPrecision = ZELTO_MATH_PRECISION_STANDARD) {
    Ctx = zelto_CreateContext();
    Record = zelto_CreateTargetMachine(Platform, nullptr, CpuKind, true,
                                       ZELTO_OBJECT_FORMAT_ELF, MathPrecision,
                                       2, FloatMode, 0, false);
    Jit = zelto_CreateJIT(Ctx, Record);
  }
  ~JitHarness() {
    if (Jit)
      zelto_DestroyJIT(Jit);
    zelto_DestroyContext(Ctx);
  }
  JitHarness(const JitHarness &) = delete;
  JitHarness &operator=(const JitHarness &) = delete;

  llvm::Module *newModule(const char *Name) {
    llvm::Module *M = zelto_BeginModule(Ctx, Name);
    zelto_SetTargetMachineForModule(M, Record);
    return M;
  }

  // Verifies the module, then hands it to the JIT.
  void add(llvm::Module *M) {
    std::string Errors;
    llvm::raw_string_ostream OS(Errors);
    EXPECT_FALSE(llvm::verifyModule(*M, &OS)) << Errors;
    zelto_JITRegisterModule(Jit, M);
  }

  template <typename FnType>
  FnType *compile(llvm::Module *M, const char *Name,
                  ZeltoDisassemblyCallback Dump = nullptr) {
    return reinterpret_cast<FnType *>(
        zelto_JITCompileFunction(Jit, M, Name, Dump));
  }

  ZeltoCustomContext *Ctx = nullptr;
  ZeltoTargetMachine *Record = nullptr;
  ZeltoJIT *Jit = nullptr;
};

// Declares an external function and opens its body.
inline BodyBuilder *beginFunction(llvm::Module &M, const char *Name,
                                  llvm::Type *Result,
                                  llvm::ArrayRef<llvm::Type *> Params) {
  llvm::Function *F = llvm::Function::Create(
      llvm::FunctionType::get(Result, Params, /*isVarArg=*/false),
      llvm::GlobalValue::ExternalLinkage, Name, M);
  return zelto_BeginFunctionBody(F, 0);
}

#endif
