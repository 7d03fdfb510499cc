#ifndef ZELTO_TESTS_INTRINSICS_QEMUPROGRAMFIXTURE_H
#define ZELTO_TESTS_INTRINSICS_QEMUPROGRAMFIXTURE_H

#include "target/LinkFixture.h"

#include <string>
#include <vector>

// Freestanding Arm programs (C over FreestandingRuntime.h, with the kernels
// the library emitted) linked statically through zelto_Link and run under
// qemu with every feature the emulator has.
class QemuProgramFixture : public LinkFixture {
protected:
  // Links Objects into a program entered at _start and runs it under Qemu:
  // Code gets its exit code and Out what it printed. A failed link is fatal.
  void runFreestanding(llvm::StringRef Qemu,
                       const std::vector<std::string> &Objects, int &Code,
                       std::string &Out) {
    std::string Program = path("freestanding");
    std::vector<std::string> Argv = {"zelto",   "-flavor", "ld",
                                     "-static", "-e",      "_start"};
    Argv.insert(Argv.end(), Objects.begin(), Objects.end());
    Argv.insert(Argv.end(), {"-o", Program});
    LinkResult Linked = link(Argv);
    ASSERT_EQ(Linked.Code, 0) << Linked.Text;
    Code = run(Qemu, {Qemu, "-cpu", "max", Program}, &Out);
  }
};

#endif
