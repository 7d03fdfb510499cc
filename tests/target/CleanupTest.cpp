// Clean-up proved on what it leads to: the same object bytes whatever order
// the host built in, calls that agree with their callees when linked and run,
// COFF link-once functions that link twice, AArch64 objects that run with
// branch targets enforced; then the per-CPU check and the export listing.

#include "DamagedModules.h"
#include "FileCheckIR.h"
#include "LinkFixture.h"
#include "TargetRecord.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Modules from the library are released with zelto_DestroyModule, so ModulePtr ties each parsed or
// built module to that call instead of to delete.
struct ModuleDeleter {
  void operator()(Module *M) const { zelto_DestroyModule(M); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// Variable linkage codes passed to zelto_SetGlobalVariableLinkage; functions take the
// ZELTO_LINKAGE_* constants instead.
enum : int32_t { GlobalExternal = 1, GlobalInternal = 3 };

// An ahead-of-time record in the platform's default object format.
TargetRecord record(int32_t Platform, int32_t CpuKind, int32_t OptLevel = 2,
                    int32_t BranchProtection = 0) {
  // Only the platform, CPU kind, optimisation level and branch-protection flag vary between tests;
  // every other argument is fixed here.
  return TargetRecord(zelto_CreateTargetMachine(
      Platform, nullptr, CpuKind, false, ZELTO_OBJECT_FORMAT_DEFAULT,
      ZELTO_MATH_PRECISION_STANDARD, OptLevel, ZELTO_FLOAT_MODE_STANDARD,
      BranchProtection, false));
}

// Shared storage for the listing callback. That callback is a capture-free lambda with no
// user-data argument, so results pass through this static vector and listings must not run
// concurrently.
std::vector<std::string> &listedNames() {
  static std::vector<std::string> Names;
  return Names;
}

// The name callback carries no user data.
std::vector<std::string> listExternalFunctions(Module &M) {
  // Cleared first so a listing holds only this module's names. The vector is returned by value, so
  // a later listing does not change an earlier result.
  listedNames().clear();
  zelto_GetExternalFunctionsInModule(
      &M, [](const char *Name) { listedNames().push_back(Name); });
  return listedNames();
}

// The symbols of llvm-nm's output whose type letter is one of Types, in the
// order listed.
std::vector<std::string> symbolsOfTypes(StringRef NmOutput, StringRef Types) {
  std::vector<std::string> Names;
  SmallVector<StringRef> Lines;
  NmOutput.split(Lines, '\n', -1, false);
  for (StringRef Line : Lines) {
    SmallVector<StringRef, 3> Fields;
    // Splitting at most twice keeps the name whole. Only lines with an address, a one-letter type
    // and a name survive; for example, '0000000000000000 T zeta' yields zeta when Types contains
    // T.
    Line.split(Fields, ' ', 2, false);
    if (Fields.size() == 3 && Fields[1].size() == 1 &&
        Types.contains(Fields[1][0]))
      Names.push_back(Fields[2].str());
  }
  return Names;
}

// llvm-objdump -d output as function name to its instructions, each with
// mnemonic and operands separated by single spaces.
StringMap<std::vector<std::string>> functionInstructions(StringRef Dump) {
  StringMap<std::vector<std::string>> Functions;
  std::vector<std::string> *Current = nullptr;
  SmallVector<StringRef> Lines;
  Dump.split(Lines, '\n', -1, false);
  for (StringRef Line : Lines) {
    // A function header such as '0000000000000010 <bump>:' starts a new entry. The text after '<'
    // is 'bump>:', and dropping two characters leaves 'bump'.
    if (Line.ends_with(">:")) {
      StringRef Name = Line.substr(Line.find('<') + 1).drop_back(2);
      Current = &Functions[Name];
      continue;
    }
    auto [Address, Instruction] = Line.split(':');
    uint64_t Offset;
    // A line counts as an instruction only if the text before its first colon parses as
    // hexadecimal and a header has already been seen; section headings and other text are skipped
    // here.
    if (!Current || Address.trim().getAsInteger(16, Offset))
      continue;
    SmallVector<StringRef> Words;
    // Splitting on whitespace collapses tabs and runs of spaces, so an instruction reads 'add w0,
    // w0, #0x1', the form the tests expect.
    SplitString(Instruction, Words);
    Current->push_back(join(Words, " "));
  }
  return Functions;
}

} // namespace

class CleanupTest : public LinkFixture {
protected:
  // Each test gets its own context. Modules held by ModulePtr locals in a test body are destroyed
  // before TearDown destroys the context.
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  ModulePtr parse(StringRef Text) {
    CapturedMessages Messages;
    // A failed parse yields a null module. The EXPECT reports the captured messages, and callers
    // ASSERT on the pointer before using it.
    ModulePtr M(zelto_ReadModule(Ctx, Text.data(), Text.size(), &Messages,
                                 CapturedMessages::message));
    EXPECT_TRUE(M) << Messages.joined();
    return M;
  }

