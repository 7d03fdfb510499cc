// Which parameters the no-alias cloning pass marks, on the callee or a clone,
// read from the module after the pass, and a program that a wrong mark breaks,
// JIT-run at levels 0 and 2.

#include "PassFixture.h"
#include "passes/OptimizeFixture.h"
#include "target/JitFixture.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace llvm;

namespace {

// Two stores through two pointers that the callee keeps to itself, so that a
// clone is told apart from its original only by its attributes.
const char *const Callee = R"IR(
@GP = global ptr null

define void @c(ptr captures(none) %a, ptr captures(none) %b) noinline {
  store i32 1, ptr %a
  store i32 2, ptr %b
  ret void
}
)IR";

class NoAliasCloningTest : public PassFixture {
protected:
  // Each defined function in module order: linkage when not external, name,
  // one letter per parameter ('n' for noalias), then the callees it calls.
  std::string summary() {
    std::string Out;
    for (Function &F : *M) {
      if (F.isDeclaration())
        continue;
      if (!Out.empty())
        Out += "; ";
      if (F.hasLocalLinkage())
        Out += "internal ";
      else if (F.hasLinkOnceODRLinkage())
        Out += "linkonce_odr ";
      else if (F.hasWeakLinkage())
        Out += "weak ";
      Out += F.getName().str() + "(";
      for (Argument &A : F.args())
        Out += A.hasNoAliasAttr() ? 'n' : '-';
      Out += ")";
      for (Instruction &I : instructions(F))
        if (auto *Call = dyn_cast<CallBase>(&I)) {
          Function *To = Call->getCalledFunction();
          Out += " " + (To ? To->getName().str() : std::string("?"));
        }
    }
    return Out;
  }

  std::string afterPass(const std::string &Text, bool SizeFlag = false) {
    parse(Text);
    run(SizeFlag ? "zelto-no-alias-cloning<size>" : "zelto-no-alias-cloning");
    return summary();
  }
};

// The callee @c has linkage LINKAGE; Body is the exported caller.
std::string withCallee(const char *Linkage, const char *Body) {
  std::string Text = Callee;
  Text.replace(Text.find("define void @c"), 11,
               std::string("define ") + Linkage + " void");
  return Text + Body;
}

TEST_F(NoAliasCloningTest, MarksSeparateObjectsOnTheCalleeOrAClone) {
  const struct {
    const char *Name;
    const char *Linkage;
    const char *Caller;
    bool SizeFlag;
    const char *Expected;
  } Cases[] = {
      {"one call with two slots marks the callee itself", "internal",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca [4 x i32]\n"
       "  call void @c(ptr %x, ptr %y)\n  ret void\n}",
       false, "internal c(nn); entry() c"},
      {"two disagreeing calls: one clone, the original kept", "internal",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  call void @c(ptr %x, ptr %y)\n  call void @c(ptr %x, ptr %x)\n"
       "  ret void\n}",
       false, "internal c(--); entry() c.1 c; internal c.1(nn)"},
      {"the size flag leaves disagreeing calls alone", "internal",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  call void @c(ptr %x, ptr %y)\n  call void @c(ptr %x, ptr %x)\n"
       "  ret void\n}",
       true, "internal c(--); entry() c c"},
      {"equal sets share one clone and the original goes", "internal",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  call void @c(ptr %x, ptr %y)\n  call void @c(ptr %y, ptr %x)\n"
       "  ret void\n}",
       false, "entry() c.1 c.1; internal c.1(nn)"},
      {"a struct with a pointer member is not flat", "internal",
       "define void @entry() {\n  %x = alloca { ptr, i32 }\n"
       "  %y = alloca i32\n  call void @c(ptr %x, ptr %y)\n  ret void\n}",
       false, "internal c(--); entry() c"},
      {"a plain argument of the caller may be anything", "internal",
       "define void @entry(ptr byref(i32) %p) {\n  %y = alloca i32\n"
       "  call void @c(ptr %p, ptr %y)\n  ret void\n}",
       false, "internal c(-n); entry(-) c"},
      {"a noalias argument and a byval copy of the caller", "internal",
       "define void @entry(ptr noalias byref(i32) %p, ptr byval(i32) %q) {\n"
       "  call void @c(ptr %p, ptr %q)\n  ret void\n}",
       false, "internal c(nn); entry(n-) c"},
      {"a slot stored away before the call", "internal",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  store ptr %y, ptr @GP\n  call void @c(ptr %x, ptr %y)\n"
       "  ret void\n}",
       false, "internal c(n-); entry() c"},
      {"a link-once callee with one use is cloned", "linkonce_odr",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  call void @c(ptr %x, ptr %y)\n  ret void\n}",
       false, "entry() c.1; internal c.1(nn)"},
      {"an interposable callee is left alone", "weak",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  call void @c(ptr %x, ptr %y)\n  ret void\n}",
       false, "weak c(--); entry() c"},
      {"an external callee is left alone", "",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  call void @c(ptr %x, ptr %y)\n  ret void\n}",
       false, "c(--); entry() c"},
      {"an indirect call is left alone", "internal",
       "define void @entry() {\n  %x = alloca i32\n  %y = alloca i32\n"
       "  %f = load ptr, ptr @GP\n  store ptr @c, ptr @GP\n"
       "  call void %f(ptr %x, ptr %y)\n  ret void\n}",
       false, "internal c(--); entry() ?"},
      {"an invoke is left alone", "internal",
       "declare i32 @__gxx_personality_v0(...)\n"
       "define void @entry() personality ptr @__gxx_personality_v0 {\n"
       "  %x = alloca i32\n  %y = alloca i32\n"
       "  invoke void @c(ptr %x, ptr %y) to label %ok unwind label %bad\n"
       "ok:\n  ret void\n"
       "bad:\n  %l = landingpad { ptr, i32 } cleanup\n"
       "  resume { ptr, i32 } %l\n}",
       false, "internal c(--); entry() c"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(afterPass(withCallee(Case.Linkage, Case.Caller), Case.SizeFlag),
              Case.Expected);
  }
}

