/*
 * Tests the abort trampoline that zelto_AbortTrampoline builds and the
 * zelto-save-context-for-abort pass. The installer swaps the trampoline into the external handler
 * cell zelto_abort_Ptr and keeps the handler it replaced in zelto_abort_trampoline_Ptr. The pass
 * turns an exported function F into a wrapper that saves xmm6 to xmm15 into a record linked from
 * the slot the zelto.pForSetTLS function returns, then calls F_avx2_safe. On abort, the trampoline
 * takes the newest record, restores the registers from it, unlinks it and calls the kept handler.
 * The tests check IR text, function and cell counts, other targets, a JIT run against C harness
 * code, and the Win64 object; install is always built before the pass runs.
 */
#include "AbortContext.h"
#include "BodyBuilder.h"
#include "ClangOracle.h"
#include "CpuKind.h"
#include "FileCheckIR.h"
#include "JitRunner.h"
#include "PassFixture.h"
#include "target/OutputCapture.h"

#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <cstring>

using namespace llvm;

namespace {

constexpr const char *SaveText =
    "movdqa %xmm6, 0x10($0)\nmovdqa %xmm7, 0x20($0)\nmovdqa %xmm8, "
    "0x30($0)\nmovdqa %xmm9, 0x40($0)\nmovdqa %xmm10, 0x50($0)\nmovdqa "
    "%xmm11, 0x60($0)\nmovdqa %xmm12, 0x70($0)\nmovdqa %xmm13, "
    "0x80($0)\nmovdqa %xmm14, 0x90($0)\nmovdqa %xmm15, 0xA0($0)\n";
// The record layout the trampoline restores from: xmm6 to xmm15 at 0x10 to 0xA0 off the record
// pointer, 16 bytes each. That is 160 bytes from offset 16, the block the harness copies from slot
// + 16; the first word links the enclosing record. movdqa needs each of these addresses 16-byte
// aligned.
constexpr const char *RestoreText =
    "movdqa 0x10($0),%xmm6\nmovdqa 0x20($0),%xmm7\nmovdqa "
    "0x30($0),%xmm8\nmovdqa 0x40($0),%xmm9\nmovdqa 0x50($0),%xmm10\nmovdqa "
    "0x60($0),%xmm11\nmovdqa 0x70($0),%xmm12\nmovdqa 0x80($0),%xmm13\nmovdqa "
    "0x90($0),%xmm14\nmovdqa 0xA0($0),%xmm15\n";
// "q" puts the record pointer in a general register usable as $0. The ten clobbers tell the
// backend that the asm overwrites xmm6 to xmm15, so it keeps nothing live in them across the call.
constexpr const char *RestoreConstraints =
    "q,~{xmm6},~{xmm7},~{xmm8},~{xmm9},~{xmm10},~{xmm11},~{xmm12},~{xmm13},~{"
    "xmm14},~{xmm15}";

// The inline assembly calls of F, in order.
std::vector<const InlineAsm *> asmCalls(const Function &F) {
  std::vector<const InlineAsm *> Asms;
  // Only direct CallInst instructions are scanned, so an asm reached through an invoke would not
  // be listed.
  for (const Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallInst>(&I))
      if (auto *Asm = dyn_cast<InlineAsm>(Call->getCalledOperand()))
        Asms.push_back(Asm);
  return Asms;
}

// The fixture's module M holds the code under test; the helpers below build into it, run the pass
// over it and check it.
class AbortContextTest : public PassFixture {
protected:
  // Adds "install", whose body installs the trampoline as the host would,
  // searching Modules.
  Function *buildInstaller(std::vector<Module *> Modules) {
    // Declares a parameterless void install() in M and lets zelto_AbortTrampoline fill its body.
    // Modules is taken by value so its data() pointer stays valid for the call; it may hold null
    // entries or be empty, as the cases below use.
    FunctionDeclBuilder *Decl =
        zelto_BeginFunction(M.get(), Type::getVoidTy(*Ctx), false, "install");
    Function *Install = zelto_EndFunction(Decl);
    BodyBuilder *B = zelto_BeginFunctionBody(Install, 0);
    zelto_AbortTrampoline(B, Modules.data(), int32_t(Modules.size()));
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    return Install;
  }

  // Runs the pass by its registered name; tests that expect a wrapper also call
  // zelto_EnableContextSavePassForModule first.
  void runContextSave() { run("zelto-save-context-for-abort"); }