  // LLVM's verifier and the library's own call-site checks both pass.
  static void expectValid(Module &M) {
    std::string Errors;
    raw_string_ostream OS(Errors);
    // Both verifiers return true on failure, so each must report false here.
    EXPECT_FALSE(verifyModule(M, &OS)) << Errors;
    CapturedMessages Messages;
    EXPECT_FALSE(zelto_VerifyModule(&M, &Messages, CapturedMessages::message))
        << Messages.joined();
  }

  static std::string objectBytes(ZeltoTargetMachine *Record, Module &M) {
    CapturedOutput Out;
    // The object arrives through the write and pwrite callbacks. PWriteBeyondDelivered records any
    // positional write that reaches past the bytes already delivered.
    zelto_WriteModuleObjectToMemory(Record, &M, &Out, CapturedOutput::write,
                                    CapturedOutput::pwrite);
    EXPECT_FALSE(Out.PWriteBeyondDelivered);
    return Out.Bytes;
  }

  std::string emit(ZeltoTargetMachine *Record, Module &M, StringRef Name) {
    // Writes the object into the fixture's directory and returns the file's path, which the tools
    // and the linker then take as an argument.
    return writeFile(Name, objectBytes(Record, M));
  }

  ZeltoCustomContext *Ctx = nullptr;
};

// --- Determinism -------------------------------------------------------------

namespace {

// A function returning Value or a variable holding it.
struct OrderItem {
  bool IsFunction;
  const char *Name;
  // A function linkage for functions; GlobalExternal or GlobalInternal for variables.
  int32_t Linkage;
  int32_t Value;
};

// Indices 0 to 7 are functions and 8 to 12 are variables; items 5 and 6 have no name. build
// addresses items by index, so reordering entries changes what the orders in the tests mean.
const OrderItem OrderItems[] = {
    {true, "b", ZELTO_LINKAGE_EXTERNAL, 1},
    {true, "a", ZELTO_LINKAGE_INTERNAL_C, 2},
    {true, "ab", ZELTO_LINKAGE_EXTERNAL, 3},
    {true, "\xc3\xa9", ZELTO_LINKAGE_EXTERNAL, 4},
    {true, "Up", ZELTO_LINKAGE_EXTERNAL, 5},
    {true, "", ZELTO_LINKAGE_INTERNAL_C, 6},
    {true, "", ZELTO_LINKAGE_INTERNAL_C, 7},
    {true, "a\xc3\xa9", ZELTO_LINKAGE_INTERNAL_C, 8},
    {false, "gb", GlobalExternal, 9},
    {false, "ga", GlobalInternal, 10},
    {false, "gab", GlobalExternal, 11},
    {false, "G", GlobalExternal, 12},
    {false, "g\xc3\xa9", GlobalInternal, 13},
};

} // namespace

class CleanupOrderTest : public CleanupTest {
protected:
  // Declares the items in DeclareOrder (variables with their values), then
  // gives the functions their bodies in DefineOrder.
  ModulePtr build(ZeltoTargetMachine *Record, ArrayRef<int> DeclareOrder,
                  ArrayRef<int> DefineOrder) {
    ModulePtr M(zelto_BeginModule(Ctx, "order"));
    zelto_SetTargetMachineForModule(M.get(), Record);
    ZeltoType *I32 = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_UINT32);
    // Indexed like OrderItems. A function's entry stays null until DeclareOrder reaches it, so
    // DefineOrder may name only functions that DeclareOrder declared.
    std::vector<Function *> Functions(std::size(OrderItems));
    for (int Index : DeclareOrder) {
      const OrderItem &Item = OrderItems[Index];
      if (Item.IsFunction) {
        // Beginning and ending at once declares a function with no parameters; its body is added
        // in the second loop.
        Functions[Index] = zelto_EndFunction(
            zelto_BeginFunction(M.get(), I32, false, Item.Name));
        zelto_SetFunctionLinkage(Functions[Index], Item.Linkage);
      } else {
        // A variable gets its initial value when it is created, so only functions need the second
        // pass.
        zelto_SetGlobalVariableLinkage(
            zelto_CreateGlobalVariable(M.get(), I32, Item.Name, false,
                                       zelto_ConstantInt(I32, Item.Value),
                                       false, 0),
            Item.Linkage);
      }
    }
    for (int Index : DefineOrder) {
      // Variables in DefineOrder are skipped, which lets a test pass one full permutation for both
      // orders.
      if (!OrderItems[Index].IsFunction)
        continue;
      ZeltoBodyBuilder *B = zelto_BeginFunctionBody(Functions[Index], 0);
      zelto_Return(B, zelto_ConstantInt(I32, OrderItems[Index].Value));
      zelto_EndFunctionBody(B);
    }
    expectValid(*M);
    return M;
  }
};

