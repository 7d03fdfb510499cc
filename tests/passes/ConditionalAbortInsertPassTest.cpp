/*
 * Exercises the "zelto-conditional-abort-insert" pass, which gives bodies to the conditional-abort
 * declarations a module calls and deletes the ones it doesn't. The tests also cover the trap it
 * places after each direct call of a handler loaded from @zelto_abort_Ptr. A body tests its
 * condition, loads the handler from the cell it is given, calls it with the other two pointers,
 * then either traps or, when the sjlj module flag is set, longjmps to the context that
 * zelto_get_ptr_context returns. The tests check the printed IR with FileCheck, run bodies under a
 * JIT, read the emitted object through llvm-objdump, and expect the pass to fail with a fatal
 * error on modules it rejects.
 */
#include "CpuKind.h"
#include "FileCheckIR.h"
#include "JitRunner.h"
#include "PassFixture.h"
#include "target/OutputCapture.h"

#include "llvm/IR/Instructions.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <csignal>

using namespace llvm;

namespace {

// Each test parses a module first; runPass then runs the pass by its registered name over that
// module.
class ConditionalAbortInsertPassTest : public PassFixture {
protected:
  void runPass() { run("zelto-conditional-abort-insert"); }
};

// Only the scalar and .4 forms are called; .8 is named solely in @llvm.compiler.used. @f calls the
// handler it loaded from @zelto_abort_Ptr and also passes it to @take, so the trap must follow the
// call and not the plain use.
constexpr const char *DeclarationsText = R"(
@llvm.compiler.used = appending global [2 x ptr] [ptr @vamel.zelto.conditional.abort.4, ptr @vamel.zelto.conditional.abort.8], section "llvm.metadata"
@zelto_abort_Ptr = external global ptr
declare float @vamel.zelto.conditional.abort(i1, ptr, ptr, ptr) memory(none)
declare <4 x float> @vamel.zelto.conditional.abort.4(<4 x i1>, <4 x ptr>, <4 x ptr>, <4 x ptr>) memory(none)
declare <8 x float> @vamel.zelto.conditional.abort.8(<8 x i1>, <8 x ptr>, <8 x ptr>, <8 x ptr>) memory(none)
declare void @take(ptr)
define float @f(i1 %c, <4 x i1> %v, <4 x ptr> %p) {
  %r = call float @vamel.zelto.conditional.abort(i1 %c, ptr @zelto_abort_Ptr, ptr null, ptr null) memory(none)
  %s = call <4 x float> @vamel.zelto.conditional.abort.4(<4 x i1> %v, <4 x ptr> %p, <4 x ptr> %p, <4 x ptr> %p)
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 1, i64 2)
  call void @take(ptr %h)
  ret float %r
}
)";

