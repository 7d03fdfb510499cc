/*
 * Tests the debug-information exports from start to finish. A fixture owns a context, a module and
 * every target machine it binds. Its buildProgram writes an instrumented compute function with
 * mirrored parameters and struct, array, pointer, pair and closure-named locals. That program is
 * then emitted, linked and inspected with llvm-dwarfdump, llvm-readobj, llvm-objdump and gdb.
 * Other tests build small pieces and read the metadata back through the LLVM API, and death tests
 * match the fatal texts for malformed input. A test that creates a debug module record finalizes
 * it, destroys it and clears Record itself, because TearDown only destroys targets, module and
 * context.
 */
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

// Passed as the argument number of zelto_CreateDebugLocalVariable for plain locals, whose
// variables report isParameter() false; the declare test passes 1 instead and reads back getArg()
// == 1.
constexpr int32_t LocalVariable = -1;
// SHA-256 and SHA-1 texts of the right lengths.
constexpr const char *Sha256Text =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// 64 hex digits are 32 bytes and 40 are 20, which the CodeView test reads back as ChecksumSize
// 0x20 and 0x14.
constexpr const char *Sha1Text = "0123456789abcdef0123456789abcdef01234567";

// An empty result means the module and its debug metadata both pass. Given the flag pointer,
// verifyModule reports debug-info faults through BrokenDebugInfo instead of its return value, so
// both are tested and either appends "(broken)" after any printed messages.
std::string verifierErrors(Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  bool BrokenDebugInfo = false;
  if (verifyModule(M, &OS, &BrokenDebugInfo) || BrokenDebugInfo)
    Errors += "(broken)";
  return Errors;
}

void expectContains(const std::string &Text, const std::string &Part) {
  // On failure the log shows the searched part and the whole tool or gdb output.
  EXPECT_NE(Text.find(Part), std::string::npos) << Part << " in:\n" << Text;
}

void expectLacks(const std::string &Text, const std::string &Part) {
  // On failure the log shows the unwanted part and the whole text.
  EXPECT_EQ(Text.find(Part), std::string::npos) << Part << " in:\n" << Text;
}

// A context and module bound to x86-64 Linux or Windows, with helpers that
// emit, link and inspect what the debug exports describe.
class DebugInfoTest : public testing::Test {
protected:
  // Each test starts from a fresh context and a module named debug; tests that loop over cases
  // destroy M and begin a new one themselves.
  void SetUp() override {
    Ctx = zelto_CreateContext();
    M = zelto_BeginModule(Ctx, "debug");
  }

  // Targets go first, then the module, then the context it was created from; Record is not touched
  // here.
  void TearDown() override {
    for (ZeltoTargetMachine *Target : Targets)
      zelto_DestroyTargetMachine(Target);
    zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
  }

  // Level 0 keeps every variable in its stack slot for the debugger.
  ZeltoTargetMachine *bind(int32_t Platform) {
    // Windows gets COFF objects and any other platform ELF; the remaining arguments are the same
    // for every test.
    ZeltoTargetMachine *Target = zelto_CreateTargetMachine(
        Platform, nullptr, ZELTO_CPU_X64_SSE4, false,
        Platform == ZELTO_PLATFORM_WINDOWS ? ZELTO_OBJECT_FORMAT_COFF
                                           : ZELTO_OBJECT_FORMAT_ELF,
        ZELTO_MATH_PRECISION_STANDARD, 0, ZELTO_FLOAT_MODE_STANDARD, 0, false);
    // Kept for TearDown, which destroys every machine; a test may bind several times and each
    // machine stays alive until then.
    Targets.push_back(Target);
    // Rebinding replaces the module's target; the creation test shows a Linux binding removes the
    // CodeView flag a Windows binding kept.
    zelto_SetTargetMachineForModule(M, Target);
    return Target;
  }

