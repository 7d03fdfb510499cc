/*
 * Tests the pass that renames functions tagged with vamel.zelto.target.meta by appending a name
 * taken from the module's CPU kind flag, and that, when the SJLJ module flag is set, inserts a
 * jump block after each call through the loaded zelto_abort_Ptr handler. A jump block calls the
 * context function and long-jumps to the pointer it returns. The IR tests check the renaming,
 * comdat handling, the shape of the inserted blocks and the fatal errors. Two runtime tests build
 * an entry function with zelto_SetJump, optimize at levels 0 to 3, and check that a handler that
 * returns still ends up back at the jump point.
 */
#include "BodyBuilder.h"
#include "ClangOracle.h"
#include "CpuKind.h"
#include "FileCheckIR.h"
#include "HostCpu.h"
#include "JitRunner.h"
#include "OptimizeFixture.h"
#include "PassFixture.h"
#include "target/LinkFixture.h"
#include "target/OutputCapture.h"

#include "llvm/IR/Instructions.h"

#include <set>

using namespace llvm;

namespace {

class RenameTaggedInfoAndInjectSJLJPassTest : public PassFixture {
protected:
  // Runs the pass by its pipeline name over the whole module.
  void runPass() { run("zelto-rename-tagged-inject-sjlj"); }

  // Override replaces any CPU kind already set on the module, so each case sees only its own kind.
  void setCpuKindFlag(int32_t Kind) {
    M->setModuleFlag(Module::Override, "vamel.zelto.target.meta",
                     ConstantInt::get(Type::getInt32Ty(*Ctx), Kind));
  }
};

constexpr const char *TaggedText = R"(
define void @f() !vamel.zelto.target.meta !0 {
  ret void
}
define void @g() {
  call void @f()
  ret void
}
!0 = !{}
)";

// Each case checks that the tag is dropped and the old name is gone. A second run must leave the
// printed module unchanged, because the renamed function no longer carries the tag.
TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, TaggedFunctionsTakeTheCpuName) {
  struct Case {
    int32_t Kind;
    const char *Name;
  } Cases[] = {
      {ZELTO_CPU_AVX2, "f_avx2"}, {ZELTO_CPU_AUTO, "f_auto"}, {99, "f_"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    parse(TaggedText);
    setCpuKindFlag(C.Kind);
    runPass();
    Function *F = M->getFunction(C.Name);
    ASSERT_NE(F, nullptr);
    EXPECT_FALSE(F->hasMetadata("vamel.zelto.target.meta"));
    EXPECT_NE(M->getFunction("g"), nullptr);
    EXPECT_EQ(M->getFunction("f"), nullptr);
    std::string Once = printed(*M);
    runPass();
    EXPECT_EQ(printed(*M), Once);
  }
}

// Code generation for COFF stops on a comdat whose key symbol went away while
// members stayed in it.
TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, ComdatMembersFollowTheNewName) {
  // The comdat is keyed on the function's old name and also holds a global, which is the case that
  // must move with the rename.
  parse(R"(
$f = comdat any
@f.table = linkonce_odr global i32 1, comdat($f)
define linkonce_odr i32 @f() comdat !vamel.zelto.target.meta !0 {
  %v = load i32, ptr @f.table
  ret i32 %v
}
define i32 @g() {
  %r = call i32 @f()
  ret i32 %r
}
!0 = !{}
)",
        ZELTO_CPU_AVX2, 0, /*Platform=*/0);
  runPass();
  Function *F = M->getFunction("f_avx2");
  ASSERT_NE(F, nullptr);
  ASSERT_NE(F->getComdat(), nullptr);
  // The function gets a comdat named after its new name, and the global is moved into that same
  // comdat.
  EXPECT_EQ(F->getComdat()->getName(), "f_avx2");
  EXPECT_EQ(M->getNamedGlobal("f.table")->getComdat(), F->getComdat());
  // The old comdat name is expected to stay in the symbol table.
  EXPECT_EQ(M->getComdatSymbolTable().count("f"), 1u);
  CapturedOutput Object;
  // Emitting an object for this module shows that no member is left in a comdat whose key symbol
  // is gone.
  zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Object,
                                  CapturedOutput::write,
                                  CapturedOutput::pwrite);
  EXPECT_FALSE(Object.Bytes.empty());
}

