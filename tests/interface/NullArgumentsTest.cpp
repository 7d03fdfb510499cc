// Null pointer arguments at the interface: a null name is the empty name, a
// null message callback drops the text, any other null the header does not
// allow ends in the fatal path naming the export and the parameter.

#include "BodyFixture.h"
#include "ZeltoTargetMachine.h"
#include "target/JitFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// No-op message, write and pwrite callbacks, so a case can keep every pointer non-null except the
// one under test.
void ignoreMessage(void *, const char *, size_t) {}
void ignoreBytes(void *, const char *, size_t) {}
void ignorePWrite(void *, const char *, size_t, uint64_t) {}

// Builds on the body fixture, which supplies M, Ctx, declare and the type helpers used below.
class NullArgumentsTest : public BodyFixture {
protected:
  // A body to build in, over a new function of the fixture's module.
  BodyBuilder *openBody() {
    // The pointer parameter gives the element-address case a base pointer to index from.
    Function *F = declare("body", voidTy(), {ptr()});
    return zelto_BeginFunctionBody(F, 0);
  }
};

// One export and one of its pointer parameters. Together they spell the expected fatal text, and
// Call passes null for that parameter alone.
struct NullCase {
  const char *Export;
  const char *Parameter;
  // Call runs only inside the death-test child process, so what it builds never reaches the
  // parent's module.
  std::function<void()> Call;
};

// An export called with the given message callback; its answer as a number
// (a read's: whether it gave a module).
struct MessageCase {
  // Labels the trace; where one export has two cases, a suffix in parentheses tells them apart.
  const char *Export;
  // Receives user data and a message callback; on the second call both are null.
  std::function<int64_t(void *, ZeltoMessageCallback)> Call;
  int64_t Answer;
  bool Reports; // whether a callback given receives text
};

// An export given a null name, with the checks of what it made.
struct NameCase {
  // Export only labels the trace; CallAndCheck makes the call and asserts on the result itself.
  const char *Export;
  std::function<void()> CallAndCheck;
};

// Two per-CPU modules that both define the link-once-ODR function "shared".
const char *const SharedDefinition = R"(
define linkonce_odr i32 @shared() {
  ret i32 1
}
)";

} // namespace