TEST_F(CleanupOrderTest, AnyBuildOrderGivesTheSameObject) {
  TargetRecord Record = record(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  // Both keep the unnamed functions 5 and 6 in one relative order.
  const int First[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Second declares 5 before 6, as First does, while Reverse defines 6 before 5. So between the
  // two builds, the unnamed functions differ only in definition order.
  const int Second[] = {11, 3, 9, 12, 4, 5, 1, 8, 7, 0, 6, 10, 2};
  const int Reverse[] = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

  // Without clean-up the build order shows in the bytes.
  ModulePtr Unordered1 = build(Record.get(), First, First);
  ModulePtr Unordered2 = build(Record.get(), Second, Reverse);
  // This check keeps the test meaningful: if both orders already gave equal bytes, equality after
  // clean-up would prove nothing.
  EXPECT_NE(objectBytes(Record.get(), *Unordered1),
            objectBytes(Record.get(), *Unordered2));

  // Fresh modules are built because clean-up changes the modules it is given.
  ModulePtr M1 = build(Record.get(), First, First);
  ModulePtr M2 = build(Record.get(), Second, Reverse);
  zelto_CleanupModule(M1.get(), Record.get());
  zelto_CleanupModule(M2.get(), Record.get());
  expectValid(*M1);
  expectValid(*M2);
  std::string Bytes = objectBytes(Record.get(), *M1);
  EXPECT_TRUE(Bytes == objectBytes(Record.get(), *M2));

  std::string Object = writeFile("order.o", Bytes);
  // -n sorts by address, so the listed order is the layout in the object.
  std::string Symbols = tool("llvm-nm", {"-n", Object});
  // External functions first, then by unsigned bytes with a prefix first.
  EXPECT_EQ(
      symbolsOfTypes(Symbols, "Tt"),
      (std::vector<std::string>{"Up", "ab", "b", "\xc3\xa9", "__unnamed_1",
                                "__unnamed_2", "a", "a\xc3\xa9"}))
      << Symbols;
  // Variables follow the same byte order: 'G' precedes every lowercase name, and 'ga' precedes its
  // extension 'gab'.
  EXPECT_EQ(symbolsOfTypes(Symbols, "Dd"),
            (std::vector<std::string>{"G", "ga", "gab", "gb", "g\xc3\xa9"}))
      << Symbols;
  // The unnamed functions kept the order they were declared in.
  EXPECT_TRUE(
      fileCheck(tool("llvm-objdump", {"-d", "--no-show-raw-insn", Object}),
                "CHECK: <__unnamed_1>:\n"
                "CHECK-NEXT: movl $0x6, %eax\n"
                "CHECK: <__unnamed_2>:\n"
                "CHECK-NEXT: movl $0x7, %eax\n"));
}

// --- Calling conventions -----------------------------------------------------

namespace {

// Each value adds one user function that reaches f in a different way.
enum class Usage { DirectCall, Invoke, Argument };

// f(a, b) = 3a - b with Convention, and one user per use, whose call sites
// start with f's convention: call_direct(x, y) = f(x, y), call_invoke(x, y) =
// f(y, x) and call_pointer(x, y) = apply(f, x, y), apply being C.
std::string conventionModule(StringRef Convention, ArrayRef<Usage> Uses) {
  // No keyword in the IR means the default C convention. The trailing space lets CC sit directly
  // before the return type.
  std::string CC = Convention.empty() ? "" : (Convention + " ").str();
  std::string Text = "define " + CC + R"(i32 @f(i32 %a, i32 %b) {
  %t = mul i32 %a, 3
  %r = sub i32 %t, %b
  ret i32 %r
}
declare i32 @apply(ptr, i32, i32)
declare i32 @personality(...)
)";
  // Each use appends one user with a fixed name, so listing a use twice would define a function
  // twice and the text would not parse.
  for (Usage How : Uses) {
    switch (How) {
    case Usage::DirectCall:
      Text += "define i32 @call_direct(i32 %x, i32 %y) {\n"
              "  %r = call " +
              CC + "i32 @f(i32 %x, i32 %y)\n  ret i32 %r\n}\n";
      break;
    case Usage::Invoke:
      // The invoke swaps the arguments so its result differs from the direct call's, and the
      // landing pad returns -1 if f unwinds.
      Text += "define i32 @call_invoke(i32 %x, i32 %y) personality ptr "
              "@personality {\n  %r = invoke " +
              CC + R"(i32 @f(i32 %y, i32 %x)
          to label %done unwind label %caught
done:
  ret i32 %r
caught:
  %pad = landingpad { ptr, i32 } cleanup
  ret i32 -1
}
)";
      break;
    case Usage::Argument:
      // Only f's address is passed. The call itself targets apply and carries no convention
      // keyword.
      Text += "define i32 @call_pointer(i32 %x, i32 %y) {\n"
              "  %r = call i32 @apply(ptr @f, i32 %x, i32 %y)\n"
              "  ret i32 %r\n}\n";
      break;
    }
  }
  return Text;
}

const char *userName(Usage How) {
  switch (How) {
  case Usage::DirectCall:
    return "call_direct";
  case Usage::Invoke:
    return "call_invoke";
  case Usage::Argument:
    return "call_pointer";
  }
  return "";
}

// Every user's entry block holds exactly one call or invoke, so the first CallBase found is the
// one to check.
const CallBase &onlyCallIn(const Function &User) {
  for (const Instruction &I : User.getEntryBlock())
    if (const auto *Call = dyn_cast<CallBase>(&I))
      return *Call;
  llvm_unreachable("the user makes one call");
}

} // namespace