// @two calls the handler twice and so gets two jump blocks. The checks below expect nothing
// inserted in @fetched, which already calls the context function, or in @passes_on, which only
// passes the handler along as an argument.
constexpr const char *HandlerCallsText = R"(
@zelto_abort_Ptr = external global ptr
declare ptr @zelto_get_ptr_context_avx2()
define void @two(i64 %x) {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 %x, i64 1)
  call void %h(i64 %x, i64 2)
  ret void
}
define void @fetched() {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 0, i64 0)
  %c = call ptr @zelto_get_ptr_context_avx2()
  ret void
}
define void @passes_on(ptr %f) {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %f(ptr %h, ptr %h)
  store ptr null, ptr @zelto_abort_Ptr
  ret void
}
)";

// This module flag turns injection on; without it the pass leaves handler calls alone.
constexpr const char *SjLjFlagText =
    "!llvm.module.flags = !{!0}\n"
    "!0 = !{i32 4, !\"vamel.zelto.uses.sjlj.meta\", i32 1936354410}\n";

// Every handler call is followed by an always-true branch into a jump block. The rest of the block
// moves to a new block, so code after a call that returns is never reached.
TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, HandlerCallsJumpToTheContext) {
  parse(std::string(HandlerCallsText) + SjLjFlagText);
  runPass();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: define void @two(i64 %x)
CHECK-NEXT: [[H:%.*]] = load ptr, ptr @zelto_abort_Ptr
CHECK-NEXT: call void [[H]](i64 %x, i64 1)
CHECK-NEXT: br i1 true, label %sjlj{{1?}}, label %[[REST:.*]]
CHECK: [[REST]]:
CHECK-NEXT: call void [[H]](i64 %x, i64 2)
CHECK-NEXT: br i1 true, label %sjlj{{1?}}, label %[[LAST:.*]]
CHECK: [[LAST]]:
CHECK-NEXT: ret void
CHECK-LABEL: define void @fetched()
CHECK-NEXT: load
CHECK-NEXT: call void
CHECK-NEXT: call ptr @zelto_get_ptr_context_avx2()
CHECK-NEXT: ret void
CHECK-LABEL: define void @passes_on(ptr %f)
CHECK-NEXT: load
CHECK-NEXT: call void %f
CHECK-NEXT: store
CHECK-NEXT: ret void
)"));
  // One jump block per handler call, each fetching the context and jumping.
  Function *Two = M->getFunction("two");
  // Collecting names in a set checks that the jump blocks are distinct, one per call.
  std::set<std::string> JumpBlocks;
  for (BasicBlock &BB : *Two) {
    if (!BB.getName().starts_with("sjlj"))
      continue;
    JumpBlocks.insert(BB.getName().str());
    // Three instructions: the context call, the long jump intrinsic fed with that context, and
    // unreachable.
    ASSERT_EQ(BB.size(), 3u);
    auto *Context = cast<CallInst>(&BB.front());
    EXPECT_EQ(Context->getCalledFunction(),
              M->getFunction("zelto_get_ptr_context_avx2"));
    auto *Jump = cast<CallInst>(Context->getNextNode());
    EXPECT_EQ(Jump->getIntrinsicID(), Intrinsic::eh_sjlj_longjmp);
    EXPECT_EQ(Jump->getArgOperand(0), Context);
    EXPECT_TRUE(isa<UnreachableInst>(BB.getTerminator()));
  }
  EXPECT_EQ(JumpBlocks, (std::set<std::string>{"sjlj", "sjlj1"}));
}

// Without the SJLJ flag even a module full of handler calls must print identically.
TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, NothingInjectedWithoutTheFlag) {
  parse(HandlerCallsText);
  std::string Before = printed(*M);
  runPass();
  EXPECT_EQ(printed(*M), Before);
}

