#ifndef ZELTO_TESTS_PASSES_OPTIMIZEFIXTURE_H
#define ZELTO_TESTS_PASSES_OPTIMIZEFIXTURE_H

#include "ZeltoCustomContext.h"
#include "target/OutputCapture.h"
#include "zelto.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>

// The IR clang 22 emits for the C in Source with Flags (the optimisation level
// among them) and no fused multiply-adds, so that the optimiser alone decides
// what is fused.
inline std::string clangIR(const std::string &Source,
                           llvm::ArrayRef<std::string> Flags) {
  ScratchDir Scratch;
  std::string Input = Scratch.write("input.c", Source);
  std::string Output = Scratch.file("input.ll");
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  llvm::SmallVector<llvm::StringRef, 16> Args = {Clang};
  Args.append(Flags.begin(), Flags.end());
  Args.append({"-ffp-contract=off", "-S", "-emit-llvm", "-o", Output, Input});
  std::string Error;
  if (llvm::sys::ExecuteAndWait(Clang, Args, std::nullopt, {}, 0, 0, &Error)) {
    ADD_FAILURE() << "clang failed: " << Error << "\n" << Source;
    return "";
  }
  auto Buffer = llvm::MemoryBuffer::getFile(Output);
  return Buffer ? (*Buffer)->getBuffer().str() : std::string();
}

// The IR clang 22 emits for C at -O0 with nothing marked optnone that the
// source does not mark itself, so the optimiser gets the whole job.
inline std::string unoptimizedIR(const std::string &Source) {
  return clangIR(Source, {"-O0", "-Xclang", "-disable-O0-optnone"});
}

inline testing::AssertionResult isValid(const llvm::Module &M) {
  std::string Errors;
  llvm::raw_string_ostream OS(Errors);
  if (llvm::verifyModule(M, &OS))
    return testing::AssertionFailure() << Errors;
  return testing::AssertionSuccess();
}

// IR text read through the interface, the caller owning the module. Clang's
// CPU, features and tuning go: they would override the record's machine in the
// cost model.
inline llvm::Module *readModule(ZeltoCustomContext *Ctx, llvm::StringRef Text) {
  CapturedMessages Messages;
  llvm::Module *M = zelto_ReadModule(Ctx, Text.data(), Text.size(), &Messages,
                                     CapturedMessages::message);
  EXPECT_NE(M, nullptr) << Messages.joined();
  if (!M)
    return nullptr;
  for (llvm::Function &F : *M) {
    F.removeFnAttr("target-cpu");
    F.removeFnAttr("target-features");
    F.removeFnAttr("tune-cpu");
  }
  return M;
}

// Bound, finalised and optimised as a host does it, then verified.
inline void optimizeForTarget(llvm::Module *M, ZeltoTargetMachine *Target,
                              int32_t Level, bool SizeFlag = false,
                              void *UserData = nullptr,
                              ZeltoDiagnosticCallback Callback = nullptr) {
  zelto_SetTargetMachineForModule(M, Target);
  zelto_FinalizeModule(M, Target);
  zelto_OptimizeModule(M, Target, UserData, Callback, Level, SizeFlag, 0);
  EXPECT_TRUE(isValid(*M));
}

#endif
