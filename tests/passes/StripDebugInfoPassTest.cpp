// Each strip mode against LLVM's own stripping tools, and modules whose type
// map holds debug types staying valid after every mode, alone and through
// the pipeline.

#include "OwnPasses.h"
#include "PassFixture.h"
#include "passes/OptimizeFixture.h"
#include "target/OutputCapture.h"

#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/Support/MemoryBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace llvm;

namespace {

// Foo's subprogram is named Bar; the type map binds %Pair to a struct whose
// scope is the compile unit.
constexpr const char *DebugKernel = R"(
target triple = "x86_64-unknown-linux-gnu"

%Pair = type { i32, float }

define dllexport i32 @Foo(i32 %x) !dbg !5 {
entry:
  %slot = alloca %Pair, align 4
    #dbg_declare(ptr %slot, !12, !DIExpression(), !13)
  %first = getelementptr inbounds %Pair, ptr %slot, i32 0, i32 0, !dbg !13
  store i32 %x, ptr %first, align 4, !dbg !13
  %v = load i32, ptr %first, align 4, !dbg !13
  %r = add i32 %v, 1, !dbg !13
  ret i32 %r, !dbg !14
}

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3, !4}
!zelto.typemap = !{!15}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "zelto", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!1 = !DIFile(filename: "kernel.zl", directory: "/src")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = !{i32 7, !"Dwarf Version", i32 5}
!5 = distinct !DISubprogram(name: "Bar", scope: !1, file: !1, line: 3, type: !6, scopeLine: 3, spFlags: DISPFlagDefinition, unit: !0, retainedNodes: !9)
!6 = !DISubroutineType(types: !7)
!7 = !{!8, !8}
!8 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!9 = !{}
!10 = !DICompositeType(tag: DW_TAG_structure_type, name: "Pair", scope: !0, file: !1, size: 64, elements: !11)
!11 = !{!16, !17}
!12 = !DILocalVariable(name: "p", scope: !5, file: !1, line: 4, type: !10)
!13 = !DILocation(line: 4, column: 1, scope: !5)
!14 = !DILocation(line: 5, column: 1, scope: !5)
!15 = !{%Pair zeroinitializer, !10}
!16 = !DIDerivedType(tag: DW_TAG_member, name: "first", scope: !10, file: !1, baseType: !8, size: 32)
!17 = !DIDerivedType(tag: DW_TAG_member, name: "second", scope: !10, file: !1, baseType: !18, size: 32, offset: 32)
!18 = !DIBasicType(name: "float", size: 32, encoding: DW_ATE_float)
)";

// The module text without the lines that name where it was read from.
std::string withoutSourceNames(StringRef Text) {
  std::string Kept;
  SmallVector<StringRef, 64> Lines;
  Text.split(Lines, '\n');
  for (StringRef Line : Lines)
    if (!Line.starts_with("; ModuleID") && !Line.starts_with("source_filename"))
      Kept += Line.str() + "\n";
  return Kept;
}

std::string printed(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

std::string bitcode(const Module &M) {
  std::string Bytes;
  raw_string_ostream OS(Bytes);
  WriteBitcodeToFile(M, OS);
  return Bytes;
}

testing::AssertionResult verifiesWithZelto(Module &M) {
  CapturedMessages Messages;
  if (zelto_VerifyModule(&M, &Messages, CapturedMessages::message))
    return testing::AssertionFailure() << Messages.joined();
  return testing::AssertionSuccess();
}

class StripDebugInfoPassTest : public PassFixture {
protected:
  void stripAll() {
    parse(DebugKernel);
    run("zelto-strip-debug-info");
  }
};

} // namespace

// The module each mode leaves is the one LLVM's opt leaves, printed alike and
// equal to llvm-diff; removing everything also removes the type map, which
// opt does not know.
TEST_F(StripDebugInfoPassTest, AgreesWithLLVMStripping) {
  struct Case {
    const char *Pipeline;
    const char *OptPasses;
    bool KeepsTypeMap;
  } Cases[] = {
      {"zelto-strip-debug-info", "-strip-debug", false},
      {"zelto-strip-debug-info<keep-line-tables>",
       "-passes=strip-nonlinetable-debuginfo", true},
      {"zelto-strip-debug-info<keep-line-tables;keep-all>",
       "-passes=strip-nonlinetable-debuginfo", true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Pipeline);
    // opt reads the module as bound to its target, before the pass runs.
    parse(DebugKernel);
    std::string Input;
    SmallVector<StringRef, 64> Lines;
    std::string Bound = printed(*M);
    StringRef(Bound).split(Lines, '\n');
    for (StringRef Line : Lines)
      if (C.KeepsTypeMap || !Line.starts_with("!zelto.typemap"))
        Input += Line.str() + "\n";
    ScratchDir Scratch;
    std::string InputFile = Scratch.write("input.ll", Input);
    std::string Reference = Scratch.file("reference.ll");
    CommandResult Opt =
        runCommand(LLVM_TOOLS_DIR "/opt -S " + std::string(C.OptPasses) + " " +
                   InputFile + " -o " + Reference + " 2>&1");
    ASSERT_TRUE(Opt.Succeeded) << Opt.Output;

    run(C.Pipeline);
    EXPECT_TRUE(verifiesWithZelto(*M));
    EXPECT_EQ(M->getNamedMetadata("zelto.typemap") != nullptr, C.KeepsTypeMap);
    std::string Ours = Scratch.write("ours.ll", printed(*M));
    auto Expected = MemoryBuffer::getFile(Reference);
    ASSERT_TRUE(Expected);
    EXPECT_EQ(withoutSourceNames(printed(*M)),
              withoutSourceNames((*Expected)->getBuffer()));
    CommandResult Diff = runCommand(LLVM_TOOLS_DIR "/llvm-diff " + Ours + " " +
                                    Reference + " 2>&1");
    EXPECT_TRUE(Diff.Succeeded) << Diff.Output;
  }
}

