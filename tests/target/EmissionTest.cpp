#include "OutputCapture.h"
#include "TargetRecord.h"
#include "ZeltoCustomContext.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/Transforms/Utils/ModuleUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using namespace llvm;

namespace {

struct ModuleDeleter {
  void operator()(Module *M) const { zelto_DestroyModule(M); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

struct TargetCase {
  const char *Name;
  int32_t Platform;
  int32_t CpuKind;
  int32_t ObjectFormat;
  // As llvm-objdump names the file format.
  const char *FileFormat;
  // The exported kernel as the object's symbol table spells it.
  const char *KernelSymbol;
  // What llc needs besides the common options to make the record's choices:
  // AArch64 picks GlobalISel at -O0 unless told otherwise, and llc, unlike
  // LLVM's target options, allows trapping float math (Arm records it).
  const char *LlcOptions;
};

const TargetCase Targets[] = {
    {"x86-64 Linux", ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4,
     ZELTO_OBJECT_FORMAT_ELF, "elf64-x86-64", "answer", "-fast-isel"},
    {"AArch64 Android", ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A,
     ZELTO_OBJECT_FORMAT_ELF, "elf64-littleaarch64", "answer", ""},
    {"32-bit Arm Android", ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV7A,
     ZELTO_OBJECT_FORMAT_ELF, "elf32-littlearm", "answer",
     "-fast-isel --enable-no-trapping-fp-math"},
    {"wasm32", ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32,
     ZELTO_OBJECT_FORMAT_WASM, "wasm", "answer", "-fast-isel"},
    {"x86-64 Windows COFF", ZELTO_PLATFORM_WINDOWS, ZELTO_CPU_X64_SSE4,
     ZELTO_OBJECT_FORMAT_COFF, "coff-x86-64", "answer", "-fast-isel"},
    {"x86-64 macOS Mach-O", ZELTO_PLATFORM_MACOS, ZELTO_CPU_X64_SSE4,
     ZELTO_OBJECT_FORMAT_MACHO, "mach-o 64-bit x86-64", "_answer",
     "-fast-isel"},
};

class EmissionTest : public testing::Test {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // The emission fixture Name read into the context; null, with a failure,
  // when it cannot be read.
  ModulePtr readFixture(const std::string &Name) {
    auto Bytes = MemoryBuffer::getFile(ZELTO_FIXTURES_DIR "/emit/" + Name);
    EXPECT_TRUE(Bytes) << Name;
    if (!Bytes)
      return nullptr;
    CapturedMessages Messages;
    ModulePtr M(zelto_ReadModule(Ctx, (*Bytes)->getBufferStart(),
                                 (*Bytes)->getBufferSize(), &Messages,
                                 CapturedMessages::message));
    EXPECT_TRUE(M) << Messages.joined();
    return M;
  }

  TargetRecord createRecord(const TargetCase &Case, int32_t OptLevel = 0) {
    return TargetRecord(zelto_CreateTargetMachine(
        Case.Platform, nullptr, Case.CpuKind, false, Case.ObjectFormat,
        ZELTO_MATH_PRECISION_STANDARD, OptLevel, ZELTO_FLOAT_MODE_STANDARD, 0,
        false));
  }

  // "answer"(x) = 2 * x + bias, where a constructor sets bias to 2: the
  // answer is right only where the constructor ran. With a large table the
  // object spans several stream buffers.
  ModulePtr buildKernel(bool WithLargeTable) {
    ModulePtr M(zelto_BeginModule(Ctx, "kernel"));
    Type *I32 = Type::getInt32Ty(*Ctx);
    auto *Bias =
        new GlobalVariable(*M, I32, false, GlobalValue::InternalLinkage,
                           ConstantInt::get(I32, 0), "bias");

    Function *SetBias =
        Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), false),
                         GlobalValue::InternalLinkage, "set_bias", M.get());
    BodyBuilder *B = zelto_BeginFunctionBody(SetBias, 0);
    zelto_Store(B, Bias, zelto_ConstantInt(I32, 2), 0, false);
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    appendToGlobalCtors(*M, SetBias, 65535);

    Function *Answer =
        Function::Create(FunctionType::get(I32, {I32}, false),
                         GlobalValue::ExternalLinkage, "answer", M.get());
    B = zelto_BeginFunctionBody(Answer, 0);
    Value *Twice = zelto_Mul(B, zelto_LoadArgument(B, 0),
                             zelto_ConstantInt(I32, 2), false);
    Value *Loaded = zelto_Load(B, I32, Bias, 0, false, false, false, false);
    zelto_Return(B, zelto_Add(B, Twice, Loaded, false));
    zelto_EndFunctionBody(B);