TEST_F(NullArgumentsTest, NullTextsCallbacksAndArraysEndInFatalText) {
  // Valid partners for the non-null arguments: four source bytes, a four-byte destination, one CPU
  // id and one member name.
  const uint8_t Bytes[] = {1, 2, 3, 4};
  uint8_t Destination[4] = {};
  int32_t CpuIds[] = {ZELTO_CPU_X64_SSE4};
  const char *Members[] = {"member.o"};
  // Real locations whose addresses the sanitize-args cases pass, so only the parameter under test
  // is null.
  int32_t Argc = 0;
  char **Argv = nullptr;
  // Makes a fresh target on each call and emits M with null user data; only the two writers vary.
  auto emitObject = [&](ZeltoWriteCallback Write, ZeltoPWriteCallback PWrite) {
    TargetRecord Target =
        createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
    zelto_WriteModuleObjectToMemory(Target.get(), M, nullptr, Write, PWrite);
  };
  // Counts are non-zero wherever an array is null (4 bytes, 2 parameters, 4 mask lanes, 2
  // members), so each check must fire on the pointer, not on an empty length.
  const NullCase Cases[] = {
      {"zelto_InstallErrorHandler", "handler",
       [] { zelto_InstallErrorHandler(nullptr); }},
      {"zelto_CreateGlobalByteBuffer", "bytes",
       [&] { zelto_CreateGlobalByteBuffer(M, "bytes", nullptr, 4, 0); }},
      {"zelto_CreateGlobalString", "text",
       [&] { zelto_CreateGlobalString(M, "text", nullptr); }},
      {"zelto_ForEachModuleGlobal", "visitor",
       [&] { zelto_ForEachModuleGlobal(M, nullptr, nullptr); }},
      {"zelto_NewFunctionType", "params",
       [&] { zelto_NewFunctionType(i32(), nullptr, 2); }},
      {"zelto_GetElementAddress", "indices",
       [&] {
         // The body's own pointer parameter is the base address, so the index array is the only
         // null.
         BodyBuilder *B = openBody();
         zelto_GetElementAddress(
             B, i32(), B->GetInsertBlock()->getParent()->getArg(0), nullptr, 1);
       }},
      {"zelto_VectorShuffleFixed", "mask",
       [&] {
         // An undefined four-lane i32 vector fills both shuffle operands, leaving only the mask
         // null.
         Value *V = UndefValue::get(FixedVectorType::get(i32(), 4));
         zelto_VectorShuffleFixed(openBody(), V, V, nullptr, 4);
       }},
      {"zelto_AbortTrampoline", "modules",
       [&] { zelto_AbortTrampoline(openBody(), nullptr, 1); }},
      {"zelto_CrossVerifyModulesForDispatch", "modules",
       [&] {
         // A real callback is passed, so the fatal text can only come from the null module array.
         zelto_CrossVerifyModulesForDispatch(nullptr, CpuIds, 1, nullptr,
                                             ignoreMessage);
       }},
      {"zelto_CrossVerifyModulesForDispatch", "cpuIds",
       [&] {
         zelto_CrossVerifyModulesForDispatch(&M, nullptr, 1, nullptr,
                                             ignoreMessage);
       }},
      {"zelto_GetExternalFunctionsInModule", "callback",
       [&] { zelto_GetExternalFunctionsInModule(M, nullptr); }},
      {"zelto_ModifyModuleForStaticLinkage", "modules",
       [&] { zelto_ModifyModuleForStaticLinkage(nullptr, 1, M); }},
      {"zelto_WriteModuleObjectToMemory", "write",
       [&] { emitObject(nullptr, ignorePWrite); }},
      {"zelto_WriteModuleObjectToMemory", "pwrite",
       [&] { emitObject(ignoreBytes, nullptr); }},
      {"zelto_PrintModuleAssembly", "write",
       [&] {
         TargetRecord Target =
             createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
         zelto_PrintModuleAssembly(Target.get(), false, M, nullptr, nullptr);
       }},
      {"zelto_PrintModule", "write",
       [&] { zelto_PrintModule(M, nullptr, nullptr); }},
      {"zelto_WriteModule", "write",
       [&] { zelto_WriteModule(M, nullptr, nullptr); }},
      {"zelto_ReadModule", "data",
       [&] { zelto_ReadModule(Ctx, nullptr, 4, nullptr, ignoreMessage); }},
      {"zelto_JitWrite", "destination",
       [&] { zelto_JitWrite(nullptr, Bytes, 4); }},
      {"zelto_JitWrite", "source",
       [&] { zelto_JitWrite(Destination, nullptr, 4); }},
      {"zelto_Link", "argv",
       [&] { zelto_Link(3, nullptr, nullptr, ignoreMessage); }},
      {"zelto_LinkSanitizeArgs", "argc",
       [&] { zelto_LinkSanitizeArgs(nullptr, &Argv); }},
      {"zelto_LinkSanitizeArgs", "argv",
       [&] { zelto_LinkSanitizeArgs(&Argc, nullptr); }},
      {"zelto_CreateArchive", "path",
       [&] {
         // A null path with a valid one-entry member list.
         zelto_CreateArchive(nullptr, Members, 1, nullptr, ignoreMessage);
       }},
      {"zelto_CreateArchive", "members",
       [&] {
         // A valid path with a null member list and a count of 2.
         zelto_CreateArchive("never.a", nullptr, 2, nullptr, ignoreMessage);
       }},
  };
  // For ("zelto_JitWrite", "source") this gives "zelto_JitWrite: source must not be null". The
  // pattern adds the "LLVM ERROR: " prefix, an escaped full stop and a newline, so the stop must
  // follow the parameter name directly.
  for (const NullCase &Case : Cases) {
    std::string Text =
        std::string(Case.Export) + ": " + Case.Parameter + " must not be null";
    // The trace names the failing case, since every case shares one assertion line.
    SCOPED_TRACE(Text);
    EXPECT_DEATH(Case.Call(), "LLVM ERROR: " + Text + "\\.\n");
  }
}