  void expectVerified() {
    std::string Errors;
    raw_string_ostream OS(Errors);
    // EXPECT rather than ASSERT: a broken module is reported with the verifier's text and the test
    // carries on.
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  }

  // The module's external global variable whose name begins with Prefix.
  GlobalVariable *externalGlobal(StringRef Prefix) {
    // Prefix match rather than equality, so a cell that was renamed beside a local global of the
    // same name is still found. The first match in module order wins, and local-linkage globals
    // are skipped.
    for (GlobalVariable &G : M->globals())
      if (G.getName().starts_with(Prefix) && !G.hasLocalLinkage())
        return &G;
    return nullptr;
  }

  // An object for the module's own target: code generation must accept it.
  void expectObjectEmits() {
    // Verifies before emitting. The only check on the object is that at least one byte came back
    // through the CapturedOutput write callbacks.
    expectVerified();
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    EXPECT_FALSE(Object.Bytes.empty());
  }
};

// The smallest module that lets the installer install: one external handler cell and nothing else.
constexpr const char *HandlerCellText =
    "@zelto_abort_Ptr = external global ptr\n";

TEST_F(AbortContextTest, InstallerAndTrampolineOnWindowsX64) {
  parse(HandlerCellText, ZELTO_CPU_AVX2, 0, /*Platform=*/0);
  Module *Self = M.get();
  // The null module in the list is passed over, and the install comes from M's own cell.
  buildInstaller({nullptr, Self});
  // If the current handler is already the trampoline, the installer keeps the previously stored
  // handler, so installing twice never makes the trampoline call itself. The trampoline spills its
  // two arguments before the slot call, restores the registers, and writes the record's first word
  // back into the slot to unlink it. It then calls the kept handler with the reloaded arguments
  // and never returns.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: $zelto_Abort_Trampoline = comdat any
CHECK: $zelto_abort_trampoline_Ptr = comdat any
CHECK: @zelto_abort_Ptr = external global ptr
CHECK-NEXT: @zelto.pForSetTLS = external global ptr
CHECK-NEXT: @zelto_abort_trampoline_Ptr = linkonce_odr global ptr null, comdat, align 16
CHECK-LABEL: define void @install()
CHECK-NEXT: entry:
CHECK-NEXT: [[OLD:%.*]] = load ptr, ptr @zelto_abort_Ptr, align 1
CHECK-NEXT: [[AGAIN:%.*]] = icmp eq ptr [[OLD]], @zelto_Abort_Trampoline
CHECK-NEXT: [[KEPT:%.*]] = load ptr, ptr @zelto_abort_trampoline_Ptr, align 1
CHECK-NEXT: [[PREV:%.*]] = select i1 [[AGAIN]], ptr [[KEPT]], ptr [[OLD]]
CHECK-NEXT: store ptr @zelto_Abort_Trampoline, ptr @zelto_abort_Ptr, align 1
CHECK-NEXT: store ptr [[PREV]], ptr @zelto_abort_trampoline_Ptr, align 1
CHECK-NEXT: ret void
CHECK: define linkonce_odr void @zelto_Abort_Trampoline(i64 %a, i64 %b) [[ATTRS:#[0-9]+]] comdat {{.*}}{
CHECK-NEXT: entry:
CHECK-NEXT: [[B:%b.*]] = alloca i64, align 8
CHECK-NEXT: [[A:%a.*]] = alloca i64, align 8
CHECK-NEXT: store i64 %a, ptr [[A]], align 1
CHECK-NEXT: store i64 %b, ptr [[B]], align 1
CHECK-NEXT: [[SLOTFN:%.*]] = load ptr, ptr @zelto.pForSetTLS, align 8
CHECK-NEXT: [[SLOT:%.*]] = call ptr [[SLOTFN]]()
CHECK-NEXT: [[RECORD:%.*]] = load ptr, ptr [[SLOT]], align 8
CHECK-NEXT: call void asm "movdqa 0x10($0),%xmm6{{.*}}", "q,~{xmm6},{{.*}}"(ptr [[RECORD]])
CHECK-NEXT: [[OUTER:%.*]] = load ptr, ptr [[RECORD]], align 8
CHECK-NEXT: store ptr [[OUTER]], ptr [[SLOT]], align 8
CHECK-NEXT: [[HANDLER:%.*]] = load ptr, ptr @zelto_abort_trampoline_Ptr, align 1
CHECK-NEXT: [[AV:%.*]] = load i64, ptr [[A]], align 8
CHECK-NEXT: [[BV:%.*]] = load i64, ptr [[B]], align 8
CHECK-NEXT: call void [[HANDLER]](i64 [[AV]], i64 [[BV]])
CHECK-NEXT: unreachable
CHECK: attributes [[ATTRS]] = { noreturn }
)"));
  // Exactly one asm call, matching the restore text and constraints byte for byte, with no
  // sideeffect, alignstack or unwind flag and AT&T syntax; then the module must also produce an
  // object.
  std::vector<const InlineAsm *> Asms =
      asmCalls(*M->getFunction("zelto_Abort_Trampoline"));
  ASSERT_EQ(Asms.size(), 1u);
  EXPECT_EQ(Asms[0]->getAsmString(), RestoreText);
  EXPECT_EQ(Asms[0]->getConstraintString(), RestoreConstraints);
  EXPECT_FALSE(Asms[0]->hasSideEffects());
  EXPECT_FALSE(Asms[0]->isAlignStack());
  EXPECT_FALSE(Asms[0]->canThrow());
  EXPECT_EQ(Asms[0]->getDialect(), InlineAsm::AD_ATT);
  expectObjectEmits();
}

TEST_F(AbortContextTest, SecondInstallReusesTheTrampolineAndItsCell) {
  // Same platform as the test above with the SSE2 CPU kind; the trampoline is built here as well.
  parse(HandlerCellText, ZELTO_CPU_X64_SSE2, 0, /*Platform=*/0);
  Module *Self = M.get();
  buildInstaller({Self});
  // Kept so the second install can be checked to use this very function rather than a renamed
  // copy.
  Function *Trampoline = M->getFunction("zelto_Abort_Trampoline");
  BodyBuilder *B = zelto_BeginFunctionBody(
      Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), false),
                       GlobalValue::ExternalLinkage, "again", *M),
      0);
  // A second installer body in another function, again searching only M.
  zelto_AbortTrampoline(B, &Self, 1);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  // Any function whose name starts with the trampoline's counts, so a copy with a renaming suffix
  // would raise Functions to 2. Cells counts every named global: the handler cell,
  // zelto.pForSetTLS and the kept-handler cell make 3, so a second kept-handler cell would show as
  // 4.
  unsigned Functions = 0, Cells = 0;
  for (Function &F : *M)
    Functions += F.getName().starts_with("zelto_Abort_Trampoline");
  for (GlobalVariable &G : M->globals())
    Cells += !G.getName().empty();
  EXPECT_EQ(Functions, 1u);
  EXPECT_EQ(Cells, 3u);
  EXPECT_EQ(M->getFunction("zelto_Abort_Trampoline"), Trampoline);
  expectVerified();
}

