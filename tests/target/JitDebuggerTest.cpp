// The GDB JIT interface: a debugger attached to a host stops in JIT-compiled
// code by the function's name.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (!Pipe)
    return Output;
  char Buffer[4096];
  while (size_t N = fread(Buffer, 1, sizeof(Buffer), Pipe))
    Output.append(Buffer, N);
  pclose(Pipe);
  return Output;
}

TEST(JitDebuggerTest, GdbStopsAtABreakpointOnJitCode) {
  // The breakpoint is pending until the JIT registers the kernel's object.
  std::string Output =
      run("gdb -batch -nx -ex 'set breakpoint pending on' "
          "-ex 'break zelto_debug_kernel' -ex run -ex 'print $rdi' "
          "-ex 'info symbol $pc' -ex continue --args " ZELTO_JIT_DEBUG_HOST
          " 2>&1");
  EXPECT_NE(Output.find("Breakpoint 1, "), std::string::npos) << Output;
  EXPECT_NE(Output.find("$1 = 41"), std::string::npos) << Output;
  EXPECT_NE(Output.find("zelto_debug_kernel in section .ltext of <in-memory@"),
            std::string::npos)
      << Output;
  EXPECT_NE(Output.find("kernel(41) = 124"), std::string::npos) << Output;
}

} // namespace
