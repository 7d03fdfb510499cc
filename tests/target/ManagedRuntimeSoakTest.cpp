// A host in the shape of a managed runtime (ManagedRuntimeSoak.c) runs reads,
// emission, JIT compilation and links on four threads while four others make
// null checks that its own fault handler resumes, in each way such runtimes
// treat signals. Every variant must keep the host's faults the host's, the
// stages' crashes the library's, and every thread's mask, alternate stack and
// floating-point environment as the host set them.

#include "FullSweeps.h"
#include "OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const DamagedInputs[] = {
    "crash-attribute-list.bc", "crash-constant-gep.bc", "crash-gep-indices.bc",
    "crash-struct-index.bc", "crash-use-list.bc"};

} // namespace

TEST(ManagedRuntimeSoakTest, EveryVariantKeepsFaultsWithTheirOwners) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the damaged reads' "
                  "faults";
#endif
  ScratchDir Scratch;
  const std::string LinkA = ZELTO_FIXTURES_DIR "/link/good-elf-a.o";
  const std::string LinkB = ZELTO_FIXTURES_DIR "/link/good-elf-b.o";
  // The links' oracle: LLVM's own linker on the same objects.
  const std::string Linked = Scratch.file("ld.lld.out");
  CommandResult Lld =
      runCommand(std::string(LLVM_TOOLS_DIR "/ld.lld") + " -e fz_start -o " +
                 Linked + " " + LinkA + " " + LinkB + " 2>&1");
  ASSERT_TRUE(Lld.Succeeded) << Lld.Output;
  std::string Damaged;
  for (const char *Name : DamagedInputs)
    Damaged += std::string(" " ZELTO_FIXTURES_DIR "/") + Name;
  // A few seconds each by default; the full sweeps run each for longer.
  const std::string Seconds = fullSweeps() ? "40" : "2";
  const char *const Variants[] = {
      "",
      "--install-after-link",
      "--timers",
      "--suspend=rt",
      "--suspend=usr2",
      "--block-signals",
      "--swap-alt-stacks",
      "--install-after-link --timers --suspend=rt --block-signals "
      "--swap-alt-stacks",
  };
  for (const char *Variant : Variants) {
    SCOPED_TRACE(std::string("variant: ") + Variant);
    // A host that ends by a signal must leave no core file behind.
    CommandResult R = runCommand(
        std::string("ulimit -c 0; " ZELTO_MANAGED_RUNTIME_SOAK " ") + Variant +
        " " + Seconds + " " + Scratch.directory() + " " + LinkA + " " + LinkB +
        " " + Linked + Damaged + " 2>&1; echo status $?");
    EXPECT_NE(R.Output.find("every check held\nstatus 0\n"), std::string::npos)
        << R.Output;
  }
}
