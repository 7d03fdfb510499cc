#include "DamagedModules.h"
#include "ModuleFixture.h"

#include "llvm/IR/GlobalVariable.h"

#include <gtest/gtest.h>

using namespace llvm;

TEST(ModulesTest, ModulesLiveSideBySideInAContext) {
  ZeltoCustomContext *C = zelto_CreateContext();
  Module *A = zelto_BeginModule(C, "kernel.avx2");
  Module *B = zelto_BeginModule(C, nullptr);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(A->getModuleIdentifier(), "kernel.avx2");
  EXPECT_EQ(B->getModuleIdentifier(), "");
  EXPECT_EQ(&A->getContext(), static_cast<LLVMContext *>(C));
  EXPECT_TRUE(A->empty() && A->global_empty());
  zelto_DestroyModule(A);
  zelto_DestroyModule(B);
  zelto_DestroyContext(C);
}

using DumpModuleTest = ModuleFixture;

TEST_F(DumpModuleTest, PrintsTheModuleToStandardError) {
  zelto_CreateGlobalString(M, "greeting", "hi");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zelto_DumpModule(M);
  std::string Out = testing::internal::GetCapturedStdout();
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Out, "");
  EXPECT_NE(Err.find("; ModuleID = 'test'"), std::string::npos) << Err;
  EXPECT_NE(Err.find("@greeting = private constant [3 x i8] c\"hi\\00\", "
                     "align 1"),
            std::string::npos)
      << Err;
}

// LLVM's printer trusts IR that its verifier passes, and looks for the
// function of an address whose block has left it. The text stops there, and
// the crash ends in the fatal path, naming the export and the module.
TEST_F(DumpModuleTest, PrinterCrashEndsInTheFatalPath) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  DetachedBlockModule Damaged(*Ctx, "damaged");
  EXPECT_FALSE(verifyModule(Damaged.module(), &errs()));
  EXPECT_DEATH(zelto_DumpModule(&Damaged.module()),
               "@address = global ptr blockaddress\\(LLVM ERROR: "
               "zelto_DumpModule: The module 'damaged' cannot be printed: the "
               "printer crashed\n$");
}
