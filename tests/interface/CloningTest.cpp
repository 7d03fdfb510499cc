#include "DamagedModules.h"
#include "EmbeddedModules.h"
#include "JitRunner.h"
#include "TargetTags.h"
#include "ZeltoCustomContext.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

using namespace llvm;

namespace {

// entry reaches a helper by a direct call, a function through a table that
// also points at a variable, an intrinsic and a constant string.
const char *const SourceText = R"(
@table = internal global [2 x ptr] [ptr @counter, ptr @double_it]
@counter = internal global i32 5, align 4
@message = private constant [6 x i8] c"hello\00"

define internal i32 @double_it(i32 %x) {
  %r = mul i32 %x, 2
  ret i32 %r
}

define internal i32 @helper(i32 %x) {
  %c = load i32, ptr @counter
  %r = add i32 %x, %c
  ret i32 %r
}

define i32 @entry(i32 %x) {
  %h = call i32 @helper(i32 %x)
  %slot = getelementptr [2 x ptr], ptr @table, i32 0, i32 1
  %fp = load ptr, ptr %slot
  %d = call i32 %fp(i32 %h)
  %m = call i32 @llvm.smax.i32(i32 %d, i32 -7)
  %b = load i8, ptr @message
  %bb = zext i8 %b to i32
  %r = add i32 %m, %bb
  ret i32 %r
}

declare i32 @llvm.smax.i32(i32, i32)
)";

std::string verifierErrors(const Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  verifyModule(M, &OS);
  return Errors;
}

class CloningTest : public LinkFixture {
protected:
  void SetUp() override {
    Ctx = zelto_CreateContext();
    Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO);
  }
  void TearDown() override {
    Modules.clear();
    Target.reset();
    zelto_DestroyContext(Ctx);
  }

  Module &parse(StringRef Text, LLVMContext *In = nullptr) {
    SMDiagnostic Error;
    std::unique_ptr<Module> M =
        parseAssemblyString(Text, Error, In ? *In : *Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    if (!M)
      M = std::make_unique<Module>("empty", In ? *In : *Ctx);
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    Modules.push_back(std::move(M));
    return *Modules.back();
  }

  Module &fresh(const char *Name) { return parse(""), rename(Name); }

  Module &rename(const char *Name) {
    Modules.back()->setModuleIdentifier(Name);
    return *Modules.back();
  }

  // A declaration of Source's type in M, filled with a copy of Source.
  Function &cloneInto(Module &M, Function &Source, int32_t Option = 0) {
    Function *Copy =
        Function::Create(Source.getFunctionType(), GlobalValue::ExternalLinkage,
                         Source.getName(), M);
    zelto_CloneFunctionInto(Target.get(), Copy, &Source, Option);
    return *Copy;
  }

  ZeltoCustomContext *Ctx = nullptr;
  TargetRecord Target;
  std::vector<std::unique_ptr<Module>> Modules;
};

} // namespace

// The copy computes what the original does, and what it reached came along:
// the helper as a one-definition fast-convention copy, the function whose
// address the table holds as an internal C function, the variables with
// their initialisers, the intrinsic as a declaration of the destination.
TEST_F(CloningTest, FunctionCopyRunsLikeTheOriginal) {
  Module &Source = parse(SourceText);
  Module &Destination = fresh("destination");
  Function &Copy = cloneInto(Destination, *Source.getFunction("entry"));
  ASSERT_EQ(verifierErrors(Destination), "");

  Function *Helper = Destination.getFunction("helper");
  ASSERT_TRUE(Helper && !Helper->isDeclaration());
  EXPECT_EQ(Helper->getLinkage(), GlobalValue::LinkOnceODRLinkage);
  EXPECT_EQ(Helper->getCallingConv(), CallingConv::Fast);
  for (User *U : Helper->users())
    EXPECT_EQ(cast<CallInst>(U)->getCallingConv(), CallingConv::Fast);
  Function *Doubler = Destination.getFunction("double_it");
  ASSERT_TRUE(Doubler && !Doubler->isDeclaration());
  EXPECT_TRUE(Doubler->hasInternalLinkage());
  EXPECT_EQ(Doubler->getCallingConv(), CallingConv::C);
  EXPECT_EQ(Copy.getLinkage(), GlobalValue::LinkOnceODRLinkage);
  EXPECT_TRUE(Destination.getGlobalVariable("table", true));
  EXPECT_TRUE(Destination.getGlobalVariable("counter", true));
  EXPECT_EQ(Destination.getFunction("llvm.smax.i32")->getParent(),
            &Destination);

  JitRunner Original(Source), Copied(Destination);
  auto *Want = Original.get<int32_t(int32_t)>("entry");
  auto *Got = Copied.get<int32_t(int32_t)>("entry");
  ASSERT_TRUE(Want && Got);
  for (int32_t X : {0, 1, -3, -100, 1 << 20})
    EXPECT_EQ(Got(X), Want(X)) << X;
}

