/*
 * Tests the zelto-conditional-abort-transform pass. It rewrites a branch into a block that loads
 * the handler from @zelto_abort_Ptr, calls it and ends in unreachable, turning it into a call to a
 * @vamel.zelto.conditional.abort function that takes the abort condition, the handler cell and the
 * call's arguments, followed by a plain branch to the other successor. Abort blocks of any other
 * shape leave the module unchanged, and checks under enclosing conditions rise to the outer block
 * with the conditions and-ed together. Running the insert pass afterwards gives each declared
 * check a body that calls the handler with the original argument types.
 */
#include "FileCheckIR.h"
#include "PassFixture.h"

using namespace llvm;

namespace {

class ConditionalAbortTransformPassTest : public PassFixture {
protected:
  // Runs the named pass over the fixture's current module M.
  void runPass() { run("zelto-conditional-abort-transform"); }
};

// f(x, n, p, c, d) with a check in entry that branches on Condition to the
// abort block, whose body is Abort, and to cont.
std::string checkText(StringRef Condition, StringRef Branch, StringRef Abort) {
  // entry holds the Condition lines and then the Branch, abort holds Abort, and cont returns %x;
  // an empty Condition leaves the branch testing a parameter such as %c directly.
  return (R"(@zelto_abort_Ptr = external global ptr
declare void @g()
declare void @take(ptr)
define i32 @f(i32 %x, i64 %n, ptr %p, i1 %c, i1 %d) {
entry:
)" + Condition +
          "\n  " + Branch + R"(
abort:
)" + Abort +
          R"(
cont:
  ret i32 %x
}
)")
      .str();
}

// The eligible shape: the handler is loaded in the abort block and called with constant arguments
// only.
constexpr const char *PlainAbort = "  %h = load ptr, ptr @zelto_abort_Ptr\n"
                                   "  call void %h(i64 1, ptr null)\n"
                                   "  unreachable";