    if (WithLargeTable) {
      std::mt19937 Random(7);
      std::vector<uint8_t> Bytes(3 * CallbackStreamBytes);
      for (uint8_t &Byte : Bytes)
        Byte = uint8_t(Random());
      new GlobalVariable(
          *M, ArrayType::get(Type::getInt8Ty(*Ctx), Bytes.size()), true,
          GlobalValue::ExternalLinkage,
          ConstantDataArray::get(*Ctx, ArrayRef(Bytes)), "table");
    }
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    return M;
  }

  static constexpr size_t CallbackStreamBytes = 16384;
  ZeltoCustomContext *Ctx = nullptr;
};

CapturedOutput writeObject(ZeltoTargetMachine *Record, Module &M) {
  CapturedOutput Out;
  zelto_WriteModuleObjectToMemory(Record, &M, &Out, CapturedOutput::write,
                                  CapturedOutput::pwrite);
  return Out;
}

std::string printIR(Module &M) {
  CapturedOutput Out;
  zelto_PrintModule(&M, &Out, CapturedOutput::write);
  return Out.Bytes;
}

TEST_F(EmissionTest, ObjectIsTheOneLlcWritesForTheSameOptions) {
  const std::string Llc = LLVM_TOOLS_DIR "/llc";
  for (const TargetCase &Case : Targets) {
    SCOPED_TRACE(Case.Name);
    TargetRecord Record = createRecord(Case);
    ModulePtr M = buildKernel(/*WithLargeTable=*/true);
    zelto_SetTargetMachineForModule(M.get(), Record.get());
    ScratchDir Dir;
    std::string Source = Dir.write("kernel.ll", printIR(*M));
    CapturedOutput Out = writeObject(Record.get(), *M);

    const TargetMachine &TM = *Record->targetMachine;
    std::string Expected = Dir.file("llc.o");
    ASSERT_TRUE(runCommand(Llc + " -filetype=obj -relocation-model=pic -O0 " +
                           Case.LlcOptions +
                           " -mtriple=" + TM.getTargetTriple().str() +
                           " -mattr=" + TM.getTargetFeatureString().str() +
                           " -o " + Expected + " " + Source)
                    .Succeeded);
    auto LlcObject = MemoryBuffer::getFile(Expected);
    ASSERT_TRUE(bool(LlcObject));
    EXPECT_FALSE(Out.PWriteBeyondDelivered);
    EXPECT_GT(Out.Pieces.size(), 1u);
    // ELF and Wasm writers patch headers and section sizes afterwards.
    StringRef Format = Case.FileFormat;
    if (Format.starts_with("elf") || Format == "wasm")
      EXPECT_GT(Out.PWrites, 0u);
    EXPECT_EQ(Out.Bytes.size(), (*LlcObject)->getBufferSize());
    EXPECT_TRUE(Out.Bytes == (*LlcObject)->getBuffer());
  }
}

TEST_F(EmissionTest, ObjectsReadBackWithTheirFormatAndSymbols) {
  for (const TargetCase &Case : Targets) {
    SCOPED_TRACE(Case.Name);
    TargetRecord Record = createRecord(Case, /*OptLevel=*/2);
    ModulePtr M = buildKernel(/*WithLargeTable=*/false);
    CapturedOutput Out = writeObject(Record.get(), *M);
    ScratchDir Dir;
    std::string Object = Dir.write("kernel.o", Out.Bytes);

    CommandResult Dump =
        runCommand(LLVM_TOOLS_DIR "/llvm-objdump -t " + Object);
    ASSERT_TRUE(Dump.Succeeded) << Dump.Output;
    EXPECT_NE(Dump.Output.find(std::string("file format ") + Case.FileFormat),
              std::string::npos)
        << Dump.Output;
    EXPECT_NE(Dump.Output.find(std::string(" ") + Case.KernelSymbol + "\n"),
              std::string::npos)
        << Dump.Output;
  }
}

