/*
 * Tests zelto_VerifyModule and the check that optimisation and emission make before they run. The
 * fixture gives each test its own Zelto context. Modules are parsed there from LLVM assembly text,
 * or read straight from a bitcode fixture, and verified with every reported text gathered into a
 * CapturedMessages. The verdict is true for a broken module and false for a valid one, and the
 * tests match the gathered texts exactly or by substring. Death tests then check that a broken
 * module, or one that crashes the verifier, ends the process with an LLVM error instead of being
 * optimised, written or printed.
 */
#include "OutputCapture.h"
#include "TargetRecord.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace llvm;

namespace {

class VerifyTest : public testing::Test {
protected:
  // Modules in a test body are unique_ptrs that go out of scope before TearDown runs, so they are
  // freed before the context they were built in.
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  std::unique_ptr<Module> parse(StringRef Text) {
    SMDiagnostic Error;
    // On a parse error M is null and a non-fatal failure carrying the parser's message is
    // recorded.
    std::unique_ptr<Module> M = parseAssemblyString(Text, Error, *Ctx);
    EXPECT_TRUE(M) << Error.getMessage().str();
    return M;
  }

  bool verify(Module &M, CapturedMessages &Messages) {
    // Messages is passed as the callback's context and CapturedMessages::message as the callback,
    // so every text the verifier reports lands in Messages.Texts.
    return zelto_VerifyModule(&M, &Messages, CapturedMessages::message);
  }

