/*
 * Death tests for the host error handler. zelto_InstallErrorHandler registers a callback that
 * receives the fatal reason before the process ends: zeltoFatal then aborts with SIGABRT, and
 * reportFatalUsageError exits with code 1. Only the first installation takes effect. After
 * zelto_RemoveErrorHandler, no later installation takes effect, so LLVM's own "LLVM ERROR:" text
 * appears instead. EXPECT_EXIT runs each statement in a child process, so an installation or
 * removal in one test does not reach the others.
 */
#include "Fatal.h"
#include "zelto.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

// Both handlers write to stderr because the death-test pattern is matched against the child's
// stderr; each prints its own prefix so a test can tell which one ran.
void firstHandler(const char *Reason) {
  std::fprintf(stderr, "first handler: %s\n", Reason);
}

void secondHandler(const char *Reason) {
  std::fprintf(stderr, "second handler: %s\n", Reason);
}

} // namespace

TEST(ErrorHandlerDeathTest, HostHandlerReceivesTheReason) {
  // The handler returns, and the process still ends: system texts ask for
  // crash diagnostics, so it aborts.
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler(firstHandler);
        zeltoFatal("Unsupported type for zelto_ConstantZero");
      },
      testing::KilledBySignal(SIGABRT),
      "first handler: Unsupported type for zelto_ConstantZero");
}

TEST(ErrorHandlerDeathTest, UsageErrorsExitWithCodeOne) {
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler(firstHandler);
        llvm::reportFatalUsageError("bad option");
      },
      testing::ExitedWithCode(1), "first handler: bad option");
}

// The anchored pattern requires stderr to begin with the first handler's line, so the second
// installation changed nothing.
TEST(ErrorHandlerDeathTest, OnlyTheFirstInstallationCounts) {
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler(firstHandler);
        zelto_InstallErrorHandler(secondHandler);
        zeltoFatal("boom");
      },
      testing::KilledBySignal(SIGABRT), "^first handler: boom");
}

// Removal is final: installing again afterwards still leaves LLVM's default report.
TEST(ErrorHandlerDeathTest, NoHandlerCanBeInstalledAfterRemoval) {
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler(firstHandler);
        zelto_RemoveErrorHandler();
        zelto_InstallErrorHandler(firstHandler);
        zeltoFatal("boom");
      },
      testing::KilledBySignal(SIGABRT), "^LLVM ERROR: boom");
}

TEST(ErrorHandlerDeathTest, RemovalBeforeInstallationLeavesNoneInstallable) {
  EXPECT_EXIT(
      {
        zelto_RemoveErrorHandler();
        zelto_InstallErrorHandler(secondHandler);
        zelto_InstallErrorHandler(firstHandler);
        zeltoFatal("boom");
      },
      testing::KilledBySignal(SIGABRT), "^LLVM ERROR: boom");
}

// No handler is installed in this child process, so LLVM reports the reason itself.
TEST(ErrorHandlerDeathTest, WithoutHandlerLLVMPrintsTheReason) {
  EXPECT_DEATH(zeltoFatal("Platform does not support auto target!"),
               "^LLVM ERROR: Platform does not support auto target!");
}