// When the abort block is the false target, an icmp condition is rebuilt with the inverse
// predicate (sge becomes slt), while any other value is negated with xor true. The callee's suffix
// follows the handler call's argument types, so (i64, ptr) gives _i64_ptr, and it is declared
// extern_weak with memory(read).
TEST_F(ConditionalAbortTransformPassTest, AbortBranchesBecomeChecks) {
  struct Case {
    const char *Name;
    std::string Text, Checks;
  } Cases[] = {
      {"abort block as true target",
       checkText("  %bad = icmp slt i32 %x, 0",
                 "br i1 %bad, label %abort, label %cont", PlainAbort),
       R"(CHECK: %bad = icmp slt i32 %x, 0
CHECK-NEXT: call float @vamel.zelto.conditional.abort_i64_ptr(i1 %bad, ptr @zelto_abort_Ptr, i64 1, ptr null)
CHECK-NEXT: br label %cont
CHECK-NOT: abort:
)"},
      {"abort block as false target",
       checkText("  %ok = icmp sge i32 %x, 0",
                 "br i1 %ok, label %cont, label %abort", PlainAbort),
       R"(CHECK-NOT: icmp sge
CHECK: [[BAD:%.*]] = icmp slt i32 %x, 0
CHECK-NEXT: call float @vamel.zelto.conditional.abort_i64_ptr(i1 [[BAD]],
CHECK-NEXT: br label %cont
)"},
      {"other instruction as false target",
       checkText("  %both = and i1 %c, %d",
                 "br i1 %both, label %cont, label %abort", PlainAbort),
       R"(CHECK: %both = and i1 %c, %d
CHECK-NEXT: [[NOT:%.*]] = xor i1 %both, true
CHECK-NEXT: call float @vamel.zelto.conditional.abort_i64_ptr(i1 [[NOT]],
CHECK-NEXT: br label %cont
)"},
      {"parameter as false target",
       checkText("", "br i1 %c, label %cont, label %abort", PlainAbort),
       R"(CHECK: [[NOT:%.*]] = xor i1 %c, true
CHECK-NEXT: call float @vamel.zelto.conditional.abort_i64_ptr(i1 [[NOT]],
CHECK-NEXT: br label %cont
CHECK: declare !vamel.zelto.target.meta !{{[0-9]+}} extern_weak float @vamel.zelto.conditional.abort_i64_ptr(i1, ptr, i64, ptr) [[ATTRS:#[0-9]+]]
CHECK: attributes [[ATTRS]] = { memory(read) }
)"},
  };
  // Each case parses a fresh module before the pass runs.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    parse(C.Text);
    runPass();
    EXPECT_TRUE(fileCheck(printed(*M), C.Checks));
  }
}

// Each case breaks one condition: a non-constant or locally computed argument, a store or possibly
// non-returning call in the abort block, a second predecessor, a value used by a successor's PHI,
// the handler escaping into another call, three arguments, or a handler loaded from a global other
// than @zelto_abort_Ptr.
TEST_F(ConditionalAbortTransformPassTest, LeavesIneligibleAbortsAlone) {
  const char *Branch = "br i1 %c, label %abort, label %cont";
  struct Case {
    const char *Name;
    std::string Text;
  } Cases[] = {
      {"parameter argument",
       checkText("", Branch,
                 "  %h = load ptr, ptr @zelto_abort_Ptr\n"
                 "  call void %h(i64 %n, ptr null)\n  unreachable")},
      {"argument made in the abort block",
       checkText("", Branch,
                 "  %h = load ptr, ptr @zelto_abort_Ptr\n  %m = add i64 1, 2\n"
                 "  %v = mul i64 %m, 3\n"
                 "  call void %h(i64 %v, ptr null)\n  unreachable")},
      {"store in the abort block",
       checkText("", Branch,
                 "  store i32 1, ptr %p\n" + std::string(PlainAbort))},
      {"call that may not return",
       checkText("", Branch, "  call void @g()\n" + std::string(PlainAbort))},
      {"two edges in",
       checkText("",
                 "br i1 %c, label %abort, label %second\nsecond:\n"
                 "  br i1 %d, label %abort, label %cont",
                 PlainAbort)},
      {"value for a successor's PHI",
       R"(@zelto_abort_Ptr = external global ptr
define i32 @f(i1 %c) {
entry:
  br i1 %c, label %abort, label %join
abort:
  %h = load ptr, ptr @zelto_abort_Ptr
  %v = ptrtoint ptr %h to i32
  call void %h(i64 1, i64 2)
  br label %join
join:
  %r = phi i32 [ %v, %abort ], [ 0, %entry ]
  ret i32 %r
}
)"},
      {"handler passed on",
       checkText("", Branch,
                 "  %h = load ptr, ptr @zelto_abort_Ptr\n"
                 "  call void @take(ptr %h)\n  unreachable")},
      {"three arguments",
       checkText("", Branch,
                 "  %h = load ptr, ptr @zelto_abort_Ptr\n"
                 "  call void %h(i64 1, i64 2, i64 3)\n  unreachable")},
      {"no handler cell",
       R"(@other_Ptr = external global ptr
define void @f(i1 %c) {
entry:
  br i1 %c, label %abort, label %cont
abort:
  %h = load ptr, ptr @other_Ptr
  call void %h(i64 1, i64 2)
  unreachable
cont:
  ret void
}
)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    parse(C.Text);
    // Printed before the pass so that any textual change at all, not just a rewritten branch,
    // fails the case.
    std::string Before = printed(*M);
    runPass();
    EXPECT_EQ(printed(*M), Before);
  }
}

// %b and %q are defined in entry, ahead of the branch on %a, so both are available there when the
// check in inner is hoisted.
constexpr const char *NestedText = R"(@zelto_abort_Ptr = external global ptr
define void @f(i1 %a, i32 %y, ptr %p) {
entry:
  %b = icmp slt i32 %y, 0
  %q = getelementptr i8, ptr %p, i64 4
  br i1 %a, label %inner, label %exit
inner:
)";
constexpr const char *NestedTail = R"(  br i1 %b, label %abort, label %exit
abort:
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
exit:
  ret void
}
)";

// Without a store in inner, the check moves into entry with condition %b and %a, and inner is left
// with a lone branch to exit.
TEST_F(ConditionalAbortTransformPassTest, ChecksRiseOverEnclosingConditions) {
  parse(std::string(NestedText) + NestedTail);
  runPass();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: entry:
CHECK-NEXT: %b = icmp slt i32 %y, 0
CHECK-NEXT: %q = getelementptr
CHECK-NEXT: [[BOTH:%.*]] = and i1 %b, %a
CHECK-NEXT: call float @vamel.zelto.conditional.abort(i1 [[BOTH]], ptr @zelto_abort_Ptr, ptr %q, ptr null)
CHECK-NEXT: br i1 %a, label %inner, label %exit
CHECK: inner:
CHECK-NEXT: br label %exit
)"));

  // The store would otherwise run after the check, or not at all.
  parse(std::string(NestedText) + "  store i32 1, ptr %p\n" + NestedTail);
  // Here the check stays in inner after the store and keeps %b alone as its condition.
  runPass();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: entry:
CHECK-NEXT: %b = icmp slt i32 %y, 0
CHECK-NEXT: %q = getelementptr
CHECK-NEXT: br i1 %a, label %inner, label %exit
CHECK: inner:
CHECK-NEXT: store i32 1, ptr %p
CHECK-NEXT: call float @vamel.zelto.conditional.abort(i1 %b,
CHECK-NEXT: br label %exit
)"));
}

// One module may call the handler as void (i64, i64) and as void (ptr, ptr);
// each check keeps its call's types, and its body, once built, calls the
// handler with them: a pointer and a 64-bit integer differ on 32-bit targets.
TEST_F(ConditionalAbortTransformPassTest, ChecksKeepTheHandlerCallsTypes) {
  // Two aborts in one function: one passes (i64, i64) and the other (ptr, ptr), with %i and %p
  // computed before the branches rather than in the abort blocks.
  parse(R"(@zelto_abort_Ptr = external global ptr
define void @f(i32 %x, i64 %n, ptr %a) {
entry:
  %i = add i64 %n, 1
  %p = getelementptr i8, ptr %a, i64 %n
  %bad = icmp slt i32 %x, 0
  br i1 %bad, label %abort, label %next
abort:
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 5, i64 %i)
  unreachable
next:
  %null = icmp eq ptr %p, null
  br i1 %null, label %abort2, label %done
abort2:
  %h2 = load ptr, ptr @zelto_abort_Ptr
  call void %h2(ptr %p, ptr null)
  unreachable
done:
  ret void
}
)");
  // After the insert pass, the calls are fastcc. (i64, i64) takes the _i64_i64 suffix, while (ptr,
  // ptr) uses the unsuffixed name.
  run("zelto-conditional-abort-transform,zelto-conditional-abort-insert");
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: define void @f(
CHECK: call fastcc float @vamel.zelto.conditional.abort_i64_i64(i1 %bad, ptr @zelto_abort_Ptr, i64 5, i64 %i)
CHECK: call fastcc float @vamel.zelto.conditional.abort(i1 %null, ptr @zelto_abort_Ptr, ptr %p, ptr null)
)"));
  // The bodies, in whichever order they were made.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: define linkonce_odr fastcc float @vamel.zelto.conditional.abort_i64_i64(i1 %0, ptr %1, i64 %2, i64 %3)
CHECK: call void %{{.*}}(i64 %2, i64 %3)
)"));
  // A separate FileCheck for each body, since a single CHECK sequence would fix the order in which
  // the two definitions appear.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: define linkonce_odr fastcc float @vamel.zelto.conditional.abort(i1 %0, ptr %1, ptr %2, ptr %3)
CHECK: call void %{{.*}}(ptr %2, ptr %3)
)"));
}

} // namespace
