// Checks of the packaged library: what it exports and what it needs.

#include "OutputCapture.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Regex.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace llvm;

namespace {

// The standard output of a command that must succeed.
std::string run(const std::string &Command) {
  CommandResult Result = runCommand(Command);
  EXPECT_TRUE(Result.Succeeded) << Command;
  return Result.Output;
}

std::set<std::string> lines(StringRef Text) {
  SmallVector<StringRef, 64> Parts;
  Text.split(Parts, '\n', -1, /*KeepEmpty=*/false);
  std::set<std::string> Result;
  for (StringRef Line : Parts)
    Result.insert(Line.trim().str());
  return Result;
}

// Every function the public header declares.
std::set<std::string> declaredExports() {
  auto Header = MemoryBuffer::getFile(ZELTO_HEADER_PATH);
  std::set<std::string> Names;
  if (!Header)
    return Names;
  Regex Declaration("(zelto_[A-Za-z0-9_]+)[ \t\n]*\\(");
  StringRef Rest = (*Header)->getBuffer();
  SmallVector<StringRef, 2> Match;
  while (Declaration.match(Rest, &Match)) {
    Names.insert(Match[1].str());
    Rest = Rest.substr(Match[0].data() - Rest.data() + Match[0].size());
  }
  return Names;
}

} // namespace

TEST(SharedLibraryTest, ExportsExactlyTheInterface) {
  std::set<std::string> Expected = declaredExports();
  ASSERT_GT(Expected.size(), 10u);
  Expected.insert("__jit_debug_register_code");
  Expected.insert("__jit_debug_descriptor");
  std::set<std::string> Exported = lines(run(
      LLVM_TOOLS_DIR
      "/llvm-nm -D --defined-only --format=just-symbols " ZELTO_LIBRARY_PATH));
  EXPECT_EQ(Exported, Expected);
}

// Every name of the list that lays out the first shared-module load's code is
// a function of the built library; a renamed or vanished one would leave the
// code it stood for scattered again without a word from the link.
TEST(SharedLibraryTest, LoadOrderListNamesItsFunctions) {
  auto List = MemoryBuffer::getFile(ZELTO_LOAD_ORDER_PATH);
  ASSERT_TRUE(List) << ZELTO_LOAD_ORDER_PATH;
  std::set<std::string> Defined =
      lines(run(LLVM_TOOLS_DIR "/llvm-nm --defined-only --format=just-symbols "
                ZELTO_LIBRARY_PATH));
  SmallVector<StringRef, 512> Names;
  (*List)->getBuffer().split(Names, '\n', -1, /*KeepEmpty=*/false);
  unsigned Listed = 0;
  for (StringRef Name : Names) {
    if (Name.starts_with("#"))
      continue;
    ++Listed;
    EXPECT_TRUE(Defined.count(Name.str())) << Name.str();
  }
  EXPECT_GT(Listed, 0u);
}

TEST(SharedLibraryTest, CarriesItsOwnLLVMAndCxxRuntime) {
  std::string Needed =
      run(LLVM_TOOLS_DIR "/llvm-readobj --needed-libs " ZELTO_LIBRARY_PATH);
  EXPECT_NE(Needed.find("libmimalloc.so"), std::string::npos) << Needed;
  EXPECT_EQ(Needed.find("libLLVM"), std::string::npos) << Needed;
  EXPECT_EQ(Needed.find("libstdc++"), std::string::npos) << Needed;
  EXPECT_EQ(Needed.find("libgcc_s"), std::string::npos) << Needed;
}

// libxml2 brings ICU and a shared C++ runtime: the library loads it when a
// link first merges manifests, not at start-up.
TEST(SharedLibraryTest, LeavesLibxml2ToTheFirstManifestMerge) {
  std::string Needed =
      run(LLVM_TOOLS_DIR "/llvm-readobj --needed-libs " ZELTO_LIBRARY_PATH);
  EXPECT_NE(Needed.find("libc.so"), std::string::npos) << Needed;
  EXPECT_EQ(Needed.find("libxml2"), std::string::npos) << Needed;
  EXPECT_EQ(Needed.find("libicu"), std::string::npos) << Needed;
}

TEST(SharedLibraryTest, OwnAllocationsGoToMimalloc) {
  // The library's operator new and delete are its own, served by mimalloc,
  // and are not offered to the host.
  std::set<std::string> Undefined =
      lines(run(LLVM_TOOLS_DIR "/llvm-nm -D --undefined-only "
                               "--format=just-symbols " ZELTO_LIBRARY_PATH));
  EXPECT_TRUE(Undefined.count("mi_new"));
  EXPECT_TRUE(Undefined.count("mi_free"));
  for (const char *Operator : {"_Znwm", "_ZdlPv", "_Znam", "_ZdaPv"})
    EXPECT_FALSE(Undefined.count(Operator)) << Operator;
}