// Linked images run .init_array and never .ctors.
TEST_F(EmissionTest, ElfConstructorsGoToTheInitArray) {
  for (const TargetCase &Case : Targets) {
    if (StringRef(Case.FileFormat).starts_with("elf")) {
      SCOPED_TRACE(Case.Name);
      TargetRecord Record = createRecord(Case);
      ModulePtr M = buildKernel(/*WithLargeTable=*/false);
      ScratchDir Dir;
      std::string Object =
          Dir.write("kernel.o", writeObject(Record.get(), *M).Bytes);
      CommandResult Sections =
          runCommand(LLVM_TOOLS_DIR "/llvm-readobj --sections " + Object);
      ASSERT_TRUE(Sections.Succeeded);
      EXPECT_NE(Sections.Output.find("Name: .init_array"), std::string::npos);
      EXPECT_EQ(Sections.Output.find(".ctors"), std::string::npos);
    }
  }
}

TEST_F(EmissionTest, HostObjectLinksIntoAProgramThatPrintsTheAnswer) {
  TargetRecord Record = createRecord(Targets[0], /*OptLevel=*/2);
  ModulePtr M = buildKernel(/*WithLargeTable=*/false);
  ScratchDir Dir;
  std::string Object =
      Dir.write("kernel.o", writeObject(Record.get(), *M).Bytes);
  std::string Main = Dir.write("main.c", "#include <stdio.h>\n"
                                         "int answer(int);\n"
                                         "int main(void) {\n"
                                         "  printf(\"%d\\n\", answer(20));\n"
                                         "  return 0;\n"
                                         "}\n");
  std::string Program = Dir.file("program");
  CommandResult Link =
      runCommand("cc " + Main + " " + Object + " -o " + Program + " 2>&1");
  ASSERT_TRUE(Link.Succeeded) << Link.Output;
  CommandResult Run = runCommand(Program);
  ASSERT_TRUE(Run.Succeeded);
  EXPECT_EQ(Run.Output, "42\n");
}

TEST_F(EmissionTest, ObjectEmissionBindsTheModuleToTheRecord) {
  TargetRecord Record = createRecord(Targets[1]);
  ModulePtr M = buildKernel(/*WithLargeTable=*/false);
  writeObject(Record.get(), *M);
  EXPECT_EQ(M->getTargetTriple(), Record->targetMachine->getTargetTriple());
  EXPECT_EQ(M->getDataLayout(), Record->targetMachine->createDataLayout());
}

TEST_F(EmissionTest, AssemblyVerbositySticksToTheRecord) {
  TargetRecord Record = createRecord(Targets[0], /*OptLevel=*/2);
  ModulePtr M = buildKernel(/*WithLargeTable=*/false);
  zelto_SetTargetMachineForModule(M.get(), Record.get());
  auto print = [&](bool Verbose) {
    CapturedOutput Out;
    zelto_PrintModuleAssembly(Record.get(), Verbose, M.get(), &Out,
                              CapturedOutput::write);
    return Out.Bytes;
  };
  std::string Verbose = print(true);
  std::string Plain = print(false);
  // The process prints x86 assembly in Intel syntax.
  EXPECT_NE(Verbose.find(".intel_syntax noprefix"), std::string::npos);
  EXPECT_NE(Verbose.find("-- Begin function answer"), std::string::npos)
      << Verbose;
  EXPECT_NE(Plain.find("answer:"), std::string::npos) << Plain;
  EXPECT_EQ(Plain.find("-- Begin function"), std::string::npos) << Plain;
  EXPECT_TRUE(Record->targetMachine->Options.MCOptions.AsmVerbose == false);
}

TEST_F(EmissionTest, EmissionLeavesTheContextsHandlerAsItWas) {
  TargetRecord Record = createRecord(Targets[0]);
  ModulePtr M = buildKernel(/*WithLargeTable=*/false);
  auto Handler = [](const DiagnosticInfo *, void *) {};
  Ctx->setDiagnosticHandlerCallBack(Handler, this);
  writeObject(Record.get(), *M);
  EXPECT_EQ(Ctx->getDiagnosticHandlerCallBack(),
            DiagnosticHandler::DiagnosticHandlerTy(Handler));
  EXPECT_EQ(Ctx->getDiagnosticContext(), this);
  Ctx->setDiagnosticHandlerCallBack(nullptr, nullptr);
}

using EmissionDeathTest = EmissionTest;

// LLVM would end the process with exit(1), out of reach of the host's hook.
TEST_F(EmissionDeathTest, BadInlineAssemblyEndsInTheFatalPath) {
  TargetRecord Record = createRecord(Targets[0]);
  ModulePtr M = buildKernel(/*WithLargeTable=*/false);
  Function *F = M->getFunction("answer");
  auto *Asm = InlineAsm::get(FunctionType::get(Type::getVoidTy(*Ctx), false),
                             "not_an_instruction", "", true);
  CallInst::Create(Asm, {}, "", F->getEntryBlock().getFirstNonPHIIt());
  EXPECT_DEATH(writeObject(Record.get(), *M),
               "LLVM ERROR: .*invalid instruction mnemonic "
               "'not_an_instruction'");
}