TEST_F(CleanupTest, CallSitesFollowTheirCalleesConvention) {
  // Aliases that keep the expected conventions in the table short.
  constexpr CallingConv::ID C = CallingConv::C, Fast = CallingConv::Fast,
                            Vector = CallingConv::X86_VectorCall;
  const struct {
    int32_t OptLevel, Platform, CpuKind;
    const char *Convention;
    Usage How;
    // For Usage::Argument the checked call site is the call to apply, so CallSiteAfter stays C
    // even when f's own convention changes.
    CallingConv::ID FunctionAfter, CallSiteAfter;
  } Cases[] = {
      // Level 0 and 1 generate code without optimisation: C everywhere.
      {0, ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::DirectCall, C, C},
      {0, ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::Invoke, C, C},
      {0, ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::Argument, C, C},
      {1, ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, "fastcc", Usage::Invoke, C,
       C},
      {0, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::DirectCall, C, C},
      {0, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::Invoke, C, C},
      {2, ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32, "fastcc",
       Usage::DirectCall, C, C},
      {3, ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32, "fastcc", Usage::Invoke,
       C, C},
      // Optimised Windows console code: vectorcall becomes fastcc; a call
      // that only passes f along keeps apply's convention.
      {2, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::DirectCall, Fast, Fast},
      {3, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::Invoke, Fast, Fast},
      {2, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::Argument, Fast, C},
      {2, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "",
       Usage::DirectCall, C, C},
      {2, ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4, "fastcc",
       Usage::Invoke, Fast, Fast},
      // Elsewhere optimised code keeps its conventions.
      {2, ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, "x86_vectorcallcc",
       Usage::Invoke, Vector, Vector},
      {3, ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, "fastcc", Usage::Argument,
       Fast, C},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "level " << Case.OptLevel << ", platform " << Case.Platform
                 << ", '" << Case.Convention << "', " << userName(Case.How));
    TargetRecord Record = record(Case.Platform, Case.CpuKind, Case.OptLevel);
    // Each case builds a fresh record and module, so clean-up in one case cannot affect the next.
    ModulePtr M = parse(conventionModule(Case.Convention, {Case.How}));
    ASSERT_TRUE(M);
    zelto_CleanupModule(M.get(), Record.get());
    expectValid(*M);
    EXPECT_EQ(M->getFunction("f")->getCallingConv(), Case.FunctionAfter);
    EXPECT_EQ(onlyCallIn(*M->getFunction(userName(Case.How))).getCallingConv(),
              Case.CallSiteAfter);
  }
}

// Linked with C and run, each path gives f's answer only when caller and
// callee agree on where the arguments are: vectorcall passes them in ecx and
// edx, C in edi and esi.
TEST_F(CleanupTest, UnoptimisedVectorcallFunctionRunsFromC) {
  // The host C compiler is required; without it the test fails rather than skips.
  auto CC = sys::findProgramByName("cc");
  ASSERT_TRUE(bool(CC));
  std::string Main = writeFile("main.c", R"(
#include <stdio.h>
int call_direct(int x, int y);
int call_invoke(int x, int y);
int call_pointer(int x, int y);
int apply(int (*fn)(int, int), int x, int y) { return fn(x, y); }
int personality(void) { return 0; }
int main(void) {
  printf("%d %d %d\n", call_direct(50, 8), call_invoke(50, 8),
         call_pointer(50, 8));
  return 0;
}
)");
  // Only levels 0 and 1, where clean-up is expected to rewrite vectorcall to C so that C code can
  // call the object.
  for (int32_t OptLevel : {0, 1}) {
    SCOPED_TRACE(OptLevel);
    TargetRecord Record =
        record(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, OptLevel);
    ModulePtr M = parse(
        conventionModule("x86_vectorcallcc",
                         {Usage::DirectCall, Usage::Invoke, Usage::Argument}));
    ASSERT_TRUE(M);
    zelto_CleanupModule(M.get(), Record.get());
    expectValid(*M);
    std::string Object = emit(Record.get(), *M, "f.o");
    std::string Symbols = tool("llvm-nm", {"--defined-only", Object});
    // f must be a global text symbol under its plain name, and the absence of '@' shows the name
    // carries no convention decoration.
    EXPECT_NE(Symbols.find(" T f\n"), std::string::npos) << Symbols;
    EXPECT_EQ(Symbols.find('@'), std::string::npos) << Symbols;

    std::string Program = path("program");
    // run returns the exit code. The C file supplies apply and personality, which the object only
    // declares.
    ASSERT_EQ(run(*CC, {*CC, Main, Object, "-o", Program}), 0);
    std::string Out;
    EXPECT_EQ(run(Program, {Program}, &Out), 0);
    // Worked values: f(50, 8) = 150 - 8 = 142 for the direct and pointer paths, and the invoke
    // computes f(8, 50) = 24 - 50 = -26.
    EXPECT_EQ(Out, "142 -26 142\n");
  }
}

// --- Windows console comdats -------------------------------------------------

