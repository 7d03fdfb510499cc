/*
 * Tests that zelto_SetTargetMachineForModule binds a module to a target record: it writes a
 * CPU-kind module flag with Override behaviour, copies the machine's triple and data layout, and
 * adds a BigPIC level only on some platforms, while a flag or PIC level the host already set is
 * kept. Rebinding keeps the first CPU kind but takes the latest triple and layout. A JIT-bound
 * module is run through JitRunner. CPU or feature names the target does not know end the process
 * with a fatal error, either at binding for read IR or at zelto_OptimizeModule.
 */
#include "CpuKind.h"
#include "JitRunner.h"
#include "ModuleFixture.h"
#include "TargetRecord.h"
#include "TargetTags.h"

#include "llvm/IR/Instructions.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Target/TargetMachine.h"

using namespace llvm;

namespace {

using ModuleBindingTest = ModuleFixture;

// Reads the flag's integer zero-extended; callers ask only for flags that binding has just set, so
// the lookup is expected to find one.
uint32_t flagValue(const Module &M, StringRef Name) {
  return mdconst::extract<ConstantInt>(M.getModuleFlag(Name))->getZExtValue();
}

// Scans every flag entry for the key; a missing key records a non-fatal failure and returns
// Module::Error, so the caller's comparison fails too.
Module::ModFlagBehavior flagBehavior(const Module &M, StringRef Name) {
  SmallVector<Module::ModuleFlagEntry> Flags;
  M.getModuleFlagsMetadata(Flags);
  for (const Module::ModuleFlagEntry &Entry : Flags)
    if (Entry.Key->getString() == Name)
      return Entry.Behavior;
  ADD_FAILURE() << "no module flag " << Name.str();
  return Module::Error;
}

TEST_F(ModuleBindingTest, RecordsCpuKindTripleAndDataLayout) {
  // ExpectedKind is what binding records: AUTO on a non-JIT Linux target becomes X64_SSE4, while
  // the JIT target keeps AUTO; every other case records the kind it was given.
  struct Case {
    int32_t Platform, CpuKind;
    bool Jit;
    int32_t ExpectedKind;
  } Cases[] = {
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO, false, ZELTO_CPU_X64_SSE4},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO, true, ZELTO_CPU_AUTO},
      {ZELTO_PLATFORM_WINDOWS, ZELTO_CPU_AVX2, false, ZELTO_CPU_AVX2},
      {ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A, false,
       ZELTO_CPU_ARMV8A},
      {ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32, false, ZELTO_CPU_WASM32},
      {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV7A, false, ZELTO_CPU_ARMV7A},
      {ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM64, false, ZELTO_CPU_WASM64}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "platform " << C.Platform << " kind "
                                    << C.CpuKind << " jit " << C.Jit);
    TargetRecord Target =
        createTarget(C.Platform, C.CpuKind, ZELTO_FLOAT_MODE_STANDARD, C.Jit);
    // A fresh module per case, because binding keeps a flag already present and would otherwise
    // report the first case's kind.
    Module Bound("bound", *Ctx);
    zelto_SetTargetMachineForModule(&Bound, Target.get());
    // The raw flag and the library's reader must agree on the recorded kind.
    EXPECT_EQ(flagValue(Bound, TargetMetaName), uint32_t(C.ExpectedKind));
    EXPECT_EQ(getModuleTargetCpuKind(Bound), C.ExpectedKind);
    EXPECT_EQ(flagBehavior(Bound, TargetMetaName), Module::Override);
    const TargetMachine &TM = *Target->targetMachine;
    EXPECT_EQ(Bound.getTargetTriple(), TM.getTargetTriple());
    EXPECT_EQ(Bound.getTargetTriple().getArch(),
              TM.getTargetTriple().getArch());
    EXPECT_EQ(Bound.getTargetTriple().getObjectFormat(),
              TM.getTargetTriple().getObjectFormat());
    // The layout must be the machine's own, as the JIT test depends on it.
    EXPECT_EQ(Bound.getDataLayoutStr(),
              TM.createDataLayout().getStringRepresentation());
  }
}

TEST_F(ModuleBindingTest, RebindingKeepsFirstCpuKindAndTakesLatestTarget) {
  TargetRecord Arm =
      createTarget(ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A);
  TargetRecord Wasm =
      createTarget(ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32);
  zelto_SetTargetMachineForModule(M, Arm.get());
  // The second binding is the one whose triple and layout must win.
  zelto_SetTargetMachineForModule(M, Wasm.get());
  EXPECT_EQ(getModuleTargetCpuKind(*M), ZELTO_CPU_ARMV8A);
  // Exactly one flag: the rebinding added no second CPU-kind entry, and neither platform gets a
  // PIC flag in the table below.
  EXPECT_EQ(M->getModuleFlagsMetadata()->getNumOperands(), 1u);
  EXPECT_EQ(M->getTargetTriple(), Wasm->targetMachine->getTargetTriple());
  EXPECT_EQ(M->getDataLayoutStr(),
            Wasm->targetMachine->createDataLayout().getStringRepresentation());
}

TEST_F(ModuleBindingTest, HostTargetFlagIsKept) {
  // The host's kind differs from the target's AVX, so a kept ARMV9A shows binding did not
  // overwrite it.
  M->addModuleFlag(Module::Override, TargetMetaName,
                   uint32_t(ZELTO_CPU_ARMV9A));
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX);
  zelto_SetTargetMachineForModule(M, Target.get());
  EXPECT_EQ(getModuleTargetCpuKind(*M), ZELTO_CPU_ARMV9A);
}