TEST_F(CloningTest, ModuleCopyRunsLikeTheOriginal) {
  Module &Source = parse(SourceText);
  std::unique_ptr<Module> Copy(zelto_CloneModule(&Source));
  ASSERT_EQ(verifierErrors(*Copy), "");
  EXPECT_NE(Copy.get(), &Source);
  JitRunner Original(Source), Copied(*Copy);
  auto *Want = Original.get<int32_t(int32_t)>("entry");
  auto *Got = Copied.get<int32_t(int32_t)>("entry");
  ASSERT_TRUE(Want && Got);
  for (int32_t X : {0, 7, -9})
    EXPECT_EQ(Got(X), Want(X)) << X;
}

// Copies of one function in two modules carry their helpers as one
// definition each: the objects link together, and the library answers.
TEST_F(CloningTest, CopiesInTwoObjectsLinkAsOneDefinition) {
  Module &Source = parse(SourceText);
  std::vector<std::string> Objects;
  for (const char *Name : {"first", "second"}) {
    Module &M = fresh(Name);
    cloneInto(M, *Source.getFunction("entry"));
    ASSERT_EQ(verifierErrors(M), "");
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), &M, &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    Objects.push_back(writeFile(std::string(Name) + ".o", Object.Bytes));
  }
  std::string Library = path("libcopies.so");
  LinkResult R = link({"zelto", "-flavor", "gnu", "-shared", Objects[0],
                       Objects[1], "-o", Library});
  ASSERT_EQ(R.Code, 0) << R.Text;
  void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  auto *Entry = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(Handle, "entry"));
  ASSERT_NE(Entry, nullptr);
  JitRunner Original(Source);
  EXPECT_EQ(Entry(11), Original.get<int32_t(int32_t)>("entry")(11));
  dlclose(Handle);
}

// Only copies leave the source module behind: a variable pointing at a
// function gets a declaration of it in the destination.
TEST_F(CloningTest, GlobalsCopyTheirInitialisersAndDeclareFunctions) {
  Module &Source = parse(SourceText);
  Module &Destination = fresh("globals");
  zelto_CloneGlobals(&Source, &Destination, false);
  ASSERT_EQ(verifierErrors(Destination), "");
  GlobalVariable *Table = Destination.getGlobalVariable("table", true);
  ASSERT_TRUE(Table && Table->hasInitializer());
  auto *Init = cast<ConstantArray>(Table->getInitializer());
  EXPECT_EQ(Init->getOperand(0),
            Destination.getGlobalVariable("counter", true));
  auto *Pointee = dyn_cast<Function>(Init->getOperand(1));
  ASSERT_TRUE(Pointee);
  EXPECT_EQ(Pointee->getParent(), &Destination);
  EXPECT_TRUE(Pointee->isDeclaration());
  EXPECT_EQ(
      cast<ConstantInt>(
          Destination.getGlobalVariable("counter", true)->getInitializer())
          ->getSExtValue(),
      5);
}

