#include <gtest/gtest.h>

int main(int argc, char **argv) {
  // Death tests re-run the test binary, so a child starts with the process-wide
  // state (LLVM set-up, error hook) untouched by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