  // The object is written into memory through the capture's write and pwrite callbacks, then saved
  // as Name in the scratch directory, whose path is returned for the tools.
  std::string emit(ZeltoTargetMachine *Target, StringRef Name) {
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target, M, &Object, CapturedOutput::write,
                                    CapturedOutput::pwrite);
    return Scratch.write(Name, Object.Bytes);
  }

  // Runs a program from LLVM_TOOLS_DIR with stderr merged into the output; a failed command
  // records a test failure but the output is still returned so later checks run.
  static std::string tool(StringRef Command) {
    CommandResult Result =
        runCommand((LLVM_TOOLS_DIR "/" + Command + " 2>&1").str());
    EXPECT_TRUE(Result.Succeeded) << Command.str() << "\n" << Result.Output;
    return Result.Output;
  }

  // Links Object with a C main that prints compute(3, 4).
  std::string linkProgram(const std::string &Object) {
    // compute(3, 4) lets the gdb test expect a=3, b=4 and, after a is set to 100, the returned
    // 204.
    std::string Main = Scratch.write(
        "main.c", "#include <stdio.h>\nint compute(int, int);\n"
                  "int main(void) { printf(\"%d\\n\", compute(3, 4)); }\n");
    std::string Program = Scratch.file("program");
    tool("clang-22 " + Main + " " + Object + " -o " + Program);
    return Program;
  }

  // Batch mode with -nx ignores init files; each command becomes one -ex in the given order and is
  // wrapped in single quotes. Unlike tool, gdb's exit status is not checked, only its text.
  std::string gdb(const std::string &Program,
                  const std::vector<std::string> &Commands) {
    std::string Line = "gdb -batch -nx";
    for (const std::string &Command : Commands)
      Line += " -ex '" + Command + "'";
    return runCommand(Line + " " + Program + " 2>&1").Output;
  }

  // zip pairs arguments with Names in order and stops at the shorter list, so an empty Names
  // leaves the arguments unnamed.
  Function *declare(const char *Name, Type *Result, ArrayRef<Type *> Params,
                    ArrayRef<const char *> Names) {
    Function *F = Function::Create(FunctionType::get(Result, Params, false),
                                   GlobalValue::ExternalLinkage, Name, M);
    for (auto [Arg, ArgName] : zip(F->args(), Names))
      Arg.setName(ArgName);
    return F;
  }

  // Name serves as both name and linkage name, and every parameter is named p. The scope is Scope
  // or else File. ObjectPointerIndex -1 flags no parameter, while the object-pointer test passes
  // 0.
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
    // Flags come from the caller, so FlagsChooseTheDebugInformationOfEachObjectFormat runs this
    // same program under each flag word.
    Record = zelto_CreateDebugModule(M, Flags, "point.cs", "/src", "7.1");
    DIFile *File =
        zelto_CreateDebugFile(Record, "point.cs", "/src", Sha256Text, 2);
    DIFile *Other =
        zelto_CreateDebugFile(Record, "other.cs", "/src", Sha1Text, 1);
    Type *I8 = Type::getInt8Ty(*Ctx), *I32 = Type::getInt32Ty(*Ctx);
    Type *F64 = Type::getDoubleTy(*Ctx);
    // Laid out as i8, i32, double, so the debug members land at bytes 0, 4 and 8, which ptype/o
    // and the CodeView FieldOffset checks expect.
    StructType *PointTy = StructType::create({I8, I32, F64}, "Foo.Point");
    DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
    DIType *Double = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_DOUBLE);
    // The declaration starts as a temporary forward declaration; ending the body returns the
    // completed type, named Foo::Point.
    DICompositeType *Declaration = zelto_CreateDebugStruct(Record, "Foo.Point");
    DebugStructBodyBuilder *Body =
        zelto_BeginDebugStructBody(Record, PointTy, Declaration, 0);
    zelto_AddDebugStructMember(
        Body, zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_BYTE), "Tag");
    zelto_AddDebugStructMember(Body, Int, "X");
    zelto_AddDebugStructMember(Body, Double, "Y");
    DIType *Point = zelto_EndDebugStructBody(Body);

    Function *F = declare("compute", I32, {I32, I32}, {"a", "b"});
    DISubprogram *SP =
        describeFunction(Record, "compute", Int, {Int, Int}, File, 10);
    // The record is passed as an integer; without it, mirroring parameters is fatal.
    BodyBuilder *B =
        zelto_BeginFunctionBody(F, reinterpret_cast<uint64_t>(Record));
    // The first location given to a function binds SP as its subprogram, which mirroring then
    // requires.
    zelto_SetCurrentDebugLocation(B, SP, 10);
    zelto_MirrorParametersToStackSlot(B, SP, File, 10);

    // Each local gets a slot and a declare at Line; the current location then moves to Line so
    // that the stores following it are attributed there.
    auto Local = [&](Type *Ty, const char *Name, DIType *DebugTy, int Line) {
      AllocaInst *Slot = zelto_CreateLocalVariable(B, Ty, Name, 0);
      zelto_CreateDebugLocalVariable(Record, Slot, SP, DebugTy, Name, File,
                                     Line, LocalVariable);
      zelto_SetCurrentDebugLocation(B, SP, Line);
      return Slot;
    };
    AllocaInst *PointSlot = Local(PointTy, "point", Point, 11);
    // Tag = 7, X = a, Y = 2.5: for compute(3, 4) gdb prints point = {Tag = 7 '\a', X = 3, Y =
    // 2.5}.
    B->CreateStore(B->getInt8(7), B->CreateStructGEP(PointTy, PointSlot, 0));
    B->CreateStore(zelto_LoadArgument(B, 0),
                   B->CreateStructGEP(PointTy, PointSlot, 1));
    B->CreateStore(ConstantFP::get(F64, 2.5),
                   B->CreateStructGEP(PointTy, PointSlot, 2));
    // values is filled with {a, b, a + b}, which is {3, 4, 7} in the linked run.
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
    // cursor points at values[1], so print *cursor gives 4.
    B->CreateStore(B->CreateConstGEP2_32(ValuesTy, Values, 0, 1), Cursor);
    // Packed {i32, double} puts the double at byte 4, matching the debug pair's members at bits 0
    // and 32, which gdb shows as int and double.
    StructType *PairTy = StructType::get(*Ctx, {I32, F64}, /*isPacked=*/true);
    AllocaInst *Pair = Local(
        PairTy, "pair", zelto_CreateDebugPairType(Record, Int, Double), 13);
    B->CreateStore(A, B->CreateStructGEP(PairTy, Pair, 0));
    B->CreateStore(ConstantFP::get(F64, 2.5),
                   B->CreateStructGEP(PairTy, Pair, 1));
    // Described under this raw name, the local reaches DWARF and CodeView as Foo::3::Bar::Baz.
    AllocaInst *Closure =
        Local(I32, "Foo.<>c__DisplayClass_3.Bar/Baz", Int, 14);
    B->CreateStore(B->getInt32(42), Closure);

    zelto_SetCurrentDebugLocation(
        B, zelto_CreateDebugLexicalBlock(Record, SP, Other), 20);
    // Both loads read the mirrored slots, so after gdb sets a = 100 the result is 2 * 100 + 4 =
    // 204.
    Value *Twice = B->CreateMul(zelto_LoadArgument(B, 0), B->getInt32(2));
    B->CreateRet(B->CreateAdd(Twice, zelto_LoadArgument(B, 1)));
    zelto_EndFunctionBody(B);
    // true drops unresolved temporary nodes; UnendedStructTest shows false leaves one that the
    // verifier rejects.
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
  ZeltoTargetMachine *Target = bind(ZELTO_PLATFORM_LINUX);
  buildProgram(ZELTO_DEBUG_EMIT);
  std::string Program = linkProgram(emit(Target, "compute.o"));
  // --verify checks the linked DWARF as a whole; it must report no errors.
  expectContains(tool("llvm-dwarfdump --verify " + Program), "No errors.");

  // The commands run in order: stop in compute, list args, continue to the block line, inspect the
  // locals and the struct layout, then set a before finish so the returned value proves the
  // mirrored slot is read.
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
  // ptype/o columns are offset | size: byte Tag at 0 with size 1, int X at 4 after three padding
  // bytes, double Y at 8 with size 8.
  expectContains(Session, "/*      0      |       1 */    byte Tag;");
  expectContains(Session, "/*      4      |       4 */    int X;");
  expectContains(Session, "/*      8      |       8 */    double Y;");
  // $1 to $4 follow the print commands in order, and $5 is the value finish reports.
  expectContains(Session, "$1 = 2.5");
  expectContains(Session, "$2 = {3, 4, 7}");
  expectContains(Session, "$3 = 4");
  expectContains(Session, "$4 = {int = 3, double = 2.5}");
  expectContains(Session, "Line 20 of \"other.cs\" starts at address");
  expectContains(Session, "Value returned is $5 = 204");
}

// The same program as a COFF object carries CodeView and no DWARF, which the final check confirms
// by the absence of .debug_info.
TEST_F(DebugInfoTest, CoffObjectCarriesCodeViewThatLlvmReadobjReads) {
  ZeltoTargetMachine *Target = bind(ZELTO_PLATFORM_WINDOWS);
  buildProgram(ZELTO_DEBUG_EMIT);
  std::string Object = emit(Target, "compute.obj");
  std::string CodeView = tool("llvm-readobj --codeview " + Object);
  expectContains(CodeView, "Kind: S_GPROC32_ID");
  expectContains(CodeView, "DisplayName: compute");
  // Each name is matched separately, while the Kind line is the same text for every local.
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
  // SHA-256's 32 bytes show as 0x20 and SHA-1's 20 as 0x14, each followed by its kind on the next
  // line in readobj's indentation.
  expectContains(CodeView, "ChecksumSize: 0x20\n      ChecksumKind: SHA256");
  expectContains(CodeView, "ChecksumSize: 0x14\n      ChecksumKind: SHA1");
  expectLacks(tool("llvm-objdump -h " + Object), ".debug_info");
}