// A host that passes no message callback gets the same answer as one that
// does, and no text.
TEST_F(NullArgumentsTest, NullMessageCallbacksDropTheTextAndKeepTheAnswer) {
  // Paths in a scratch directory: an output that must never appear and an input that is never
  // created.
  ScratchDir Scratch;
  std::string Output = Scratch.file("never.out");
  std::string Missing = Scratch.file("missing.o");
  // The text breaks off inside the parameter list. sizeof minus 1 drops the terminating NUL, so 21
  // bytes are passed.
  const char DamagedText[] = "define i32 @broken( {";

  // A function whose only block has no terminator.
  auto Broken = std::make_unique<Module>("broken", *Ctx);
  // The block is left without a terminator, so the verifier is expected to reject this module
  // while M stays valid.
  Function *F = Function::Create(FunctionType::get(voidTy(), false),
                                 GlobalValue::ExternalLinkage, "f", *Broken);
  BasicBlock::Create(*Ctx, "entry", F);

  // Two separately parsed copies of SharedDefinition in the same context give the dispatch check a
  // pair to compare for CPU ids SSE2 and SSE4.
  std::vector<std::unique_ptr<Module>> PerCpu;
  for (int I = 0; I < 2; ++I) {
    SMDiagnostic Error;
    PerCpu.push_back(parseAssemblyString(SharedDefinition, Error, *Ctx));
    // A parse failure stops the test and prints the parser's message.
    ASSERT_TRUE(PerCpu.back()) << Error.getMessage().str();
  }
  Module *PerCpuModules[] = {PerCpu[0].get(), PerCpu[1].get()};
  int32_t CpuIds[] = {ZELTO_CPU_X64_SSE2, ZELTO_CPU_X64_SSE4};

  // Argc comes from the vector's size, and the vector lives through the call, so Args.data() stays
  // valid while zelto_Link reads it.
  auto link = [&](std::vector<const char *> Args, void *UserData,
                  ZeltoMessageCallback Message) -> int64_t {
    return zelto_Link(static_cast<int32_t>(Args.size()), Args.data(), UserData,
                      Message);
  };
  // Expected answers: a read gives 1 only when it returns a module, and verification and the
  // failing links give 1. The archive case expects 0 while still reporting text about its missing
  // member.
  const MessageCase Cases[] = {
      {"zelto_ReadModule",
       [&](void *UserData, ZeltoMessageCallback Message) -> int64_t {
         return zelto_ReadModule(Ctx, DamagedText, sizeof(DamagedText) - 1,
                                 UserData, Message) != nullptr;
       },
       0, true},
      {"zelto_VerifyModule (broken)",
       [&](void *UserData, ZeltoMessageCallback Message) -> int64_t {
         return zelto_VerifyModule(Broken.get(), UserData, Message);
       },
       1, true},
      {"zelto_VerifyModule (valid)",
       [&](void *UserData, ZeltoMessageCallback Message) -> int64_t {
         return zelto_VerifyModule(M, UserData, Message);
       },
       0, false},
      {"zelto_CrossVerifyModulesForDispatch",
       [&](void *UserData, ZeltoMessageCallback Message) -> int64_t {
         return zelto_CrossVerifyModulesForDispatch(PerCpuModules, CpuIds, 2,
                                                    UserData, Message);
       },
       1, true},
      {"zelto_Link (missing input)",
       [&](void *UserData, ZeltoMessageCallback Message) {
         // The input object never exists, so the link is expected to fail without writing the
         // output.
         return link(
             {"zelto", "-flavor", "ld", Missing.c_str(), "-o", Output.c_str()},
             UserData, Message);
       },
       1, true},
      {"zelto_Link (unknown flavour)",
       [&](void *UserData, ZeltoMessageCallback Message) {
         return link({"zelto", "-flavor", "unknown"}, UserData, Message);
       },
       1, true},
      {"zelto_CreateArchive",
       [&](void *UserData, ZeltoMessageCallback Message) -> int64_t {
         const char *Members[] = {Missing.c_str()};
         return zelto_CreateArchive(Output.c_str(), Members, 1, UserData,
                                    Message);
       },
       0, true},
  };
  // Each case runs twice. First it gets a fresh CapturedMessages as user data and its message
  // function, and text must arrive exactly when Reports is set. Then both are null: the call must
  // not crash and must give the same Answer.
  for (const MessageCase &Case : Cases) {
    SCOPED_TRACE(Case.Export);
    CapturedMessages Messages;
    EXPECT_EQ(Case.Call(&Messages, CapturedMessages::message), Case.Answer);
    // On a mismatch the gathered texts are printed.
    EXPECT_EQ(Messages.Texts.empty(), !Case.Reports) << Messages.joined();
    EXPECT_EQ(Case.Call(nullptr, nullptr), Case.Answer);
  }
  // Neither the failed links nor the archive of a missing member may leave the output file behind.
  EXPECT_FALSE(sys::fs::exists(Output));
}

