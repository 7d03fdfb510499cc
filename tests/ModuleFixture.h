/*
 * Gives each test a fresh context and a module begun in it through the interface; SetUp stops the
 * test at once if either comes back null.
 */
#ifndef ZELTO_TESTS_MODULEFIXTURE_H
#define ZELTO_TESTS_MODULEFIXTURE_H

#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

// A context and one module; every test's module must pass the verifier.
class ModuleFixture : public testing::Test {
protected:
  void SetUp() override {
    Ctx = zelto_CreateContext();
    ASSERT_NE(Ctx, nullptr);
    M = zelto_BeginModule(Ctx, "test");
    ASSERT_NE(M, nullptr);
  }

  void TearDown() override {
    std::string Errors;
    llvm::raw_string_ostream OS(Errors);
    // Verification runs while the module still exists, and the verifier's messages become the
    // failure text.
    EXPECT_FALSE(llvm::verifyModule(*M, &OS)) << Errors;
    zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
  }

  ZeltoCustomContext *Ctx = nullptr;
  llvm::Module *M = nullptr;
};

#endif