// Which debug information each flag word leaves in an object.
struct FlagsCase {
  // Platform is bound before building; Flags is passed to zelto_CreateDebugModule.
  int32_t Platform;
  int32_t Flags;
  // Whether .debug_info appears in the section headers.
  bool Dwarf;
  // Whether readobj finds an S_GPROC32_ID symbol.
  bool CodeView;
  // Whether DWARF shows a formal parameter or CodeView an S_LOCAL.
  bool Variables;
  // Whether the producer text shows in DWARF, CodeView or the ELF .comment section.
  bool Producer;
};

// Per the table, on Linux flags 1 to 3, 8 and 9 give DWARF. On Windows 1, 8 and 9 give CodeView,
// while 2 and 3 give DWARF. 8 and 9 keep the function but no variables. 0 and 4 leave nothing but
// COFF's producer.
const FlagsCase FlagsCases[] = {
    {ZELTO_PLATFORM_LINUX, 0, false, false, false, false},
    {ZELTO_PLATFORM_LINUX, 1, true, false, true, true},
    {ZELTO_PLATFORM_LINUX, 2, true, false, true, true},
    {ZELTO_PLATFORM_LINUX, 3, true, false, true, true},
    {ZELTO_PLATFORM_LINUX, 4, false, false, false, false},
    {ZELTO_PLATFORM_LINUX, 8, true, false, false, true},
    {ZELTO_PLATFORM_LINUX, 9, true, false, false, true},
    // COFF objects name their compiler in .debug$S even without debug
    // information.
    {ZELTO_PLATFORM_WINDOWS, 0, false, false, false, true},
    {ZELTO_PLATFORM_WINDOWS, 1, false, true, true, true},
    {ZELTO_PLATFORM_WINDOWS, 2, true, false, true, true},
    {ZELTO_PLATFORM_WINDOWS, 3, true, false, true, true},
    {ZELTO_PLATFORM_WINDOWS, 4, false, false, false, true},
    {ZELTO_PLATFORM_WINDOWS, 8, false, true, false, true},
    {ZELTO_PLATFORM_WINDOWS, 9, false, true, false, true},
};

TEST_F(DebugInfoTest, FlagsChooseTheDebugInformationOfEachObjectFormat) {
  for (const FlagsCase &Case : FlagsCases) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << Case.Platform << ", flags " << Case.Flags);
    // A fresh module per case keeps the previous case's compute and debug metadata out; the old
    // target machine stays in Targets until TearDown.
    zelto_DestroyModule(M);
    M = zelto_BeginModule(Ctx, "debug");
    ZeltoTargetMachine *Target = bind(Case.Platform);
    buildProgram(Case.Flags);
    // The test reads bit 4 as the optimized bit, and it must show on both the compile unit and
    // compute's subprogram.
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
    // Only ELF objects have a .comment section to dump; for COFF the text stays empty.
    std::string Comment = Case.Platform == ZELTO_PLATFORM_LINUX
                              ? tool("llvm-objdump -s -j .comment " + Object)
                              : "";
    EXPECT_EQ(Sections.find(".debug_info") != std::string::npos, Case.Dwarf);
    EXPECT_EQ(CodeView.find("S_GPROC32_ID") != std::string::npos,
              Case.CodeView);
    // Either format counts, so one expectation covers both platforms.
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

// Per the cases, cleanDebugName turns dots and slashes into ::, drops a backtick with any digits
// after it, and cuts <>c__DisplayClass_ leaving its number. cppDebugName keeps that prefix whole
// but rewrites the rest the same way. So Map`12.Entry`2x gives Map::Entryx, a`b gives ab, a./b
// gives four colons, and an empty name stays empty.
TEST(DebugNamesTest, RewriteManagedNamesIntoTheDebuggersForm) {
  struct NameCase {
    const char *Name;
    const char *Clean;
    const char *Cpp;
  };
  const NameCase Cases[] = {
      {"Foo.<>c__DisplayClass_3.Bar/Baz", "Foo::3::Bar::Baz",
       "Foo::<>c__DisplayClass_3::Bar::Baz"},
      {"Foo.<>c__DisplayClass_3.Bar`2/Baz", "Foo::3::Bar::Baz",
       "Foo::<>c__DisplayClass_3::Bar::Baz"},
      {"List`1", "List", "List"},
      {"Map`12.Entry`2x", "Map::Entryx", "Map::Entryx"},
      {"a`b", "ab", "ab"},
      {"zelto.pair_A.B_C", "zelto::pair_A::B_C", "zelto::pair_A::B_C"},
      {"a./b", "a::::b", "a::::b"},
      {"", "", ""},
  };
  for (const NameCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(cleanDebugName(Case.Name), Case.Clean);
    EXPECT_EQ(cppDebugName(Case.Name), Case.Cpp);
  }
}

TEST_F(DebugInfoTest, NamesReachDwarfInTheDebuggersForm) {
  ZeltoTargetMachine *Target = bind(ZELTO_PLATFORM_LINUX);
  buildProgram(ZELTO_DEBUG_EMIT);
  std::string Dwarf =
      tool("llvm-dwarfdump --debug-info " + emit(Target, "n.o"));
  // Names are matched as dwarfdump prints them: quoted, inside parentheses after DW_AT_name and a
  // tab.
  for (const char *Name : {"\"Foo::3::Bar::Baz\"", "\"Foo::Point\"",
                           "\"zelto::pair_int_double\""}) {
    SCOPED_TRACE(Name);
    expectContains(Dwarf, std::string("DW_AT_name\t(") + Name + ")");
  }
  // A pair of types named A.B and C.
  Record = zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "n.cs", "/src", "1");
  DIType *AB = DIBasicType::get(*Ctx, dwarf::DW_TAG_base_type, "A.B", 32, 0,
                                dwarf::DW_ATE_signed, DINode::FlagZero);
  DIType *C = DIBasicType::get(*Ctx, dwarf::DW_TAG_base_type, "C", 8, 0,
                               dwarf::DW_ATE_signed, DINode::FlagZero);
  EXPECT_EQ(zelto_CreateDebugPairType(Record, AB, C)->getName(),
            "zelto::pair_A::B_C");
  zelto_FinalizeDebugModule(Record, true);
  zelto_DestroyDebugModule(Record);
  Record = nullptr;
}