// Every name parameter outside the debug section (whose texts all take null
// as empty) names what it makes or looks up with the empty name.
TEST_F(NullArgumentsTest, NullNamesAreTheEmptyName) {
  const uint8_t Bytes[] = {1, 2, 3, 4};
  // A named declaration whose type the signature copy must reproduce.
  Function *Named = declare("named", i32(), {i32()});
  // One body collects the local variable, the label and the intrinsic attempts; it is finished and
  // verified after all cases.
  BodyBuilder *B = openBody();
  // Records the current block's size, then expects Emit to return null and the block not to grow,
  // so a null intrinsic name emits nothing.
  auto unchangedBody = [&](const char *Export, auto Emit) {
    size_t Before = B->GetInsertBlock()->size();
    SCOPED_TRACE(Export);
    EXPECT_EQ(Emit(), nullptr);
    EXPECT_EQ(B->GetInsertBlock()->size(), Before);
  };
  const NameCase Cases[] = {
      {"zelto_BeginModule",
       [&] {
         // A null module name gives the empty identifier; the module is destroyed at once since
         // nothing else uses it.
         Module *Unnamed = zelto_BeginModule(Ctx, nullptr);
         ASSERT_NE(Unnamed, nullptr);
         EXPECT_EQ(Unnamed->getModuleIdentifier(), "");
         zelto_DestroyModule(Unnamed);
       }},
      {"zelto_CreateGlobalVariable",
       [&] {
         // Without a name, the global is expected to be private as well as unnamed.
         GlobalVariable *GV = zelto_CreateGlobalVariable(
             M, i32(), nullptr, false, ConstantInt::get(i32(), 7), false, 4);
         EXPECT_FALSE(GV->hasName());
         EXPECT_TRUE(GV->hasPrivateLinkage());
       }},
      {"zelto_CreateGlobalByteBuffer",
       [&] {
         Constant *Address =
             zelto_CreateGlobalByteBuffer(M, nullptr, Bytes, 4, 0);
         // The returned address is stripped of pointer casts to reach the global behind it.
         auto *GV = cast<GlobalVariable>(Address->stripPointerCasts());
         EXPECT_FALSE(GV->hasName());
         EXPECT_EQ(
             cast<ConstantDataArray>(GV->getInitializer())->getRawDataValues(),
             StringRef("\x01\x02\x03\x04", 4));
       }},
      {"zelto_CreateGlobalString",
       [&] {
         // The expected five bytes are "text" plus its terminating NUL, so the string global holds
         // the zero too.
         Constant *Address = zelto_CreateGlobalString(M, nullptr, "text");
         auto *GV = cast<GlobalVariable>(Address->stripPointerCasts());
         EXPECT_FALSE(GV->hasName());
         EXPECT_EQ(cast<ConstantDataArray>(GV->getInitializer())->getAsString(),
                   StringRef("text", 5));
       }},
      {"zelto_CopyFunctionSignature",
       [&] {
         Function *Copy = zelto_CopyFunctionSignature(Named, nullptr);
         EXPECT_FALSE(Copy->hasName());
         EXPECT_EQ(Copy->getFunctionType(), Named->getFunctionType());
       }},
      {"zelto_CreateStruct",
       [&] { EXPECT_FALSE(zelto_CreateStruct(M, nullptr, false)->hasName()); }},
      {"zelto_AddStructMember",
       [&] {
         // The struct itself is named "S", so the lookup by name below must find this very type.
         StructType *S = zelto_CreateStruct(M, "S", false);
         StructBodyBuilder *Body = zelto_BeginStructBody(M, S, 0);
         // Members given null names are still added in order: i32, then i64.
         zelto_AddStructMember(Body, i32(), nullptr, 0);
         zelto_AddStructMember(Body, i64(), nullptr, 0);
         zelto_EndStructBody(Body, false);
         EXPECT_EQ(S, StructType::getTypeByName(*Ctx, "S"));
         EXPECT_EQ(S->elements(), ArrayRef<Type *>({i32(), i64()}));
       }},
      {"zelto_BeginFunction",
       [&] {
         EXPECT_FALSE(
             zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, nullptr))
                 ->hasName());
       }},
      {"zelto_AddFunctionParameter",
       [&] {
         FunctionDeclBuilder *Decl =
             zelto_BeginFunction(M, voidTy(), false, "withParameter");
         // The null name leaves the parameter unnamed, while the sign-extension request still
         // becomes the sext attribute checked below.
         zelto_AddFunctionParameter(Decl, i32(), nullptr, false,
                                    ZELTO_EXTENSION_SIGN, ZELTO_PASS_PLAIN);
         Function *F = zelto_EndFunction(Decl);
         ASSERT_EQ(F->arg_size(), 1u);
         EXPECT_FALSE(F->getArg(0)->hasName());
         EXPECT_TRUE(F->getArg(0)->hasSExtAttr());
       }},
      {"zelto_SetFunctionName",
       [&] {
         // A function that had a name loses it when renamed with null.
         Function *F = declare("renamed", voidTy());
         zelto_SetFunctionName(F, nullptr);
         EXPECT_FALSE(F->hasName());
       }},
      {"zelto_FindFunctionByName",
       [&] { EXPECT_EQ(zelto_FindFunctionByName(M, nullptr), nullptr); }},
      {"zelto_CreateLocalVariable",
       [&] {
         EXPECT_FALSE(
             zelto_CreateLocalVariable(B, i32(), nullptr, 0)->hasName());
       }},
      {"zelto_CreateLabel",
       [&] {
         // The unnamed label is emitted, so B now inserts into it. The intrinsic cases measure
         // this block, and the final return ends it.
         BasicBlock *Label = zelto_CreateLabel(B, nullptr);
         EXPECT_FALSE(Label->hasName());
         zelto_EmitLabel(B, Label);
       }},
      {"zelto_Intrinsic_byname0..4",
       [&] {
         // One i32 constant serves as every operand of the one- to four-operand forms.
         Value *V = B->getInt32(1);
         unchangedBody("zelto_Intrinsic_byname0", [&] {
           return zelto_Intrinsic_byname0(B, nullptr, -1, 0, 0, nullptr);
         });
         unchangedBody("zelto_Intrinsic_byname1", [&] {
           return zelto_Intrinsic_byname1(B, nullptr, V, -1, 0, 0, nullptr);
         });
         unchangedBody("zelto_Intrinsic_byname2", [&] {
           return zelto_Intrinsic_byname2(B, nullptr, V, V, -1, 0, 0, nullptr);
         });
         unchangedBody("zelto_Intrinsic_byname3", [&] {
           return zelto_Intrinsic_byname3(B, nullptr, V, V, V, -1, 0, 0,
                                          nullptr);
         });
         unchangedBody("zelto_Intrinsic_byname4", [&] {
           return zelto_Intrinsic_byname4(B, nullptr, V, V, V, V, -1, 0, 0,
                                          nullptr);
         });
       }},
      {"zelto_JITRegisterExternalFunction, zelto_JITCompileFunction",
       [] {
         // The pointer global of the empty name is "_Ptr".
         JitHarness H;
         // The JIT case uses its own harness, module and context, not the fixture's M.
         Module *JitModule = H.newModule("jit");
         LLVMContext &C = JitModule->getContext();
         PointerType *Ptr = PointerType::getUnqual(C);
         // "_Ptr" starts as null and read() returns it, so a non-null answer shows the
         // registration wrote it.
         auto *Pointer = new GlobalVariable(
             *JitModule, Ptr, false, GlobalValue::ExternalLinkage,
             ConstantPointerNull::get(Ptr), "_Ptr");
         Function *Read =
             Function::Create(FunctionType::get(Ptr, false),
                              GlobalValue::ExternalLinkage, "read", JitModule);
         IRBuilder<> IR(BasicBlock::Create(C, "entry", Read));
         IR.CreateRet(IR.CreateLoad(Ptr, Pointer));
         H.add(JitModule);
         int Target = 0;
         // Registering with a null name and the address of Target is expected to fill "_Ptr" with
         // &Target.
         zelto_JITRegisterExternalFunction(H.Jit, nullptr, nullptr, &Target);
         auto *ReadPointer = H.compile<void *()>(JitModule, "read");
         ASSERT_NE(ReadPointer, nullptr);
         EXPECT_EQ(ReadPointer(), &Target);
         // Compiling with a null function name is expected to give address 0.
         EXPECT_EQ(zelto_JITCompileFunction(H.Jit, JitModule, nullptr, nullptr),
                   0u);
       }},
  };
  // The cases run in order against the same B and M, so what earlier cases made stays for later
  // ones.
  for (const NameCase &Case : Cases) {
    SCOPED_TRACE(Case.Export);
    Case.CallAndCheck();
  }
  // A void return closes the label block. The whole module must then verify, and any verifier text
  // is printed on failure.
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  CapturedMessages Messages;
  EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
      << Messages.joined();
}