TEST_F(StripDebugInfoPassTest, RemovingEverythingLeavesNoDebugInformation) {
  stripAll();
  EXPECT_EQ(M->getNamedMetadata("llvm.dbg.cu"), nullptr);
  EXPECT_EQ(M->getFunction("Foo")->getSubprogram(), nullptr);
  std::string Text = printed(*M);
  EXPECT_EQ(Text.find("!dbg"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("#dbg_"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("!DI"), std::string::npos) << Text;
}

// Bit 5 keeps everything unless bit 3 asks for line tables only.
TEST_F(StripDebugInfoPassTest, KeepingEverythingLeavesTheBitcodeAlone) {
  parse(DebugKernel);
  std::string Before = bitcode(*M);
  run("zelto-strip-debug-info<keep-all>");
  EXPECT_TRUE(verifiesWithZelto(*M));
  EXPECT_TRUE(Before == bitcode(*M));
}

// The whole pipeline with each strip mode, checked by the system's verifier,
// which counts broken debug information as broken, and by llc.
TEST(StripDebugInfoPipelineTest, OptimisedModuleVerifiesAfterEveryStripMode) {
  for (int32_t StripMode : {0, 8, 0x20, 0x28}) {
    SCOPED_TRACE("strip mode " + std::to_string(StripMode));
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    TargetRecord Target = createTarget(2, 6, 0);
    Module *M = readModule(Ctx, DebugKernel);
    ASSERT_NE(M, nullptr);
    zelto_SetTargetMachineForModule(M, Target.get());
    zelto_FinalizeModule(M, Target.get());
    zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, 2, false,
                         StripMode);
    EXPECT_TRUE(verifiesWithZelto(*M));
    // With debug information left, the export's body moves under its
    // subprogram's name, Bar, behind an exported wrapper.
    Function *Body = M->getFunction(StripMode != 0 ? "Bar" : "Foo");
    ASSERT_NE(Body, nullptr);
    EXPECT_EQ(Body->getSubprogram() != nullptr, StripMode != 0);
    ScratchDir Scratch;
    std::string File = Scratch.write("optimised.ll", printed(*M));
    CommandResult Llc =
        runCommand(LLVM_TOOLS_DIR "/llc -filetype=null " + File + " 2>&1");
    EXPECT_TRUE(Llc.Succeeded && Llc.Output.empty()) << Llc.Output;
    zelto_DestroyModule(M);
    Target.reset();
    zelto_DestroyContext(Ctx);
  }
}

// A module as the debug builder makes it, with a struct in the type map and a
// subprogram, stays valid after every mode.
TEST_F(StripDebugInfoPassTest, BuiltTypeMapVerifiesAfterEveryStripMode) {
  for (int32_t StripMode : {0, 8, 0x20, 0x28}) {
    SCOPED_TRACE("strip mode " + std::to_string(StripMode));
    parse("define i32 @Foo(i32 %x) {\n  ret i32 %x\n}\n");
    ZeltoDebugModule *Record =
        zelto_CreateDebugModule(M.get(), 1, "kernel.zl", "/src", "1");
    DIFile *File =
        zelto_CreateDebugFile(Record, "kernel.zl", "/src", nullptr, 0);
    ASSERT_NE(File, nullptr);
    DIType *Int = zelto_GetDebugBuiltinType(Record, 11);
    Type *I32 = Type::getInt32Ty(*Ctx);
    StructType *Pair = StructType::create({I32, I32}, "Pair");
    ZeltoDebugStructBodyBuilder *Body = zelto_BeginDebugStructBody(
        Record, Pair, zelto_CreateDebugStruct(Record, "Pair"), 0);
    zelto_AddDebugStructMember(Body, Int, "first");
    zelto_AddDebugStructMember(Body, Int, "second");
    DICompositeType *DebugPair = zelto_EndDebugStructBody(Body);
    ASSERT_NE(DebugPair, nullptr);
    zelto_BindTypeAndDebugType(M.get(), Pair, DebugPair);
    ZeltoDebugFunctionBuilder *Builder =
        zelto_BeginDebugFunction(Record, "Bar", "Foo", Int, File, -1);
    zelto_AddDebugFunctionParameter(Builder, Int, "x");
    DISubprogram *Subprogram = zelto_EndDebugFunction(Builder, File, 3);
    ASSERT_NE(Subprogram, nullptr);
    Function *Foo = M->getFunction("Foo");
    Foo->setSubprogram(Subprogram);
    Foo->getEntryBlock().getTerminator()->setDebugLoc(
        DILocation::get(*Ctx, 4, 0, Subprogram));
    zelto_FinalizeDebugModule(Record, true);
    zelto_DestroyDebugModule(Record);
    ASSERT_TRUE(verifiesWithZelto(*M));

    ModulePassManager MPM;
    addStripDebugInfoPass(MPM, StripMode);
    run(MPM);
    EXPECT_TRUE(verifiesWithZelto(*M));
    EXPECT_EQ(Foo->getSubprogram() != nullptr, StripMode != 0);
  }
}