namespace {

// Link-once-ODR functions with and without a comdat of their own, used by an
// exported function named Exported.
std::string linkOnceModule(StringRef Exported) {
  // shared has a comdat of its own, member joins shared's comdat, and lonely has none. The
  // exported function calls all three and returns x + 6, so each one stays referenced.
  return (R"($shared = comdat any
define linkonce_odr i32 @shared(i32 %x) comdat {
  %r = add i32 %x, 1
  ret i32 %r
}
define linkonce_odr i32 @member(i32 %x) comdat($shared) {
  %r = add i32 %x, 2
  ret i32 %r
}
define linkonce_odr i32 @lonely(i32 %x) {
  %r = add i32 %x, 3
  ret i32 %r
}
define dllexport i32 @)" +
          Exported + R"((i32 %x) {
  %a = call i32 @shared(i32 %x)
  %b = call i32 @member(i32 %a)
  %c = call i32 @lonely(i32 %b)
  ret i32 %c
}
)")
      .str();
}

} // namespace

// Outside a COMDAT section a COFF link-once function is a plain definition
// that a second object defining it collides with.
TEST_F(CleanupTest, WindowsLinkOnceFunctionsLinkFromTwoObjects) {
  TargetRecord Record =
      record(ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_X64_SSE4);
  // The two objects come from the same text except for the exported name. /noentry and
  // /nodefaultlib keep the DLL link down to these two objects.
  auto linkTwo = [&](bool Cleaned) {
    std::vector<std::string> Args = {"zelto",
                                     "-flavor",
                                     "link",
                                     "/dll",
                                     "/noentry",
                                     "/nodefaultlib",
                                     "/out:" + path("two.dll")};
    for (StringRef Name : {"first", "second"}) {
      ModulePtr M = parse(linkOnceModule(Name));
      if (Cleaned) {
        zelto_CleanupModule(M.get(), Record.get());
        expectValid(*M);
        auto comdatOf = [&](StringRef FunctionName) -> StringRef {
          const Comdat *C = M->getFunction(FunctionName)->getComdat();
          return C ? C->getName() : "";
        };
        // Clean-up keeps the existing comdats and gives lonely one named after itself.
        EXPECT_EQ(comdatOf("shared"), "shared");
        EXPECT_EQ(comdatOf("member"), "shared");
        EXPECT_EQ(comdatOf("lonely"), "lonely");
      }
      Args.push_back(emit(Record.get(), *M, (Name + ".obj").str()));
    }
    return link(Args);
  };

  LinkResult Plain = linkTwo(false);
  EXPECT_NE(Plain.Code, 0);
  // Without clean-up the link fails, and the message names lonely, the function defined outside
  // any comdat.
  EXPECT_NE(Plain.Text.find("duplicate symbol: lonely"), std::string::npos)
      << Plain.Text;

  LinkResult Cleaned = linkTwo(true);
  ASSERT_EQ(Cleaned.Code, 0) << Cleaned.Text;
  std::string Exports =
      tool("llvm-readobj", {"--coff-exports", path("two.dll")});
  // Both exported functions appear in the DLL's export table.
  EXPECT_NE(Exports.find("Name: first"), std::string::npos) << Exports;
  EXPECT_NE(Exports.find("Name: second"), std::string::npos) << Exports;
}

// --- AArch64 branch protection -----------------------------------------------

namespace {

// A freestanding AArch64 Linux program: exits with apply(pick(), 41), an
// indirect call of the library's internal bump.
const char *const BranchStartSource = R"(
int (*pick(void))(int);
int apply(int (*fn)(int), int x);
void _start(void) {
  register long code __asm__("x0") = apply(pick(), 41);
  register long number __asm__("x8") = 93;
  __asm__ volatile("svc #0" : : "r"(code), "r"(number));
  __builtin_unreachable();
}
)";

} // namespace

