#include "DebugInfo.h"
#include "BodyBuilder.h"
#include "ZeltoCustomContext.h"
#include "target/OutputCapture.h"
#include "zelto.h"

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/DebugProgramInstruction.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;

namespace {

constexpr int32_t LinuxPlatform = 2;
constexpr int32_t WindowsPlatform = 0;
constexpr int32_t X64CpuKind = 4;
constexpr int32_t LocalVariable = -1;
// SHA-256 and SHA-1 texts of the right lengths.
constexpr const char *Sha256Text =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char *Sha1Text = "0123456789abcdef0123456789abcdef01234567";

std::string verifierErrors(Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  bool BrokenDebugInfo = false;
  if (verifyModule(M, &OS, &BrokenDebugInfo) || BrokenDebugInfo)
    Errors += "(broken)";
  return Errors;
}

void expectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << Part << " in:\n" << Text;
}

void expectLacks(const std::string &Text, const std::string &Part) {
  EXPECT_EQ(Text.find(Part), std::string::npos) << Part << " in:\n" << Text;
}

// A context and module bound to x86-64 Linux or Windows, with helpers that
// emit, link and inspect what the debug exports describe.
class DebugInfoTest : public testing::Test {
protected:
  void SetUp() override {
    Ctx = zelto_CreateContext();
    M = zelto_BeginModule(Ctx, "debug");
  }

  void TearDown() override {
    for (ZeltoTargetMachine *Target : Targets)
      zelto_DestroyTargetMachine(Target);
    zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
  }

  // Level 0 keeps every variable in its stack slot for the debugger.
  ZeltoTargetMachine *bind(int32_t Platform) {
    ZeltoTargetMachine *Target = zelto_CreateTargetMachine(
        Platform, nullptr, X64CpuKind, false,
        Platform == WindowsPlatform ? 1 : 0, 0, 0, 0, 0, false);
    Targets.push_back(Target);
    zelto_SetTargetMachineForModule(M, Target);
    return Target;
  }

