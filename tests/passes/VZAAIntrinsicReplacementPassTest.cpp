/*
 * Runs VZAAIntrinsicReplacementPass through a module-to-function adaptor on small functions that
 * call the two vzaa expectation intrinsics. It records ZeltoDiagnosticInfo reports through a
 * context callback into Seen, then checks which reports appear and which calls and declarations
 * remain. Level 2 checks each expectation and reports contradictions as code 1310 at the
 * metadata's location string. Lower levels only strip the calls and leave the declarations.
 */
#include "VZAAIntrinsicReplacementPass.h"
#include "ZeltoDiagnosticInfo.h"
#include "passes/PassFixture.h"

#include "llvm/IR/DiagnosticInfo.h"

#include <string>
#include <tuple>
#include <vector>

using namespace llvm;

namespace {

constexpr const char *MayAliasInstead =
    "The pointer arguments may alias with each other where it was expected "
    "that they do not alias.";
constexpr const char *NoAliasInstead =
    "The pointer arguments do not alias with each other where it was expected "
    "that they may alias.";

// Both intrinsics take a pointer and size, a second pointer and size, and a metadata string used
// as the reported location.
const char *const Declarations = R"(
declare void @llvm.vzaa.expect.alias(ptr, i64, ptr, i64, metadata)
declare void @llvm.vzaa.expect.no.alias(ptr, i64, ptr, i64, metadata)
)";

// Comparing all three fields lets whole vectors of reports be checked with EXPECT_EQ.
struct Raised {
  int32_t Code;
  std::string Location;
  std::string Message;
  bool operator==(const Raised &O) const {
    return std::tie(Code, Location, Message) ==
           std::tie(O.Code, O.Location, O.Message);
  }
};

class VZAAIntrinsicReplacementPassTest : public PassFixture {
protected:
  // Diagnostics of other kinds are ignored, and Self is the fixture passed to
  // setDiagnosticHandlerCallBack.
  static void handler(const DiagnosticInfo *DI, void *Self) {
    if (const auto *Own = dyn_cast<ZeltoDiagnosticInfo>(DI))
      static_cast<VZAAIntrinsicReplacementPassTest *>(Self)->Seen.push_back(
          {Own->getCode(), Own->getLocation().str(), Own->getMessage().str()});
  }

  // Levels 0 and 1 build the pass with RemoveOnly set. The callback is installed only for this run
  // and is cleared afterwards, so the context holds no pointer to the fixture beyond it.
  void runPass(const std::string &Functions, uint32_t Level) {
    parse(Declarations + Functions);
    Ctx->setDiagnosticHandlerCallBack(handler, this);
    FunctionPassManager FPM;
    FPM.addPass(VZAAIntrinsicReplacementPass(/*RemoveOnly=*/Level < 2));
    ModulePassManager MPM;
    MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    run(MPM, Level);
    Ctx->setDiagnosticHandlerCallBack(nullptr, nullptr);
  }

  // Counts the remaining uses of either intrinsic and treats a missing declaration as zero uses,
  // so it works whether or not the declarations were erased.
  unsigned expectationCalls() {
    unsigned Count = 0;
    for (const char *Name :
         {"llvm.vzaa.expect.alias", "llvm.vzaa.expect.no.alias"})
      if (Function *F = M->getFunction(Name))
        Count += F->getNumUses();
    return Count;
  }

  std::vector<Raised> Seen;
};

struct ExpectationCase {
  const char *Name;
  const char *Body;
  std::vector<Raised> Expected;
};