TEST_F(DebugInfoTest, CreationWritesFlagsProducerAndCompileUnit) {
  // Kind is the emission kind the unit reports, Ident whether llvm.ident exists, and CodeView
  // whether the module flag is set.
  struct CreationCase {
    int32_t Flags;
    bool Bound;
    bool CodeView;
    bool Ident;
    DICompileUnit::DebugEmissionKind Kind;
  };
  // An unbound module may still become COFF; binding to Linux drops the flag.
  const CreationCase Cases[] = {
      {4, false, false, false, DICompileUnit::NoDebug},
      {0, false, false, false, DICompileUnit::NoDebug},
      {1, false, true, true, DICompileUnit::FullDebug},
      {1, true, false, true, DICompileUnit::FullDebug},
      {3, false, false, true, DICompileUnit::FullDebug},
      {9, false, true, true, DICompileUnit::LineTablesOnly},
      {8 | 2, false, false, true, DICompileUnit::LineTablesOnly},
  };
  // Per the table, 4 and 0 give NoDebug and no llvm.ident. 1 unbound and 9 set CodeView, while a
  // Linux binding keeps 1 from setting it. 3 and 8 | 2 give no CodeView flag, with 8 | 2 giving
  // LineTablesOnly.
  for (const CreationCase &Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "flags " << Case.Flags << ", bound " << Case.Bound);
    zelto_DestroyModule(M);
    M = zelto_BeginModule(Ctx, "debug");
    if (Case.Bound)
      bind(ZELTO_PLATFORM_LINUX);
    // The module flags and llvm.ident are written at creation, before finalize.
    Record = zelto_CreateDebugModule(M, Case.Flags, "f.cs", "/src", "7.1");
    EXPECT_EQ(M->getModuleFlag("CodeView") != nullptr, Case.CodeView);
    auto *Version =
        mdconst::extract<ConstantInt>(M->getModuleFlag("Debug Info Version"));
    // Debug Info Version is 3 in every case, NoDebug included.
    EXPECT_EQ(Version->getZExtValue(), 3u);
    NamedMDNode *Ident = M->getNamedMetadata("llvm.ident");
    // ASSERT stops the case before the producer check would dereference a missing llvm.ident.
    ASSERT_EQ(Ident != nullptr, Case.Ident);
    const char *Producer = "Zelto 0.0.108.0 (Frontend Version : 7.1)";
    if (Ident)
      EXPECT_EQ(
          cast<MDString>(Ident->getOperand(0)->getOperand(0))->getString(),
          Producer);
    DICompileUnit *Unit = Record->Unit;
    EXPECT_EQ(Unit->getEmissionKind(), Case.Kind);
    EXPECT_EQ(Unit->isOptimized(), (Case.Flags & 4) != 0);
    EXPECT_EQ(Unit->getProducer(), Producer);
    // The unit reports DW_LANG_C even though the sources are .cs files.
    EXPECT_EQ(Unit->getSourceLanguage().getUnversionedName(), dwarf::DW_LANG_C);
    EXPECT_EQ(Unit->getFile()->getFilename(), "f.cs");
    zelto_FinalizeDebugModule(Record, true);
    zelto_DestroyDebugModule(Record);
    Record = nullptr;
    EXPECT_EQ(verifierErrors(*M), "");
  }
  // Every creation appends the producer; a Windows binding keeps CodeView.
  zelto_DestroyModule(M);
  M = zelto_BeginModule(Ctx, "debug");
  bind(ZELTO_PLATFORM_WINDOWS);
  // Two records on one module leave llvm.ident with 2 operands, one per creation.
  for (int I = 0; I < 2; ++I)
    zelto_DestroyDebugModule(
        zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "f", "", "1"));
  EXPECT_EQ(M->getNamedMetadata("llvm.ident")->getNumOperands(), 2u);
  EXPECT_NE(M->getModuleFlag("CodeView"), nullptr);
  // Rebinding the same module to Linux removes CodeView but keeps Debug Info Version.
  bind(ZELTO_PLATFORM_LINUX);
  EXPECT_EQ(M->getModuleFlag("CodeView"), nullptr);
  EXPECT_NE(M->getModuleFlag("Debug Info Version"), nullptr);
}

TEST_F(DebugInfoTest, BuiltinTypesFollowTheTable) {
  bind(ZELTO_PLATFORM_LINUX);
  Record = zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "t.cs", "/src", "1");
  struct BuiltinCase {
    int32_t Kind;
    const char *Name;
    uint64_t Size;
    unsigned Encoding;
  };
  // Kinds 1 to 4 are all bool, at 1, 8, 16 and 32 bits; 15 and 17 are absent from the basic types.
  const BuiltinCase Cases[] = {
      {1, "bool", 1, dwarf::DW_ATE_boolean},
      {2, "bool", 8, dwarf::DW_ATE_boolean},
      {3, "bool", 16, dwarf::DW_ATE_boolean},
      {4, "bool", 32, dwarf::DW_ATE_boolean},
      {5, "byte", 8, dwarf::DW_ATE_unsigned},
      {6, "ushort", 16, dwarf::DW_ATE_unsigned},
      {7, "uint", 32, dwarf::DW_ATE_unsigned},
      {8, "ulong", 64, dwarf::DW_ATE_unsigned},
      {9, "sbyte", 8, dwarf::DW_ATE_signed},
      {10, "short", 16, dwarf::DW_ATE_signed},
      {11, "int", 32, dwarf::DW_ATE_signed},
      {12, "long", 64, dwarf::DW_ATE_signed},
      {13, "float", 32, dwarf::DW_ATE_float},
      {14, "double", 64, dwarf::DW_ATE_float},
      {16, "half", 16, dwarf::DW_ATE_float},
      {18, "UInt128", 128, dwarf::DW_ATE_unsigned},
  };
  for (const BuiltinCase &Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    auto *Type =
        dyn_cast<DIBasicType>(zelto_GetDebugBuiltinType(Record, Case.Kind));
    ASSERT_NE(Type, nullptr);
    EXPECT_EQ(Type->getName(), Case.Name);
    EXPECT_EQ(Type->getSizeInBits(), Case.Size);
    EXPECT_EQ(Type->getEncoding(), Case.Encoding);
  }
  // Kind 0 yields null instead of a fatal error.
  EXPECT_EQ(zelto_GetDebugBuiltinType(Record, 0), nullptr);
  // Kind 17 is a nameless 64-bit pointer to kind 5 (byte), the same uniqued node
  // zelto_NewDebugPointerType returns for byte.
  auto *BytePointer =
      cast<DIDerivedType>(zelto_GetDebugBuiltinType(Record, 17));
  EXPECT_EQ(BytePointer->getTag(), dwarf::DW_TAG_pointer_type);
  EXPECT_EQ(BytePointer->getSizeInBits(), 64u);
  EXPECT_EQ(BytePointer->getName(), "");
  EXPECT_EQ(BytePointer->getBaseType(), zelto_GetDebugBuiltinType(Record, 5));
  EXPECT_EQ(BytePointer, zelto_NewDebugPointerType(
                             Record, zelto_GetDebugBuiltinType(Record, 5)));
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  for (DICompositeType *Composite :
       {zelto_NewDebugArrayType(Record, Int, 5),
        zelto_NewDebugVectorType(Record, Int, 5)}) {
    // 5 ints of 32 bits give 160 bits; array and vector share base type and subrange, and only the
    // vector carries isVector().
    EXPECT_EQ(Composite->getSizeInBits(), 160u);
    EXPECT_EQ(Composite->getBaseType(), Int);
    auto *Range = cast<DISubrange>(Composite->getElements()[0]);
    EXPECT_EQ(cast<ConstantInt *>(Range->getCount())->getSExtValue(), 5);
  }
  EXPECT_TRUE(zelto_NewDebugVectorType(Record, Int, 5)->isVector());
  zelto_FinalizeDebugModule(Record, true);
  zelto_DestroyDebugModule(Record);
  Record = nullptr;
}