  std::string emit(ZeltoTargetMachine *Target, StringRef Name) {
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target, M, &Object, CapturedOutput::write,
                                    CapturedOutput::pwrite);
    return Scratch.write(Name, Object.Bytes);
  }

  static std::string tool(StringRef Command) {
    CommandResult Result =
        runCommand((LLVM_TOOLS_DIR "/" + Command + " 2>&1").str());
    EXPECT_TRUE(Result.Succeeded) << Command.str() << "\n" << Result.Output;
    return Result.Output;
  }

  // Links Object with a C main that prints compute(3, 4).
  std::string linkProgram(const std::string &Object) {
    std::string Main = Scratch.write(
        "main.c", "#include <stdio.h>\nint compute(int, int);\n"
                  "int main(void) { printf(\"%d\\n\", compute(3, 4)); }\n");
    std::string Program = Scratch.file("program");
    tool("clang-22 " + Main + " " + Object + " -o " + Program);
    return Program;
  }

  std::string gdb(const std::string &Program,
                  const std::vector<std::string> &Commands) {
    std::string Line = "gdb -batch -nx";
    for (const std::string &Command : Commands)
      Line += " -ex '" + Command + "'";
    return runCommand(Line + " " + Program + " 2>&1").Output;
  }

  Function *declare(const char *Name, Type *Result, ArrayRef<Type *> Params,
                    ArrayRef<const char *> Names) {
    Function *F = Function::Create(FunctionType::get(Result, Params, false),
                                   GlobalValue::ExternalLinkage, Name, M);
    for (auto [Arg, ArgName] : zip(F->args(), Names))
      Arg.setName(ArgName);
    return F;
  }

  DISubprogram *describeFunction(DebugModuleRecord *Record, const char *Name,
                                 DIType *Result, ArrayRef<DIType *> Params,
                                 DIFile *File, int32_t Line,
                                 DIScope *Scope = nullptr,
                                 int32_t ObjectPointerIndex = -1) {
    DebugFunctionBuilder *Builder = zelto_BeginDebugFunction(
        Record, Name, Name, Result, Scope ? Scope : File, ObjectPointerIndex);
    for (DIType *Param : Params)
      zelto_AddDebugFunctionParameter(Builder, Param, "p");
    return zelto_EndDebugFunction(Builder, File, Line);
  }

  // int compute(int a, int b) in point.cs, its parameters mirrored at line
  // 10; locals of a struct Foo.Point {i8, i32, double}, an int array, a
  // pointer, a pair and a closure-class name at lines 11 to 14; the result
  // 2 * a + b at line 20 of other.cs, read from the mirrored slots.
  void buildProgram(int32_t Flags) {
    Record = zelto_CreateDebugModule(M, Flags, "point.cs", "/src", "7.1");
    DIFile *File =
        zelto_CreateDebugFile(Record, "point.cs", "/src", Sha256Text, 2);
    DIFile *Other =
        zelto_CreateDebugFile(Record, "other.cs", "/src", Sha1Text, 1);
    Type *I8 = Type::getInt8Ty(*Ctx), *I32 = Type::getInt32Ty(*Ctx);
    Type *F64 = Type::getDoubleTy(*Ctx);
    StructType *PointTy = StructType::create({I8, I32, F64}, "Foo.Point");
    DIType *Int = zelto_GetDebugBuiltinType(Record, 11);
    DIType *Double = zelto_GetDebugBuiltinType(Record, 14);
    DICompositeType *Declaration = zelto_CreateDebugStruct(Record, "Foo.Point");
    DebugStructBodyBuilder *Body =
        zelto_BeginDebugStructBody(Record, PointTy, Declaration, 0);
    zelto_AddDebugStructMember(Body, zelto_GetDebugBuiltinType(Record, 5),
                               "Tag");
    zelto_AddDebugStructMember(Body, Int, "X");
    zelto_AddDebugStructMember(Body, Double, "Y");
    DIType *Point = zelto_EndDebugStructBody(Body);

    Function *F = declare("compute", I32, {I32, I32}, {"a", "b"});
    DISubprogram *SP =
        describeFunction(Record, "compute", Int, {Int, Int}, File, 10);
    BodyBuilder *B =
        zelto_BeginFunctionBody(F, reinterpret_cast<uint64_t>(Record));
    zelto_SetCurrentDebugLocation(B, SP, 10);
    zelto_MirrorParametersToStackSlot(B, SP, File, 10);

    auto Local = [&](Type *Ty, const char *Name, DIType *DebugTy, int Line) {
      AllocaInst *Slot = zelto_CreateLocalVariable(B, Ty, Name, 0);
      zelto_CreateDebugLocalVariable(Record, Slot, SP, DebugTy, Name, File,
                                     Line, LocalVariable);
      zelto_SetCurrentDebugLocation(B, SP, Line);
      return Slot;
    };
    AllocaInst *PointSlot = Local(PointTy, "point", Point, 11);
    B->CreateStore(B->getInt8(7), B->CreateStructGEP(PointTy, PointSlot, 0));
    B->CreateStore(zelto_LoadArgument(B, 0),
                   B->CreateStructGEP(PointTy, PointSlot, 1));
    B->CreateStore(ConstantFP::get(F64, 2.5),
                   B->CreateStructGEP(PointTy, PointSlot, 2));
    ArrayType *ValuesTy = ArrayType::get(I32, 3);
    AllocaInst *Values =
        Local(ValuesTy, "values", zelto_NewDebugArrayType(Record, Int, 3), 12);
    Value *A = zelto_LoadArgument(B, 0), *Bv = zelto_LoadArgument(B, 1);
    Value *Elements[] = {A, Bv, B->CreateAdd(A, Bv)};
    for (auto [Index, Element] : enumerate(Elements))
      B->CreateStore(
          Element, B->CreateConstGEP2_32(ValuesTy, Values, 0, unsigned(Index)));
    AllocaInst *Cursor = Local(PointerType::getUnqual(*Ctx), "cursor",
                               zelto_NewDebugPointerType(Record, Int), 13);
    B->CreateStore(B->CreateConstGEP2_32(ValuesTy, Values, 0, 1), Cursor);
    StructType *PairTy = StructType::get(*Ctx, {I32, F64}, /*isPacked=*/true);
    AllocaInst *Pair = Local(
        PairTy, "pair", zelto_CreateDebugPairType(Record, Int, Double), 13);
    B->CreateStore(A, B->CreateStructGEP(PairTy, Pair, 0));
    B->CreateStore(ConstantFP::get(F64, 2.5),
                   B->CreateStructGEP(PairTy, Pair, 1));
    AllocaInst *Closure =
        Local(I32, "Foo.<>c__DisplayClass_3.Bar/Baz", Int, 14);
    B->CreateStore(B->getInt32(42), Closure);

    zelto_SetCurrentDebugLocation(
        B, zelto_CreateDebugLexicalBlock(Record, SP, Other), 20);
    Value *Twice = B->CreateMul(zelto_LoadArgument(B, 0), B->getInt32(2));
    B->CreateRet(B->CreateAdd(Twice, zelto_LoadArgument(B, 1)));
    zelto_EndFunctionBody(B);
    zelto_FinalizeDebugModule(Record, true);
    zelto_DestroyDebugModule(Record);
    Record = nullptr;
    EXPECT_EQ(verifierErrors(*M), "");
  }

  ZeltoCustomContext *Ctx = nullptr;
  Module *M = nullptr;
  DebugModuleRecord *Record = nullptr;
  std::vector<ZeltoTargetMachine *> Targets;
  ScratchDir Scratch;
};

