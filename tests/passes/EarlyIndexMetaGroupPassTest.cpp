// The indices an entry function collects from the functions it reaches: their
// order and repeats, which functions are entries, and that the collected set
// is what LLVM's call graph printer shows reachable.

#include "EarlyIndexMetaGroupPass.h"
#include "PassFixture.h"
#include "target/OutputCapture.h"

#include "llvm/ADT/StringExtras.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class IndexMetaGroupTest : public PassFixture {
protected:
  // Runs the pass alone over the parsed module; whether it kept every
  // analysis.
  bool group(StringRef Text) {
    // The module is parsed fresh on each call, so a case's indices must be read with indices()
    // before the next group() call replaces the module.
    parse(Text);
    ModuleAnalysisManager MAM;
    // The pass gets an empty ModuleAnalysisManager with nothing registered. The returned
    // PreservedAnalyses is the only sign of whether it changed the module.
    PreservedAnalyses PA = EarlyIndexMetaGroupPass().run(*M, MAM);
    std::string Errors;
    raw_string_ostream OS(Errors);
    // A module the pass leaves invalid is reported here, but the test goes on and still compares
    // indices.
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    // True only when the pass reported every analysis kept. The cases below expect that only where
    // no function qualifies as an entry.
    return PA.areAllPreserved();
  }

  // The indices as the host reads them back.
  std::vector<int64_t> indices(StringRef Name) {
    // A missing function fails this expectation and yields an empty list, so the caller's
    // comparison also reports the mismatch.
    Function *F = M->getFunction(Name);
    EXPECT_TRUE(F) << Name.str();
    std::vector<int64_t> Result;
    if (F)
      for (uint32_t I = 0; I < zelto_GetMetaCount(F); ++I)
        Result.push_back(zelto_GetMetaIndex(F, I));
    return Result;
  }
};

using Indices = std::vector<int64_t>;

TEST_F(IndexMetaGroupTest, EntryFunctionsListTheIndicesTheyReach) {
  // Expected maps each named function to its full index list, in order. KeepsAnalyses defaults to
  // false, so only cases where the pass leaves the module alone set it. Trace of the first case:
  // @e starts with its own 1, then takes callees last pushed first. @b comes first and carries no
  // index, but it reaches @c, giving 3. Then @a gives 2, so @e reads {1, 3, 2}. A cycle adds
  // nothing once its functions are seen. Two call sites to one callee list it twice.
  const struct {
    const char *Name, *IR;
    std::map<std::string, Indices> Expected;
    bool KeepsAnalyses = false;
  } Cases[] = {
      {"callees taken last pushed first",
       R"(
define void @e() !zelto.index.meta !1 {
  call void @a()
  call void @b()
  ret void
}
define internal void @a() !zelto.index.meta !2 { ret void }
define internal void @b() {
  call void @c()
  ret void
}
define internal void @c() !zelto.index.meta !3 { ret void }
!1 = !{i64 1}
!2 = !{i64 2}
!3 = !{i64 3}
)",
       {{"e", {1, 3, 2}}, {"a", {2}}, {"b", {}}, {"c", {3}}}},
      {"two call sites list the callee twice",
       R"(
define void @e() !zelto.index.meta !1 {
  call void @a()
  call void @a()
  ret void
}
define internal void @a() !zelto.index.meta !2 { ret void }
!1 = !{i64 1}
!2 = !{i64 2}
)",
       {{"e", {1, 2, 2}}, {"a", {2}}}},
      {"link-once ODR collected, never an entry",
       R"(
define void @e() !zelto.index.meta !1 {
  call void @l()
  ret void
}
define linkonce_odr void @l() !zelto.index.meta !4 {
  call void @a()
  ret void
}
define internal void @a() !zelto.index.meta !2 { ret void }
!1 = !{i64 1}
!2 = !{i64 2}
!4 = !{i64 4}
)",
       {{"e", {1, 4, 2}}, {"l", {4}}, {"a", {2}}}},
      {"a cycle ends the walk",
       R"(
define void @e() !zelto.index.meta !1 {
  call void @a()
  ret void
}
define internal void @a() !zelto.index.meta !2 {
  call void @b()
  ret void
}
define internal void @b() !zelto.index.meta !3 {
  call void @a()
  call void @e()
  call void @b()
  ret void
}
!1 = !{i64 1}
!2 = !{i64 2}
!3 = !{i64 3}
)",
       {{"e", {1, 2, 3}}, {"a", {2}}, {"b", {3}}}},
      {"an external function without index is no entry",
       R"(
define void @x() {
  call void @a()
  ret void
}
define internal void @a() !zelto.index.meta !2 { ret void }
!2 = !{i64 2}
)",
       {{"x", {}}, {"a", {2}}},
       true},
      {"entries reaching entries read the given indices",
       R"(
define void @e() !zelto.index.meta !1 {
  call void @f()
  ret void
}
define void @f() !zelto.index.meta !5 {
  call void @a()
  call void @d()
  ret void
}
declare !zelto.index.meta !7 void @d()
define internal void @a() !zelto.index.meta !2 { ret void }
!1 = !{i64 1}
!2 = !{i64 2}
!5 = !{i64 5}
!7 = !{i64 7}
)",
       {{"e", {1, 5, 7, 2}}, {"f", {5, 7, 2}}, {"d", {7}}, {"a", {2}}}},
      {"an address-taken internal function is an entry",
       R"(
@table = global ptr @a
define internal void @a() !zelto.index.meta !2 {
  call void @c()
  ret void
}
define internal void @c() !zelto.index.meta !3 { ret void }
!2 = !{i64 2}
!3 = !{i64 3}
)",
       {{"a", {2, 3}}, {"c", {3}}}},
  };
  // SCOPED_TRACE tags any failure with the case name and then the function name, since one loop
  // checks many functions.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(group(Case.IR), Case.KeepsAnalyses);
    for (const auto &[Name, Expected] : Case.Expected) {
      SCOPED_TRACE(Name);
      EXPECT_EQ(indices(Name), Expected);
    }
  }
}

