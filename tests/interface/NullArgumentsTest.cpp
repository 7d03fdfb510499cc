// Null pointer arguments at the interface: taken as empty where the header
// allows it, otherwise the fatal path names the export and the parameter.

#include "BodyFixture.h"
#include "ZeltoTargetMachine.h"
#include "target/JitFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

#include <cstdlib>
#include <functional>
#include <string>

using namespace llvm;

namespace {

void ignoreMessage(void *, const char *, size_t) {}
void ignoreBytes(void *, const char *, size_t) {}
void ignorePWrite(void *, const char *, size_t, uint64_t) {}

class NullArgumentsTest : public BodyFixture {
protected:
  // A body to build in, over a new function of the fixture's module.
  BodyBuilder *openBody() {
    Function *F = declare("body", voidTy(), {ptr()});
    return zelto_BeginFunctionBody(F, 0);
  }
};

struct NullCase {
  const char *Export;
  const char *Parameter;
  std::function<void()> Call;
};

} // namespace

TEST_F(NullArgumentsTest, NullTextsCallbacksAndArraysEndInFatalText) {
  const uint8_t Bytes[] = {1, 2, 3, 4};
  uint8_t Destination[4] = {};
  int32_t CpuIds[] = {ZELTO_CPU_X64_SSE4};
  const char *Members[] = {"member.o"};
  const char *LinkArgs[] = {"zelto", "-flavor", "ld"};
  int32_t Argc = 0;
  char **Argv = nullptr;
  auto emitObject = [&](ZeltoWriteCallback Write, ZeltoPWriteCallback PWrite) {
    TargetRecord Target =
        createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
    zelto_WriteModuleObjectToMemory(Target.get(), M, nullptr, Write, PWrite);
  };
  const NullCase Cases[] = {
      {"zelto_InstallErrorHandler", "handler",
       [] { zelto_InstallErrorHandler(nullptr); }},
      {"zelto_CreateGlobalByteBuffer", "name",
       [&] { zelto_CreateGlobalByteBuffer(M, nullptr, Bytes, 4, 0); }},
      {"zelto_CreateGlobalByteBuffer", "bytes",
       [&] { zelto_CreateGlobalByteBuffer(M, "bytes", nullptr, 4, 0); }},
      {"zelto_CreateGlobalString", "name",
       [&] { zelto_CreateGlobalString(M, nullptr, "text"); }},
      {"zelto_CreateGlobalString", "text",
       [&] { zelto_CreateGlobalString(M, "text", nullptr); }},
      {"zelto_ForEachModuleGlobal", "visitor",
       [&] { zelto_ForEachModuleGlobal(M, nullptr, nullptr); }},
      {"zelto_NewFunctionType", "params",
       [&] { zelto_NewFunctionType(i32(), nullptr, 2); }},
      {"zelto_AddStructMember", "name",
       [&] {
         StructType *S = zelto_CreateStruct(M, "S", false);
         zelto_AddStructMember(zelto_BeginStructBody(M, S, 0), i32(), nullptr,
                               0);
       }},
      {"zelto_AddFunctionParameter", "name",
       [&] {
         zelto_AddFunctionParameter(
             zelto_BeginFunction(M, voidTy(), false, "f"), i32(), nullptr,
             false, ZELTO_EXTENSION_NONE, ZELTO_PASS_PLAIN);
       }},
      {"zelto_FindFunctionByName", "name",
       [&] { zelto_FindFunctionByName(M, nullptr); }},
      {"zelto_GetElementAddress", "indices",
       [&] {
         BodyBuilder *B = openBody();
         zelto_GetElementAddress(
             B, i32(), B->GetInsertBlock()->getParent()->getArg(0), nullptr, 1);
       }},
      {"zelto_VectorShuffleFixed", "mask",
       [&] {
         Value *V = UndefValue::get(FixedVectorType::get(i32(), 4));
         zelto_VectorShuffleFixed(openBody(), V, V, nullptr, 4);
       }},
      {"zelto_Intrinsic_byname0", "name",
       [&] {
         zelto_Intrinsic_byname0(openBody(), nullptr, -1, 0, 0, nullptr);
       }},
      {"zelto_Intrinsic_byname1", "name",
       [&] {
         zelto_Intrinsic_byname1(openBody(), nullptr, nullptr, -1, 0, 0,
                                 nullptr);
       }},
      {"zelto_Intrinsic_byname2", "name",
       [&] {
         zelto_Intrinsic_byname2(openBody(), nullptr, nullptr, nullptr, -1, 0,
                                 0, nullptr);
       }},
      {"zelto_Intrinsic_byname3", "name",
       [&] {
         zelto_Intrinsic_byname3(openBody(), nullptr, nullptr, nullptr, nullptr,
                                 -1, 0, 0, nullptr);
       }},
      {"zelto_Intrinsic_byname4", "name",
       [&] {
         zelto_Intrinsic_byname4(openBody(), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, -1, 0, 0, nullptr);
       }},
      {"zelto_AbortTrampoline", "modules",
       [&] { zelto_AbortTrampoline(openBody(), nullptr, 1); }},
      {"zelto_CrossVerifyModulesForDispatch", "modules",
       [&] {
         zelto_CrossVerifyModulesForDispatch(nullptr, CpuIds, 1, nullptr,
                                             ignoreMessage);
       }},
      {"zelto_CrossVerifyModulesForDispatch", "cpuIds",
       [&] {
         zelto_CrossVerifyModulesForDispatch(&M, nullptr, 1, nullptr,
                                             ignoreMessage);
       }},
      {"zelto_CrossVerifyModulesForDispatch", "message",
       [&] {
         zelto_CrossVerifyModulesForDispatch(&M, CpuIds, 1, nullptr, nullptr);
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
      {"zelto_VerifyModule", "message",
       [&] { zelto_VerifyModule(M, nullptr, nullptr); }},
      {"zelto_JITRegisterExternalFunction", "name",
       [] {
         JitHarness H;
         zelto_JITRegisterExternalFunction(H.Jit, nullptr, nullptr,
                                           reinterpret_cast<void *>(&abort));
       }},
      {"zelto_JITCompileFunction", "name",
       [] {
         JitHarness H;
         zelto_JITCompileFunction(H.Jit, H.newModule("m"), nullptr, nullptr);
       }},
      {"zelto_JitWrite", "destination",
       [&] { zelto_JitWrite(nullptr, Bytes, 4); }},
      {"zelto_JitWrite", "source",
       [&] { zelto_JitWrite(Destination, nullptr, 4); }},
      {"zelto_Link", "argv",
       [&] { zelto_Link(3, nullptr, nullptr, ignoreMessage); }},
      {"zelto_Link", "message",
       [&] { zelto_Link(3, LinkArgs, nullptr, nullptr); }},
      {"zelto_LinkSanitizeArgs", "argc",
       [&] { zelto_LinkSanitizeArgs(nullptr, &Argv); }},
      {"zelto_LinkSanitizeArgs", "argv",
       [&] { zelto_LinkSanitizeArgs(&Argc, nullptr); }},
      {"zelto_CreateArchive", "path",
       [&] {
         zelto_CreateArchive(nullptr, Members, 1, nullptr, ignoreMessage);
       }},
      {"zelto_CreateArchive", "members",
       [&] {
         zelto_CreateArchive("never.a", nullptr, 2, nullptr, ignoreMessage);
       }},
      {"zelto_CreateArchive", "message",
       [&] { zelto_CreateArchive("never.a", Members, 1, nullptr, nullptr); }},
  };
  for (const NullCase &Case : Cases) {
    std::string Text =
        std::string(Case.Export) + ": " + Case.Parameter + " must not be null";
    SCOPED_TRACE(Text);
    EXPECT_DEATH(Case.Call(), "LLVM ERROR: " + Text + "\\.\n");
  }
}

// A read that fails without a message callback only returns null.
TEST_F(NullArgumentsTest, ReadWithoutMessageCallbackDropsTheMessages) {
  const char Text[] = "define i32 @broken( {";
  EXPECT_EQ(zelto_ReadModule(Ctx, Text, sizeof(Text) - 1, nullptr, nullptr),
            nullptr);
}

// Names the header lets be empty take null as empty.
TEST_F(NullArgumentsTest, NullNamesAreTakenAsEmpty) {
  FunctionDeclBuilder *Decl = zelto_BeginFunction(M, voidTy(), false, nullptr);
  Function *Unnamed = zelto_EndFunction(Decl);
  EXPECT_FALSE(Unnamed->hasName());

  Function *Named = declare("named", i32(), {i32()});
  zelto_SetFunctionName(Named, nullptr);
  EXPECT_FALSE(Named->hasName());

  Function *Copy = zelto_CopyFunctionSignature(Named, nullptr);
  EXPECT_FALSE(Copy->hasName());
  EXPECT_EQ(Copy->getFunctionType(), Named->getFunctionType());
  EXPECT_EQ(Copy->getParent(), M);
}