// An untagged context function keeps its bare name; the tagged one of the
// same module would have been renamed first.
TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, AcceptsBothContextNames) {
  // Both forms must end up being called: the bare name as declared, and the tagged declaration
  // under its renamed name.
  struct Case {
    const char *Declaration, *Callee;
  } Cases[] = {
      {"declare ptr @zelto_get_ptr_context()", "@zelto_get_ptr_context()"},
      {"declare !vamel.zelto.target.meta !1 ptr @zelto_get_ptr_context()",
       "@zelto_get_ptr_context_avx2()"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Declaration);
    parse(std::string(C.Declaration) + R"(
@zelto_abort_Ptr = external global ptr
define void @f() {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 0, i64 0)
  ret void
}
!1 = !{}
)" + SjLjFlagText);
    runPass();
    EXPECT_TRUE(fileCheck(printed(*M), std::string("CHECK: sjlj:\nCHECK-NEXT: "
                                                   "call ptr ") +
                                           C.Callee));
  }
}

// On ARMv8-A kinds the jump is a call to the C library's longjmp with value 1 rather than the SJLJ
// intrinsic.
TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, AArch64KindsCallLongjmp) {
  parse(std::string(R"(
@zelto_abort_Ptr = external global ptr
declare ptr @zelto_get_ptr_context_armv8a()
define void @f() {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 0, i64 0)
  ret void
}
)") + SjLjFlagText,
        ZELTO_CPU_ARMV8A, 0, /*Platform=*/13);
  runPass();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: sjlj:
CHECK-NEXT: [[C:%.*]] = call ptr @zelto_get_ptr_context_armv8a()
CHECK-NEXT: call void @longjmp(ptr [[C]], i32 1)
CHECK-NEXT: unreachable
)"));
}

TEST_F(RenameTaggedInfoAndInjectSJLJPassTest, MissingJumpTargetsAreFatal) {
  parse(std::string(R"(
@zelto_abort_Ptr = external global ptr
define void @f() {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 0, i64 0)
  ret void
}
)") + SjLjFlagText);
  // The module calls the handler under the flag but declares no context function, so the pass
  // stops with this fatal error.
  EXPECT_DEATH(runPass(),
               "LLVM ERROR: Module '<string>' calls the abort handler after "
               "zelto_SetJump but has no context function "
               "zelto_get_ptr_context_avx2");
  // Renaming every avx2 to wasm32 makes the context function exist under the WebAssembly name, so
  // the failure is about the target, not a missing function.
  std::string WasmText = HandlerCallsText;
  for (size_t At; (At = WasmText.find("avx2")) != std::string::npos;)
    WasmText.replace(At, 4, "wasm32");
  parse(WasmText + SjLjFlagText, ZELTO_CPU_WASM32, 0, /*Platform=*/7);
  EXPECT_DEATH(runPass(), "LLVM ERROR: The abort handler's long jump cannot "
                          "be used on WebAssembly \\(CPU kind 7\\): the "
                          "target has no non-local jump");
  // Without a handler call a flagged WebAssembly module passes.
  parse(std::string("define void @f() {\n  ret void\n}\n") + SjLjFlagText,
        ZELTO_CPU_WASM32, 0, /*Platform=*/7);
  // A WebAssembly module with the flag but with no handler calls must not be stopped.
  runPass();
}

// Written by the handler and read after entry returns, to prove the handler ran with the right
// arguments.
int64_t SeenFirst, SeenSecond;
// A handler that wrongly returns to the compiled code.
void returningHandler(int64_t First, int64_t Second) {
  SeenFirst = First;
  SeenSecond = Second;
}

// innermost calls the handler and then stores 1 to @after. If the jump block runs, the store is
// skipped and @after stays 0. The context function hands back @jump_buffer, which entry fills.
constexpr const char *ChainText = R"(
@zelto_abort_Ptr = global ptr null
@jump_buffer = global [40 x i64] zeroinitializer, align 16
@after = global i32 0
define ptr @zelto_get_ptr_context() {
  ret ptr @jump_buffer
}
define i32 @innermost(i32 %x) noinline {
  %h = load ptr, ptr @zelto_abort_Ptr
  %a = sext i32 %x to i64
  call void %h(i64 %a, i64 7)
  store i32 1, ptr @after
  %r = mul i32 %x, 3
  ret i32 %r
}
define i32 @middle(i32 %x) noinline {
  %r = call i32 @innermost(i32 %x)
  %s = add i32 %r, 1
  ret i32 %s
}
)";