class BranchProtectionTest : public CleanupTest {
protected:
  // static int bump(int x) { return x + 1; }
  // int (*pick(void))(int) { return bump; }
  // int apply(int (*fn)(int), int x) { return fn(x); }
  ModulePtr build(ZeltoTargetMachine *Record) {
    ModulePtr M(zelto_BeginModule(Ctx, "protected"));
    zelto_SetTargetMachineForModule(M.get(), Record);
    ZeltoType *I32 = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_UINT32);
    ZeltoType *Ptr = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_POINTER);
    // The signature i32(i32) used for the indirect call through apply's first argument.
    ZeltoType *BumpType = zelto_NewFunctionType(I32, &I32, 1);

    ZeltoFunctionDeclBuilder *Decl =
        zelto_BeginFunction(M.get(), I32, false, "bump");
    zelto_AddFunctionParameter(Decl, I32, "x", false, ZELTO_EXTENSION_NONE,
                               ZELTO_PASS_PLAIN);
    Function *Bump = zelto_EndFunction(Decl);
    zelto_SetFunctionLinkage(Bump, ZELTO_LINKAGE_INTERNAL_C);
    ZeltoBodyBuilder *B = zelto_BeginFunctionBody(Bump, 0);
    zelto_Return(B, zelto_Add(B, zelto_LoadArgument(B, 0),
                              zelto_ConstantInt(I32, 1), false));
    zelto_EndFunctionBody(B);

    Function *Pick =
        zelto_EndFunction(zelto_BeginFunction(M.get(), Ptr, false, "pick"));
    zelto_SetFunctionLinkage(Pick, ZELTO_LINKAGE_EXTERNAL);
    B = zelto_BeginFunctionBody(Pick, 0);
    // The function itself is returned as a pointer value.
    zelto_Return(B, Bump);
    zelto_EndFunctionBody(B);

    Decl = zelto_BeginFunction(M.get(), I32, false, "apply");
    zelto_AddFunctionParameter(Decl, Ptr, "fn", false, ZELTO_EXTENSION_NONE,
                               ZELTO_PASS_PLAIN);
    zelto_AddFunctionParameter(Decl, I32, "x", false, ZELTO_EXTENSION_NONE,
                               ZELTO_PASS_PLAIN);
    Function *Apply = zelto_EndFunction(Decl);
    zelto_SetFunctionLinkage(Apply, ZELTO_LINKAGE_EXTERNAL);
    B = zelto_BeginFunctionBody(Apply, 0);
    // The callee is apply's first parameter, so the target is known only at run time.
    ZeltoCallBuilder *Call = zelto_BeginIndirectCall(
        B, zelto_LoadArgument(B, 0), BumpType, ZELTO_TAIL_NONE);
    zelto_AddCallArgument(B, Call, zelto_LoadArgument(B, 1));
    zelto_Return(B, zelto_EndCall(B, Call));
    zelto_EndFunctionBody(B);
    expectValid(*M);
    return M;
  }

  // The program's exit code under qemu with branch targets enforced, and
  // what qemu said.
  int runWithStart(const std::string &Object, const std::string &Qemu,
                   std::string *Errors = nullptr) {
    // Start is compiled once per test and reused by every case. -mbranch-protection=standard gives
    // start's own code landing pads and signed returns.
    if (Start.empty())
      Start = compile("start", BranchStartSource, "aarch64-linux-gnu",
                      {"-ffreestanding", "-fno-pic", "-fno-stack-protector",
                       "-mbranch-protection=standard"});
    std::string Exe = path("start");
    LinkResult R = link({"zelto", "-flavor", "ld", "-static", "-e", "_start",
                         Start, Object, "-o", Exe});
    EXPECT_EQ(R.Code, 0) << R.Text;
    std::string ErrorPath = path("stderr.txt");
    // Removed before each run so that a file left by an earlier case is never read as this run's
    // output.
    sys::fs::remove(ErrorPath);
    std::optional<StringRef> Redirects[] = {std::nullopt, std::nullopt,
                                            StringRef(ErrorPath)};
    // -cpu max enables the processor features the protected code uses. stdin and stdout are left
    // as they are, and stderr goes to ErrorPath.
    int Code = sys::ExecuteAndWait(Qemu, {Qemu, "-cpu", "max", Exe},
                                   std::nullopt, Redirects);
    if (Errors)
      *Errors = readFile(ErrorPath);
    return Code;
  }

  std::string Start;
};

TEST_F(BranchProtectionTest, ProtectedObjectsSignReturnsAndLandIndirectCalls) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  // Protected is expected only on the Android platforms, with the flag set and a CPU kind of
  // ZELTO_CPU_ARMV8A, ZELTO_CPU_ARMV8A_HALFFP or ZELTO_CPU_ARMV9A. ZELTO_CPU_ARMV7A, a zero flag
  // and ZELTO_PLATFORM_LINUX_GENERIC give no protection.
  const struct {
    int32_t Platform, CpuKind, Flag;
    bool Protected;
  } Cases[] = {
      {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV8A, 1, true},
      {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV8A_HALFFP, 1, true},
      {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV9A, 1, true},
      {ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A, 1, true},
      {ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A_HALFFP, 1, true},
      {ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV9A, 1, true},
      {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV7A, 1, false},
      {ZELTO_PLATFORM_ANDROID, ZELTO_CPU_ARMV8A, 0, false},
      {ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV9A, 0, false},
      {ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV8A, 1, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "platform " << Case.Platform << ", kind "
                                    << Case.CpuKind << ", flag " << Case.Flag);
    TargetRecord Record = record(Case.Platform, Case.CpuKind, 2, Case.Flag);
    ModulePtr M = build(Record.get());
    zelto_CleanupModule(M.get(), Record.get());
    expectValid(*M);
    std::string Object = emit(Record.get(), *M, "protected.o");

    std::string Notes = tool("llvm-readelf", {"-n", Object});
    std::string Dump =
        tool("llvm-objdump", {"-d", "--no-show-raw-insn", Object});
    // Unprotected objects must carry none of the three markers.
    if (!Case.Protected) {
      EXPECT_EQ(Notes.find("aarch64 feature"), std::string::npos) << Notes;
      EXPECT_EQ(Dump.find("paciasp"), std::string::npos) << Dump;
      EXPECT_EQ(Dump.find("bti"), std::string::npos) << Dump;
      continue;
    }
    EXPECT_NE(Notes.find("aarch64 feature: BTI, PAC\n"), std::string::npos)
        << Notes;
    StringMap<std::vector<std::string>> Code = functionInstructions(Dump);
    // With ZELTO_CPU_ARMV8A the epilogue is 'autiasp' then 'ret'; the other protected kinds end
    // with the combined 'retaa'.
    bool AuthenticatingReturn = Case.CpuKind != ZELTO_CPU_ARMV8A;
    for (const char *Exported : {"pick", "apply"}) {
      SCOPED_TRACE(Exported);
      const std::vector<std::string> &Body = Code[Exported];
      ASSERT_FALSE(Body.empty()) << Dump;
      EXPECT_EQ(Body.front(), "paciasp") << Dump;
      if (AuthenticatingReturn)
        EXPECT_EQ(Body.back(), "retaa") << Dump;
      else
        EXPECT_TRUE(Body.size() >= 2 && Body[Body.size() - 2] == "autiasp" &&
                    Body.back() == "ret")
            << Dump;
    }
    ASSERT_FALSE(Code["bump"].empty()) << Dump;
    // bump is reached only indirectly. Either 'bti c' or 'paciasp', which also serves as a landing
    // pad, satisfies the enforced branch-target check.
    EXPECT_TRUE(Code["bump"].front() == "bti c" ||
                Code["bump"].front() == "paciasp")
        << Dump;
    // The program exits with bump(41) = 42; the run is skipped when qemu-aarch64 is absent.
    if (Qemu)
      EXPECT_EQ(runWithStart(Object, *Qemu), 42);
  }
}

