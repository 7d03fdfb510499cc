#include "LinkerDrivers.h"
#include "OutputCapture.h"

#include "llvm/Config/llvm-config.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <thread>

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

namespace {

// Stands for linker state that a damaged input broke: destroying it faults.
struct FaultsWhenDestroyed {
  ~FaultsWhenDestroyed() {
    volatile int *Null = nullptr;
    *Null = 1;
  }
};

// An error stream that leaves such an object, as a thread_local, on any
// other thread that writes to it: LLD writes its errors from the link's
// thread, so the fault comes when that thread releases what the link left.
class BreaksTheWritingThread : public raw_ostream {
public:
  BreaksTheWritingThread(std::string &Text) : Text(Text) { SetUnbuffered(); }

private:
  void write_impl(const char *Data, size_t Size) override {
    if (std::this_thread::get_id() != Owner) {
      thread_local FaultsWhenDestroyed Broken;
      (void)&Broken;
    }
    Text.append(Data, Size);
  }
  uint64_t current_pos() const override { return Text.size(); }
  std::string &Text;
  std::thread::id Owner = std::this_thread::get_id();
};

// Two links of a missing input through a stream that breaks the link's
// thread; prints what each returned and wrote.
void linkTwiceBreakingTheLinksThread() {
  std::string First, Second;
  BreaksTheWritingThread FirstErr(First);
  raw_string_ostream SecondErr(Second);
  const char *Args[] = {"zelto", "-flavor", "ld", "/no/such/input.o"};
  bool Linked = runLinkerDriver(Args, nulls(), FirstErr);
  bool Again = runLinkerDriver(Args, nulls(), SecondErr);
  fprintf(stderr, "%d %d [%s] [%s]\n", Linked, Again, First.c_str(),
          Second.c_str());
}

} // namespace

// A crash while a link's thread releases what the link left is a crash of
// that link: it fails with the crash message and later links are refused.
TEST(LinkerDriversTest, CrashReleasingTheLinksThreadStateIsACrashedLink) {
  EXPECT_EXIT(
      {
        linkTwiceBreakingTheLinksThread();
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "0 0 \\[.*/no/such/input.o.*the linker crashed; no further link can "
      "run in this process\n\\] \\[the linker crashed in an earlier link; no "
      "further link can run in this process\n\\]");
}