// The same with clang's builtin forms; the call stays out of tail position,
// which would give up the frame the jump returns to.
constexpr const char *ChainOracle = R"(
void *jump_buffer[5];
int after;
void (*zelto_abort)(long, long);
__attribute__((noinline)) int innermost(int x) {
  zelto_abort(x, 7);
  __builtin_longjmp(jump_buffer, 1);
  after = 1;
  return x * 3;
}
__attribute__((noinline)) int middle(int x) { return innermost(x) + 1; }
int entry(int x) {
  volatile int local = x * 5;
  if (__builtin_setjmp(jump_buffer))
    return 1000 + local + after * 100;
  int r = middle(x);
  __asm__ volatile("" : : "r"(r));
  return r;
}
)";

// entry(x): fills the buffer as the header says (the C library's setjmp on
// AArch64 fills its own), sets the jump point and calls the chain in tail
// position; back through the jump point it answers
// 1000 * (what setjmp said) + 5x + 100 * after.
void buildEntry(Module &M) {
  LLVMContext &C = M.getContext();
  Type *I32 = Type::getInt32Ty(C);
  Type *Ptr = PointerType::getUnqual(C);
  GlobalVariable *Buffer = M.getNamedGlobal("jump_buffer");
  Function *Entry = Function::Create(FunctionType::get(I32, {I32}, false),
                                     GlobalValue::ExternalLinkage, "entry", M);
  BodyBuilder *B = zelto_BeginFunctionBody(Entry, 0);
  AllocaInst *Local = zelto_CreateLocalVariable(B, I32, "local", 0);
  zelto_StoreLocal(B, Local,
                   zelto_Mul(B, Entry->getArg(0), B->getInt32(5), false));
  // For the builtin setjmp layout, word 0 holds the frame pointer and word 2 the stack pointer;
  // zelto_SetJump is expected to fill in the rest.
  if (!M.getTargetTriple().isAArch64()) {
    B->CreateStore(zelto_GetFramePointer(B), Buffer);
    B->CreateStore(zelto_GetStackPointer(B),
                   B->CreateConstGEP1_32(Ptr, Buffer, 2));
  }
  // Result is 0 when the jump point is first set and nonzero when the long jump comes back.
  Value *Result = zelto_SetJump(B, Buffer);
  BasicBlock *Call = zelto_CreateLabel(B, "call");
  BasicBlock *Resumed = zelto_CreateLabel(B, "resumed");
  zelto_GotoIfElse(B, zelto_CompareEqual(B, Result, B->getInt32(0)), Call,
                   Resumed);
  zelto_EmitLabel(B, Call);
  CallBuilder *Tail = zelto_BeginCall(B, M.getFunction("middle"), 0);
  zelto_AddCallArgument(B, Tail, Entry->getArg(0));
  // The call to middle is returned directly, so a normal run answers middle's value, for example 2
  // * 3 + 1 = 7 for x = 2.
  zelto_Return(B, zelto_EndCall(B, Tail));
  zelto_EmitLabel(B, Resumed);
  // After the jump, with Result 1 and x = 2 this gives 1000 + 10 + 100 * 0 = 1010; with x = -4 it
  // gives 980.
  Value *After = B->CreateLoad(I32, M.getNamedGlobal("after"));
  Value *Answer =
      zelto_Add(B,
                zelto_Add(B, zelto_Mul(B, Result, B->getInt32(1000), false),
                          zelto_LoadLocal(B, Local), false),
                zelto_Mul(B, After, B->getInt32(100), false), false);
  zelto_Return(B, Answer);
  zelto_EndFunctionBody(B);
}

