/*
 * Runs the zelto-save-context-for-abort pass on small parsed modules and checks which functions it
 * changes and the IR it writes. A module opts in through zelto_EnableContextSavePassForModule,
 * which each test calls before runPass. A wrapped dllexport definition becomes an alwaysinline
 * wrapper; its body and subprogram move to a new noinline internal function named F_<cpu
 * kind>_safe. The wrapper pushes a save record, calls that function and pops the record. Variadic
 * exports keep their bodies and get the push and the pops inline, and both tests that run the pass
 * twice expect the second run to change nothing.
 */
#include "BodyBuilder.h"
#include "ClangOracle.h"
#include "CpuKind.h"
#include "FileCheckIR.h"
#include "JitRunner.h"
#include "PassFixture.h"

#include "llvm/IR/Instructions.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <cstring>

using namespace llvm;

namespace {

// Name of the module-level named metadata that marks a module as opted in; SwitchIsAddedOnce
// expects enabling to leave exactly one such node, with no operands.
constexpr const char *SwitchName =
    "vamel.zelto.enable.context.save.for.zelto.abort";

class SaveContextForZeltoAbortPassTest : public PassFixture {
protected:
  // Runs only the pass under test through the fixture's pipeline string;
  // DebugFriendlyExportsFindNothingLeft calls run itself to chain a second pass after it.
  void runPass() { run("zelto-save-context-for-abort"); }
};

// F's body with the given definition prefix; the subprogram and index are
// optional.
std::string exportText(StringRef Definition, bool Debug = true) {
  // Definition goes between define and the return type, so "dllexport", "internal" or "" picks
  // linkage and storage class. With Debug false only the !dbg attachment is dropped; the compile
  // unit and subprogram stay in the module unattached. F always carries alwaysinline and the index
  // node !9, which the wrapper test expects to stay on the export.
  return (R"(@sink = global i32 0
define )" +
          Definition + R"( i32 @F(i32 %x) alwaysinline )" +
          (Debug ? "!dbg !5 " : "") + R"(!zelto.index.meta !9 {
  %r = add i32 %x, 1
  ret i32 %r
}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "t", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!1 = !DIFile(filename: "k.c", directory: "/src")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!5 = distinct !DISubprogram(name: "F", scope: !1, file: !1, line: 1, type: !6, scopeLine: 1, spFlags: DISPFlagDefinition, unit: !0)
!6 = !DISubroutineType(types: !7)
!7 = !{}
!9 = !{i64 4}
)")
      .str();
}