TEST_F(DebugInfoTest, GdbDebugsALinkedProgramBySourceLineParameterAndLocal) {
  ZeltoTargetMachine *Target = bind(LinuxPlatform);
  buildProgram(1);
  std::string Program = linkProgram(emit(Target, "compute.o"));
  expectContains(tool("llvm-dwarfdump --verify " + Program), "No errors.");

  std::string Session =
      gdb(Program, {"break compute", "break other.cs:20", "run", "info args",
                    "continue", "info locals", "ptype/o point", "print point.Y",
                    "print values", "print *cursor", "print pair",
                    "info line other.cs:20", "set var a = 100", "finish"});
  expectContains(Session, "Breakpoint 1, compute (a=3, b=4) at point.cs:11");
  expectContains(Session, "a = 3\nb = 4\n");
  expectContains(Session, "Breakpoint 2, compute (a=3, b=4) at other.cs:20");
  expectContains(Session, "point = {Tag = 7 '\\a', X = 3, Y = 2.5}");
  expectContains(Session, "values = {3, 4, 7}");
  expectContains(Session, "pair = {int = 3, double = 2.5}");
  expectContains(Session, "Foo::3::Bar::Baz = 42");
  expectContains(Session, "type = struct Foo::Point {");
  expectContains(Session, "/*      0      |       1 */    byte Tag;");
  expectContains(Session, "/*      4      |       4 */    int X;");
  expectContains(Session, "/*      8      |       8 */    double Y;");
  expectContains(Session, "$1 = 2.5");
  expectContains(Session, "$2 = {3, 4, 7}");
  expectContains(Session, "$3 = 4");
  expectContains(Session, "$4 = {int = 3, double = 2.5}");
  expectContains(Session, "Line 20 of \"other.cs\" starts at address");
  expectContains(Session, "Value returned is $5 = 204");
}

