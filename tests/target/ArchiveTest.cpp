/*
 * Exercises zelto_CreateArchive through LinkFixture. SetUp compiles two x86-64 objects, each
 * defining one function. Each test packs some of them into an archive and checks the result with
 * llvm-ar, llvm-nm, a static link and a run. The failure tests instead check that a failed call
 * leaves messages and no file. createArchive forwards a member list to the library together with a
 * CapturedMessages sink, so each test reads Out.Texts after the call.
 */
#include "LinkFixture.h"

#include "llvm/Support/FileSystem.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

// An x86-64 Linux program with no C library: exits with twice(21).
const char *const ExitSource = R"(
int twice(int);
void _start(void) {
  long code = twice(21);
  __asm__ volatile("syscall" : : "a"(60L), "D"(code));
  __builtin_unreachable();
}
)";

} // namespace

class ArchiveTest : public LinkFixture {
protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // Twice and Thrice hold the object paths that compile returns. Members are passed as their
    // c_str() pointers, so these strings must outlive every createArchive call.
    Twice = compile("twice", "int twice(int x) { return 2 * x; }\n",
                    "x86_64-linux-gnu");
    Thrice = compile("thrice", "int thrice(int x) { return 3 * x; }\n",
                     "x86_64-linux-gnu");
  }

  bool createArchive(const std::string &Path, std::vector<const char *> Members,
                     CapturedMessages &Out) {
    // The member count is narrowed to int32_t. An empty vector passes its data() with a count of
    // 0, which NoMembersWritesAnEmptyArchive relies on.
    return zelto_CreateArchive(Path.c_str(), Members.data(),
                               static_cast<int32_t>(Members.size()), &Out,
                               CapturedMessages::message);
  }

  std::string Twice, Thrice;
};

TEST_F(ArchiveTest, MembersReadBackAndBytesRepeatAcrossRuns) {
  std::string First = path("first.a"), Second = path("second.a");
  CapturedMessages Out;
  // One Out collects messages from both calls, so the empty check below covers both archives.
  ASSERT_TRUE(createArchive(First, {Twice.c_str(), Thrice.c_str()}, Out));
  ASSERT_TRUE(createArchive(Second, {Twice.c_str(), Thrice.c_str()}, Out));
  EXPECT_TRUE(Out.Texts.empty());
  // Members keep the paths they were given as their names.
  EXPECT_EQ(tool("llvm-ar", {"t", First}), Twice + "\n" + Thrice + "\n");
  std::string Bytes = readFile(First);
  EXPECT_EQ(Bytes.substr(0, 8), "!<arch>\n");
  EXPECT_NE(Bytes.find("__.SYMDEF_64"), std::string::npos);
  // Two archives built from identical inputs must match byte for byte, so any field that varies
  // per run, such as a timestamp, would break this check.
  EXPECT_EQ(Bytes, readFile(Second));
  // --print-armap lists the archive's symbol map, and each function must be recorded against the
  // member that defines it.
  std::string Map = tool("llvm-nm", {"--print-armap", First});
  EXPECT_NE(Map.find("twice in " + Twice), std::string::npos) << Map;
  EXPECT_NE(Map.find("thrice in " + Thrice), std::string::npos) << Map;
}

// The link pulls only the member that defines what the program needs.
TEST_F(ArchiveTest, OwnElfLinkTakesTheNeededMember) {
  std::string Archive = path("libmath.a");
  CapturedMessages Out;
  ASSERT_TRUE(createArchive(Archive, {Twice.c_str(), Thrice.c_str()}, Out));
  std::string Start = compile("start", ExitSource, "x86_64-linux-gnu",
                              {"-ffreestanding", "-fno-pic"});
  std::string Exe = path("start");
  LinkResult R = link({"zelto", "-flavor", "ld", "-static", "-e", "_start",
                       Start, Archive, "-o", Exe});
  ASSERT_EQ(R.Code, 0) << R.Text;
  // The exit code is twice(21) = 42, which shows the twice member's code was linked in.
  EXPECT_EQ(run(Exe, {Exe}), 42);
  std::string Symbols = tool("llvm-nm", {Exe});
  EXPECT_NE(Symbols.find(" twice"), std::string::npos) << Symbols;
  // thrice is absent because nothing the program uses pulls the second member in.
  EXPECT_EQ(Symbols.find(" thrice"), std::string::npos) << Symbols;
}

TEST_F(ArchiveTest, NoMembersWritesAnEmptyArchive) {
  std::string Archive = path("empty.a");
  CapturedMessages Out;
  ASSERT_TRUE(createArchive(Archive, {}, Out));
  EXPECT_TRUE(Out.Texts.empty());
  EXPECT_EQ(tool("llvm-ar", {"t", Archive}), "");
  EXPECT_EQ(readFile(Archive).substr(0, 8), "!<arch>\n");
  // A null member list with a negative count must also return true; this call reuses Archive and
  // Out.
  EXPECT_TRUE(zelto_CreateArchive(Archive.c_str(), nullptr, -1, &Out,
                                  CapturedMessages::message));
}

TEST_F(ArchiveTest, UnreadableMemberFailsWithOneMessageAndWritesNothing) {
  std::string Missing = path("missing.o");
  struct Case {
    const char *Name;
    std::vector<const char *> Members;
  } Cases[] = {{"missing file", {Twice.c_str(), Missing.c_str()}},
               {"null path", {nullptr, Twice.c_str()}}};
  // Both cases reuse bad.a. Since neither case may create it, the exists check in one case is not
  // disturbed by the other.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Archive = path("bad.a");
    CapturedMessages Out;
    EXPECT_FALSE(createArchive(Archive, C.Members, Out));
    // Exactly one message is expected, not one per member.
    ASSERT_EQ(Out.Texts.size(), 1u);
    EXPECT_FALSE(Out.Texts[0].empty());
    EXPECT_FALSE(sys::fs::exists(Archive));
  }
}

TEST_F(ArchiveTest, UnwritablePathFailsWithAMessage) {
  std::string Archive = path("no/such/dir/lib.a");
  CapturedMessages Out;
  EXPECT_FALSE(createArchive(Archive, {Twice.c_str()}, Out));
  ASSERT_FALSE(Out.Texts.empty());
  EXPECT_FALSE(Out.Texts[0].empty());
  // Failure must leave no file behind; the missing directories are not created either.
  EXPECT_FALSE(sys::fs::exists(Archive));
}