// The object's note claims landing pads for all of its code: an internal
// function left unmarked is reached indirectly only to die of SIGILL.
TEST_F(BranchProtectionTest, UnmarkedInternalFunctionDiesWhenCalledIndirectly) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  TargetRecord Record =
      record(ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A, 2, 1);
  ModulePtr M = build(Record.get());
  zelto_CleanupModule(M.get(), Record.get());
  // Dropping bump's attributes after clean-up removes its landing pad while the object's note
  // still claims one, so bump's first instruction is the plain add.
  M->getFunction("bump")->setAttributes(AttributeList());
  expectValid(*M);
  std::string Object = emit(Record.get(), *M, "unmarked.o");
  std::string Dump = tool("llvm-objdump", {"-d", "--no-show-raw-insn", Object});
  EXPECT_EQ(functionInstructions(Dump)["bump"].front(), "add w0, w0, #0x1")
      << Dump;
  // qemu would leave a core file in the working directory.
  rlimit Saved;
  // The soft core limit is set to 0 and the hard limit is kept, so the saved limit can be restored
  // after the run.
  getrlimit(RLIMIT_CORE, &Saved);
  rlimit NoCore = {0, Saved.rlim_max};
  setrlimit(RLIMIT_CORE, &NoCore);
  std::string Errors;
  int Code = runWithStart(Object, *Qemu, &Errors);
  setrlimit(RLIMIT_CORE, &Saved);
  // -2 is what ExecuteAndWait returns for a program that died from a signal, here the SIGILL that
  // qemu reports.
  EXPECT_EQ(Code, -2);
  EXPECT_NE(Errors.find("uncaught target signal 4 (Illegal instruction)"),
            std::string::npos)
      << Errors;
}

using CleanupDeathTest = CleanupTest;

// The branch-protection flags are looked up among module flags one of which
// has no key; the crash ends in the fatal path, naming the export and the
// module.
TEST_F(CleanupDeathTest, CrashInsideTheCleanUpEndsInTheFatalPath) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  std::unique_ptr<Module> M = parseKeylessModuleFlag(*Ctx, "flags");
  ASSERT_TRUE(M);
  CapturedMessages Messages;
  // The library's verifier reports the keyless flag, yet clean-up is still called on the module.
  EXPECT_TRUE(
      zelto_VerifyModule(M.get(), &Messages, CapturedMessages::message));
  TargetRecord Record =
      record(ZELTO_PLATFORM_ANDROID_AARCH64, ZELTO_CPU_ARMV8A, 2, 1);
  // The pattern is anchored at both ends, so stderr must hold exactly this one line.
  EXPECT_DEATH(zelto_CleanupModule(M.get(), Record.get()),
               "^LLVM ERROR: zelto_CleanupModule: The module 'flags' cannot be "
               "cleaned up: clean-up crashed\n$");
}

// --- Cross-verification ------------------------------------------------------

namespace {

enum class Definition {
  LinkOnceODR,
  TwoLinkOnceODR,
  Declaration,
  Internal,
  External,
  LinkOnce,
  WeakODR,
};

// Every variant declares or defines @f. TwoLinkOnceODR adds @g, so one pair of modules can report
// two names.
std::string definitionModule(Definition Kind) {
  switch (Kind) {
  case Definition::LinkOnceODR:
    return "define linkonce_odr i32 @f() {\n  ret i32 1\n}\n";
  case Definition::TwoLinkOnceODR:
    return "define linkonce_odr i32 @f() {\n  ret i32 1\n}\n"
           "define linkonce_odr i32 @g() {\n  ret i32 2\n}\n";
  case Definition::Declaration:
    return "declare i32 @f()\n";
  case Definition::Internal:
    return "define internal i32 @f() {\n  ret i32 1\n}\n";
  case Definition::External:
    return "define i32 @f() {\n  ret i32 1\n}\n";
  case Definition::LinkOnce:
    return "define linkonce i32 @f() {\n  ret i32 1\n}\n";
  case Definition::WeakODR:
    return "define weak_odr i32 @f() {\n  ret i32 1\n}\n";
  }
  return "";
}

// The exact message expected once per conflicting module and name.
std::string acrossCpus(StringRef Name) {
  return ("'" + Name + "' is defined LinkOnceODR across cpu modules\n").str();
}

} // namespace

