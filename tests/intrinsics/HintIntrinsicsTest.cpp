/*
 * Tests that the pause, MXCSR, alias and vectorisation expectation, atomic-or and branch-hint
 * exports build the IR each target needs, and that this IR survives code generation. Each test
 * opens a function body through zelto_BeginFunctionBody or beginFunction, emits through the
 * exports, ends the body, then inspects the calls, declarations and attributes left in the module.
 * Where IR shape alone proves too little, the module is also handed to llc as text, compiled and
 * called in the JIT, or written as an object, so the emitted or executed result is checked as
 * well. The MXCSR test changes the calling thread's rounding mode, so MxcsrGuard puts it back on
 * every exit.
 */
#include "BodyFixture.h"
#include "TargetTags.h"
#include "target/JitFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/IntrinsicsAArch64.h"
#include "llvm/IR/IntrinsicsARM.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Metadata.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <string>

using namespace llvm;

namespace {

// Adds to BodyFixture a helper that builds the source-location operand the expectation exports
// take.
class HintIntrinsicsTest : public BodyFixture {
protected:
  // Wraps the text as an MDString inside MetadataAsValue so it can be a call operand of metadata
  // type; both are uniqued per context, so the same text yields the same pointer and tests can
  // compare operands with EXPECT_EQ.
  Value *location(const char *Text) {
    return MetadataAsValue::get(*Ctx, MDString::get(*Ctx, Text));
  }
};

// Restores this thread's MXCSR whatever the test does meanwhile.
struct MxcsrGuard {
  // Read when the guard is constructed, so the guard must be declared before anything changes
  // MXCSR.
  unsigned Saved = _mm_getcsr();
  // Runs on every exit from the test body, including an ASSERT failure that returns early.
  ~MxcsrGuard() { _mm_setcsr(Saved); }
};

// The assembly llc 22 makes of M.
std::string llcAssembly(Module &M) {
  // Holds the .ll file that llc reads.
  ScratchDir Scratch;
  std::string Text;
  raw_string_ostream OS(Text);
  // A null annotation writer gives plain textual IR for llc to read.
  M.print(OS, nullptr);
  std::string Input = Scratch.write("pause.ll", Text);
  // -o - sends the assembly to standard output, which comes back in R.Output.
  CommandResult R = runCommand(LLVM_TOOLS_DIR "/llc -O2 -o - " + Input);
  // EXPECT rather than ASSERT, so a failed run still returns whatever output it produced and the
  // caller's find fails on it.
  EXPECT_TRUE(R.Succeeded);
  return R.Output;
}

} // namespace

// The Arm yield hint on Arm and AArch64, pause on x86, nothing elsewhere; llc
// as the oracle of what each becomes.
TEST_F(HintIntrinsicsTest, PauseFollowsTheModulesArchitecture) {
  // Expected is the intrinsic the export must call for the triple, and Instruction the mnemonic
  // llc must print; a null Instruction means the export must emit nothing.
  const struct {
    const char *Triple;
    Intrinsic::ID Expected;
    const char *Instruction;
  } Cases[] = {
      {"x86_64-pc-linux-gnu", Intrinsic::x86_sse2_pause, "pause"},
      {"i686-pc-linux-gnu", Intrinsic::x86_sse2_pause, "pause"},
      {"armv7-unknown-linux-gnueabihf", Intrinsic::arm_hint, "yield"},
      {"aarch64-unknown-linux-gnu", Intrinsic::aarch64_hint, "yield"},
      {"thumbv7a-unknown-linux-gnueabihf", Intrinsic::not_intrinsic, nullptr},
      {"wasm32-unknown-unknown", Intrinsic::not_intrinsic, nullptr},
  };
  // Each case gets a fresh module, so a declaration made for one triple cannot satisfy another.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Triple);
    Module M("pause", *Ctx);
    // The export picks its intrinsic from the module's triple, so the triple must be set before
    // the body is built.
    M.setTargetTriple(Triple(Case.Triple));
    Function *F = Function::Create(FunctionType::get(voidTy(), false),
                                   GlobalValue::ExternalLinkage, "spin", M);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    // The emitted call, or null where the target has no such hint.
    Value *Pause = zelto_Intrinsic_pause(B);
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    // verifyModule returns true for a broken module, hence EXPECT_FALSE.
    EXPECT_FALSE(verifyModule(M, &errs()));
    if (!Case.Instruction) {
      EXPECT_EQ(Pause, nullptr);
      // Only the ret remains in the entry block, so no stray instruction was left behind.
      EXPECT_EQ(F->getEntryBlock().size(), 1u);
      // The thumb triple is an Arm variant, so its assembly must still lack yield.
      EXPECT_EQ(llcAssembly(M).find("yield"), std::string::npos);
      continue;
    }
    // dyn_cast_or_null keeps a null result from crashing before ASSERT_TRUE reports it.
    auto *Call = dyn_cast_or_null<IntrinsicInst>(Pause);
    ASSERT_TRUE(Call);
    EXPECT_EQ(Call->getIntrinsicID(), Case.Expected);
    // The x86 pause intrinsic takes no operand; the Arm and AArch64 hint intrinsics take one i32,
    // which must be 1.
    if (Call->arg_size())
      EXPECT_EQ(Call->getArgOperand(0), ConstantInt::get(i32(), 1));
    // The call must reach llc's output as the named mnemonic, not be dropped or turned into
    // something else.
    EXPECT_NE(llcAssembly(M).find(Case.Instruction), std::string::npos);
  }
}