// Only PS4, PS5 and 32-bit Android on ARMv7A need BigPIC; ARMv8A and Thumb2 on the same platform
// do not.
TEST_F(ModuleBindingTest, BigPicOnlyWhereThePlatformNeedsIt) {
  struct Case {
    int32_t Platform, CpuKind;
    bool BigPic;
  } Cases[] = {{ZELTO_PLATFORM_PS4, ZELTO_CPU_X64_SSE4, true},
               {ZELTO_PLATFORM_PS5, ZELTO_CPU_AVX2, true},
               {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV7A, true},
               {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV8A, false},
               {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARM_THUMB2, false},
               {ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A, false},
               {ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, false},
               {ZELTO_PLATFORM_WINDOWS, ZELTO_CPU_AVX, false},
               {ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << C.Platform << " kind " << C.CpuKind);
    TargetRecord Target = createTarget(C.Platform, C.CpuKind);
    Module Bound("bound", *Ctx);
    zelto_SetTargetMachineForModule(&Bound, Target.get());
    if (C.BigPic) {
      EXPECT_EQ(Bound.getPICLevel(), PICLevel::BigPIC);
      // Min behaviour, so a linked module with a smaller level would lower it.
      EXPECT_EQ(flagBehavior(Bound, "PIC Level"), Module::Min);
    } else {
      // No flag at all, rather than a small level.
      EXPECT_EQ(Bound.getModuleFlag("PIC Level"), nullptr);
    }
  }
}

TEST_F(ModuleBindingTest, HostPicLevelIsKept) {
  // PS4 would get BigPIC, so a kept SmallPIC shows the host's level wins.
  M->setPICLevel(PICLevel::SmallPIC);
  TargetRecord Target = createTarget(ZELTO_PLATFORM_PS4, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  EXPECT_EQ(M->getPICLevel(), PICLevel::SmallPIC);
}

// The module is laid out as the JIT machine expects, so LLVM's own JIT runs it.
TEST_F(ModuleBindingTest, JitBoundModuleRuns) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO,
                                     ZELTO_FLOAT_MODE_STANDARD,
                                     /*Jit=*/true);
  zelto_SetTargetMachineForModule(M, Target.get());
  Type *I64 = Type::getInt64Ty(*Ctx);
  Function *F = Function::Create(FunctionType::get(I64, {I64}, false),
                                 GlobalValue::ExternalLinkage, "twice", M);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // twice(x) is x shifted left by 1, so 21 gives 42.
  zelto_Return(B, zelto_ShiftLeft(B, zelto_LoadArgument(B, 0),
                                  zelto_ConstantInt(I64, 1)));
  zelto_EndFunctionBody(B);
  JitRunner Jit(*M);
  auto *Twice = Jit.get<int64_t(int64_t)>("twice");
  ASSERT_NE(Twice, nullptr);
  EXPECT_EQ(Twice(21), 42);
}

} // namespace

// A CPU or target feature that the target does not know is refused, naming
// the value and the function; LLVM writes nothing on the error stream. The
// fixture's CPU ends LLVM's optimisation with a text that names neither.
TEST_F(ModuleBindingTest, UnknownCpuInReadIrIsRefusedAtBinding) {
  auto Text =
      MemoryBuffer::getFile(ZELTO_FIXTURES_DIR "/containment/unknown-cpu.ll");
  ASSERT_TRUE(Text);
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  // The anchored pattern demands that this line be the whole error stream; the read and the
  // binding both run inside the dying child.
  EXPECT_DEATH(
      {
        Module *Read = zelto_ReadModule(Ctx, (*Text)->getBufferStart(),
                                        (*Text)->getBufferSize(), nullptr,
                                        [](void *, const char *, size_t) {});
        zelto_SetTargetMachineForModule(Read, Target.get());
      },
      "^LLVM ERROR: The function 'f' of module 'load_module_from_memory' asks "
      "for the CPU 'x>6-64', which the target x86_64-pc-linux does "
      "not know\n$");
}

TEST_F(ModuleBindingTest, UnknownCpuOrFeatureIsRefusedAtOptimisation) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  Function *F =
      Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), false),
                       GlobalValue::ExternalLinkage, "g", M);
  ReturnInst::Create(*Ctx, BasicBlock::Create(*Ctx, "entry", F));
  // Finalised before the attributes are added, so the optimisation is the step that meets them.
  zelto_FinalizeModule(M, Target.get());
  struct Case {
    const char *Kind, *Value, *Refused;
  } Cases[] = {
      {"target-cpu", "x>6-64", "CPU 'x>6-64'"},
      {"tune-cpu", "pentium9", "CPU 'pentium9'"},
      {"target-features", "+sse4.2,+nosuch", "target feature '\\+nosuch'"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Value);
    F->addFnAttr(C.Kind, C.Value);
    // Each death runs in a child, so the parent's function still carries the attribute afterwards.
    EXPECT_DEATH(
        zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, 2, false, 0),
        std::string("^LLVM ERROR: The function 'g' of module 'test' asks for "
                    "the ") +
            C.Refused + ", which the target x86_64-pc-linux does not know\n$");
    // Removed so the next case meets only its own attribute.
    F->removeFnAttr(C.Kind);
  }
  // Known names pass.
  F->addFnAttr("target-cpu", "x86-64");
  F->addFnAttr("target-features", "+sse4.2,-avx");
  // No death is expected here: known names pass through optimisation.
  zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, 2, false, 0);
}