TEST_F(CleanupTest, CrossVerificationReportsEachLinkOnceODRConflict) {
  using D = Definition;
  struct Case {
    std::vector<std::pair<int32_t, Definition>> Modules;
    std::vector<std::string> Messages;
  };
  // Worked cases: with ids 1, 2, 2 the first module owns f for id 1, so each id-2 module conflicts
  // and two messages appear. Ids 1, 2, 1 give only one message, since the third module shares the
  // owner's id. Identical ids never conflict, negative ids are accepted, and an empty module list
  // gives no messages.
  std::vector<Case> Cases = {
      {{}, {}},
      {{{1, D::LinkOnceODR}, {2, D::LinkOnceODR}}, {acrossCpus("f")}},
      {{{2, D::LinkOnceODR}, {2, D::LinkOnceODR}}, {}},
      {{{1, D::LinkOnceODR}, {2, D::LinkOnceODR}, {2, D::LinkOnceODR}},
       {acrossCpus("f"), acrossCpus("f")}},
      // The first module's variant owns the function.
      {{{1, D::LinkOnceODR}, {2, D::LinkOnceODR}, {1, D::LinkOnceODR}},
       {acrossCpus("f")}},
      {{{-7, D::TwoLinkOnceODR}, {0, D::TwoLinkOnceODR}},
       {acrossCpus("f"), acrossCpus("g")}},
  };
  // Other definitions neither conflict nor claim the name for their variant.
  for (Definition Other :
       {D::Declaration, D::Internal, D::External, D::LinkOnce, D::WeakODR})
    Cases.push_back({{{1, Other}, {2, D::LinkOnceODR}, {3, Other}}, {}});

  for (const Case &C : Cases) {
    // Owned keeps every parsed module alive while Modules passes raw pointers; Ids pairs each
    // module with its CPU id by position.
    std::vector<ModulePtr> Owned;
    std::vector<Module *> Modules;
    std::vector<int32_t> Ids;
    std::string Trace;
    for (auto [Id, Kind] : C.Modules) {
      std::string Text = definitionModule(Kind);
      Owned.push_back(parse(Text));
      ASSERT_TRUE(Owned.back());
      expectValid(*Owned.back());
      Modules.push_back(Owned.back().get());
      Ids.push_back(Id);
      // Trace lists each module's id and text, so a failing case shows its inputs.
      Trace += "cpu " + std::to_string(Id) + ": " + Text;
    }
    SCOPED_TRACE(Trace);
    CapturedMessages Messages;
    // Returns true when any conflict was reported, matching a non-empty message list.
    bool Conflict = zelto_CrossVerifyModulesForDispatch(
        Modules.data(), Ids.data(), Modules.size(), &Messages,
        CapturedMessages::message);
    EXPECT_EQ(Messages.Texts, C.Messages);
    EXPECT_EQ(Conflict, !C.Messages.empty());
  }
}

// --- External function listing -----------------------------------------------

TEST_F(CleanupTest, ListingNamesTheGlobalTextSymbolsInOrder) {
  TargetRecord Record = record(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  ModulePtr M = parse(R"(
define i32 @zeta() {
  ret i32 1
}
declare i32 @declared()
define internal i32 @inner() {
  ret i32 2
}
define private i32 @hidden() {
  ret i32 3
}
define i32 @alpha() {
  %r = call i32 @declared()
  ret i32 %r
}
define linkonce_odr i32 @odr() {
  ret i32 4
}
define weak i32 @weak() {
  ret i32 5
}
define available_externally i32 @elsewhere() {
  ret i32 6
}
define i32 @Mid() {
  %a = call i32 @inner()
  %b = call i32 @hidden()
  ret i32 %a
}
)");
  ASSERT_TRUE(M);
  // Before clean-up, only defined functions with external linkage are listed, in module order.
  // Declared, internal, private, link-once, weak and available_externally functions are left out.
  EXPECT_EQ(listExternalFunctions(*M),
            (std::vector<std::string>{"zeta", "alpha", "Mid"}));

  zelto_CleanupModule(M.get(), Record.get());
  expectValid(*M);
  std::vector<std::string> Listed = listExternalFunctions(*M);
  // Clean-up reorders the functions by bytes, so 'Mid', with its uppercase first letter, now comes
  // first.
  EXPECT_EQ(Listed, (std::vector<std::string>{"Mid", "alpha", "zeta"}));
  std::string Symbols =
      tool("llvm-nm", {"-n", emit(Record.get(), *M, "listed.o")});
  // The listing matches the global text symbols in address order, which ties it to the emitted
  // layout.
  EXPECT_EQ(symbolsOfTypes(Symbols, "T"), Listed) << Symbols;
}