TEST_F(DebugInfoTest, CoffObjectCarriesCodeViewThatLlvmReadobjReads) {
  ZeltoTargetMachine *Target = bind(WindowsPlatform);
  buildProgram(1);
  std::string Object = emit(Target, "compute.obj");
  std::string CodeView = tool("llvm-readobj --codeview " + Object);
  expectContains(CodeView, "Kind: S_GPROC32_ID");
  expectContains(CodeView, "DisplayName: compute");
  for (const char *Local :
       {"a", "b", "point", "values", "cursor", "pair", "Foo::3::Bar::Baz"}) {
    SCOPED_TRACE(Local);
    expectContains(CodeView, "Kind: S_LOCAL (0x113E)");
    expectContains(CodeView, std::string("VarName: ") + Local + "\n");
  }
  expectContains(CodeView, "Name: Foo::Point\n");
  for (const char *Field : {"Tag", "X", "Y"})
    expectContains(CodeView, std::string("Name: ") + Field + "\n");
  expectContains(CodeView, "FieldOffset: 0x4\n");
  expectContains(CodeView, "FieldOffset: 0x8\n");
  expectContains(CodeView, "Name: zelto::pair_int_double\n");
  // Line 20 of the lexical block's file, and both files' checksums.
  expectContains(CodeView, "LineNumberStart: 20");
  expectContains(CodeView, "ChecksumSize: 0x20\n      ChecksumKind: SHA256");
  expectContains(CodeView, "ChecksumSize: 0x14\n      ChecksumKind: SHA1");
  expectLacks(tool("llvm-objdump -h " + Object), ".debug_info");
}

// Which debug information each flag word leaves in an object.
struct FlagsCase {
  int32_t Platform;
  int32_t Flags;
  bool Dwarf;
  bool CodeView;
  bool Variables;
  bool Producer;
};

const FlagsCase FlagsCases[] = {
    {LinuxPlatform, 0, false, false, false, false},
    {LinuxPlatform, 1, true, false, true, true},
    {LinuxPlatform, 2, true, false, true, true},
    {LinuxPlatform, 3, true, false, true, true},
    {LinuxPlatform, 4, false, false, false, false},
    {LinuxPlatform, 8, true, false, false, true},
    {LinuxPlatform, 9, true, false, false, true},
    // COFF objects name their compiler in .debug$S even without debug
    // information.
    {WindowsPlatform, 0, false, false, false, true},
    {WindowsPlatform, 1, false, true, true, true},
    {WindowsPlatform, 2, true, false, true, true},
    {WindowsPlatform, 3, true, false, true, true},
    {WindowsPlatform, 4, false, false, false, true},
    {WindowsPlatform, 8, false, true, false, true},
    {WindowsPlatform, 9, false, true, false, true},
};

TEST_F(DebugInfoTest, FlagsChooseTheDebugInformationOfEachObjectFormat) {
  for (const FlagsCase &Case : FlagsCases) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << Case.Platform << ", flags " << Case.Flags);
    zelto_DestroyModule(M);
    M = zelto_BeginModule(Ctx, "debug");
    ZeltoTargetMachine *Target = bind(Case.Platform);
    buildProgram(Case.Flags);
    bool Optimized = Case.Flags & 4;
    auto *Unit =
        cast<DICompileUnit>(M->getNamedMetadata("llvm.dbg.cu")->getOperand(0));
    EXPECT_EQ(Unit->isOptimized(), Optimized);
    EXPECT_EQ(M->getFunction("compute")->getSubprogram()->isOptimized(),
              Optimized);

    std::string Object = emit(Target, "flags.o");
    std::string Sections = tool("llvm-objdump -h " + Object);
    std::string Dwarf = tool("llvm-dwarfdump --debug-info " + Object);
    std::string CodeView = tool("llvm-readobj --codeview " + Object);
    std::string Comment = Case.Platform == LinuxPlatform
                              ? tool("llvm-objdump -s -j .comment " + Object)
                              : "";
    EXPECT_EQ(Sections.find(".debug_info") != std::string::npos, Case.Dwarf);
    EXPECT_EQ(CodeView.find("S_GPROC32_ID") != std::string::npos,
              Case.CodeView);
    bool Variables =
        Dwarf.find("DW_TAG_formal_parameter") != std::string::npos ||
        CodeView.find("S_LOCAL") != std::string::npos;
    EXPECT_EQ(Variables, Case.Variables);
    // .comment prints its bytes in columns, so look for the start only.
    bool Producer =
        (Dwarf + CodeView).find("Zelto 0.0.108.0 (Frontend Version : 7.1)") !=
            std::string::npos ||
        Comment.find("Zelto 0.0.10") != std::string::npos;
    EXPECT_EQ(Producer, Case.Producer) << Dwarf << CodeView;
  }
}

} // namespace