TEST_F(ConditionalAbortInsertPassTest, CalledDeclarationsGetBodiesOthersGo) {
  struct Case {
    int32_t Platform;
    bool Comdat;
  } Cases[] = {{2, true}, {0, true}, {1, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Platform);
    parse(DeclarationsText, ZELTO_CPU_AVX2, 0, C.Platform);
    runPass();
    // The used list goes away, and .8 goes with it because nothing calls it.
    EXPECT_EQ(M->getNamedGlobal("llvm.compiler.used"), nullptr);
    EXPECT_EQ(M->getFunction("vamel.zelto.conditional.abort.8"), nullptr);
    for (const char *Name :
         {"vamel.zelto.conditional.abort", "vamel.zelto.conditional.abort.4"}) {
      SCOPED_TRACE(Name);
      Function *F = M->getFunction(Name);
      ASSERT_NE(F, nullptr);
      EXPECT_FALSE(F->isDeclaration());
      EXPECT_TRUE(F->hasLinkOnceODRLinkage());
      EXPECT_EQ(F->hasComdat(), C.Comdat);
      // The target's fast convention: vectorcall on Windows.
      EXPECT_EQ(F->getCallingConv(), C.Platform == 0
                                         ? CallingConv::X86_VectorCall
                                         : CallingConv::Fast);
      EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline));
      EXPECT_FALSE(F->hasFnAttribute(Attribute::Memory));
      // Only the .4 body carries the target metadata.
      EXPECT_EQ(F->hasMetadata("vamel.zelto.target.meta"),
                StringRef(Name).ends_with(".4"));
      // Every call site must take the body's calling convention, since a call whose convention
      // differs from its callee's is undefined in LLVM.
      for (User *U : F->users()) {
        auto *Call = cast<CallInst>(U);
        EXPECT_EQ(Call->getCallingConv(), F->getCallingConv());
        EXPECT_FALSE(Call->hasFnAttr(Attribute::Memory));
      }
    }
  }
  // In the vector body, inactive lanes select -1, which is the largest unsigned i32, so umin picks
  // the lowest active lane. For example, conditions <0,1,0,1> give <-1,1,-1,3>, whose minimum is
  // lane 1. When no lane is set, every lane returns NaN.
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: define linkonce_odr fastcc float @vamel.zelto.conditional.abort(i1 %0, ptr %1, ptr %2, ptr %3)
CHECK-NEXT: entry:
CHECK-NEXT: br i1 %0, label %true, label %false
CHECK: true:
CHECK-NEXT: [[H:%.*]] = load ptr, ptr %1, align 8
CHECK-NEXT: call void [[H]](ptr %2, ptr %3)
CHECK-NEXT: call void @llvm.debugtrap()
CHECK-NEXT: unreachable
CHECK: false:
CHECK-NEXT: ret float 0x7FF8000000000000
CHECK-LABEL: define linkonce_odr fastcc <4 x float> @vamel.zelto.conditional.abort.4(
CHECK: call i1 @llvm.vector.reduce.or.v4i1(<4 x i1> %0)
CHECK: true:
CHECK-NEXT: [[LANES:%.*]] = select <4 x i1> %0, <4 x i32> <i32 0, i32 1, i32 2, i32 3>, <4 x i32> splat (i32 -1)
CHECK-NEXT: [[LANE:%.*]] = call i32 @llvm.vector.reduce.umin.v4i32(<4 x i32> [[LANES]])
CHECK-NEXT: [[CELL:%.*]] = extractelement <4 x ptr> %1, i32 [[LANE]]
CHECK-NEXT: [[FIRST:%.*]] = extractelement <4 x ptr> %2, i32 [[LANE]]
CHECK-NEXT: [[SECOND:%.*]] = extractelement <4 x ptr> %3, i32 [[LANE]]
CHECK-NEXT: [[H4:%.*]] = load ptr, ptr [[CELL]]
CHECK-NEXT: call void [[H4]](ptr [[FIRST]], ptr [[SECOND]])
CHECK: false:
CHECK-NEXT: ret <4 x float> splat (float 0x7FF8000000000000)
CHECK-LABEL: define float @f(
CHECK: call void %h(i64 1, i64 2)
CHECK-NEXT: call void @llvm.debugtrap()
CHECK-NEXT: call void @take(ptr %h)
CHECK-NEXT: ret float
)"));
}