// A local cell of the same name is not the handler's: the installer declares
// an external one beside it, and a module list without any emits nothing.
TEST_F(AbortContextTest, OnlyExternalHandlerCellsCount) {
  // M's handler cell and slot-function cell are both internal, so M alone offers no external cell.
  parse("@zelto_abort_Ptr = internal global ptr null\n"
        "@zelto.pForSetTLS = internal global ptr null\n",
        ZELTO_CPU_AVX, 0, /*Platform=*/0);
  // Other declares an external zelto_abort_Ptr with no initializer; the last case is the only one
  // that searches it.
  std::unique_ptr<Module> Other = std::make_unique<Module>("other", *Ctx);
  new GlobalVariable(*Other, PointerType::getUnqual(*Ctx), false,
                     GlobalValue::ExternalLinkage, nullptr, "zelto_abort_Ptr");
  Module *Self = M.get();
  struct Case {
    const char *Name;
    std::vector<Module *> Modules;
    bool Installs;
  } Cases[] = {{"no modules", {}, false},
               {"only null", {nullptr, nullptr}, false},
               {"local cell only", {Self}, false},
               {"external cell elsewhere", {Self, Other.get()}, true}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Function *Install = buildInstaller(C.Modules);
    // A full install is the seven instructions of the first test's check: load, compare, load,
    // select, two stores and ret. With no usable cell, the body is only the ret.
    EXPECT_EQ(Install->getEntryBlock().size(), C.Installs ? 7u : 1u);
    EXPECT_EQ(M->getFunction("zelto_Abort_Trampoline") != nullptr, C.Installs);
    // Erasing install each round frees its name for the next buildInstaller call; the trampoline
    // from the last case stays.
    Install->eraseFromParent();
  }
  // The installer declared external cells beside the internal ones. Their names were taken, so
  // each external copy carries a different name, which is why externalGlobal matches by prefix.
  for (const char *Name : {"zelto_abort_Ptr", "zelto.pForSetTLS"}) {
    SCOPED_TRACE(Name);
    GlobalVariable *Cell = externalGlobal(Name);
    ASSERT_NE(Cell, nullptr);
    EXPECT_NE(Cell->getName(), Name);
    EXPECT_TRUE(Cell->isDeclaration());
  }
  expectVerified();
}