// A machine whose target has no code generator.
class NoCodeGenTargetMachine : public TargetMachine {
public:
  NoCodeGenTargetMachine(const Target &T, const Triple &TT)
      : TargetMachine(T, "e", TT, "", "", TargetOptions()) {}
};

// The record accepts these object formats, LLVM's code generators do not.
TEST_F(EmissionDeathTest, ObjectFormatWithoutCodeGeneratorEndsInTheFatalPath) {
  const TargetCase Cases[] = {
      {"x86-64 Linux as Wasm", ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4,
       ZELTO_OBJECT_FORMAT_WASM, "", "", ""},
      {"wasm32 as ELF", ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32,
       ZELTO_OBJECT_FORMAT_ELF, "", "", ""},
      {"wasm32 as Mach-O", ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32,
       ZELTO_OBJECT_FORMAT_MACHO, "", "", ""},
  };
  for (const TargetCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TargetRecord Record = createRecord(Case);
    std::string Triple = Record->targetMachine->getTargetTriple().str();
    ModulePtr M = buildKernel(/*WithLargeTable=*/false);
    EXPECT_DEATH(writeObject(Record.get(), *M),
                 "LLVM ERROR: Target cannot emit object files for triple " +
                     Triple);
    EXPECT_DEATH(zelto_PrintModuleAssembly(Record.get(), false, M.get(),
                                           nullptr, CapturedOutput::write),
                 "LLVM ERROR: Target cannot emit assembly for triple " +
                     Triple);
  }
}

TEST_F(EmissionDeathTest, TargetThatCannotEmitEndsInTheFatalPath) {
  Triple TT("x86_64-pc-linux");
  std::string Error;
  const Target *T = TargetRegistry::lookupTarget("", TT, Error);
  ASSERT_NE(T, nullptr) << Error;
  ZeltoTargetMachine Record{new NoCodeGenTargetMachine(*T, TT), 2, 4, 0, 0, 0};
  ModulePtr M = buildKernel(/*WithLargeTable=*/false);
  EXPECT_DEATH(writeObject(&Record, *M),
               "LLVM ERROR: Target cannot emit object files for triple "
               "x86_64-pc-linux");
  zelto_SetTargetMachineForModule(M.get(), &Record);
  EXPECT_DEATH(zelto_PrintModuleAssembly(&Record, false, M.get(), nullptr,
                                         CapturedOutput::write),
               "LLVM ERROR: Target cannot emit assembly for triple "
               "x86_64-pc-linux");
  delete Record.targetMachine;
}

// Binds M to Record; writing its object and printing its assembly both end in
// the fatal path with a message matching Text.
void expectEmissionDies(ZeltoTargetMachine *Record, Module &M,
                        const std::string &Text) {
  zelto_SetTargetMachineForModule(&M, Record);
  EXPECT_DEATH(writeObject(Record, M), Text);
  EXPECT_DEATH(zelto_PrintModuleAssembly(Record, false, &M, nullptr,
                                         CapturedOutput::write),
               Text);
}