// Executed code follows the rounding the host sets: 16777219 converted to
// float under round-toward-zero is 16777218, as the processor's own
// conversion gives under the same MXCSR.
TEST(HintIntrinsicsJitTest, MxcsrRoundTripChangesExecutedRounding) {
  // Declared first, so it is destroyed last, after the JIT harness.
  MxcsrGuard Guard;
  JitHarness H;
  Module *M = H.newModule("mxcsr");
  LLVMContext &C = *H.Ctx;
  Type *I32 = Type::getInt32Ty(C);
  // probe(out, csr, x): out = {MXCSR before, MXCSR after setting csr,
  // float(x) as bits}; the old value is set again before returning.
  BodyBuilder *B = beginFunction(*M, "probe", Type::getVoidTy(C),
                                 {PointerType::getUnqual(C), I32, I32});
  // Argument 0 points at the three-word output buffer.
  Value *Out = zelto_LoadArgument(B, 0);
  // Captures the caller's MXCSR before the change, both to report it and to restore it at the end.
  Value *Old = zelto_Intrinsic_x86getcsr(B);
  // Setting MXCSR yields no value, so the export returns null.
  EXPECT_EQ(zelto_Intrinsic_x86setcsr(B, zelto_LoadArgument(B, 1)), nullptr);
  // Reads back what the processor actually holds after the write.
  Value *Now = zelto_Intrinsic_x86getcsr(B);
  // Converts argument 2 under the MXCSR just set, then reinterprets the float as i32 so the stored
  // word can be compared bit for bit.
  Value *Converted = B->CreateBitCast(
      B->CreateSIToFP(zelto_LoadArgument(B, 2), B->getFloatTy()), I32);
  // Puts the caller's MXCSR back before returning; the host checks this right after the call.
  zelto_Intrinsic_x86setcsr(B, Old);
  // Stores Old, Now and Converted at word offsets 0, 1 and 2 of Out.
  for (auto [Index, V] : {std::pair{0, Old}, {1, Now}, {2, Converted}})
    B->CreateStore(V, B->CreateConstGEP1_32(I32, Out, Index));
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);

  // One access function per direction, internal, fast and tagged; every call
  // takes its convention.
  for (const char *Name : {"zelto.x86_sse_stmxcsr", "zelto.x86_sse_ldmxcsr"}) {
    SCOPED_TRACE(Name);
    Function *Access = M->getFunction(Name);
    // The access function must already have a body; a bare declaration would reach the JIT
    // unresolved.
    ASSERT_TRUE(Access && !Access->isDeclaration());
    EXPECT_TRUE(Access->hasInternalLinkage());
    EXPECT_EQ(Access->getCallingConv(), CallingConv::Fast);
    EXPECT_TRUE(Access->getMetadata(TargetMetaName));
    // Two uses each: getcsr is called before and after the change, and setcsr for the change and
    // for the restore.
    EXPECT_EQ(Access->getNumUses(), 2u);
    // LLVM treats a call whose convention differs from its callee's as undefined behaviour, so
    // each call site must carry fast as well.
    for (User *U : Access->users())
      EXPECT_EQ(cast<CallInst>(U)->getCallingConv(), CallingConv::Fast);
  }
  H.add(M);
  // The signature matches probe: output words, the MXCSR to set, the integer to convert.
  auto *Probe = H.compile<void(uint32_t *, uint32_t, int32_t)>(M, "probe");
  ASSERT_NE(Probe, nullptr);

  // The host's own MXCSR, which probe must leave in place and report as its first word.
  unsigned Default = _mm_getcsr();
  // Clears only the rounding-control bits and selects toward-zero, keeping the exception masks and
  // flags as they were.
  unsigned TowardZero = (Default & ~_MM_ROUND_MASK) | _MM_ROUND_TOWARD_ZERO;
  uint32_t Result[3];
  // 16777219 is 2^24 + 3, beyond float's 24-bit significand, so it lies halfway between 16777218
  // and 16777220: round-to-nearest-even gives 16777220 and toward-zero gives 16777218, so the
  // result shows which mode the conversion ran under.
  Probe(Result, TowardZero, 16777219);
  // probe itself must have restored the caller's MXCSR.
  EXPECT_EQ(_mm_getcsr(), Default);
  _mm_setcsr(TowardZero);
  // MXCSR as the processor reports it after the write, which probe's second word must equal.
  unsigned Expected = _mm_getcsr();
  // Read at run time, so the compiler cannot convert it under its own rounding.
  volatile int32_t Input = 16777219;
  // cvtsi2ss is the processor's own conversion, run under the same toward-zero MXCSR as probe's.
  float Native = _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), Input));
  // Restored before the assertions, so they and gtest run under the host's rounding.
  _mm_setcsr(Default);
  EXPECT_EQ(Result[0], Default);
  EXPECT_EQ(Result[1], Expected);
  uint32_t NativeBits;
  // memcpy takes the float's bits without breaking aliasing rules.
  std::memcpy(&NativeBits, &Native, sizeof(NativeBits));
  EXPECT_EQ(Result[2], NativeBits);
  // Pins the value itself, so a probe and a native conversion that were both wrong the same way
  // cannot pass together.
  EXPECT_EQ(Native, 16777218.0f);
}