TEST_F(SaveContextForZeltoAbortPassTest, WrapsOnlyWindowsX64ExportsOnRequest) {
  // Each case gives the module text, platform, CPU kind and whether the switch is set, and whether
  // one wrapper is expected. Only platform 0 with the AVX2, X64_SSE2 or AVX kind and the switch
  // set wraps; a declaration, a non-dllexport definition and an internal one are left alone.
  struct Case {
    const char *Name;
    std::string Text;
    int32_t Platform, CpuKind;
    bool Switch, Wraps;
  } Cases[] = {
      {"debug information", exportText("dllexport"), 0, ZELTO_CPU_AVX2, true,
       true},
      {"no debug information", exportText("dllexport", false), 0,
       ZELTO_CPU_AVX2, true, true},
      {"kind 3", exportText("dllexport"), 0, ZELTO_CPU_X64_SSE2, true, true},
      {"kind 5", exportText("dllexport"), 0, ZELTO_CPU_AVX, true, true},
      {"no switch", exportText("dllexport"), 0, ZELTO_CPU_AVX2, false, false},
      {"not dllexport", exportText(""), 0, ZELTO_CPU_AVX2, true, false},
      {"internal", exportText("internal"), 0, ZELTO_CPU_AVX2, true, false},
      {"declaration", "declare dllexport i32 @F(i32)\n", 0, ZELTO_CPU_AVX2,
       true, false},
      {"platform 2", exportText("dllexport"), 2, ZELTO_CPU_AVX2, true, false},
      {"kind 1", exportText("dllexport"), 0, ZELTO_CPU_X86_SSE2, true, false},
      {"kind 7", exportText("dllexport"), 7, ZELTO_CPU_WASM32, true, false},
      {"kind 9", exportText("dllexport"), 13, ZELTO_CPU_ARMV8A, true, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    parse(C.Text, C.CpuKind, 0, C.Platform);
    if (C.Switch)
      zelto_EnableContextSavePassForModule(M.get());
    size_t Before = M->size();
    runPass();
    // Wraps converts to 0 or 1: a wrapped export adds exactly one function, its inner clone, and
    // otherwise the module keeps its size.
    EXPECT_EQ(M->size(), Before + C.Wraps);
    // The clone's name is F, then the CPU kind's name, then _safe, e.g. F_avx_safe for
    // ZELTO_CPU_AVX as the wrapper test checks; it must exist exactly when a wrapper was made.
    std::string Inner = ("F_" + getCpuKindName(C.CpuKind) + "_safe").str();
    EXPECT_EQ(M->getFunction(Inner) != nullptr, C.Wraps);
  }
}

TEST_F(SaveContextForZeltoAbortPassTest, SwitchIsAddedOnce) {
  // An empty module is enough, since the switch lives in module metadata rather than on a
  // function.
  parse("");
  zelto_EnableContextSavePassForModule(M.get());
  zelto_EnableContextSavePassForModule(M.get());
  ASSERT_NE(M->getNamedMetadata(SwitchName), nullptr);
  EXPECT_EQ(M->getNamedMetadata(SwitchName)->getNumOperands(), 0u);
  unsigned Nodes = 0;
  for (NamedMDNode &N : M->named_metadata())
    Nodes += N.getName() == SwitchName;
  EXPECT_EQ(Nodes, 1u);
}

// The record is a 176-byte, 32-aligned alloca. Its first 8 bytes keep the previous head read from
// the slot that @zelto.pForSetTLS returns, and the asm stores xmm6 to xmm15 at 0x10 through 0xA0,
// 16 bytes each, so the last ends at 0xA0 + 0x10 = 176. After the call the slot is fetched again
// and reset to the record's first field. G checks the same for a void export.
TEST_F(SaveContextForZeltoAbortPassTest, WrapperPushesCallsPopsAndReturns) {
  parse(exportText("dllexport") + R"(
define dllexport void @G(ptr %p) {
  store i32 1, ptr %p
  ret void
}
)",
        ZELTO_CPU_AVX, 0, /*Platform=*/0);
  zelto_EnableContextSavePassForModule(M.get());
  runPass();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: define internal i32 @F_avx_safe(i32 %x) [[INNER:#[0-9]+]] !dbg
CHECK: define internal void @G_avx_safe(ptr %p) [[INNER]] {
CHECK: define dllexport i32 @F(i32 %x) [[WRAPPER:#[0-9]+]] !zelto.index.meta [[INDEX:![0-9]+]]
CHECK-NEXT: entry:
CHECK-NEXT: %contextHead = alloca [176 x i8], align 32
CHECK-NEXT: [[SLOTFN:%.*]] = load ptr, ptr @zelto.pForSetTLS, align 8
CHECK-NEXT: [[SLOT:%.*]] = call ptr [[SLOTFN]]()
CHECK-NEXT: [[OUTER:%.*]] = load ptr, ptr [[SLOT]], align 8
CHECK-NEXT: store ptr %contextHead, ptr [[SLOT]], align 8
CHECK-NEXT: store ptr [[OUTER]], ptr %contextHead, align 8
CHECK-NEXT: call void asm "movdqa %xmm6, 0x10($0)\0Amovdqa %xmm7, 0x20($0)\0Amovdqa %xmm8, 0x30($0)\0Amovdqa %xmm9, 0x40($0)\0Amovdqa %xmm10, 0x50($0)\0Amovdqa %xmm11, 0x60($0)\0Amovdqa %xmm12, 0x70($0)\0Amovdqa %xmm13, 0x80($0)\0Amovdqa %xmm14, 0x90($0)\0Amovdqa %xmm15, 0xA0($0)\0A", "q"(ptr %contextHead)
CHECK-NEXT: [[RESULT:%.*]] = call i32 @F_avx_safe(i32 %x) [[WRAPPER]]
CHECK-NEXT: [[SLOTFN2:%.*]] = load ptr, ptr @zelto.pForSetTLS, align 8
CHECK-NEXT: [[SLOT2:%.*]] = call ptr [[SLOTFN2]]()
CHECK-NEXT: [[RECORD:%.*]] = load ptr, ptr [[SLOT2]], align 8
CHECK-NEXT: [[PREVIOUS:%.*]] = load ptr, ptr [[RECORD]], align 8
CHECK-NEXT: store ptr [[PREVIOUS]], ptr [[SLOT2]], align 8
CHECK-NEXT: ret i32 [[RESULT]]
CHECK-LABEL: define dllexport void @G(ptr %p)
CHECK: call void @G_avx_safe(ptr %p)
CHECK: store ptr
CHECK-NEXT: ret void
CHECK-DAG: attributes [[INNER]] = { noinline }
CHECK-DAG: attributes [[WRAPPER]] = { alwaysinline }
CHECK-DAG: [[INDEX]] = !{i64 4}
)"));
  // The subprogram moves to the clone while the export keeps dllexport and the name F.
  EXPECT_EQ(M->getFunction("F")->getSubprogram(), nullptr);
  EXPECT_NE(M->getFunction("F_avx_safe")->getSubprogram(), nullptr);
  EXPECT_TRUE(M->getFunction("F")->hasDLLExportStorageClass());

  // The second run must print the same module, so neither the wrapper nor its clone is wrapped
  // again.
  std::string Once = printed(*M);
  runPass();
  EXPECT_EQ(printed(*M), Once);
}

// A variadic export keeps its body and its name: no wrapper could hand on
// its variadic arguments. It pushes the record on entry and pops it before
// each return, or before the tail call that ends its block; once.
TEST_F(SaveContextForZeltoAbortPassTest, VariadicExportSavesInItsOwnBody) {
  parse(R"(declare void @tail(i32, ...)
define dllexport i32 @V(i32 %n, ...) {
entry:
  %c = icmp eq i32 %n, 0
  br i1 %c, label %zero, label %more
zero:
  ret i32 0
more:
  %ap = alloca ptr
  call void @llvm.va_start.p0(ptr %ap)
  %v = va_arg ptr %ap, i32
  call void @llvm.va_end.p0(ptr %ap)
  ret i32 %v
}
define dllexport void @T(i32 %n, ...) {
  musttail call void (i32, ...) @tail(i32 %n, ...)
  ret void
}
)",
        ZELTO_CPU_AVX2, 0, /*Platform=*/0);
  zelto_EnableContextSavePassForModule(M.get());
  // Variadic exports get no clone, so the function count must not change.
  size_t Before = M->size();
  runPass();
  // The pop expected at each exit: V has one return per branch. T pops before its musttail call,
  // not between the call and ret, because a musttail call must be followed directly by ret.
  std::string Pop = R"(
CHECK-NEXT: [[SLOTFN2:%.*]] = load ptr, ptr @zelto.pForSetTLS, align 8
CHECK-NEXT: [[SLOT2:%.*]] = call ptr [[SLOTFN2]]()
CHECK-NEXT: [[RECORD:%.*]] = load ptr, ptr [[SLOT2]], align 8
CHECK-NEXT: [[PREVIOUS:%.*]] = load ptr, ptr [[RECORD]], align 8
CHECK-NEXT: store ptr [[PREVIOUS]], ptr [[SLOT2]], align 8)";
  // Both variadic exports share one attribute group holding only "zelto-saves-abort-context", and
  // the push sits at the top of the entry block, before the original first instruction.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: define dllexport i32 @V(i32 %n, ...) [[SAVES:#[0-9]+]] {
CHECK-NEXT: entry:
CHECK-NEXT: %contextHead = alloca [176 x i8], align 32
CHECK-NEXT: [[SLOTFN:%.*]] = load ptr, ptr @zelto.pForSetTLS, align 8
CHECK-NEXT: [[SLOT:%.*]] = call ptr [[SLOTFN]]()
CHECK-NEXT: [[OUTER:%.*]] = load ptr, ptr [[SLOT]], align 8
CHECK-NEXT: store ptr %contextHead, ptr [[SLOT]], align 8
CHECK-NEXT: store ptr [[OUTER]], ptr %contextHead, align 8
CHECK-NEXT: call void asm "movdqa %xmm6
CHECK-NEXT: %c = icmp eq i32 %n, 0
CHECK: zero:)" + Pop + R"(
CHECK-NEXT: ret i32 0
CHECK: %v = va_arg ptr %ap, i32
CHECK-NEXT: call void @llvm.va_end.p0(ptr %ap))" +
                                         Pop + R"(
CHECK-NEXT: ret i32 %v
CHECK: define dllexport void @T(i32 %n, ...) [[SAVES]] {
CHECK: call void asm "movdqa %xmm6)" + Pop +
                                         R"(
CHECK-NEXT: musttail call void (i32, ...) @tail(i32 %n, ...)
CHECK-NEXT: ret void
CHECK: attributes [[SAVES]] = { "zelto-saves-abort-context" }
)"));
  EXPECT_EQ(M->size(), Before);

  std::string Once = printed(*M);
  runPass();
  EXPECT_EQ(printed(*M), Once);
}

// Wrappers carry no subprogram and inner functions are internal: the
// debug-friendly exports that run next find nothing to move.
TEST_F(SaveContextForZeltoAbortPassTest, DebugFriendlyExportsFindNothingLeft) {
  std::string Text = exportText("dllexport");
  // Renames only the subprogram, so no function shares its name; 9 is the length of name: "F"
  // including the quotes.
  Text.replace(Text.find("name: \"F\""), 9, "name: \"Bar\"");
  parse(Text, ZELTO_CPU_AVX2, 0, /*Platform=*/0);
  zelto_EnableContextSavePassForModule(M.get());
  run("zelto-save-context-for-abort,zelto-debug-friendly-exports");
  // No function named after the subprogram may appear, and the subprogram must stay on the clone
  // under its new name.
  EXPECT_EQ(M->getFunction("Bar"), nullptr);
  ASSERT_NE(M->getFunction("F_avx2_safe"), nullptr);
  EXPECT_EQ(M->getFunction("F_avx2_safe")->getSubprogram()->getName(), "Bar");
  EXPECT_TRUE(M->getFunction("F")->hasDLLExportStorageClass());
}

} // namespace