// Only x86-64 Windows code saves records; elsewhere the asm would not even
// compile, so the handler stays in place and is called directly.
TEST_F(AbortContextTest, OtherTargetsGetNoTrampoline) {
  // Each pair differs from the trampoline tests' platform 0 with an x86-64 CPU kind, in platform,
  // in CPU kind, or in both.
  struct Case {
    int32_t Platform, CpuKind;
  } Cases[] = {
      {0, ZELTO_CPU_X86_SSE2}, {2, ZELTO_CPU_AVX2}, {13, ZELTO_CPU_ARMV8A}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Platform << "/" << C.CpuKind);
    parse(HandlerCellText, C.CpuKind, 0, C.Platform);
    buildInstaller({M.get()});
    // The install body is only its ret, and neither the trampoline nor its kept-handler cell is
    // added, yet an object still emits for each of these targets.
    EXPECT_EQ(M->getFunction("install")->getEntryBlock().size(), 1u);
    EXPECT_EQ(M->getFunction("zelto_Abort_Trampoline"), nullptr);
    EXPECT_EQ(M->getNamedGlobal("zelto_abort_trampoline_Ptr"), nullptr);
    expectObjectEmits();
  }
}

// The host's side in C with assembly: a slot function, a handler that
// captures xmm6 to xmm15 on arrival and long-jumps home, and a caller that
// loads known values into xmm6 to xmm15 right before it calls in.
constexpr const char *HarnessSource = R"(
#include <setjmp.h>
#include <string.h>
typedef long (*entry_fn)(long);
#define EMPTY_SLOT ((void *)0x5107)
static void *slot;
static entry_fn inner;
__attribute__((visibility("hidden"))) unsigned char captured[160];
unsigned char outer_saved[160], pattern1[160], pattern2[160];
long got_a, got_b;
int slot_named_outer;
static jmp_buf home;
void init(entry_fn f) {
  for (int i = 0; i < 160; ++i) {
    pattern1[i] = (unsigned char)(i + 1);
    pattern2[i] = (unsigned char)(0x80 + i);
  }
  inner = f;
  slot = EMPTY_SLOT;
}
void **slot_address(void) { return &slot; }
void *slot_value(void) { return slot; }
int slot_is_empty(void) { return slot == EMPTY_SLOT; }
__attribute__((visibility("hidden"), used)) void handler_rest(long a, long b) {
  got_a = a;
  got_b = b;
  // The record the slot names after the trampoline unlinked the inner one,
  // read while the outer export's frame that holds it is alive.
  slot_named_outer = slot != EMPTY_SLOT && *(void **)slot == EMPTY_SLOT;
  memcpy(outer_saved, (char *)slot + 16, 160);
  longjmp(home, 1);
}
__attribute__((naked)) void handler(long a, long b) {
  __asm__("movdqu %xmm6, captured+0(%rip)\n movdqu %xmm7, captured+16(%rip)\n"
          "movdqu %xmm8, captured+32(%rip)\n movdqu %xmm9, captured+48(%rip)\n"
          "movdqu %xmm10, captured+64(%rip)\n movdqu %xmm11, captured+80(%rip)\n"
          "movdqu %xmm12, captured+96(%rip)\n movdqu %xmm13, captured+112(%rip)\n"
          "movdqu %xmm14, captured+128(%rip)\n movdqu %xmm15, captured+144(%rip)\n"
          "jmp handler_rest\n");
}
int handler_saw(const unsigned char *pattern) {
  return memcmp(captured, pattern, 160) == 0;
}
__attribute__((naked)) long call_with_xmm(entry_fn fn, long x,
                                          const unsigned char *pattern) {
  __asm__("push %rbx\n mov %rdi, %rax\n mov %rsi, %rdi\n"
          "movdqu 0(%rdx), %xmm6\n movdqu 16(%rdx), %xmm7\n"
          "movdqu 32(%rdx), %xmm8\n movdqu 48(%rdx), %xmm9\n"
          "movdqu 64(%rdx), %xmm10\n movdqu 80(%rdx), %xmm11\n"
          "movdqu 96(%rdx), %xmm12\n movdqu 112(%rdx), %xmm13\n"
          "movdqu 128(%rdx), %xmm14\n movdqu 144(%rdx), %xmm15\n"
          "call *%rax\n pop %rbx\n ret\n");
}
long nest(long x) { return call_with_xmm(inner, x, pattern2); }
// 1 when the handler long-jumped home.
int enter(entry_fn outer, long x, long *result) {
  if (setjmp(home))
    return 1;
  *result = call_with_xmm(outer, x, pattern1);
  return 0;
}
)";

