#include "PassFixture.h"
#include "target/LinkFixture.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Instructions.h"

#include <dlfcn.h>

using namespace llvm;

namespace {

// An export Foo with its body, its index and a subprogram named SubprogramName
// in a compile unit whose module flags give DWARF. Definition is what stands
// between "define" and "@Foo"; Debug is the function's "!dbg !5" or empty.
std::string exportText(StringRef Definition, StringRef Debug,
                       StringRef SubprogramName = "Bar") {
  bool Void = Definition.ends_with("void");
  std::string Body = Void ? "  store i32 %x, ptr @sink\n  ret void, !dbg !8\n"
                          : "  %r = add i32 %x, 1, !dbg !8\n"
                            "  ret i32 %r, !dbg !8\n";
  return (R"(@sink = global i32 0
define )" +
          Definition + " @Foo(i32 noundef %x) " + Debug +
          R"( !zelto.index.meta !9 {
)" + Body +
          R"(}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3, !4}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "t", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!1 = !DIFile(filename: "k.c", directory: "/src")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = !{i32 7, !"Dwarf Version", i32 5}
!5 = distinct !DISubprogram(name: ")" +
          SubprogramName +
          R"(", scope: !1, file: !1, line: 1, type: !6, scopeLine: 1, spFlags: DISPFlagDefinition, unit: !0)
!6 = !DISubroutineType(types: !7)
!7 = !{}
!8 = !DILocation(line: 2, scope: !5)
!9 = !{i64 4}
)")
      .str();
}

