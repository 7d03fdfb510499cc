#ifndef ZELTO_TESTS_PASSES_ALIASFIXTURE_H
#define ZELTO_TESTS_PASSES_ALIASFIXTURE_H

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/BasicAliasAnalysis.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/ValueSymbolTable.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// IR text parsed and verified, with LLVM's own function analyses for asking
// one alias analysis at a time, LLVM's basic analysis among them.
class AliasFixture : public testing::Test {
protected:
  llvm::Module &parse(llvm::StringRef Text) {
    llvm::SMDiagnostic Error;
    M = llvm::parseAssemblyString(Text, Error, Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    if (!M)
      M = std::make_unique<llvm::Module>("empty", Ctx);
    std::string Errors;
    llvm::raw_string_ostream OS(Errors);
    EXPECT_FALSE(llvm::verifyModule(*M, &OS)) << Errors;
    PB.registerFunctionAnalyses(FAM);
    return *M;
  }

  // A named value of F, or a global of its module.
  const llvm::Value *value(const llvm::Function &F, llvm::StringRef Name) {
    if (const llvm::Value *V = F.getValueSymbolTable()->lookup(Name))
      return V;
    const llvm::Value *Global = F.getParent()->getNamedValue(Name);
    EXPECT_TRUE(Global) << Name.str();
    return Global;
  }

  // What Result alone answers, as the only analysis of a chain.
  template <typename ResultT>
  llvm::AliasResult alone(ResultT &Result, const llvm::MemoryLocation &A,
                          const llvm::MemoryLocation &B) {
    llvm::TargetLibraryInfoImpl TLII(M->getTargetTriple());
    llvm::TargetLibraryInfo TLI(TLII);
    llvm::AAResults AA(TLI);
    AA.addAAResult(Result);
    return AA.alias(A, B);
  }

  llvm::AliasResult basic(llvm::Function &F, const llvm::MemoryLocation &A,
                          const llvm::MemoryLocation &B) {
    return alone(FAM.getResult<llvm::BasicAA>(F), A, B);
  }

  llvm::LLVMContext Ctx;
  std::unique_ptr<llvm::Module> M;
  llvm::PassBuilder PB;
  llvm::FunctionAnalysisManager FAM;
};

#endif