TEST_F(DebugInfoTest, StructAndPairLayouts) {
  bind(ZELTO_PLATFORM_LINUX);
  Record = zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "t.cs", "/src", "1");
  Type *I8 = Type::getInt8Ty(*Ctx), *I32 = Type::getInt32Ty(*Ctx);
  StructType *IR = StructType::create({I8, I32, Type::getDoubleTy(*Ctx)}, "S");
  // Foo.S`1 ends up named Foo::S, losing the backtick and arity.
  DICompositeType *Declaration = zelto_CreateDebugStruct(Record, "Foo.S`1");
  // Until its body ends the declaration is temporary, so it must be completed or dropped at
  // finalize.
  EXPECT_TRUE(Declaration->isTemporary());
  EXPECT_TRUE(Declaration->isForwardDecl());
  DebugStructBodyBuilder *Body =
      zelto_BeginDebugStructBody(Record, IR, Declaration, 0);
  DIType *Byte = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_BYTE);
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  DIType *Double = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_DOUBLE);
  zelto_AddDebugStructMember(Body, Byte, "A.b");
  zelto_AddDebugStructMember(Body, Int, "c");
  zelto_AddDebugStructMember(Body, Double, "d");
  // A null builder is ignored, and ending one returns null; neither affects the body being built.
  zelto_AddDebugStructMember(nullptr, Int, "ignored");
  DICompositeType *Struct = zelto_EndDebugStructBody(Body);
  EXPECT_EQ(zelto_EndDebugStructBody(nullptr), nullptr);
  EXPECT_EQ(Struct->getName(), "Foo::S");
  // The size and offsets follow the IR struct: i8 at bit 0, i32 padded to 32, double at 64, 128
  // bits with 64-bit alignment, while each member records 8-bit alignment.
  EXPECT_EQ(Struct->getSizeInBits(), 128u);
  EXPECT_EQ(Struct->getAlignInBits(), 64u);
  EXPECT_EQ(Struct->getFlags(), DINode::FlagPublic);
  ASSERT_EQ(Struct->getElements().size(), 3u);
  const uint64_t Offsets[] = {0, 32, 64};
  for (auto [Index, Element] : enumerate(Struct->getElements())) {
    auto *Member = cast<DIDerivedType>(Element);
    EXPECT_EQ(Member->getOffsetInBits(), Offsets[Index]);
    EXPECT_EQ(Member->getAlignInBits(), 8u);
  }
  // Member names keep their dots; only type names are rewritten.
  EXPECT_EQ(cast<DIDerivedType>(Struct->getElements()[0])->getName(), "A.b");

  // Pair members are named after their types and packed with no padding: int at 0, double at 32,
  // 96 bits in all.
  DICompositeType *Pair = zelto_CreateDebugPairType(Record, Int, Double);
  EXPECT_EQ(Pair->getName(), "zelto::pair_int_double");
  EXPECT_EQ(Pair->getSizeInBits(), 96u);
  auto *First = cast<DIDerivedType>(Pair->getElements()[0]);
  auto *Second = cast<DIDerivedType>(Pair->getElements()[1]);
  EXPECT_EQ(First->getName(), "int");
  EXPECT_EQ(First->getOffsetInBits(), 0u);
  EXPECT_EQ(Second->getName(), "double");
  EXPECT_EQ(Second->getOffsetInBits(), 32u);
  EXPECT_EQ(Second->getSizeInBits(), 64u);
  zelto_FinalizeDebugModule(Record, true);
  zelto_DestroyDebugModule(Record);
  Record = nullptr;
}

TEST_F(DebugInfoTest, TypeMapKeepsPairsInCallOrder) {
  bind(ZELTO_PLATFORM_LINUX);
  Record = zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "t.cs", "/src", "1");
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  Type *I32 = Type::getInt32Ty(*Ctx);
  StructType *IR = StructType::create({I32, I32}, "P");
  auto *Vector = FixedVectorType::get(Type::getFloatTy(*Ctx), 4);
  // Neither the pointer binding nor a null debug type creates zelto.typemap.
  zelto_BindTypeAndDebugType(M, PointerType::getUnqual(*Ctx), Int);
  zelto_BindTypeAndDebugType(M, I32, nullptr);
  EXPECT_EQ(M->getNamedMetadata("zelto.typemap"), nullptr);
  zelto_BindTypeAndDebugType(M, I32, Int);
  // A repeated binding adds another entry rather than being merged, so with the struct and vector
  // there are 4, kept in call order.
  zelto_BindTypeAndDebugType(M, I32, Int);
  zelto_BindTypeAndDebugType(M, IR, Int);
  zelto_BindTypeAndDebugType(M, Vector, Int);
  NamedMDNode *Map = M->getNamedMetadata("zelto.typemap");
  ASSERT_NE(Map, nullptr);
  ASSERT_EQ(Map->getNumOperands(), 4u);
  Constant *Zeros[] = {ConstantInt::get(I32, 0), ConstantInt::get(I32, 0),
                       ConstantAggregateZero::get(IR),
                       ConstantAggregateZero::get(Vector)};
  // Each entry pairs the type's null constant with the debug type; constants are uniqued, so
  // comparing pointers suffices.
  for (auto [Node, Zero] : zip(Map->operands(), Zeros)) {
    ASSERT_EQ(Node->getNumOperands(), 2u);
    EXPECT_EQ(mdconst::extract<Constant>(Node->getOperand(0)), Zero);
    EXPECT_EQ(Node->getOperand(1), Int);
  }
  zelto_FinalizeDebugModule(Record, true);
  zelto_DestroyDebugModule(Record);
  Record = nullptr;
  EXPECT_EQ(verifierErrors(*M), "");
}