TEST_F(VZAAIntrinsicReplacementPassTest, ContradictedExpectationsRaise1310) {
  // Worked example: with sizes of 8, %p and %p8 cover [0,8) and [8,16) and do not overlap, so
  // nothing is reported. With the variable size %n, overlap is possible and a report is expected.
  const ExpectationCase Cases[] = {
      {"two slots, no alias expected",
       "%a = alloca i32\n %b = alloca i32\n"
       "call void @llvm.vzaa.expect.no.alias(ptr %a, i64 4, ptr %b, i64 4, "
       "metadata !\"k.c(3,1)\")",
       {}},
      {"one pointer twice, no alias expected",
       "call void @llvm.vzaa.expect.no.alias(ptr %p, i64 4, ptr %p, i64 4, "
       "metadata !\"k.c(4,2)\")",
       {{1310, "k.c(4,2)", MayAliasInstead}}},
      {"two slots, alias expected",
       "%a = alloca i32\n %b = alloca i32\n"
       "call void @llvm.vzaa.expect.alias(ptr %a, i64 4, ptr %b, i64 4, "
       "metadata !\"k.c(5,3)\")",
       {{1310, "k.c(5,3)", NoAliasInstead}}},
      {"partial overlap, alias expected",
       "%a = alloca [8 x i8]\n %a2 = getelementptr i8, ptr %a, i64 2\n"
       "call void @llvm.vzaa.expect.alias(ptr %a, i64 4, ptr %a2, i64 4, "
       "metadata !\"k.c(6,4)\")",
       {}},
      {"neighbours of constant size, no alias expected",
       "%p8 = getelementptr i8, ptr %p, i64 8\n"
       "call void @llvm.vzaa.expect.no.alias(ptr %p, i64 8, ptr %p8, i64 8, "
       "metadata !\"k.c(7,5)\")",
       {}},
      // A size that is not a constant may reach the neighbour.
      {"neighbours of variable size, no alias expected",
       "%p8 = getelementptr i8, ptr %p, i64 8\n"
       "call void @llvm.vzaa.expect.no.alias(ptr %p, i64 %n, ptr %p8, i64 8, "
       "metadata !\"k.c(8,6)\")",
       {{1310, "k.c(8,6)", MayAliasInstead}}},
      // Nothing overlaps an access of no bytes.
      {"size 0, alias expected",
       "call void @llvm.vzaa.expect.alias(ptr %p, i64 0, ptr %p, i64 4, "
       "metadata !\"k.c(9,7)\")",
       {{1310, "k.c(9,7)", NoAliasInstead}}},
  };
  // Each case gets a fresh module and an empty Seen, and must end with no calls left and both
  // declarations erased.
  for (const ExpectationCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Seen.clear();
    runPass(std::string("define void @f(ptr %p, i64 %n) {\n ") + Case.Body +
                "\n ret void\n}\n",
            2);
    EXPECT_EQ(Seen, Case.Expected);
    EXPECT_EQ(expectationCalls(), 0u);
    EXPECT_FALSE(M->getFunction("llvm.vzaa.expect.alias"));
    EXPECT_FALSE(M->getFunction("llvm.vzaa.expect.no.alias"));
  }
}

TEST_F(VZAAIntrinsicReplacementPassTest, BelowLevelTwoOnlyRemoves) {
  // Both calls contradict their expectations and would be reported at level 2. Here the calls go
  // away without any report, but both declarations stay.
  for (uint32_t Level : {0u, 1u}) {
    SCOPED_TRACE(Level);
    Seen.clear();
    runPass(R"IR(
define void @f(ptr %p) {
  call void @llvm.vzaa.expect.no.alias(ptr %p, i64 4, ptr %p, i64 4, metadata !"k.c(1,1)")
  call void @llvm.vzaa.expect.alias(ptr %p, i64 0, ptr %p, i64 4, metadata !"k.c(2,1)")
  ret void
}
)IR",
            Level);
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(expectationCalls(), 0u);
    EXPECT_TRUE(M->getFunction("llvm.vzaa.expect.alias"));
    EXPECT_TRUE(M->getFunction("llvm.vzaa.expect.no.alias"));
  }
}

// Each of two functions holds one no.alias call, so the declaration is erased only after the
// second function's call is removed. The unused expect.alias declaration is also expected to be
// gone.
TEST_F(VZAAIntrinsicReplacementPassTest, DeclarationGoesWithTheLastUse) {
  runPass(R"IR(
define void @f() {
  %a = alloca i32
  %b = alloca i32
  call void @llvm.vzaa.expect.no.alias(ptr %a, i64 4, ptr %b, i64 4, metadata !"k.c(1,1)")
  ret void
}
define void @g() {
  %a = alloca i32
  %b = alloca i32
  call void @llvm.vzaa.expect.no.alias(ptr %a, i64 4, ptr %b, i64 4, metadata !"k.c(2,1)")
  ret void
}
)IR",
          2);
  EXPECT_TRUE(Seen.empty());
  EXPECT_FALSE(M->getFunction("llvm.vzaa.expect.no.alias"));
  EXPECT_FALSE(M->getFunction("llvm.vzaa.expect.alias"));
}

} // namespace