TEST_F(ConditionalAbortInsertPassTest, SjLjBodiesJumpToTheSavedContext) {
  // The module flag switches the bodies from trapping to longjmp; zelto_get_ptr_context supplies
  // the buffer to jump to.
  parse(R"(
@zelto_abort_Ptr = external global ptr
declare ptr @zelto_get_ptr_context()
declare float @vamel.zelto.conditional.abort(i1, ptr, ptr, ptr)
define float @f(i1 %c) {
  %r = call float @vamel.zelto.conditional.abort(i1 %c, ptr @zelto_abort_Ptr, ptr null, ptr null)
  ret float %r
}
!llvm.module.flags = !{!0}
!0 = !{i32 4, !"vamel.zelto.uses.sjlj.meta", i32 1936354410}
)");
  runPass();
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: true:
CHECK-NEXT: [[H:%.*]] = load ptr, ptr %1
CHECK-NEXT: call void [[H]](ptr %2, ptr %3)
CHECK-NEXT: [[C:%.*]] = call ptr @zelto_get_ptr_context()
CHECK-NEXT: call void @llvm.eh.sjlj.longjmp(ptr [[C]])
CHECK-NEXT: unreachable
)"));
  // Without the context function the jump has no target.
  parse(R"(
declare float @vamel.zelto.conditional.abort(i1, ptr, ptr, ptr)
define float @f(i1 %c) {
  %r = call float @vamel.zelto.conditional.abort(i1 %c, ptr null, ptr null, ptr null)
  ret float %r
}
!llvm.module.flags = !{!0}
!0 = !{i32 4, !"vamel.zelto.uses.sjlj.meta", i32 1936354410}
)");
  // The module is named '<string>' because parse reads it from a string, and the death check runs
  // in a child process.
  EXPECT_DEATH(runPass(), "LLVM ERROR: Module '<string>' uses zelto_SetJump "
                          "but has no context function zelto_get_ptr_context "
                          "for vamel.zelto.conditional.abort");
  // An i32 return is rejected because the body's false path returns a floating NaN.
  parse(R"(
declare i32 @vamel.zelto.conditional.abort(i1, ptr, ptr, ptr)
define i32 @f(i1 %c) {
  %r = call i32 @vamel.zelto.conditional.abort(i1 %c, ptr null, ptr null, ptr null)
  ret i32 %r
}
)");
  EXPECT_DEATH(runPass(), "LLVM ERROR: vamel.zelto.conditional.abort must "
                          "return a floating-point value or vector");
}

// The handler records its arguments and longjmps out, so the test regains control instead of
// returning into the body's trap.
std::jmp_buf HandlerExit;
void *SeenFirst, *SeenSecond;
void capturingHandler(void *First, void *Second) {
  SeenFirst = First;
  SeenSecond = Second;
  std::longjmp(HandlerExit, 1);
}

// run(conditions, firsts, seconds): the N-lane check over byte conditions,
// every lane's cell @cell; answers the sum of the result's lanes.
std::string laneRunText(unsigned N) {
  // The conditions are loaded as bytes and compared with zero, and @cell is splatted into every
  // lane, so whichever lane is chosen reaches the handler the test stores there.
  std::string V = "<" + std::to_string(N) + " x ";
  std::string Name = "@vamel.zelto.conditional.abort." + std::to_string(N);
  return "@cell = global ptr null\ndeclare " + V + "float> " + Name + "(" + V +
         "i1>, " + V + "ptr>, " + V + "ptr>, " + V + "ptr>)\n" +
         "define float @run(ptr %conds, ptr %firsts, ptr %seconds) {\n" +
         "  %bytes = load " + V + "i8>, ptr %conds\n" + "  %c = icmp ne " + V +
         "i8> %bytes, zeroinitializer\n" + "  %a = load " + V +
         "ptr>, ptr %firsts\n" + "  %b = load " + V + "ptr>, ptr %seconds\n" +
         "  %one = insertelement " + V + "ptr> poison, ptr @cell, i64 0\n" +
         "  %cells = shufflevector " + V + "ptr> %one, " + V + "ptr> poison, " +
         V + "i32> zeroinitializer\n" + "  %r = call " + V + "float> " + Name +
         "(" + V + "i1> %c, " + V + "ptr> %cells, " + V + "ptr> %a, " + V +
         "ptr> %b)\n" + "  %sum = call float @llvm.vector.reduce.fadd(float " +
         "0.0, " + V + "float> %r)\n  ret float %sum\n}\n";
}