// A callee that stores its parameter away may reach the object again through
// a pointer not based on the parameter.
TEST_F(NoAliasCloningTest, ACalleeThatCapturesItsParameterKeepsIt) {
  EXPECT_EQ(afterPass(R"IR(
@GP = global ptr null

define internal void @c(ptr %a, ptr %b) noinline {
  store ptr %b, ptr @GP
  store i32 1, ptr %a
  ret void
}

define void @entry() {
  %x = alloca i32
  %y = alloca i32
  call void @c(ptr %x, ptr %y)
  ret void
}
)IR"),
            "internal c(n-); entry() c");
}

// Unused local and link-once functions go even when nothing was specialised;
// weak ones may be what another module links against.
TEST_F(NoAliasCloningTest, ErasesOnlyUnusedLocalAndLinkOnceFunctions) {
  EXPECT_EQ(afterPass(R"IR(
define internal void @local() {
  ret void
}
define linkonce_odr void @shared() {
  ret void
}
define weak void @replaceable() {
  ret void
}
define void @entry() {
  ret void
}
)IR"),
            "weak replaceable(); entry()");
}

// A function called only through a call the pass leaves alone is never
// walked, so its own calls keep their callee.
TEST_F(NoAliasCloningTest, ReachesOnlyThroughSpecialisableCalls) {
  EXPECT_EQ(
      afterPass(withCallee("internal", R"IR(
define internal void @inner(i1 %unused) noinline {
  %x = alloca i32
  %y = alloca i32
  call void @c(ptr %x, ptr %y)
  ret void
}

define void @entry() {
  call void @outer()
  ret void
}

define void @outer() {
  call void @inner(i1 true)
  ret void
}
)IR")),
      "internal c(--); internal inner(-) c; entry() outer; outer() inner");
}

// The callee stores through its parameter and reads a global the caller's
// argument points at: noalias on the parameter would forward the first store.
TEST(NoAliasCloningRunTest, AGlobalPassedThroughAnArgumentKeepsItsResult) {
  const char *Text = R"IR(
@G = global i32 0

define internal i32 @callee(ptr %q, ptr %r) noinline {
  store i32 1, ptr @G
  store i32 2, ptr %q
  store i32 3, ptr %r
  %v = load i32, ptr @G
  ret i32 %v
}

define i32 @caller(ptr byref(i32) %p) {
  %own = alloca i32
  %v = call i32 @callee(ptr %p, ptr %own)
  ret i32 %v
}

define ptr @addressOfG() {
  ret ptr @G
}
)IR";
  int32_t Results[2] = {};
  const int32_t Levels[] = {0, 2};
  for (int L = 0; L < 2; ++L) {
    SCOPED_TRACE(Levels[L]);
    JitHarness Jit;
    ASSERT_NE(Jit.Jit, nullptr);
    Module *M = readModule(Jit.Ctx, Text);
    ASSERT_NE(M, nullptr);
    optimizeForTarget(M, Jit.Record, Levels[L]);
    Jit.add(M);
    auto *Caller = Jit.compile<int32_t(int32_t *)>(M, "caller");
    auto *AddressOfG = Jit.compile<int32_t *()>(M, "addressOfG");
    ASSERT_TRUE(Caller && AddressOfG);
    Results[L] = Caller(AddressOfG());
  }
  EXPECT_EQ(Results[0], 2);
  EXPECT_EQ(Results[1], Results[0]);
}

} // namespace