TEST_F(CloningTest, ExistingGlobalsAreReusedAndTakeTheLargerAlignment) {
  for (bool Reuse : {true, false}) {
    SCOPED_TRACE(Reuse);
    Module &Source = parse("@g = global i32 1, align 16\n");
    Module &Destination = parse("@g = global i32 2, align 4\n");
    zelto_CloneGlobals(&Source, &Destination, Reuse);
    ASSERT_EQ(verifierErrors(Destination), "");
    GlobalVariable *G = Destination.getGlobalVariable("g");
    EXPECT_EQ(
        std::distance(Destination.global_begin(), Destination.global_end()), 1);
    EXPECT_EQ(cast<ConstantInt>(G->getInitializer())->getSExtValue(), 2);
    EXPECT_EQ(G->getAlign()->value(), Reuse ? 16u : 4u);
  }
}

// An exported definition is linked against, not copied, unless it is one of
// the system's own "zelto." functions.
TEST_F(CloningTest, ExportedCalleesAreDeclaredUnlessTheirsIsTheSystemsName) {
  Module &Source = parse(R"(
define dllexport i32 @exported(i32 %x) nounwind {
  ret i32 %x
}
define dllexport i32 @zelto.own(i32 %x) {
  ret i32 %x
}
define i32 @caller(i32 %x) {
  %a = call i32 @exported(i32 %x)
  %b = call i32 @zelto.own(i32 %a)
  ret i32 %b
}
)");
  Module &Destination = fresh("exports");
  cloneInto(Destination, *Source.getFunction("caller"), /*Option=*/1);
  ASSERT_EQ(verifierErrors(Destination), "");
  Function *Exported = Destination.getFunction("exported");
  ASSERT_TRUE(Exported);
  EXPECT_TRUE(Exported->isDeclaration());
  EXPECT_TRUE(Exported->hasDLLExportStorageClass());
  EXPECT_TRUE(Exported->hasFnAttribute(Attribute::NoUnwind));
  Function *Own = Destination.getFunction("zelto.own");
  ASSERT_TRUE(Own);
  EXPECT_FALSE(Own->isDeclaration());
  // Option 1 tags the filled function and the copies made for it.
  EXPECT_TRUE(Destination.getFunction("caller")->getMetadata(TargetMetaName));
  EXPECT_TRUE(Own->getMetadata(TargetMetaName));
}

// A declaration moved to another context rebuilds its types and attributes
// there.
TEST_F(CloningTest, DeclarationMovesToAnotherContext) {
  Module &Source = parse(R"(
%Inner = type { i32, i64 }
%Outer = type { %Inner, ptr }
declare range(i32 0, 10) i32 @ext(ptr byval(%Outer) %o, ptr initializes((0, 8)) %out, <4 x float> %v)
)");
  ZeltoCustomContext *Other = zelto_CreateContext();
  {
    Module &Destination = parse("", Other);
    Function *F = zelto_CloneFunctionWithoutBodyToModule(
        Source.getFunction("ext"), &Destination);
    ASSERT_EQ(verifierErrors(Destination), "");
    EXPECT_EQ(&F->getContext(), Other);
    auto *Outer = dyn_cast_or_null<StructType>(F->getParamByValType(0));
    ASSERT_TRUE(Outer);
    EXPECT_EQ(&Outer->getContext(), Other);
    EXPECT_EQ(Outer->getName(), "Outer");
    auto *Inner = dyn_cast<StructType>(Outer->getElementType(0));
    ASSERT_TRUE(Inner);
    EXPECT_EQ(Inner->getName(), "Inner");
    EXPECT_EQ(Inner->getElementType(1), Type::getInt64Ty(*Other));
    EXPECT_TRUE(
        F->getAttributes().getRetAttrs().hasAttribute(Attribute::Range));
    EXPECT_TRUE(F->getParamAttribute(1, Attribute::Initializes).isValid());
    EXPECT_EQ(F->getArg(0)->getName(), "o");
    EXPECT_EQ(F->getArg(1)->getName(), "out");
    EXPECT_EQ(F->getCallingConv(), CallingConv::C);
    Modules.pop_back();
  }
  zelto_DestroyContext(Other);
}

