// The GDB JIT interface: a debugger attached to a host stops in JIT-compiled
// code by the function's name.

#include "OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JitDebuggerTest, GdbStopsAtABreakpointOnJitCode) {
  // The breakpoint is pending until the JIT registers the kernel's object.
  std::string Output =
      runCommand(
          "gdb -batch -nx -ex 'set breakpoint pending on' "
          "-ex 'break zelto_debug_kernel' -ex run -ex 'print $rdi' "
          "-ex 'info symbol $pc' -ex continue --args " ZELTO_JIT_DEBUG_HOST
          " 2>&1")
          .Output;
  EXPECT_NE(Output.find("Breakpoint 1, "), std::string::npos) << Output;
  EXPECT_NE(Output.find("$1 = 41"), std::string::npos) << Output;
  EXPECT_NE(Output.find("zelto_debug_kernel in section .ltext of <in-memory@"),
            std::string::npos)
      << Output;
  EXPECT_NE(Output.find("kernel(41) = 124"), std::string::npos) << Output;
}

} // namespace