  // The fixture as LLVM's reader gives it, whose upgrade of debug information
  // the library's process options switch off: zelto_ReadModule verifies the
  // debug information as it reads, and refuses a module that crashes that.
  std::unique_ptr<Module> readUnverified(StringRef Fixture, StringRef Name) {
    // The fixtures directory macro is a literal, so it joins "/" at compile time before the
    // StringRef concatenation builds the path.
    auto Bytes = MemoryBuffer::getFile(ZELTO_FIXTURES_DIR "/" + Fixture);
    EXPECT_TRUE(Bytes) << Fixture.str();
    if (!Bytes)
      return nullptr;
    Expected<std::unique_ptr<Module>> M =
        parseBitcodeFile(MemoryBufferRef((*Bytes)->getBuffer(), Name), *Ctx);
    // The streamed takeError runs only when the expectation fails, and it consumes the error
    // before the Expected is destroyed.
    EXPECT_TRUE(bool(M)) << toString(M.takeError());
    return M ? std::move(*M) : nullptr;
  }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(VerifyTest, ValidModuleGivesFalseAndNoMessage) {
  std::unique_ptr<Module> M = parse(R"(
declare fastcc void @g(ptr byval(i32), ptr sret(i64))
define void @f(ptr %p) {
  call fastcc void @g(ptr byval(i32) %p, ptr sret(i64) %p)
  ret void
}
)");
  CapturedMessages Messages;
  EXPECT_FALSE(verify(*M, Messages));
  EXPECT_TRUE(Messages.Texts.empty()) << Messages.joined();
}

TEST_F(VerifyTest, BrokenModuleGivesTrueWithTheVerifiersText) {
  std::unique_ptr<Module> M = parse("define i32 @f() {\n  ret i32 0\n}\n");
  Function *F = M->getFunction("f");
  ReturnInst *Ret = cast<ReturnInst>(F->getEntryBlock().getTerminator());
  // Swapping the i32 zero for an i64 one after parsing makes the return operand disagree with the
  // i32 return type, which text the parser would have refused.
  Ret->setOperand(0, ConstantInt::get(Type::getInt64Ty(*Ctx), 0));
  CapturedMessages Messages;
  EXPECT_TRUE(verify(*M, Messages));
  EXPECT_NE(Messages.joined().find(
                "Function return type does not match operand type of return "
                "inst!"),
            std::string::npos)
      << Messages.joined();
}

TEST_F(VerifyTest, CallingConventionMismatchIsReportedThoughLlvmAcceptsIt) {
  std::unique_ptr<Module> M = parse(R"(
declare fastcc void @g()
define void @f() {
  call void @g()
  ret void
}
)");
  // LLVM's own verifier returns false here, meaning no error, so the message below comes only from
  // zelto_VerifyModule's own calling-convention check.
  EXPECT_FALSE(verifyModule(*M));
  CapturedMessages Messages;
  EXPECT_TRUE(verify(*M, Messages));
  EXPECT_EQ(Messages.Texts,
            std::vector<std::string>{"Calling conventions did not match!"});
}

// Example: argument 2, ByVal, callee without it, caller with it gives "...for argument 2 and
// attribute <ByVal's number>!" followed by the two fixed function names and "Callee has attribute:
// 0", "Caller has attribute: 1".
std::string abiMismatchText(unsigned Argument, Attribute::AttrKind Kind,
                            bool CalleeHas, bool CallerHas) {
  // LLVM's own numbering of the attribute kinds, which moves between
  // versions.
  return "Callee/caller attribute ABI did not match for argument " +
         std::to_string(Argument) + " and attribute " +
         std::to_string(unsigned(Kind)) +
         "!\nCallee function: callee\nCaller function: caller\nCallee has "
         "attribute: " +
         (CalleeHas ? "1" : "0") +
         "\nCaller has attribute: " + (CallerHas ? "1" : "0");
}

TEST_F(VerifyTest, AbiAttributeMismatchNamesArgumentAndAttribute) {
  // Each case declares callee with CalleeParams and calls it from caller with CallArgs. The
  // attribute sits on exactly one side, so the caller's flag is always the opposite of CalleeHas.
  struct Case {
    const char *Name;
    const char *CalleeParams;
    const char *CallArgs;
    unsigned Argument;
    Attribute::AttrKind Kind;
    bool CalleeHas;
  } Cases[] = {
      {"byval at the call site only", "i32, ptr, ptr",
       "i32 0, ptr %p, ptr byval(i32) %p", 2, Attribute::ByVal, false},
      {"sret on the callee only", "ptr sret(i32), i32", "ptr %p, i32 0", 0,
       Attribute::StructRet, true},
      {"inreg on the callee only", "i32, i32 inreg", "i32 0, i32 1", 1,
       Attribute::InReg, true},
      {"inalloca at the call site only", "ptr", "ptr inalloca(i32) %p", 0,
       Attribute::InAlloca, false},
      // The first attribute in the order sret, byval, inreg, inalloca is named.
      {"byval before inreg", "ptr inreg", "ptr byval(i32) %p", 0,
       Attribute::ByVal, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<Module> M =
        parse(std::string("declare void @callee(") + C.CalleeParams +
              ")\ndefine void @caller(ptr %p) {\n  call void @callee(" +
              C.CallArgs + ")\n  ret void\n}\n");
    CapturedMessages Messages;
    EXPECT_TRUE(verify(*M, Messages));
    EXPECT_EQ(Messages.Texts,
              std::vector<std::string>{abiMismatchText(
                  C.Argument, C.Kind, C.CalleeHas, !C.CalleeHas)});
  }
}

// The first call goes through a pointer, and the second passes two arguments to a one-parameter
// fastcc callee without fastcc. A false verdict shows both kinds of call are skipped by the extra
// checks.
TEST_F(VerifyTest, IndirectCallsAndMismatchedCallTypesAreNotChecked) {
  std::unique_ptr<Module> M = parse(R"(
declare fastcc void @g(ptr)
define void @f(ptr %fp, ptr %p) {
  call void %fp(ptr byval(i32) %p)
  call void @g(i32 0, ptr byval(i32) %p)
  ret void
}
)");
  CapturedMessages Messages;
  EXPECT_FALSE(verify(*M, Messages)) << Messages.joined();
}

// Variable !4 belongs to subprogram !5 "right".
const char *const RetainedNodesText = R"(
define void @right() !dbg !5 {
  ret void
}
define void @wrong() !dbg !6 {
  ret void, !dbg !LOCATION
}
!llvm.module.flags = !{!0}
!llvm.dbg.cu = !{!1}
!0 = !{i32 2, !"Debug Info Version", i32 3}
!1 = distinct !DICompileUnit(language: DW_LANG_C99, file: !2, emissionKind: FullDebug)
!2 = !DIFile(filename: "f.c", directory: "/")
!3 = !DISubroutineType(types: !{null})
!4 = !DILocalVariable(name: "x", scope: !5, file: !2, line: 1, type: !9)
!5 = distinct !DISubprogram(name: "right", scope: !2, file: !2, type: !3, unit: !1, spFlags: DISPFlagDefinition, retainedNodes: !{!4})
!6 = distinct !DISubprogram(name: "wrong", scope: !2, file: !2, type: !3, unit: !1, spFlags: DISPFlagDefinition)
!7 = !DILocation(line: 2, scope: !6)
!8 = !DILocation(line: 3, scope: !10)
!9 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!10 = distinct !DILexicalBlock(scope: !6, file: !2, line: 3)
)";

// A #dbg_value whose variable is a metadata string: LLVM's verifier finds it,
// then follows the string as a node while it prints the record, and crashes
// (opt -passes=verify dies on the file too). A verification that does not
// return finds the module broken and says why; the host runs on.
const char VerifierCrashFixture[] = "verify-crash-bc-s5102-i213.bc";

TEST_F(VerifyTest, CrashInsideTheVerifierFindsTheModuleBroken) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  // Read without verification, since zelto_ReadModule would refuse this module.
  std::unique_ptr<Module> M = readUnverified(VerifierCrashFixture, "damaged");
  ASSERT_TRUE(M);
  // Verifying the same module twice checks that a crash leaves the library able to run the
  // verifier again, with the same two messages each time.
  for (int Round = 0; Round != 2; ++Round) {
    SCOPED_TRACE(Round);
    CapturedMessages Messages;
    EXPECT_TRUE(verify(*M, Messages));
    // What the verifier said before it crashed, then the reason.
    EXPECT_EQ(Messages.Texts,
              (std::vector<std::string>{
                  "invalid #dbg record variable\n",
                  "The module 'damaged' cannot be verified: the verifier "
                  "crashed"}));
  }
  // A valid module verified after the crashes must still give false and no text.
  std::unique_ptr<Module> Valid =
      parse("define i32 @f(i32 %x) {\n  ret i32 %x\n}\n");
  CapturedMessages Messages;
  EXPECT_FALSE(verify(*Valid, Messages));
  EXPECT_TRUE(Messages.Texts.empty()) << Messages.joined();
}

// LLVM's verifier checks retained nodes itself, whether or not a location
// names the subprogram directly, and calls such debug information broken.
TEST_F(VerifyTest, VariableRetainedByAnotherSubprogramIsBroken) {
  for (const char *Location : {"!7", "!8"}) {
    SCOPED_TRACE(Location);
    std::string Text = RetainedNodesText;
    // 9 is the length of "!LOCATION". !7 places the return directly in wrong's subprogram, and !8
    // places it in a lexical block inside it.
    Text.replace(Text.find("!LOCATION"), 9, Location);
    std::unique_ptr<Module> M = parse(Text);
    CapturedMessages Messages;
    // The unchanged module must be valid. Otherwise ASSERT ends the whole test, not just this
    // round.
    ASSERT_FALSE(verify(*M, Messages)) << Messages.joined();
    DISubprogram *Wrong = M->getFunction("wrong")->getSubprogram();
    DISubprogram *Right = M->getFunction("right")->getSubprogram();
    // Giving wrong the retained list of right makes variable !4, whose scope is right, a retained
    // node of wrong.
    Wrong->replaceRetainedNodes(Right->getRetainedNodes());
    EXPECT_TRUE(verify(*M, Messages));
    EXPECT_NE(
        Messages.joined().find("retained node does not belong to subprogram"),
        std::string::npos)
        << Messages.joined();
  }
}

// Mistakes of a front end that skips zelto_VerifyModule: the optimiser would
// crash on them, and instruction selection fail or write code that returns
// garbage.
struct BrokenBody {
  const char *Name;
  // Fills the entry block of f, a function taking and returning i64, with the faulty code.
  std::function<void(IRBuilder<> &, Function &)> Build;
  // The verifier's first line, which the fatal error must repeat as its reason.
  const char *FirstMessage;
};

const BrokenBody BrokenBodies[] = {
    {"block without terminator",
     [](IRBuilder<> &B, Function &F) { B.CreateAdd(F.getArg(0), F.getArg(0)); },
     "Basic Block in function 'f' does not have terminator!"},
    {"bare return from an i64 function",
     [](IRBuilder<> &B, Function &) { B.CreateRetVoid(); },
     "Function return type does not match operand type of return inst!"},
    {"add of i64 and double",
     [](IRBuilder<> &B, Function &F) {
       // The mixed add is made with BinaryOperator::Create and inserted by hand, then returned, so
       // the block has a terminator and the operand type clash is the first fault.
       B.CreateRet(B.Insert(
           BinaryOperator::Create(Instruction::Add, F.getArg(0),
                                  ConstantFP::get(B.getDoubleTy(), 1.0))));
     },
     "Both operands to a binary operator are not of the same type!"},
};

using VerifyDeathTest = VerifyTest;

TEST_F(VerifyDeathTest, BrokenModuleIsNeitherOptimisedNorEmitted) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  for (const BrokenBody &Case : BrokenBodies) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<Module> M(zelto_BeginModule(Ctx, "front"));
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    Function *F =
        Function::Create(FunctionType::get(Type::getInt64Ty(*Ctx),
                                           {Type::getInt64Ty(*Ctx)}, false),
                         GlobalValue::ExternalLinkage, "f", M.get());
    IRBuilder<> B(BasicBlock::Create(*Ctx, "entry", F));
    Case.Build(B, *F);
    CapturedMessages Messages;
    // ASSERT, because the death expectations below depend on this module being broken for exactly
    // this reason.
    ASSERT_TRUE(verify(*M, Messages));
    // Only the first line is compared, since the fatal error below carries only that line.
    ASSERT_EQ(StringRef(Messages.joined()).split('\n').first,
              Case.FirstMessage);
    // Anchored at both ends, so the dying child's output must be exactly this one line.
    const std::string Text = "^LLVM ERROR: The module 'front' is broken: " +
                             std::string(Case.FirstMessage) + "\n$";
    // Each EXPECT_DEATH runs its call in a child process, so the parent's module is untouched for
    // the next expectation.
    EXPECT_DEATH(zelto_OptimizeModule(M.get(), Target.get(), nullptr, nullptr,
                                      2, false, 0),
                 Text);
    CapturedOutput Out;
    // Out is shared by both output calls, but only the dying children could write into it.
    EXPECT_DEATH(zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Out,
                                                 CapturedOutput::write,
                                                 CapturedOutput::pwrite),
                 Text);
    EXPECT_DEATH(zelto_PrintModuleAssembly(Target.get(), false, M.get(), &Out,
                                           CapturedOutput::write),
                 Text);
  }
}

// The check before optimisation and emission meets the same crash.
TEST_F(VerifyDeathTest, CrashInsideTheVerifierEndsOptimisationAndEmission) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  std::unique_ptr<Module> M = readUnverified(VerifierCrashFixture, "damaged");
  ASSERT_TRUE(M);
  // The target is attached as in the previous test before the module reaches optimisation or
  // emission.
  zelto_SetTargetMachineForModule(M.get(), Target.get());
  // Unlike zelto_VerifyModule, these calls print no earlier verifier text: the whole output is
  // this single line.
  const char Text[] =
      "^LLVM ERROR: The module 'damaged' is broken: the verifier crashed\n$";
  EXPECT_DEATH(zelto_OptimizeModule(M.get(), Target.get(), nullptr, nullptr, 2,
                                    false, 0),
               Text);
  CapturedOutput Out;
  EXPECT_DEATH(zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Out,
                                               CapturedOutput::write,
                                               CapturedOutput::pwrite),
               Text);
  EXPECT_DEATH(zelto_PrintModuleAssembly(Target.get(), false, M.get(), &Out,
                                         CapturedOutput::write),
               Text);
}

} // namespace