// A declaration carries neither a profile nor a subprogram of its own.
TEST_F(CloningTest, SignatureCopyKeepsMetadataButProfileAndSubprogram) {
  Module &M = parse(R"(
define i32 @f(i32 %x) !prof !0 !dbg !3 !zelto.index.meta !7 {
  ret i32 %x, !dbg !8
}
!llvm.dbg.cu = !{!1}
!llvm.module.flags = !{!6}
!0 = !{!"function_entry_count", i64 5}
!1 = distinct !DICompileUnit(language: DW_LANG_C99, file: !2, emissionKind: FullDebug)
!2 = !DIFile(filename: "f.c", directory: "/")
!3 = distinct !DISubprogram(name: "f", scope: !2, file: !2, type: !4, unit: !1, spFlags: DISPFlagDefinition)
!4 = !DISubroutineType(types: !5)
!5 = !{}
!6 = !{i32 2, !"Debug Info Version", i32 3}
!7 = !{i64 42}
!8 = !DILocation(line: 1, scope: !3)
)");
  Function *Copy = zelto_CopyFunctionSignature(M.getFunction("f"), "g");
  ASSERT_EQ(verifierErrors(M), "");
  EXPECT_EQ(Copy->getName(), "g");
  EXPECT_TRUE(Copy->isDeclaration());
  EXPECT_FALSE(Copy->getMetadata(LLVMContext::MD_prof));
  EXPECT_FALSE(Copy->getSubprogram());
  EXPECT_TRUE(Copy->getMetadata("zelto.index.meta"));
  EXPECT_EQ(Copy->getArg(0)->getName(), "x");
}

// A function with debug information copied into a module already bound to a
// target, which therefore has module flags of its own: the debug information
// reaches the object, also after a bitcode round trip.
TEST_F(CloningTest, DebugInformationSurvivesIntoTheObject) {
  Module &Source = parse(R"(
define i32 @traced(i32 %x) !dbg !3 {
  %r = add i32 %x, 1, !dbg !6
  ret i32 %r, !dbg !6
}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!7, !8}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "zelto-test", emissionKind: FullDebug)
!1 = !DIFile(filename: "traced.c", directory: "/src")
!3 = distinct !DISubprogram(name: "traced", scope: !1, file: !1, line: 3, type: !4, unit: !0, spFlags: DISPFlagDefinition)
!4 = !DISubroutineType(types: !5)
!5 = !{}
!6 = !DILocation(line: 4, column: 7, scope: !3)
!7 = !{i32 2, !"Debug Info Version", i32 3}
!8 = !{i32 7, !"Dwarf Version", i32 5}
)");
  Module &Destination = fresh("debug");
  ASSERT_TRUE(Destination.getModuleFlag(TargetMetaName));
  cloneInto(Destination, *Source.getFunction("traced"));
  zelto_CopyDebugInfoModule(&Destination, &Source);
  ASSERT_EQ(verifierErrors(Destination), "");

  CapturedOutput Bitcode;
  zelto_WriteModule(&Destination, &Bitcode, CapturedOutput::write);
  CapturedMessages Messages;
  std::unique_ptr<Module> Read(zelto_ReadModule(Ctx, Bitcode.Bytes.data(),
                                                Bitcode.Bytes.size(), &Messages,
                                                CapturedMessages::message));
  ASSERT_TRUE(Read) << Messages.joined();
  for (Module *M : {&Destination, Read.get()}) {
    SCOPED_TRACE(M == Read.get() ? "read back" : "copied");
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), M, &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    std::string Path = writeFile("debug.o", Object.Bytes);
    std::string Dump = tool("llvm-dwarfdump", {"--debug-info", Path});
    EXPECT_NE(Dump.find("DW_AT_producer\t(\"zelto-test\")"), std::string::npos)
        << Dump;
    EXPECT_NE(Dump.find("DW_AT_name\t(\"traced\")"), std::string::npos);
    EXPECT_NE(Dump.find("DW_AT_decl_line\t(3)"), std::string::npos);
  }
}