// Code built for one target and emitted for another would call the first
// target's helpers and lay out data by its rules, found out only at link or
// run time: emission refuses it, naming both targets, unless the record has
// the triple and CPU kind the module was bound to.
TEST_F(EmissionDeathTest, ModuleBoundToAnotherTargetIsRefusedNamingBoth) {
  const TargetCase X64Linux = {"",
                               ZELTO_PLATFORM_LINUX,
                               ZELTO_CPU_X64_SSE4,
                               ZELTO_OBJECT_FORMAT_ELF,
                               "",
                               "",
                               ""};
  const TargetCase Avx2Linux = {
      "", ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2, ZELTO_OBJECT_FORMAT_ELF, "", "",
      ""};
  const TargetCase AArch64Linux = {"",
                                   ZELTO_PLATFORM_LINUX,
                                   ZELTO_CPU_ARMV8A,
                                   ZELTO_OBJECT_FORMAT_ELF,
                                   "",
                                   "",
                                   ""};
  const TargetCase AArch64Android = {"",
                                     ZELTO_PLATFORM_ANDROID_AARCH64,
                                     ZELTO_CPU_ARMV8A,
                                     ZELTO_OBJECT_FORMAT_ELF,
                                     "",
                                     "",
                                     ""};
  struct Case {
    const char *Name;
    const TargetCase &Bound;
    const TargetCase &Emitted;
    // Both as regular expressions.
    const char *BoundText;
    const char *EmittedText;
  } Cases[] = {
      {"another architecture", X64Linux, AArch64Linux,
       "x86_64-pc-linux-elf \\(CPU kind x64_sse4\\)",
       "aarch64-pc-linux-elf \\(CPU kind armv8a\\)"},
      {"another CPU kind of one triple", X64Linux, Avx2Linux,
       "x86_64-pc-linux-elf \\(CPU kind x64_sse4\\)",
       "x86_64-pc-linux-elf \\(CPU kind avx2\\)"},
      {"another platform of one CPU kind", AArch64Android, AArch64Linux,
       "aarch64--linux-android-elf \\(CPU kind armv8a\\)",
       "aarch64-pc-linux-elf \\(CPU kind armv8a\\)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TargetRecord Bound = createRecord(C.Bound);
    TargetRecord Emitted = createRecord(C.Emitted);
    ModulePtr M = buildKernel(/*WithLargeTable=*/false);
    zelto_SetTargetMachineForModule(M.get(), Bound.get());
    std::string Text = std::string("^LLVM ERROR: The module 'kernel' was "
                                   "bound to ") +
                       C.BoundText + " and cannot be emitted for " +
                       C.EmittedText + "\n$";
    EXPECT_DEATH(writeObject(Emitted.get(), *M), Text);
    EXPECT_DEATH(zelto_PrintModuleAssembly(Emitted.get(), false, M.get(),
                                           nullptr, CapturedOutput::write),
                 Text);
    // Another record of the same target emits it.
    TargetRecord Same = createRecord(C.Bound);
    EXPECT_FALSE(writeObject(Same.get(), *M).Bytes.empty());
  }
}

// A module that reads and verifies, and on which LLVM's code generator
// crashes: the crash is caught and ends in the fatal path.
TEST_F(EmissionDeathTest, CrashInCodeGenerationEndsInTheFatalPath) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault, before "
                  "the crash recovery sees it";
#endif
  TargetRecord Record = createRecord(Targets[0], /*OptLevel=*/2);
  ModulePtr M = readFixture("emit-crash-ll-s11-i35749.ll");
  ASSERT_TRUE(M);
  CapturedMessages Messages;
  EXPECT_FALSE(
      zelto_VerifyModule(M.get(), &Messages, CapturedMessages::message))
      << Messages.joined();
  expectEmissionDies(Record.get(), *M,
                     "^LLVM ERROR: The module 'load_module_from_memory' "
                     "cannot be emitted: code generation crashed\n$");
}

// Modules whose debug information has a field of the wrong node kind where
// LLVM's verifier does not look (a lexical block's file, a global variable's
// annotations). LLVM's DWARF writer follows such a field as the kind it should
// be, and what it found there depended on the heap: a crash (caught, and the
// fatal path), an allocation of a garbage size, or an object written from
// whatever lay past the node. Verification reports them, and emission refuses
// them before code generation, the same way every time.
struct MistypedDebugField {
  const char *Fixture;
  const char *Problem;
};

const MistypedDebugField MistypedDebugFields[] = {
    {"emit-crash-bc-s11-i10991.bc", "invalid file"},
    {"emit-crash-bc-s11-i15165.bc", "invalid annotations"},
    {"emit-crash-bc-s11-i20203.bc", "invalid file"},
};

TEST_F(EmissionDeathTest, MistypedDebugFieldsAreRefusedBeforeCodeGeneration) {
  TargetRecord Record = createRecord(Targets[0], /*OptLevel=*/2);
  for (const MistypedDebugField &Case : MistypedDebugFields) {
    SCOPED_TRACE(Case.Fixture);
    ModulePtr M = readFixture(Case.Fixture);
    ASSERT_TRUE(M);
    CapturedMessages Messages;
    EXPECT_TRUE(
        zelto_VerifyModule(M.get(), &Messages, CapturedMessages::message));
    EXPECT_EQ(Messages.joined(), Case.Problem);
    expectEmissionDies(
        Record.get(), *M,
        "^LLVM ERROR: The module 'load_module_from_memory' is broken: " +
            std::string(Case.Problem) + "\n$");
  }
}

} // namespace
