#include "LinkerDrivers.h"
#include "OutputCapture.h"

#include "llvm/Config/llvm-config.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace llvm;

TEST(LinkerDriversTest, FlavourTextsMatchExactlyAndCaseSensitively) {
  struct Case {
    const char *Text;
    LinkerFlavor Flavor;
  } Cases[] = {
      {"ld", LinkerFlavor::Elf},        {"ld.lld", LinkerFlavor::Elf},
      {"gnu", LinkerFlavor::Elf},       {"wasm", LinkerFlavor::Wasm},
      {"ld-wasm", LinkerFlavor::Wasm},  {"link", LinkerFlavor::Coff},
      {"ld64", LinkerFlavor::MachO},    {"ld64.lld", LinkerFlavor::MachO},
      {"darwin", LinkerFlavor::MachO},  {"ELF", LinkerFlavor::None},
      {"Link", LinkerFlavor::None},     {"ld ", LinkerFlavor::None},
      {"lld-link", LinkerFlavor::None}, {"wasm-ld", LinkerFlavor::None},
      {"", LinkerFlavor::None},         {nullptr, LinkerFlavor::None}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text ? C.Text : "(null)");
    EXPECT_EQ(parseLinkerFlavor(C.Text), C.Flavor);
  }
}

TEST(LinkerDriversTest, EveryFlavourIsLinkedIn) {
  for (const char *Flavour : {"ld", "link", "ld64", "wasm"}) {
    SCOPED_TRACE(Flavour);
    std::string Out, Err;
    raw_string_ostream OutStream(Out), ErrStream(Err);
    const char *Args[] = {"zelto", "-flavor", Flavour, "--version"};
    EXPECT_TRUE(runLinkerDriver(Args, OutStream, ErrStream)) << Err;
    EXPECT_NE(Out.find("LLD " LLVM_VERSION_STRING), std::string::npos) << Out;
  }
}

TEST(LinkerDriversTest, ElfDriverLinksASharedObjectThatRuns) {
  ScratchDir Dir;
  std::string Source =
      Dir.write("twice.c", "int twice(int x) { return 2 * x; }\n");
  std::string Object = Dir.file("twice.o");
  std::string Library = Dir.file("libtwice.so");
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  ASSERT_EQ(sys::ExecuteAndWait(
                Clang, {Clang, "-c", "-fPIC", "-O2", Source, "-o", Object}),
            0);

  std::string Err;
  raw_string_ostream ErrStream(Err);
  const char *Args[] = {"zelto",        "-flavor", "ld.lld",       "-shared",
                        Object.c_str(), "-o",      Library.c_str()};
  ASSERT_TRUE(runLinkerDriver(Args, outs(), ErrStream)) << Err;

  void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  auto *Twice = reinterpret_cast<int (*)(int)>(dlsym(Handle, "twice"));
  ASSERT_NE(Twice, nullptr);
  EXPECT_EQ(Twice(21), 42);
  dlclose(Handle);
}