std::string printed(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

class DebugInfoMoveExportsPassTest : public PassFixture {
protected:
  void runPass() { run("zelto-debug-friendly-exports"); }
};

TEST_F(DebugInfoMoveExportsPassTest, MovesTheBodyUnderTheSubprogramName) {
  for (std::string Result : {"i32", "void"}) {
    SCOPED_TRACE(Result);
    parse(exportText("dllexport " + Result, "!dbg !5"));
    runPass();

    Function *Inner = M->getFunction("Bar");
    Function *Wrapper = M->getFunction("Foo");
    ASSERT_NE(Inner, nullptr);
    ASSERT_NE(Wrapper, nullptr);
    EXPECT_TRUE(Inner->hasInternalLinkage());
    EXPECT_TRUE(Inner->isDSOLocal());
    EXPECT_EQ(Inner->getDLLStorageClass(), GlobalValue::DefaultStorageClass);
    EXPECT_TRUE(Inner->hasFnAttribute(Attribute::NoInline));
    ASSERT_NE(Inner->getSubprogram(), nullptr);
    EXPECT_EQ(Inner->getSubprogram()->getName(), "Bar");
    EXPECT_TRUE(Inner->getEntryBlock().getTerminator()->getDebugLoc());

    EXPECT_TRUE(Wrapper->hasExternalLinkage());
    EXPECT_TRUE(Wrapper->hasDLLExportStorageClass());
    EXPECT_EQ(Wrapper->getSubprogram(), nullptr);
    EXPECT_TRUE(Wrapper->hasParamAttribute(0, Attribute::NoUndef));
    // The index stays on both: the host looks the export up by it, and the
    // inner function is what the index described.
    EXPECT_EQ(Wrapper->getMetadata("zelto.index.meta"),
              Inner->getMetadata("zelto.index.meta"));
    EXPECT_NE(Wrapper->getMetadata("zelto.index.meta"), nullptr);

    // The wrapper only calls Bar with its own argument and returns the result.
    BasicBlock &Entry = Wrapper->getEntryBlock();
    ASSERT_EQ(Wrapper->size(), 1u);
    auto *Call = dyn_cast<CallInst>(&Entry.front());
    ASSERT_NE(Call, nullptr);
    EXPECT_EQ(Call->getCalledFunction(), Inner);
    EXPECT_EQ(Call->getArgOperand(0), Wrapper->getArg(0));
    EXPECT_EQ(Call->getAttributes(), Wrapper->getAttributes());
    auto *Ret = dyn_cast<ReturnInst>(Call->getNextNode());
    ASSERT_NE(Ret, nullptr);
    EXPECT_EQ(Ret->getReturnValue(), Result == "void" ? nullptr : Call);
  }
}

TEST_F(DebugInfoMoveExportsPassTest, LeavesAloneWhatHasNothingToMove) {
  struct Case {
    const char *Name;
    const char *Definition;
    const char *Debug;
    const char *SubprogramName;
    int32_t CpuKind;
    int32_t Platform = 2;
  } Cases[] = {
      {"no debug information", "dllexport i32", "", "Bar", 6},
      {"internal", "internal i32", "!dbg !5", "Bar", 6},
      {"no dllexport", "i32", "!dbg !5", "Bar", 6},
      {"subprogram named like the export", "dllexport i32", "!dbg !5", "Foo",
       6},
      {"subprogram without a name", "dllexport i32", "!dbg !5", "", 6},
      {"WebAssembly 32", "dllexport i32", "!dbg !5", "Bar", 7, 7},
      {"WebAssembly 64", "dllexport i32", "!dbg !5", "Bar", 13, 7},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    parse(exportText(C.Definition, C.Debug, C.SubprogramName), C.CpuKind,
          /*FloatMode=*/0, C.Platform);
    std::string Before = printed(*M);
    runPass();
    EXPECT_EQ(printed(*M), Before);
  }
}

// No wrapper can hand on the arguments a variadic export does not name: its
// body stays under the export's name.
TEST_F(DebugInfoMoveExportsPassTest, LeavesVariadicExportsWhereTheyAre) {
  std::string Text = exportText("dllexport i32", "!dbg !5");
  Text.replace(Text.find("%x)"), 3, "%x, ...)");
  parse(Text);
  std::string Before = printed(*M);
  runPass();
  EXPECT_EQ(printed(*M), Before);
  EXPECT_EQ(M->getFunction("Bar"), nullptr);
}

// What the module holds of Foo's address is the export's, as outside it: a
// table, an alias, a comparison, an argument. Direct calls keep going to the
// moved body, and a block address stays with the blocks it names.
TEST_F(DebugInfoMoveExportsPassTest, AddressUsesTakeTheExportCallsTheBody) {
  std::string Text = exportText("dllexport i32", "!dbg !5");
  Text.replace(Text.find("  %r = add"), 0, "  br label %next\nnext:\n");
  parse(Text + R"(
@table = constant [1 x ptr] [ptr @Foo]
@label = constant ptr blockaddress(@Foo, %next)
@FooAlias = alias i32 (i32), ptr @Foo
declare void @use(ptr)
define i1 @user(ptr %p) {
  %r = call i32 @Foo(i32 1)
  call void @use(ptr @Foo)
  %c = icmp eq ptr %p, @Foo
  ret i1 %c
}
)");
  runPass();
  Function *Inner = M->getFunction("Bar");
  Function *Wrapper = M->getFunction("Foo");
  ASSERT_NE(Inner, nullptr);
  ASSERT_NE(Wrapper, nullptr);
  EXPECT_EQ(M->getNamedGlobal("table")->getInitializer()->getOperand(0),
            Wrapper);
  EXPECT_EQ(M->getNamedAlias("FooAlias")->getAliasee(), Wrapper);
  auto *Label =
      cast<BlockAddress>(M->getNamedGlobal("label")->getInitializer());
  EXPECT_EQ(Label->getFunction(), Inner);

  Function &User = *M->getFunction("user");
  auto It = User.getEntryBlock().begin();
  auto *Direct = cast<CallInst>(&*It++);
  auto *Passing = cast<CallInst>(&*It++);
  auto *Compare = cast<ICmpInst>(&*It);
  EXPECT_EQ(Direct->getCalledFunction(), Inner);
  EXPECT_EQ(Passing->getArgOperand(0), Wrapper);
  EXPECT_EQ(Compare->getOperand(1), Wrapper);

  // The body's uses: the wrapper's call and the direct call.
  for (const Use &U : Inner->uses()) {
    auto *Call = dyn_cast<CallInst>(U.getUser());
    EXPECT_TRUE(Call && Call->isCallee(&U));
  }
  EXPECT_EQ(Inner->getNumUses(), 2u);
}

// The moved export after the whole pipeline, as an object, a shared library
// and a program: the symbol tables, the debug information and the result.
class DebugInfoMoveExportsObjectTest : public LinkFixture {
protected:
  // The context sets LLVM's targets up, so the record comes after it.
  void SetUp() override {
    Ctx = zelto_CreateContext();
    Target = createTarget(2, 0);
  }
  void TearDown() override {
    Target.reset();
    zelto_DestroyContext(Ctx);
  }

  // Foo's object after optimisation with StripMode, with its subprogram named
  // SubprogramName.
  std::string object(int32_t StripMode, StringRef SubprogramName) {
    SMDiagnostic Error;
    std::unique_ptr<Module> M = parseAssemblyString(
        exportText("dllexport i32", "!dbg !5", SubprogramName), Error, *Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    zelto_FinalizeModule(M.get(), Target.get());
    zelto_OptimizeModule(M.get(), Target.get(), nullptr, nullptr, 2, false,
                         StripMode);
    CapturedMessages Messages;
    EXPECT_FALSE(
        zelto_VerifyModule(M.get(), &Messages, CapturedMessages::message))
        << Messages.joined();
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    return writeFile("foo.o", Object.Bytes);
  }

  // Foo of a shared library linked from Object, called with 41.
  int callFoo(const std::string &Object) {
    std::string Library = path("libfoo.so");
    LinkResult R =
        link({"zelto", "-flavor", "gnu", "-shared", Object, "-o", Library});
    EXPECT_EQ(R.Code, 0) << R.Text;
    void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(Handle, nullptr) << dlerror();
    if (!Handle)
      return -1;
    auto *Foo = reinterpret_cast<int (*)(int)>(dlsym(Handle, "Foo"));
    EXPECT_NE(Foo, nullptr);
    int Result = Foo ? Foo(41) : -1;
    dlclose(Handle);
    return Result;
  }

  ZeltoCustomContext *Ctx = nullptr;
  TargetRecord Target;
};

TEST_F(DebugInfoMoveExportsObjectTest, ExportStaysGlobalAndBodyTurnsLocal) {
  for (int32_t StripMode : {0x20, 8}) {
    SCOPED_TRACE(StripMode);
    std::string Object = object(StripMode, "Bar");
    std::string Symbols = tool("llvm-nm", {Object});
    EXPECT_NE(Symbols.find(" T Foo\n"), std::string::npos) << Symbols;
    EXPECT_NE(Symbols.find(" t Bar\n"), std::string::npos) << Symbols;
    EXPECT_EQ(callFoo(Object), 42);
  }
}

TEST_F(DebugInfoMoveExportsObjectTest, DwarfNamesTheMovedBody) {
  std::string Dump =
      tool("llvm-dwarfdump", {"--name=Bar", object(0x20, "Bar")});
  EXPECT_NE(Dump.find("DW_TAG_subprogram"), std::string::npos) << Dump;
  EXPECT_NE(Dump.find("DW_AT_name\t(\"Bar\")"), std::string::npos) << Dump;
}

TEST_F(DebugInfoMoveExportsObjectTest,
       ExportNamedLikeItsSubprogramStaysExported) {
  std::string Object = object(0x20, "Foo");
  std::string Symbols = tool("llvm-nm", {Object});
  EXPECT_NE(Symbols.find(" T Foo\n"), std::string::npos) << Symbols;
  EXPECT_EQ(callFoo(Object), 42);
}

TEST_F(DebugInfoMoveExportsObjectTest, DebuggerStopsInTheMovedBody) {
  std::string Main = writeFile(
      "main.c", "int Foo(int);\nint main(void) { return Foo(41); }\n");
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  for (int32_t StripMode : {0x20, 8}) {
    SCOPED_TRACE(StripMode);
    std::string Program = path("program");
    ASSERT_EQ(
        run(Clang, {Clang, Main, object(StripMode, "Bar"), "-o", Program}), 0);
    EXPECT_EQ(run(Program, {Program}), 42);
    std::string Session;
    run("/usr/bin/gdb",
        {"gdb", "-batch", "-nx", "-ex", "break Bar", "-ex", "run", "-ex", "bt",
         Program},
        &Session);
    EXPECT_NE(Session.find("Breakpoint 1, Bar ("), std::string::npos)
        << Session;
    EXPECT_NE(Session.find(" in Foo ("), std::string::npos) << Session;
  }
}

} // namespace
