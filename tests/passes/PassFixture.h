#ifndef ZELTO_TESTS_PASSES_PASSFIXTURE_H
#define ZELTO_TESTS_PASSES_PASSFIXTURE_H

#include "OptimizationAnalyses.h"
#include "ZeltoCustomContext.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// IR text in, bound to an ahead-of-time record of the given CPU kind, for
// Linux unless another platform is asked for; passes run with the analyses an
// optimisation run sets up; the verifier after.
class PassFixture : public testing::Test {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override {
    M.reset();
    Target.reset();
    zelto_DestroyContext(Ctx);
  }

  llvm::Module &parse(llvm::StringRef Text, int32_t CpuKind = 6,
                      int32_t FloatMode = 0, int32_t Platform = 2) {
    llvm::SMDiagnostic Error;
    M = llvm::parseAssemblyString(Text, Error, *Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    if (!M)
      M = std::make_unique<llvm::Module>("empty", *Ctx);
    Target = createTarget(Platform, CpuKind, FloatMode);
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    return *M;
  }

  // Runs MPM over the module with the analyses of Level, then verifies.
  void run(llvm::ModulePassManager &MPM, uint32_t Level = 2) {
    OptimizationAnalyses Analyses(*Ctx, *Target, Level);
    runAndVerify(MPM, Analyses);
  }

  // The same for a pipeline text, own passes named as the optimiser's set-up
  // registers them: "function(zelto-peephole)".
  void run(llvm::StringRef Pipeline, uint32_t Level = 2) {
    OptimizationAnalyses Analyses(*Ctx, *Target, Level);
    llvm::ModulePassManager MPM;
    if (llvm::Error E = Analyses.parsePassPipeline(MPM, Pipeline))
      FAIL() << llvm::toString(std::move(E));
    runAndVerify(MPM, Analyses);
  }

  void runAndVerify(llvm::ModulePassManager &MPM,
                    OptimizationAnalyses &Analyses) {
    MPM.run(*M, Analyses.moduleAnalyses());
    std::string Errors;
    llvm::raw_string_ostream OS(Errors);
    EXPECT_FALSE(llvm::verifyModule(*M, &OS)) << Errors;
  }

  // The module as IR text, to tell whether a pass left it as it was.
  std::string moduleText() const {
    std::string Text;
    llvm::raw_string_ostream(Text) << *M;
    return Text;
  }

  ZeltoCustomContext *Ctx = nullptr;
  TargetRecord Target;
  std::unique_ptr<llvm::Module> M;
};

#endif