TEST(HintIntrinsicsDeathTest, MxcsrOnAArch64EndsInTheFatalPath) {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(13, 9);
  Module *M = zelto_BeginModule(Ctx, "arm");
  // Binding the AArch64 target makes emission select AArch64 instructions for the module.
  zelto_SetTargetMachineForModule(M, Target.get());
  BodyBuilder *B =
      beginFunction(*M, "set", Type::getVoidTy(*Ctx), {Type::getInt32Ty(*Ctx)});
  // An x86-only MXCSR write in an AArch64 module: building it succeeds, and the failure comes only
  // at instruction selection.
  zelto_Intrinsic_x86setcsr(B, zelto_LoadArgument(B, 0));
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  CapturedOutput Object;
  // EXPECT_DEATH runs the statement in a child process, so the parent still owns M and Ctx and
  // destroys them afterwards; the expected message shows the set export lowers to
  // llvm.x86.sse.ldmxcsr.
  EXPECT_DEATH(zelto_WriteModuleObjectToMemory(Target.get(), M, &Object,
                                               CapturedOutput::write,
                                               CapturedOutput::pwrite),
               "LLVM ERROR: Cannot select: intrinsic %llvm.x86.sse.ldmxcsr");
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
}

// One declaration per module and name, with the operands in the order the
// consuming passes read them.
TEST_F(HintIntrinsicsTest, ExpectationsCallOnePlainDeclarationEach) {
  // The two pointer arguments serve as the operands whose aliasing is expected.
  Function *F = declare("f", voidTy(), {ptr(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Value *Where = location("Program.cs(3,9)");
  // Operands are the first pointer, its size in bytes, the second pointer, its size, then the
  // location.
  auto *First = cast<CallInst>(zelto_Intrinsic_expectAlias(
      B, F->getArg(0), B->getInt64(8), F->getArg(1), B->getInt64(4), Where));
  // The swapped call must reuse the same declaration, which the use count checks.
  zelto_Intrinsic_expectAlias(B, F->getArg(1), B->getInt64(4), F->getArg(0),
                              B->getInt64(8), Where);
  zelto_Intrinsic_expectNoAlias(B, F->getArg(0), B->getInt64(8), F->getArg(1),
                                B->getInt64(8), Where);
  // The vectorisation expectations take only the location.
  auto *Loop = cast<CallInst>(zelto_Intrinsic_expectVectorized(B, Where));
  zelto_Intrinsic_expectNotVectorized(B, Where);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);

  for (const char *Name :
       {"llvm.vzaa.expect.alias", "llvm.vzaa.expect.no.alias"}) {
    SCOPED_TRACE(Name);
    Function *D = M->getFunction(Name);
    // The expectation stays a bare declaration; it gets no body.
    ASSERT_TRUE(D && D->isDeclaration());
    EXPECT_EQ(D->getFunctionType(),
              FunctionType::get(
                  voidTy(),
                  {ptr(), i64(), ptr(), i64(), Type::getMetadataTy(*Ctx)},
                  false));
    // Parameters 0 and 2 are the pointers: they must capture nothing and be readnone, so passes
    // see neither an escape nor a read of the memory behind them.
    for (unsigned Param : {0u, 2u}) {
      EXPECT_TRUE(
          capturesNothing(D->getAttributes().getParamAttrs(Param).getCaptureInfo()));
      EXPECT_TRUE(D->hasParamAttribute(Param, Attribute::ReadNone));
    }
    // Parameter 1 is the i64 size, which must not carry readnone.
    EXPECT_FALSE(D->hasParamAttribute(1, Attribute::ReadNone));
    // No function attributes at all, and no target metadata either.
    EXPECT_TRUE(D->getAttributes().getFnAttrs().getNumAttributes() == 0);
    EXPECT_FALSE(D->getMetadata(TargetMetaName));
  }
  // Two uses: expectAlias was called twice, once with its pointer pairs swapped.
  EXPECT_EQ(M->getFunction("llvm.vzaa.expect.alias")->getNumUses(), 2u);
  EXPECT_EQ(First->getArgOperand(1), ConstantInt::get(i64(), 8));
  EXPECT_EQ(First->getArgOperand(4), Where);
  EXPECT_EQ(Loop->getCalledFunction()->getName(),
            "llvm.zelto.loop.expect.vectorized");
  EXPECT_EQ(Loop->getArgOperand(0), Where);
  EXPECT_TRUE(M->getFunction("llvm.zelto.loop.expect.not.vectorized"));
}

// Markers the optimiser never saw would crash instruction selection: emission
// and the JIT remove them first.
TEST(HintIntrinsicsJitTest, LeftoverMarkersNeverReachCodeGeneration) {
  // The same module shape goes once through object emission and once through the JIT.
  for (bool Jit : {false, true}) {
    SCOPED_TRACE(Jit ? "JIT" : "object");
    JitHarness H;
    LLVMContext &C = *H.Ctx;
    // The object is written for a record of its own, the module bound to it.
    TargetRecord Target = createTarget(2, 0);
    Module *M = zelto_BeginModule(H.Ctx, "markers");
    zelto_SetTargetMachineForModule(M, Jit ? H.Record : Target.get());
    Type *Ptr = PointerType::getUnqual(C);
    BodyBuilder *B =
        beginFunction(*M, "marked", Type::getInt32Ty(C), {Ptr, Ptr});
    // The location is built directly from the context, as this test has no fixture.
    Value *Where = MetadataAsValue::get(C, MDString::get(C, "here"));
    Value *A = zelto_LoadArgument(B, 0), *Other = zelto_LoadArgument(B, 1);
    zelto_Intrinsic_expectAlias(B, A, B->getInt64(4), Other, B->getInt64(4),
                                Where);
    zelto_Intrinsic_expectNoAlias(B, A, B->getInt64(4), Other, B->getInt64(4),
                                  Where);
    zelto_Intrinsic_expectVectorized(B, Where);
    zelto_Intrinsic_expectNotVectorized(B, Where);
    // The constant 7 shows the body ran with the markers gone; the pointer arguments are never
    // dereferenced.
    zelto_Return(B, B->getInt32(7));
    zelto_EndFunctionBody(B);
    if (Jit) {
      H.add(M);
      auto *Marked = H.compile<int32_t(void *, void *)>(M, "marked");
      ASSERT_NE(Marked, nullptr);
      // Null pointers are enough, as nothing in the compiled body reads them.
      EXPECT_EQ(Marked(nullptr, nullptr), 7);
    } else {
      CapturedOutput Object;
      zelto_WriteModuleObjectToMemory(Target.get(), M, &Object,
                                      CapturedOutput::write,
                                      CapturedOutput::pwrite);
      // A non-empty object means emission got through instruction selection.
      EXPECT_FALSE(Object.Bytes.empty());
      // The module is stripped in place, so it must still verify afterwards.
      EXPECT_FALSE(verifyModule(*M, &errs()));
    }
    // Each marker's declaration must be gone from M, not just its calls.
    for (const char *Name :
         {"llvm.vzaa.expect.alias", "llvm.vzaa.expect.no.alias",
          "llvm.zelto.loop.expect.vectorized",
          "llvm.zelto.loop.expect.not.vectorized"})
      EXPECT_FALSE(M->getFunction(Name)) << Name;
    // On the JIT path M was given to the harness with add, so only the object path destroys it
    // here.
    if (!Jit)
      zelto_DestroyModule(M);
  }
}

// The atomic returns what memory held and leaves the combination there.
TEST(HintIntrinsicsJitTest, AtomicOrReturnsTheOldValue) {
  JitHarness H;
  Module *M = H.newModule("atomic");
  LLVMContext &C = *H.Ctx;
  Type *I64 = Type::getInt64Ty(C);
  BodyBuilder *B =
      beginFunction(*M, "orInto", I64, {PointerType::getUnqual(C), I64});
  // The export returns the atomicrmw itself, which also serves as the function's result.
  auto *Or = dyn_cast<AtomicRMWInst>(zelto_Intrinsic_atomic_or(
      B, zelto_LoadArgument(B, 0), zelto_LoadArgument(B, 1)));
  ASSERT_TRUE(Or);
  EXPECT_EQ(Or->getOperation(), AtomicRMWInst::Or);
  // seq_cst at system scope, aligned to 8 bytes as an i64 needs.
  EXPECT_EQ(Or->getOrdering(), AtomicOrdering::SequentiallyConsistent);
  EXPECT_EQ(Or->getSyncScopeID(), SyncScope::System);
  EXPECT_EQ(Or->getAlign().value(), 8u);
  zelto_Return(B, Or);
  zelto_EndFunctionBody(B);
  H.add(M);
  auto *OrInto = H.compile<int64_t(int64_t *, int64_t)>(M, "orInto");
  ASSERT_NE(OrInto, nullptr);
  // Bits set at both ends, so both halves of the 64-bit word are checked.
  int64_t Cell = 0x0F00000000000001;
  // atomicrmw yields the value memory held before the or.
  EXPECT_EQ(OrInto(&Cell, 0x30), 0x0F00000000000001);
  // 0x0F00000000000001 | 0x30 gives 0x0F00000000000031.
  EXPECT_EQ(Cell, 0x0F00000000000031);
}

TEST_F(HintIntrinsicsTest, HintsTakeTheirOperandsAsLLVMExpects) {
  Function *F = declare("f", voidTy(), {i32(), ptr()});
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // likely and unlikely both call llvm.expect and differ only in the expected constant, true or
  // false.
  auto *Likely = cast<IntrinsicInst>(zelto_Intrinsic_likely(B, F->getArg(0)));
  auto *Unlikely = cast<IntrinsicInst>(zelto_Intrinsic_unlikely(
      B, B->CreateICmpEQ(F->getArg(0), B->getInt32(3))));
  auto *Assume = cast<IntrinsicInst>(zelto_Intrinsic_assume(B, F->getArg(0)));
  // llvm.is.constant is overloaded, so its name carries the operand type, i32 here.
  auto *Constant =
      cast<IntrinsicInst>(zelto_Intrinsic_is_constant(B, F->getArg(0)));
  // Address, 0 for a read and locality 3; the export adds the cache-type operand itself.
  auto *Prefetch = cast<IntrinsicInst>(zelto_Intrinsic_prefetch(
      B, F->getArg(1), B->getInt32(0), B->getInt32(3)));
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);

  EXPECT_EQ(Likely->getIntrinsicID(), Intrinsic::expect);
  EXPECT_EQ(Likely->getType(), Type::getInt1Ty(*Ctx));
  // An i32 condition is made an i1 first.
  EXPECT_EQ(Likely->getArgOperand(0)->getType(), Type::getInt1Ty(*Ctx));
  // Not the argument itself: a conversion to i1 sits between them.
  EXPECT_NE(Likely->getArgOperand(0), F->getArg(0));
  EXPECT_EQ(Likely->getArgOperand(1), ConstantInt::getTrue(*Ctx));
  EXPECT_EQ(Unlikely->getArgOperand(1), ConstantInt::getFalse(*Ctx));
  EXPECT_TRUE(isa<ICmpInst>(Unlikely->getArgOperand(0)));
  EXPECT_EQ(Assume->getIntrinsicID(), Intrinsic::assume);
  EXPECT_EQ(Constant->getCalledFunction()->getName(), "llvm.is.constant.i32");
  EXPECT_EQ(Prefetch->getCalledFunction()->getName(), "llvm.prefetch.p0");
  EXPECT_EQ(Prefetch->getArgOperand(0), F->getArg(1));
  // Operands 1 to 3 of llvm.prefetch: read/write 0, locality 3, and the cache type 1 the export
  // appends, which selects the data cache.
  for (auto [Index, Value] : {std::pair{1u, 0}, {2u, 3}, {3u, 1}})
    EXPECT_EQ(Prefetch->getArgOperand(Index), ConstantInt::get(i32(), Value));
}