// Built for Windows x64, run as SysV code: both have xmm6 to xmm15, and the
// harness keeps them live across the calls in between. The inner body wipes
// them before it aborts, as Win64 code may once it saved them itself.
TEST_F(AbortContextTest, TrampolineRestoresTheInnerExportsCallerState) {
  // outer calls back into the harness through nest_Ptr and adds 1000. inner doubles non-negative
  // input; for negative input it zeroes xmm6 to xmm15 and then calls whatever handler the cell
  // holds with x and 77.
  parse(R"(
@zelto_abort_Ptr = external global ptr
@nest_Ptr = external global ptr
define dllexport i64 @outer(i64 %x) {
  %nest = load ptr, ptr @nest_Ptr
  %r = call i64 %nest(i64 %x)
  %s = add i64 %r, 1000
  ret i64 %s
}
define dllexport i64 @inner(i64 %x) {
  %negative = icmp slt i64 %x, 0
  br i1 %negative, label %abort, label %ok
abort:
  call void asm sideeffect "pxor %xmm6, %xmm6\0Apxor %xmm7, %xmm7\0Apxor %xmm8, %xmm8\0Apxor %xmm9, %xmm9\0Apxor %xmm10, %xmm10\0Apxor %xmm11, %xmm11\0Apxor %xmm12, %xmm12\0Apxor %xmm13, %xmm13\0Apxor %xmm14, %xmm14\0Apxor %xmm15, %xmm15", "~{xmm6},~{xmm7},~{xmm8},~{xmm9},~{xmm10},~{xmm11},~{xmm12},~{xmm13},~{xmm14},~{xmm15}"()
  %handler = load ptr, ptr @zelto_abort_Ptr
  call void %handler(i64 %x, i64 77)
  unreachable
ok:
  %y = mul i64 %x, 2
  ret i64 %y
}
)",
        ZELTO_CPU_AVX2, 0, /*Platform=*/0);
  // Install is built before the pass, and the pass acts only once enabled for M; afterwards
  // inner's body lives in inner_avx2_safe.
  buildInstaller({M.get()});
  zelto_EnableContextSavePassForModule(M.get());
  runContextSave();
  ASSERT_NE(M->getFunction("inner_avx2_safe"), nullptr);

  // The JIT runs a clone, leaving M as the pass produced it. Every declared global gets a null
  // initializer so the clone defines its own storage, which the test fills through the addresses
  // Jit.get returns.
  std::unique_ptr<Module> Copy = CloneModule(*M);
  bindModuleToHost(*Copy);
  for (GlobalVariable &G : Copy->globals())
    if (G.isDeclaration())
      G.setInitializer(Constant::getNullValue(G.getValueType()));
  for (Function &F : *Copy)
    F.setDLLStorageClass(GlobalValue::DefaultStorageClass);
  JitRunner Jit(*Copy);
  ClangOracle Harness(HarnessSource);
  using Entry = long(long);
  auto *Outer = Jit.get<Entry>("outer");
  auto *Inner = Jit.get<Entry>("inner");
  auto *Install = Jit.get<void()>("install");
  auto *Trampoline = Jit.get<void(long, long)>("zelto_Abort_Trampoline");
  auto *HandlerCell = Jit.get<void *>("zelto_abort_Ptr");
  auto *PreviousCell = Jit.get<void *>("zelto_abort_trampoline_Ptr");
  auto *Init = Harness.get<void(Entry *)>("init");
  auto *Enter = Harness.get<int(Entry *, long, long *)>("enter");
  auto *HandlerSaw = Harness.get<int(const unsigned char *)>("handler_saw");
  auto *SlotIsEmpty = Harness.get<int()>("slot_is_empty");
  // Every lookup must succeed before any of these pointers is called.
  ASSERT_TRUE(Outer && Inner && Install && Trampoline && HandlerCell &&
              PreviousCell && Init && Enter && HandlerSaw && SlotIsEmpty);
  // The naked harness handler records xmm6 to xmm15 on entry and then long-jumps back into enter.
  void *Handler =
      reinterpret_cast<void *>(Harness.get<void(long, long)>("handler"));
  *Jit.get<void *>("zelto.pForSetTLS") =
      reinterpret_cast<void *>(Harness.get<void **()>("slot_address"));
  *Jit.get<void *>("nest_Ptr") =
      reinterpret_cast<void *>(Harness.get<Entry>("nest"));
  // With zelto.pForSetTLS pointing at slot_address, the trampoline's slot call returns the
  // harness's slot. nest_Ptr sends outer into nest, which loads pattern2 into xmm6 to xmm15 and
  // calls inner. Init stores Inner and puts the empty marker in the slot.
  Init(Inner);

  *HandlerCell = Handler;
  // Install moves the harness handler into the kept-handler cell and puts the trampoline in the
  // handler cell.
  Install();
  EXPECT_EQ(*HandlerCell, reinterpret_cast<void *>(Trampoline));
  EXPECT_EQ(*PreviousCell, Handler);
  // The second install finds the trampoline already in the cell, so the kept handler is not
  // overwritten with the trampoline.
  Install();
  EXPECT_EQ(*PreviousCell, Handler);

  long Result = 0;
  // Normal path: outer(4) reaches inner(4) through nest, 4 * 2 = 8, plus 1000 gives 1008. Once
  // both wrappers have returned, the slot is back to the empty marker.
  ASSERT_EQ(Enter(Outer, 4, &Result), 0);
  EXPECT_EQ(Result, 1008);
  EXPECT_TRUE(SlotIsEmpty());

  // enter returns 1 only through the handler's longjmp. The handler must see pattern2, the values
  // nest loaded before calling inner, even though inner zeroed them. slot_named_outer shows the
  // inner record was unlinked and the slot now names outer's record, whose saved block still holds
  // pattern1 from enter's call.
  ASSERT_EQ(Enter(Outer, -5, &Result), 1);
  EXPECT_EQ(*Harness.get<long>("got_a"), -5);
  EXPECT_EQ(*Harness.get<long>("got_b"), 77);
  EXPECT_TRUE(HandlerSaw(Harness.get<unsigned char>("pattern2")));
  EXPECT_EQ(*Harness.get<int>("slot_named_outer"), 1);
  EXPECT_EQ(std::memcmp(Harness.get<unsigned char>("outer_saved"),
                        Harness.get<unsigned char>("pattern1"), 160),
            0);
}