// A function "user" with a local of a struct whose body is never ended.
class UnendedStructTest : public DebugInfoTest {
protected:
  // Never.Ended gets no body, so the local's type stays a temporary declaration; DropUnresolved
  // decides at finalize whether it becomes a plain declaration or stays temporary.
  void build(bool DropUnresolved) {
    Record = zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "u.cs", "/src", "1");
    DIFile *File = zelto_CreateDebugFile(Record, "u.cs", "/src", nullptr,
                                         ZELTO_CHECKSUM_NONE);
    DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
    DICompositeType *Opaque = zelto_CreateDebugStruct(Record, "Never.Ended");
    Type *I32 = Type::getInt32Ty(*Ctx);
    Function *F = declare("compute", I32, {I32, I32}, {"a", "b"});
    DISubprogram *SP =
        describeFunction(Record, "compute", Int, {Int, Int}, File, 3);
    BodyBuilder *B =
        zelto_BeginFunctionBody(F, reinterpret_cast<uint64_t>(Record));
    zelto_SetCurrentDebugLocation(B, SP, 3);
    AllocaInst *Slot = zelto_CreateLocalVariable(B, I32, "opaque", 0);
    zelto_CreateDebugLocalVariable(Record, Slot, SP, Opaque, "opaque", File, 3,
                                   LocalVariable);
    zelto_SetCurrentDebugLocation(B, SP, 4);
    B->CreateStore(B->getInt32(5), Slot);
    // Returns a, so the linked program prints 3 for compute(3, 4).
    B->CreateRet(zelto_LoadArgument(B, 0));
    zelto_EndFunctionBody(B);
    zelto_FinalizeDebugModule(Record, DropUnresolved);
    zelto_DestroyDebugModule(Record);
    Record = nullptr;
  }
};

TEST_F(UnendedStructTest, DroppingUnresolvedLeavesAnIncompleteDeclaration) {
  ZeltoTargetMachine *Target = bind(ZELTO_PLATFORM_LINUX);
  build(true);
  EXPECT_EQ(verifierErrors(*M), "");
  std::string Program = linkProgram(emit(Target, "u.o"));
  std::string Session =
      gdb(Program, {"break u.cs:4", "run", "info locals", "continue"});
  expectContains(Session, "opaque = <incomplete type>");
  expectContains(Session, "\n3\n");
}

TEST_F(UnendedStructTest, KeepingUnresolvedLeavesATemporaryNode) {
  bind(ZELTO_PLATFORM_LINUX);
  build(false);
  // A kept temporary node fails verification with this message.
  expectContains(verifierErrors(*M), "Expected no forward declarations!");
  // The fixture's module is left broken on purpose: drop its body.
  M->getFunction("compute")->deleteBody();
}

TEST_F(DebugInfoTest, ObjectPointerParameterCarriesExactlyThatFlag) {
  bind(ZELTO_PLATFORM_LINUX);
  Record = zelto_CreateDebugModule(M, ZELTO_DEBUG_EMIT, "o.cs", "/src", "1");
  DIFile *File = zelto_CreateDebugFile(Record, "o.cs", "/src", nullptr,
                                       ZELTO_CHECKSUM_NONE);
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  DICompositeType *Declaration = zelto_CreateDebugStruct(Record, "Box");
  DebugStructBodyBuilder *Body = zelto_BeginDebugStructBody(
      Record, StructType::create({Type::getInt32Ty(*Ctx)}, "Box"), Declaration,
      0);
  zelto_AddDebugStructMember(Body, Int, "value");
  DICompositeType *Box = zelto_EndDebugStructBody(Body);
  struct ObjectPointerCase {
    const char *Name;
    DIType *Self;
    DIScope *Scope;
  };
  // A pointer to Box, Box itself, and a pointer scoped inside Box as a method.
  const ObjectPointerCase Cases[] = {
      {"pointer", zelto_NewDebugPointerType(Record, Box), nullptr},
      {"public struct", Box, nullptr},
      {"method", zelto_NewDebugPointerType(Record, Box), Box},
  };
  Type *I32 = Type::getInt32Ty(*Ctx);
  for (const ObjectPointerCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The null result type becomes the first type-array entry; index 0 flags the first parameter,
    // the struct or pointer.
    DISubprogram *SP = describeFunction(Record, Case.Name, nullptr,
                                        {Case.Self, Int}, File, 1, Case.Scope,
                                        /*ObjectPointerIndex=*/0);
    // Only a subprogram that a function carries stays in the module.
    Function *F = declare(Case.Name, Type::getVoidTy(*Ctx), {I32}, {"x"});
    // No record is needed here; setting a location is enough to attach SP to F.
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    zelto_SetCurrentDebugLocation(B, SP, 1);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    EXPECT_EQ(F->getSubprogram(), SP);
    EXPECT_EQ(SP->getScope(), Case.Scope ? Case.Scope : File);
    DITypeRefArray Types = SP->getType()->getTypeArray();
    ASSERT_EQ(Types.size(), 3u);
    EXPECT_EQ(Types[0], nullptr);
    // The parameter carries FlagObjectPointer and no other flag, even when it is the public Box,
    // whose own flags stay FlagPublic.
    EXPECT_EQ(Types[1]->getFlags(), DINode::FlagObjectPointer);
    EXPECT_EQ(Types[2], Int);
    EXPECT_EQ(Types[1]->getName(), Case.Self->getName());
    EXPECT_TRUE(SP->isDefinition());
  }
  EXPECT_EQ(Box->getFlags(), DINode::FlagPublic);
  // A null function builder yields null on end and is ignored on add.
  EXPECT_EQ(zelto_EndDebugFunction(nullptr, File, 1), nullptr);
  zelto_AddDebugFunctionParameter(nullptr, Int, "ignored");
  zelto_FinalizeDebugModule(Record, true);
  zelto_DestroyDebugModule(Record);
  Record = nullptr;
  EXPECT_EQ(verifierErrors(*M), "");
}

