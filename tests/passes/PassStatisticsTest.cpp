// Built only with ZELTO_PASS_STATISTICS on: an own pass's counter and debug
// output, switched on by LLVM's -stats and -debug-only as the library's LLVM
// options are set.

#include "PassFixture.h"

#include "llvm/ADT/Statistic.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/Debug.h"

#include <gtest/gtest.h>

#include <string>

using namespace llvm;

namespace {

// @dead is called by nothing and @kept is exported.
constexpr const char *DeadFunction = R"(
define internal void @dead() {
  ret void
}

define void @kept() {
  ret void
}
)";

class PassStatisticsTest : public PassFixture {};

TEST_F(PassStatisticsTest, CountsAndTracesWhatAPassDid) {
  const char *Args[] = {"", "-stats",
                        "-debug-only=zelto-post-inlining-function-elimination"};
  std::string Errors;
  raw_string_ostream ErrorStream(Errors);
  ASSERT_TRUE(cl::ParseCommandLineOptions(std::size(Args), Args, "",
                                          &ErrorStream))
      << Errors;
  ASSERT_TRUE(AreStatisticsEnabled());
  ResetStatistics();
  parse(DeadFunction);

  testing::internal::CaptureStderr();
  run("zelto-post-inlining-function-elimination");
  std::string Trace = testing::internal::GetCapturedStderr();

  EXPECT_EQ(M->getFunction("dead"), nullptr);
  EXPECT_EQ(Trace, "Erasing dead\n");
  uint64_t Erased = 0;
  for (const auto &[Name, Value] : GetStatistics())
    if (Name == "NumFunctionsErased")
      Erased = Value;
  EXPECT_EQ(Erased, 1u);
  DebugFlag = false;
}

} // namespace