// @x has no index and @l is link-once ODR, so neither is an entry. @a is internal and its address
// is never taken. So nothing changes, and each function keeps just its own index.
TEST_F(IndexMetaGroupTest, ModuleWithoutEntriesKeepsEveryAnalysis) {
  EXPECT_TRUE(group(R"(
define void @x() {
  call void @a()
  ret void
}
define linkonce_odr void @l() !zelto.index.meta !1 { ret void }
define internal void @a() !zelto.index.meta !2 { ret void }
!1 = !{i64 1}
!2 = !{i64 2}
)"));
  EXPECT_EQ(indices("l"), Indices{1});
  EXPECT_EQ(indices("a"), Indices{2});
}

// A random call graph with cycles, repeated call sites, mixed linkage and
// functions without index; function I has index I.
std::string randomModule(std::mt19937 &Random, unsigned Count) {
  // The empty string leaves a function with default external linkage.
  static const char *const Linkages[] = {"", "internal ", "linkonce_odr "};
  // @table takes @f0's address, so @f0 counts as an entry whenever it carries an index and is not
  // link-once ODR, even if it is internal.
  std::string IR = "@table = global ptr @f0\n";
  for (unsigned I = 0; I < Count; ++I) {
    IR += "define " + std::string(Linkages[Random() % 3]) + "void @f" +
          utostr(I) + "()";
    // About three in four functions get an index. Function fI always uses node !I, so its index
    // reads back as I.
    if (Random() % 4)
      IR += " !zelto.index.meta !" + utostr(I);
    IR += " {\n";
    // Zero to three call sites per function, each to any function including itself. This gives
    // self-loops, cycles and repeated call sites.
    for (unsigned Call = Random() % 4; Call; --Call)
      IR += "  call void @f" + utostr(Random() % Count) + "()\n";
    IR += "  ret void\n}\n";
  }
  for (unsigned I = 0; I < Count; ++I)
    IR += "!" + utostr(I) + " = !{i64 " + utostr(I) + "}\n";
  return IR;
}

// Function name to the names of its callees, from the printer's text.
std::map<std::string, std::set<std::string>>
printedCallGraph(StringRef Printed) {
  // Each "Call graph node for function: 'name'" header starts that function's edge list. Any other
  // node header clears it, so those nodes' edges are dropped. For example, the line "  CS<...>
  // calls function 'f3'" adds f3 to the current function's callees.
  std::map<std::string, std::set<std::string>> Graph;
  std::string Current;
  SmallVector<StringRef, 64> Lines;
  Printed.split(Lines, '\n');
  for (StringRef Line : Lines) {
    auto Quoted = [&](StringRef After) {
      return Line.split(After).second.split('\'').first.str();
    };
    if (Line.starts_with("Call graph node for function: '"))
      Current = Quoted("function: '");
    else if (Line.starts_with("Call graph node "))
      Current.clear();
    else if (!Current.empty() && Line.contains("calls function '"))
      Graph[Current].insert(Quoted("calls function '"));
  }
  return Graph;
}

// Depth-first walk from Root. The result always contains Root itself, and a name with no entry in
// Graph simply has no callees.
std::set<std::string>
reachable(const std::map<std::string, std::set<std::string>> &Graph,
          const std::string &Root) {
  std::set<std::string> Seen{Root};
  std::vector<std::string> Work{Root};
  while (!Work.empty()) {
    std::string Name = Work.back();
    Work.pop_back();
    auto It = Graph.find(Name);
    if (It != Graph.end())
      for (const std::string &Callee : It->second)
        if (Seen.insert(Callee).second)
          Work.push_back(Callee);
  }
  return Seen;
}

// The seed is fixed, so every round's module is the same on each run.
TEST_F(IndexMetaGroupTest, CollectedIndicesAreThoseCallGraphPrinterReaches) {
  constexpr unsigned Count = 12;
  std::mt19937 Random(30);
  for (unsigned Round = 0; Round < 8; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    std::string IR = randomModule(Random, Count);
    ScratchDir Dir;
    // Stderr is merged into Output so the printed graph is captured wherever opt writes it.
    CommandResult Printed =
        runCommand(LLVM_TOOLS_DIR "/opt -passes=print-callgraph "
                                  "-disable-output " +
                   Dir.write("graph.ll", IR) + " 2>&1");
    ASSERT_TRUE(Printed.Succeeded) << Printed.Output;
    auto Graph = printedCallGraph(Printed.Output);

    // The same IR is parsed again into the fixture's module, so Indexed and Entry describe the
    // module the pass ran over.
    group(IR);
    // Grouping changes neither linkage nor which functions carry an index.
    std::map<std::string, bool> Indexed, Entry;
    for (Function &F : *M) {
      std::string Name = F.getName().str();
      Indexed[Name] = F.hasMetadata("zelto.index.meta");
      // Callable from outside: visible there, or its address escapes (@f0).
      Entry[Name] = Indexed[Name] && !F.hasLinkOnceODRLinkage() &&
                    (!F.hasLocalLinkage() || F.hasAddressTaken());
    }

    for (unsigned I = 0; I < Count; ++I) {
      std::string Name = "f" + utostr(I);
      SCOPED_TRACE(Name);
      Indices Got = indices(Name);
      // A non-entry keeps exactly its own index, or nothing when it has none.
      if (!Entry[Name]) {
        EXPECT_EQ(Got, Indexed[Name] ? Indices{int64_t(I)} : Indices{});
        continue;
      }
      ASSERT_FALSE(Got.empty());
      EXPECT_EQ(Got.front(), int64_t(I));
      std::set<std::string> Collected, Expected;
      // Order and repeats vary with the walk, so only the sets are compared. The name is rebuilt
      // from the index because fI has index I.
      for (int64_t Index : Got)
        Collected.insert("f" + utostr(Index));
      // The reachable set includes the entry itself, which carries an index, so it matches
      // Got.front().
      for (const std::string &Reached : reachable(Graph, Name))
        if (Indexed[Reached])
          Expected.insert(Reached);
      EXPECT_EQ(Collected, Expected);
    }
  }
}

TEST_F(IndexMetaGroupTest, OptimisationGroupsIndicesAtEveryLevel) {
  for (int32_t Level = 0; Level <= 3; ++Level) {
    SCOPED_TRACE(Level);
    parse(R"(
define void @e() !zelto.index.meta !1 {
  call void @a()
  ret void
}
define internal void @a() !zelto.index.meta !2 { ret void }
!1 = !{i64 1}
!2 = !{i64 2}
)");
    // e's list must be {1, 2} at each level from 0 to 3, whatever later passes do to @a.
    zelto_OptimizeModule(M.get(), Target.get(), nullptr, nullptr, Level, false,
                         0);
    EXPECT_FALSE(verifyModule(*M, &errs()));
    EXPECT_EQ(indices("e"), (Indices{1, 2}));
  }
}

} // namespace