// A body of f(i32 a, i64 b) with a subprogram, and its debug module record.
class DebugBodyTest : public DebugInfoTest {
protected:
  void open(int32_t Flags) {
    bind(ZELTO_PLATFORM_LINUX);
    Record = zelto_CreateDebugModule(M, Flags, "b.cs", "/src", "1");
    File = zelto_CreateDebugFile(Record, "b.cs", "/src", nullptr,
                                 ZELTO_CHECKSUM_NONE);
    F = declare("f", Type::getVoidTy(*Ctx),
                {Type::getInt32Ty(*Ctx), Type::getInt64Ty(*Ctx)}, {"a", "b"});
    SP = describeFunction(
        Record, "f", nullptr,
        {zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT),
         zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_LONG)},
        File, 5);
    B = zelto_BeginFunctionBody(F, reinterpret_cast<uint64_t>(Record));
    zelto_SetCurrentDebugLocation(B, SP, 5);
  }

  // Each open needs a close: it ends the body, finalizes with dropping, clears Record and
  // verifies.
  void close() {
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    zelto_FinalizeDebugModule(Record, true);
    zelto_DestroyDebugModule(Record);
    Record = nullptr;
    EXPECT_EQ(verifierErrors(*M), "");
  }

  // Returns the variable records attached to I, which LLVM places immediately before I, that is
  // right after the instruction preceding it.
  static std::vector<DbgVariableRecord *> declaresAfter(Instruction &I) {
    std::vector<DbgVariableRecord *> Result;
    for (DbgVariableRecord &Declare : filterDbgVars(I.getDbgRecordRange()))
      Result.push_back(&Declare);
    return Result;
  }

  DIFile *File = nullptr;
  Function *F = nullptr;
  DISubprogram *SP = nullptr;
  BodyBuilder *B = nullptr;
};

TEST_F(DebugBodyTest, MirroredParametersAreDescribedSlotsThatArgumentsRead) {
  open(ZELTO_DEBUG_EMIT);
  zelto_MirrorParametersToStackSlot(B, SP, File, 6);
  // One slot per argument, in argument order.
  ASSERT_EQ(B->ParameterSlots.size(), 2u);
  AllocaInst *SlotA = B->ParameterSlots[0], *SlotB = B->ParameterSlots[1];
  EXPECT_TRUE(SlotA->getName().starts_with("a")) << SlotA->getName().str();
  EXPECT_EQ(SlotB->getAllocatedType(), Type::getInt64Ty(*Ctx));
  // Each slot goes to the top of the block, its declare right after it.
  BasicBlock &Entry = F->getEntryBlock();
  // Slots are inserted at the block's top, so b's slot, added second, comes first.
  EXPECT_EQ(&*Entry.begin(), SlotB);
  EXPECT_EQ(SlotB->getNextNode(), SlotA);
  // b's declare is attached to SlotA, placing it between the two slots.
  std::vector<DbgVariableRecord *> OfB = declaresAfter(*SlotA);
  ASSERT_EQ(OfB.size(), 1u);
  EXPECT_EQ(OfB[0]->getAddress(), SlotB);
  // b is argument 2, counting from 1, and keeps the long debug type.
  EXPECT_EQ(OfB[0]->getVariable()->getArg(), 2u);
  EXPECT_EQ(OfB[0]->getVariable()->getType()->getName(), "long");
  EXPECT_EQ(OfB[0]->getDebugLoc().getLine(), 6u);
  // Argument 1 is read from SlotB, not from the raw argument.
  auto *Load = dyn_cast<LoadInst>(zelto_LoadArgument(B, 1));
  ASSERT_NE(Load, nullptr);
  EXPECT_EQ(Load->getPointerOperand(), SlotB);
  // A second mirror replaces the entries with slots copied from the first.
  zelto_MirrorParametersToStackSlot(B, SP, File, 6);
  // Mirroring again replaces the recorded slots.
  EXPECT_NE(B->ParameterSlots[0], SlotA);
  close();
}

TEST_F(DebugBodyTest, LineTablesOnlyDescribesNoVariableButStillMirrors) {
  open(ZELTO_DEBUG_LINE_TABLES_ONLY);
  zelto_MirrorParametersToStackSlot(B, SP, File, 6);
  // Slots are still made with line tables only, so loads keep working even though no variable is
  // described.
  EXPECT_EQ(B->ParameterSlots.size(), 2u);
  AllocaInst *Local =
      zelto_CreateLocalVariable(B, Type::getInt32Ty(*Ctx), "local", 0);
  // No variable is described: the call returns null and no record appears in the entry block.
  EXPECT_EQ(zelto_CreateDebugLocalVariable(
                Record, Local, SP,
                zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT),
                "local", File, 7, LocalVariable),
            nullptr);
  for (Instruction &I : F->getEntryBlock())
    EXPECT_TRUE(declaresAfter(I).empty());
  close();
}

TEST_F(DebugBodyTest, LocalVariableDeclareFollowsItsStorage) {
  open(ZELTO_DEBUG_EMIT);
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  // The last instruction of its block: the declare trails the block.
  AllocaInst *Last =
      zelto_CreateLocalVariable(B, Type::getInt32Ty(*Ctx), "last", 0);
  DbgRecord *AtEnd = zelto_CreateDebugLocalVariable(
      Record, Last, SP, Int, "My.Local`1", File, 7, LocalVariable);
  ASSERT_NE(AtEnd, nullptr);
  // Nothing follows Last yet, so the declare trails the block on a marker with no instruction.
  EXPECT_EQ(AtEnd->getMarker()->MarkedInstr, nullptr);
  auto *Variable = cast<DbgVariableRecord>(AtEnd)->getVariable();
  // My.Local`1 becomes My::Local, and argument number -1 makes a non-parameter.
  EXPECT_EQ(Variable->getName(), "My::Local");
  EXPECT_FALSE(Variable->isParameter());
  B->CreateStore(B->getInt32(1), Last);
  // Slots go to the top of the block; the declare sits right after its slot.
  AllocaInst *Other =
      zelto_CreateLocalVariable(B, Type::getInt32Ty(*Ctx), "", 0);
  // Other goes to the top, before Last, so its declare attaches to Last; a null name gives an
  // empty name, and 1 makes it parameter 1.
  auto *Parameter = cast<DbgVariableRecord>(zelto_CreateDebugLocalVariable(
      Record, Other, SP, Int, nullptr, File, 8, 1));
  EXPECT_EQ(Parameter->getVariable()->getName(), "");
  EXPECT_EQ(Parameter->getVariable()->getArg(), 1u);
  EXPECT_EQ(Parameter->getMarker()->MarkedInstr, Last);
  close();
}

// Host input that would index past a table or a layout, or cast a scope to
// the wrong kind, ends in the fatal path with a text that names it.
class DebugInfoDeathTest : public DebugBodyTest {};

TEST_F(DebugInfoDeathTest, BuiltinKindOutsideTheTableIsFatal) {
  open(ZELTO_DEBUG_EMIT);
  // 15 falls in a gap of the table, 19 lies past its end and -1 below it; each message ends with
  // the kind and a newline.
  for (int32_t Kind : {15, 19, -1}) {
    SCOPED_TRACE(Kind);
    EXPECT_DEATH(zelto_GetDebugBuiltinType(Record, Kind),
                 "LLVM ERROR: Unknown debug builtin type kind " +
                     std::to_string(Kind) + "\n");
  }
  close();
}