TEST_F(ConditionalAbortInsertPassTest, LowestActiveLaneReachesTheHandler) {
  for (unsigned N : {4u, 8u}) {
    SCOPED_TRACE(N);
    // The 8-lane run needs the AVX2 kind and the 4-lane run uses SSE4.
    parse(laneRunText(N), N == 8 ? ZELTO_CPU_AVX2 : ZELTO_CPU_X64_SSE4);
    runPass();
    JitRunner Jit(*M);
    auto *Run = Jit.get<float(const uint8_t *, void **, void **)>("run");
    ASSERT_TRUE(Run);
    *Jit.get<void *>("cell") = reinterpret_cast<void *>(capturingHandler);
    // Odd lanes are set, so lane 1 is the lowest active one and the handler must see 0x101 and
    // 0x201.
    uint8_t Conditions[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    void *Firsts[8], *Seconds[8];
    for (unsigned I = 0; I < 8; ++I) {
      // These pointer values are never dereferenced; they only identify which lane reached the
      // handler.
      Firsts[I] = reinterpret_cast<void *>(uintptr_t(0x100 + I));
      Seconds[I] = reinterpret_cast<void *>(uintptr_t(0x200 + I));
    }
    SeenFirst = SeenSecond = nullptr;
    // setjmp answers 0 on the first pass; the handler's longjmp returns here with 1, which skips
    // the failure.
    if (!setjmp(HandlerExit)) {
      Run(Conditions, Firsts, Seconds);
      ADD_FAILURE() << "the check came back";
    }
    EXPECT_EQ(SeenFirst, Firsts[1]);
    EXPECT_EQ(SeenSecond, Seconds[1]);

    // With no lane set, the handler is not called and every lane is NaN, so the fadd reduction is
    // NaN too.
    uint8_t Clean[8] = {};
    SeenFirst = nullptr;
    EXPECT_TRUE(std::isnan(Run(Clean, Firsts, Seconds)));
    EXPECT_EQ(SeenFirst, nullptr);
  }
}

// One instruction of an llvm-objdump listing.
struct MachineInstruction {
  std::string Mnemonic, Operands;
};

// Each line is split at its first colon. Lines with nothing after it, and label lines whose
// address part holds '<', are skipped, and the rest splits at the tab into mnemonic and operands.
std::vector<MachineInstruction> instructionsOf(StringRef Disassembly) {
  std::vector<MachineInstruction> Instructions;
  SmallVector<StringRef, 32> Lines;
  Disassembly.split(Lines, '\n');
  for (StringRef Line : Lines) {
    auto [Address, Text] = Line.split(':');
    if (Text.empty() || Address.contains('<'))
      continue;
    auto [Mnemonic, Operands] = Text.trim().split('\t');
    Instructions.push_back({Mnemonic.str(), Operands.str()});
  }
  return Instructions;
}

// An indirect call is blr on AArch64, or an x86 call whose operand starts with '*'.
bool isIndirectCall(const MachineInstruction &I) {
  return I.Mnemonic == "blr" || (StringRef(I.Mnemonic).starts_with("call") &&
                                 StringRef(I.Operands).starts_with("*"));
}

// A direct call is bl on AArch64, or an x86 call without the '*'.
bool isDirectCall(const MachineInstruction &I) {
  return I.Mnemonic == "bl" || (StringRef(I.Mnemonic).starts_with("call") &&
                                !StringRef(I.Operands).starts_with("*"));
}

// The emitted code: the trap instruction right after each call of a handler
// loaded from "zelto_abort_Ptr". The body's handler comes from its parameter:
// the pass adds nothing there, so the body's own ending follows the call, the
// context call under setjmp/longjmp or a single trap without.
TEST_F(ConditionalAbortInsertPassTest,
       ObjectTrapsRightAfterDirectHandlerCalls) {
  // The x86 cases use platform 2 and expect int3; the ARMv8-A cases use platform 13 and expect
  // brk. Each pair is run with and without the sjlj flag.
  struct Case {
    int32_t Kind, Platform;
    const char *Trap;
    bool SjLj;
  } Cases[] = {{ZELTO_CPU_AVX2, 2, "int3", true},
               {ZELTO_CPU_AVX2, 2, "int3", false},
               {ZELTO_CPU_ARMV8A, 13, "brk", true},
               {ZELTO_CPU_ARMV8A, 13, "brk", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Trap) + (C.SjLj ? " sjlj" : ""));
    parse(std::string(R"(
@zelto_abort_Ptr = external global ptr
declare ptr @zelto_get_ptr_context()
declare float @vamel.zelto.conditional.abort(i1, ptr, ptr, ptr)
define void @two(i64 %x) {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 %x, i64 1)
  call void %h(i64 %x, i64 2)
  ret void
}
define float @checked(i1 %c, ptr %a) {
  %r = call float @vamel.zelto.conditional.abort(i1 %c, ptr @zelto_abort_Ptr, ptr %a, ptr %a)
  ret float %r
}
)") + (C.SjLj ? "!llvm.module.flags = !{!0}\n!0 = !{i32 4, "
                "!\"vamel.zelto.uses.sjlj.meta\", i32 1936354410}\n"
              : ""),
          C.Kind, 0, C.Platform);
    runPass();
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    ScratchDir Scratch;
    std::string Path = Scratch.write("abort.o", Object.Bytes);
    CommandResult Listing = runCommand(
        LLVM_TOOLS_DIR "/llvm-objdump -d --no-show-raw-insn " + Path);
    ASSERT_TRUE(Listing.Succeeded);

    std::string Two = disassemblyOf(Listing.Output, "two");
    std::vector<MachineInstruction> Code = instructionsOf(Two);
    unsigned Calls = 0;
    // Each handler call in @two must be directly followed by the trap, and exactly two such calls
    // are expected.
    for (size_t I = 0; I < Code.size(); ++I) {
      if (!isIndirectCall(Code[I]))
        continue;
      ++Calls;
      ASSERT_LT(I + 1, Code.size()) << Two;
      EXPECT_EQ(Code[I + 1].Mnemonic, C.Trap) << Two;
    }
    EXPECT_EQ(Calls, 2u) << Two;

    std::string Body =
        disassemblyOf(Listing.Output, "vamel.zelto.conditional.abort");
    Code = instructionsOf(Body);
    // The body must hold exactly one indirect call, the handler's.
    auto Call = std::find_if(Code.begin(), Code.end(), isIndirectCall);
    ASSERT_NE(Call, Code.end()) << Body;
    EXPECT_EQ(std::find_if(Call + 1, Code.end(), isIndirectCall), Code.end())
        << Body;
    ASSERT_LT(Call + 1, Code.end()) << Body;
    // Under sjlj the next instruction is the direct call of the context function. Without sjlj
    // there is a single trap after the call, because the pass adds no second one to the body's
    // own.
    if (C.SjLj) {
      EXPECT_TRUE(isDirectCall(Call[1])) << Body;
    } else {
      EXPECT_EQ(Call[1].Mnemonic, C.Trap) << Body;
      EXPECT_TRUE(Call + 2 == Code.end() || Call[2].Mnemonic != C.Trap) << Body;
    }
  }
}

// This handler returns normally, so the trap inserted after its call is what ends the run.
void returningHandler(int64_t, int64_t) {}

TEST_F(ConditionalAbortInsertPassTest, ReturningDirectHandlerTraps) {
  parse(R"(
@zelto_abort_Ptr = global ptr null
define i32 @direct() {
  %h = load ptr, ptr @zelto_abort_Ptr
  call void %h(i64 1, i64 2)
  ret i32 7
}
)");
  runPass();
  JitRunner Jit(*M);
  auto *Direct = Jit.get<int32_t()>("direct");
  ASSERT_TRUE(Direct);
  *Jit.get<void *>("zelto_abort_Ptr") =
      reinterpret_cast<void *>(returningHandler);
  // The return of 7 is never reached; the child must die of SIGTRAP.
  EXPECT_EXIT(Direct(), testing::KilledBySignal(SIGTRAP), "");
}

} // namespace