TEST_F(RenameTaggedInfoAndInjectSJLJPassTest,
       ReturningHandlerComesBackThroughTheJumpPoint) {
  // The clang-built oracle gives a reference answer, with its handler pointer set to the same
  // returning handler.
  ClangOracle Oracle(ChainOracle);
  auto *OracleEntry = Oracle.get<int32_t(int32_t)>("entry");
  ASSERT_TRUE(OracleEntry);
  *Oracle.get<void (*)(int64_t, int64_t)>("zelto_abort") = returningHandler;
  // Each optimization level is tried, since inlining and tail calls at higher levels change the
  // frames the jump must come back to.
  for (int32_t Level = 0; Level <= 3; ++Level) {
    SCOPED_TRACE(Level);
    parse(ChainText, getHostCpuKind());
    zelto_RenameFunctionForOneDefinition(
        M->getFunction("zelto_get_ptr_context"));
    buildEntry(*M);
    optimizeForTarget(M.get(), Target.get(), Level);
    JitRunner Jit(*M);
    auto *Entry = Jit.get<int32_t(int32_t)>("entry");
    ASSERT_TRUE(Entry);
    *Jit.get<void *>("zelto_abort_Ptr") =
        reinterpret_cast<void *>(returningHandler);
    for (int32_t X : {2, -4}) {
      SCOPED_TRACE(X);
      SeenFirst = SeenSecond = 0;
      // The handler returned, yet entry answers from the resumed path, for example 1000 + 5 * -4 =
      // 980 for x = -4.
      EXPECT_EQ(Entry(X), 1000 + 5 * X);
      EXPECT_EQ(SeenFirst, X);
      EXPECT_EQ(SeenSecond, 7);
      // after stays 0 because the jump block runs before the store in innermost.
      EXPECT_EQ(*Jit.get<int32_t>("after"), 0);
      EXPECT_EQ(OracleEntry(X), Entry(X));
    }
  }
}

// The chain's program on AArch64: the handler wrongly returns, and the
// driver prints what entry answered, what the handler saw and after.
constexpr const char *ChainDriver = R"(
#include <stdio.h>
int entry(int);
extern void (*zelto_abort_Ptr)(long, long);
extern int after;
static long seen_first, seen_second;
static void returning_handler(long first, long second) {
  seen_first = first;
  seen_second = second;
}
int main(void) {
  zelto_abort_Ptr = returning_handler;
  for (int x = 2; x >= -4; x -= 6) {
    seen_first = seen_second = 0;
    int answer = entry(x);
    printf("%d %ld %ld %d\n", answer, seen_first, seen_second, after);
  }
  return 0;
}
)";

class RenameTaggedInfoAndInjectSJLJPassQemuTest : public LinkFixture {};

// On AArch64 the jump goes through the C library's longjmp, linked
// statically and run under qemu. Clang has no builtin long jump there, so
// the expected lines are written out: 1000 + 5x, x and 7, after still 0.
TEST_F(RenameTaggedInfoAndInjectSJLJPassQemuTest,
       ReturningHandlerComesBackThroughLongjmpOnAArch64) {
  // Skips rather than fails on hosts without the emulator.
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(/*Platform=*/13, ZELTO_CPU_ARMV8A);
  for (int32_t Level = 0; Level <= 3; ++Level) {
    SCOPED_TRACE(Level);
    // A fresh module per level, read into the shared context.
    std::unique_ptr<Module> M(readModule(Ctx, ChainText));
    ASSERT_TRUE(M);
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    zelto_RenameFunctionForOneDefinition(
        M->getFunction("zelto_get_ptr_context"));
    buildEntry(*M);
    optimizeForTarget(M.get(), Target.get(), Level);
    // The object is linked statically with the driver, which prints entry's answer, both handler
    // arguments and after, for x = 2 and then x = -4.
    std::string Program = linkAArch64Program(
        "chain", ChainDriver, {objectFile(Target.get(), *M, "chain.o")});
    std::string Out;
    EXPECT_EQ(run(*Qemu, {*Qemu, Program}, &Out), 0);
    // Each line reads answer, first argument, second argument, after: 1000 + 5x, x, 7, 0.
    EXPECT_EQ(Out, "1010 2 7 0\n980 -4 7 0\n");
  }
  // Each module is freed at the end of its iteration, so the context outlives every module that
  // uses it.
  zelto_DestroyContext(Ctx);
}

} // namespace