// The Win64 object as the loader and unwinder see it: the wrapper saves
// xmm6 to xmm15 before it calls in, the trampoline restores them after it
// found the record and leaves them alone until the handler runs, both unwind,
// and only the wrapper is exported.
TEST_F(AbortContextTest, Win64ObjectSavesAndRestoresAroundTheCalls) {
  parse(R"(
@zelto_abort_Ptr = external global ptr
define dllexport i64 @F(i64 %x) {
  %y = mul i64 %x, 3
  ret i64 %y
}
)",
        ZELTO_CPU_AVX2, 0, /*Platform=*/0);
  // Same order as the JIT test: installer first, then the pass is enabled and run.
  buildInstaller({M.get()});
  zelto_EnableContextSavePassForModule(M.get());
  runContextSave();
  CapturedOutput Object;
  zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Object,
                                  CapturedOutput::write,
                                  CapturedOutput::pwrite);
  ScratchDir Scratch;
  std::string Path = Scratch.write("abort.obj", Object.Bytes);
  std::string Tools = LLVM_TOOLS_DIR;
  CommandResult Listing =
      runCommand(Tools + "/llvm-objdump -d -r --no-show-raw-insn " + Path);
  ASSERT_TRUE(Listing.Succeeded);

  // The ten saves must appear in register order at 0x10 to 0xa0, each found by searching on from
  // the previous hit; xmm15 sits at (15 - 5) * 0x10 = 0xa0. The call into F_avx2_safe must follow
  // them.
  std::string Wrapper = disassemblyOf(Listing.Output, "F");
  size_t At = 0;
  for (int Reg = 6; Reg <= 15; ++Reg) {
    SCOPED_TRACE(Reg);
    char Save[64];
    snprintf(Save, sizeof Save, "movdqa\t%%xmm%d, 0x%x(", Reg,
             (Reg - 5) * 0x10);
    At = Wrapper.find(Save, At);
    ASSERT_NE(At, std::string::npos) << Wrapper;
  }
  size_t InnerCall = Wrapper.find("F_avx2_safe", At);
  EXPECT_NE(InnerCall, std::string::npos) << Wrapper;
  // The last call at or before the final save equals F's first call only when a single call
  // precedes the saves.
  EXPECT_EQ(Wrapper.rfind("call", At), Wrapper.find("call"))
      << "only the slot call comes before the saves\n"
      << Wrapper;

  std::string Trampoline =
      disassemblyOf(Listing.Output, "zelto_Abort_Trampoline");
  // The trampoline's first call is taken as the slot call, and the restores are searched only
  // after it.
  size_t SlotCall = Trampoline.find("call");
  ASSERT_NE(SlotCall, std::string::npos) << Trampoline;
  At = SlotCall;
  for (int Reg = 6; Reg <= 15; ++Reg) {
    SCOPED_TRACE(Reg);
    char Restore[64];
    // %x prints lowercase hex, as in the listing. Each restore line must end with the register it
    // loads, so 0x10 must go to xmm6 and 0xa0 to xmm15.
    snprintf(Restore, sizeof Restore, "movdqa\t0x%x(%%", (Reg - 5) * 0x10);
    At = Trampoline.find(Restore, At);
    ASSERT_NE(At, std::string::npos) << Trampoline;
    std::string Line = Trampoline.substr(At, Trampoline.find('\n', At) - At);
    EXPECT_TRUE(StringRef(Line).ends_with("%xmm" + std::to_string(Reg)))
        << Trampoline;
  }
  // The next call after the last restore is the handler call; no xmm operand may appear between
  // the end of the last restore line and it.
  size_t HandlerCall = Trampoline.find("call", At);
  ASSERT_NE(HandlerCall, std::string::npos) << Trampoline;
  std::string Between = Trampoline.substr(
      Trampoline.find('\n', At), HandlerCall - Trampoline.find('\n', At));
  EXPECT_EQ(Between.find("%xmm"), std::string::npos) << Between;

  // Both functions need their own unwind entries, and a SAVE_XMM128 code must appear somewhere in
  // the listing.
  CommandResult Unwind = runCommand(Tools + "/llvm-readobj --unwind " + Path);
  ASSERT_TRUE(Unwind.Succeeded);
  EXPECT_NE(Unwind.Output.find("StartAddress: F "), std::string::npos)
      << Unwind.Output;
  EXPECT_NE(Unwind.Output.find("StartAddress: zelto_Abort_Trampoline "),
            std::string::npos)
      << Unwind.Output;
  EXPECT_NE(Unwind.Output.find("SAVE_XMM128"), std::string::npos)
      << Unwind.Output;

  // The linker directives export F and name neither F_avx2_safe nor the trampoline.
  CommandResult Directives =
      runCommand(Tools + "/llvm-readobj --coff-directives " + Path);
  ASSERT_TRUE(Directives.Succeeded);
  EXPECT_NE(Directives.Output.find("/EXPORT:F"), std::string::npos)
      << Directives.Output;
  EXPECT_EQ(Directives.Output.find("/EXPORT:F_avx2_safe"), std::string::npos);
  EXPECT_EQ(Directives.Output.find("zelto_Abort_Trampoline"),
            std::string::npos);
  // In llvm-nm output, T marks F as a global text symbol and t keeps F_avx2_safe local.
  CommandResult Symbols = runCommand(Tools + "/llvm-nm " + Path);
  EXPECT_NE(Symbols.Output.find(" t F_avx2_safe\n"), std::string::npos)
      << Symbols.Output;
  EXPECT_NE(Symbols.Output.find(" T F\n"), std::string::npos) << Symbols.Output;
}

} // namespace