TEST_F(DebugInfoDeathTest, StructBodiesMustFitTheirIRStruct) {
  open(ZELTO_DEBUG_EMIT);
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  StructType *One = StructType::create({Type::getInt32Ty(*Ctx)}, "One");
  // Two debug members for a one-element IR struct; the message uses the rewritten name
  // Two::Members.
  EXPECT_DEATH(
      {
        DebugStructBodyBuilder *Body = zelto_BeginDebugStructBody(
            Record, One, zelto_CreateDebugStruct(Record, "Two.Members"), 0);
        zelto_AddDebugStructMember(Body, Int, "x");
        zelto_AddDebugStructMember(Body, Int, "y");
        zelto_EndDebugStructBody(Body);
      },
      "LLVM ERROR: Debug struct 'Two::Members' has 2 members but its IR "
      "struct type has 1 elements");
  // An IR struct without a body gives no layout to place members by.
  EXPECT_DEATH(
      {
        DebugStructBodyBuilder *Body = zelto_BeginDebugStructBody(
            Record, StructType::create(*Ctx, "Opaque"),
            zelto_CreateDebugStruct(Record, "Opaque"), 0);
        zelto_EndDebugStructBody(Body);
      },
      "LLVM ERROR: Debug struct 'Opaque' is laid out by an IR struct type "
      "without a body");
  close();
}

TEST_F(DebugInfoDeathTest, ScopesOfTheWrongKindAreFatal) {
  open(ZELTO_DEBUG_EMIT);
  DIType *Int = zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT);
  AllocaInst *Local =
      zelto_CreateLocalVariable(B, Type::getInt32Ty(*Ctx), "local", 0);
  // A file is not a subprogram or block, so it cannot scope a variable; the name in the message is
  // rewritten.
  EXPECT_DEATH(zelto_CreateDebugLocalVariable(Record, Local, File, Int,
                                              "Some.Name", File, 1,
                                              LocalVariable),
               "LLVM ERROR: Debug variable 'Some::Name' needs a subprogram or "
               "block as its debug scope");
  // An argument passed as storage is not a local slot.
  EXPECT_DEATH(zelto_CreateDebugLocalVariable(
                   Record, reinterpret_cast<AllocaInst *>(F->getArg(0)), SP,
                   Int, "x", File, 1, LocalVariable),
               "LLVM ERROR: A debug variable needs a local variable as its "
               "storage");
  EXPECT_DEATH(zelto_SetCurrentDebugLocation(B, File, 2),
               "LLVM ERROR: A source location in 'f' needs a subprogram or "
               "block as its debug scope");
  EXPECT_DEATH(zelto_CreateDebugLexicalBlock(Record, File, File),
               "LLVM ERROR: A debug lexical block needs a subprogram or block "
               "as its scope");
  // A function without a subprogram takes its first scope as one.
  Function *G = declare("g", Type::getVoidTy(*Ctx), {}, {});
  // G's body has no record. Its first location must name a subprogram, so a lexical block is
  // fatal, while a null scope is accepted and leaves G without one.
  BodyBuilder *Other = zelto_BeginFunctionBody(G, 0);
  DILexicalBlockFile *Block = zelto_CreateDebugLexicalBlock(Record, SP, File);
  EXPECT_DEATH(zelto_SetCurrentDebugLocation(Other, Block, 3),
               "LLVM ERROR: Function 'g' has no subprogram and its first debug "
               "scope is not one");
  zelto_SetCurrentDebugLocation(Other, nullptr, 3);
  EXPECT_EQ(G->getSubprogram(), nullptr);
  Other->CreateRetVoid();
  zelto_EndFunctionBody(Other);
  close();
}

TEST_F(DebugInfoDeathTest, MirroringNeedsARecordAndASubprogramThatFits) {
  open(ZELTO_DEBUG_EMIT);
  Type *I32 = Type::getInt32Ty(*Ctx);
  Function *NoRecord = declare("noRecord", I32, {I32}, {"a"});
  // Begun with 0 instead of a record.
  EXPECT_DEATH(
      {
        BodyBuilder *Body = zelto_BeginFunctionBody(NoRecord, 0);
        zelto_SetCurrentDebugLocation(Body, SP, 1);
        zelto_MirrorParametersToStackSlot(Body, SP, File, 1);
      },
      "LLVM ERROR: Parameters of 'noRecord' cannot be mirrored: its body has "
      "no debug module record");
  Function *NoSubprogram = declare("noSubprogram", I32, {I32}, {"a"});
  // No location was set, so the function has no subprogram.
  EXPECT_DEATH(
      {
        BodyBuilder *Body = zelto_BeginFunctionBody(
            NoSubprogram, reinterpret_cast<uint64_t>(Record));
        zelto_MirrorParametersToStackSlot(Body, SP, File, 1);
      },
      "LLVM ERROR: Parameters of 'noSubprogram' cannot be mirrored: it has no "
      "subprogram");
  Function *Three = declare("three", I32, {I32, I32, I32}, {"a", "b", "c"});
  // The subprogram bound by the first location lists one parameter for three arguments.
  EXPECT_DEATH(
      {
        BodyBuilder *Body =
            zelto_BeginFunctionBody(Three, reinterpret_cast<uint64_t>(Record));
        zelto_SetCurrentDebugLocation(
            Body,
            describeFunction(
                Record, "three", nullptr,
                {zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT)}, File,
                1),
            1);
        zelto_MirrorParametersToStackSlot(Body, SP, File, 1);
      },
      "LLVM ERROR: Function 'three' has 3 arguments but its subprogram's type "
      "lists 1 parameters");
  // The failing bodies were built in death-test child processes, so here these functions are
  // bodiless declarations; erasing them leaves f for close's verifier run.
  for (Function *Declared : {NoRecord, NoSubprogram, Three})
    Declared->eraseFromParent();
  close();
}

TEST_F(DebugInfoDeathTest, TypesThatNeedAnElementAndMapsWithoutAZeroAreFatal) {
  open(ZELTO_DEBUG_EMIT);
  // Array and pair types need an element type, and void has no null constant for the type map.
  EXPECT_DEATH(zelto_NewDebugArrayType(Record, nullptr, 2),
               "LLVM ERROR: A debug array type needs a debug type");
  EXPECT_DEATH(zelto_CreateDebugPairType(
                   Record, nullptr,
                   zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT)),
               "LLVM ERROR: A debug pair type needs a debug type");
  EXPECT_DEATH(zelto_BindTypeAndDebugType(
                   M, Type::getVoidTy(*Ctx),
                   zelto_GetDebugBuiltinType(Record, ZELTO_DEBUG_TYPE_INT)),
               "LLVM ERROR: zelto.typemap cannot hold an IR type without a "
               "null value");
  close();
}

} // namespace