// A copy out of the lazily read shared module reads from the image only the
// bodies it copies, and always becomes one link-once-ODR definition.
TEST_F(CloningTest, CopiesOutOfTheImageReadOnlyWhatTheyReach) {
  Module *Shared = zelto_GetSharedModule(Ctx);
  auto readBodies = [&] {
    unsigned Read = 0;
    for (Function &F : *Shared)
      Read += !F.isDeclaration() && !F.isMaterializable();
    return Read;
  };
  unsigned Before = readBodies();
  Function *Source = Shared->getFunction("zelto.cpu_get_feature_x86_64");
  ASSERT_TRUE(Source);
  Module &Destination = fresh("from the image");
  Function &Copy = cloneInto(Destination, *Source, /*Option=*/1);
  ASSERT_EQ(verifierErrors(Destination), "");

  unsigned Copied = 0;
  for (Function &F : Destination)
    Copied += !F.isDeclaration();
  EXPECT_GE(Copied, 2u); // the level function and its feature reader
  EXPECT_EQ(readBodies() - Before, Copied);
  EXPECT_EQ(Copy.getLinkage(), GlobalValue::LinkOnceODRLinkage);
  EXPECT_EQ(Copy.getCallingConv(), CallingConv::Fast);
  EXPECT_TRUE(Copy.getMetadata(TargetMetaName));
}

// Copies out of the images skip the address-taken test (their modules are
// read lazily), so the images must hold no function whose address is taken.
TEST_F(CloningTest, NoImageFunctionHasItsAddressTaken) {
  std::vector<StringRef> Images = {getSharedImage()};
  for (auto Type :
       {ZeltoCustomContext::ArmNeon32, ZeltoCustomContext::ArmNeon64,
        ZeltoCustomContext::ArmNeon64Ext})
    Images.push_back(getArmNeonImage(Type));
  for (StringRef Image : Images) {
    Expected<std::unique_ptr<Module>> M =
        parseBitcodeFile(MemoryBufferRef(Image, "image"), *Ctx);
    ASSERT_TRUE(bool(M)) << toString(M.takeError());
    for (Function &F : **M)
      EXPECT_FALSE(F.hasAddressTaken()) << F.getName().str();
  }
}

using CloningDeathTest = CloningTest;

// LLVM's cloner trusts IR that its verifier passes, and looks for the function
// of an address whose block has left it; copying debug information looks a
// key up among the destination's module flags, one of which has none. Each
// crash ends in the fatal path, naming the export and the module.
TEST_F(CloningDeathTest, CrashInsideCloningEndsInTheFatalPath) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  DetachedBlockModule Damaged(*Ctx, "damaged");
  ASSERT_EQ(verifierErrors(Damaged.module()), "");
  Module &Destination = fresh("destination");
  EXPECT_DEATH(zelto_CloneModule(&Damaged.module()),
               "^LLVM ERROR: zelto_CloneModule: The module 'damaged' cannot "
               "be cloned: cloning crashed\n$");
  EXPECT_DEATH(zelto_CloneGlobals(&Damaged.module(), &Destination, false),
               "^LLVM ERROR: zelto_CloneGlobals: The module 'damaged' cannot "
               "be cloned: cloning crashed\n$");
  EXPECT_DEATH(cloneInto(Destination, Damaged.taker()),
               "^LLVM ERROR: zelto_CloneFunctionInto: The function 'taker' of "
               "the module 'damaged' cannot be cloned: cloning crashed\n$");

  std::unique_ptr<Module> Keyless = parseKeylessModuleFlag(*Ctx, "keyless");
  ASSERT_NE(verifierErrors(*Keyless), "");
  Module &Flagged = parse("!llvm.module.flags = !{!0}\n"
                          "!0 = !{i32 1, !\"flag\", i32 1}\n");
  ASSERT_EQ(verifierErrors(Flagged), "");
  EXPECT_DEATH(zelto_CopyDebugInfoModule(Keyless.get(), &Flagged),
               "^LLVM ERROR: zelto_CopyDebugInfoModule: The module 'keyless' "
               "cannot be given debug information: cloning crashed\n$");
}
