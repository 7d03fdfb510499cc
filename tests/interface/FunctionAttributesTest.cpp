/*
 * Tests for the function attribute exports. zelto_SetFunctionLinkage maps an integer code plus the
 * module's target triple onto linkage, visibility, DLL storage, unnamed_addr, calling convention,
 * comdat and dso_local, and it also rewrites the convention on direct calls.
 * zelto_SetFunctionAttribute, zelto_SetParameterAttribute and zelto_SetFunctionStackProtectorLevel
 * turn codes into LLVM attributes or metadata. Functions are created through zelto_BeginFunction
 * and zelto_EndFunction. The define helper adds a body because several codes give local or
 * linkonce linkage, which the verifier rejects on a declaration.
 */
#include "DefaultPipeline.h"
#include "FileCheckIR.h"
#include "ModuleFixture.h"

#include "llvm/ExecutionEngine/ExecutionEngine.h"
#include "llvm/ExecutionEngine/MCJIT.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

#include <memory>

using namespace llvm;

namespace {

// Builds on ModuleFixture, whose Ctx and M every test here uses.
class FunctionAttributesTest : public ModuleFixture {
protected:
  Type *i32() { return Type::getInt32Ty(*Ctx); }
  Type *ptr() { return PointerType::get(*Ctx, 0); }

  // A definition made through the declaration exports: codes 2, 3, 5 and 6
  // are meant for functions with a body.
  Function *define(Module *In, const char *Name, Type *Ret = nullptr,
                   int32_t Value = 0) {
    // A null return type means void.
    Ret = Ret ? Ret : Type::getVoidTy(*Ctx);
    Function *F = zelto_EndFunction(zelto_BeginFunction(In, Ret, false, Name));
    IRBuilder<> IRB(BasicBlock::Create(*Ctx, "entry", F));
    // The body returns a value of the return type: nothing for void, null for a pointer, and Value
    // for an integer. For example, define(M, "callee", i32(), 42) returns 42.
    if (Ret->isVoidTy())
      IRB.CreateRetVoid();
    else if (Ret->isPointerTy())
      IRB.CreateRet(ConstantPointerNull::get(cast<PointerType>(Ret)));
    else
      IRB.CreateRet(ConstantInt::get(Ret, Value));
    return F;
  }

  // Only function-level attributes, as LLVM prints them, space-separated; the result is an empty
  // string when there are none.
  static std::string fnAttributes(const Function &F) {
    return F.getAttributes().getFnAttrs().getAsString();
  }

  // Unlike expectVerifies, this returns the verifier's text (empty for a valid module), so tests
  // can look for a particular function name in it.
  static std::string verifierErrors(const Module &Mod) {
    std::string Errors;
    raw_string_ostream OS(Errors);
    verifyModule(Mod, &OS);
    return Errors;
  }
};

} // namespace

// One row per triple and code. Code 2 gives x86_vectorcallcc on x86 Windows and fastcc on AArch64.
// Code 5 gives linkonce_odr with a comdat on Linux, on Windows and with an empty triple, but no
// comdat on arm64-apple-macosx, and internal linkage on i686 Android. Code 0 on PS5 adds protected
// visibility and dso_local to dllexport, which Windows does not get.
TEST_F(FunctionAttributesTest, LinkageCodesFollowThePlatform) {
  using GV = GlobalValue;
  const auto Fast = CallingConv::Fast;
  const auto Vector = CallingConv::X86_VectorCall;
  const auto C = CallingConv::C;
  const struct {
    const char *Triple;
    int32_t Code;
    GV::LinkageTypes Linkage;
    GV::VisibilityTypes Visibility;
    GV::DLLStorageClassTypes DLL;
    bool LocalUnnamedAddr;
    CallingConv::ID Convention;
    bool Comdat, DSOLocal;
  } Cases[] = {
      {"x86_64-pc-windows-msvc", 0, GV::ExternalLinkage, GV::DefaultVisibility,
       GV::DLLExportStorageClass, false, C, false, false},
      {"x86_64-scei-ps5", 0, GV::ExternalLinkage, GV::ProtectedVisibility,
       GV::DLLExportStorageClass, false, C, false, true},
      {"x86_64-scei-ps4", 1, GV::ExternalLinkage, GV::ProtectedVisibility,
       GV::DefaultStorageClass, false, C, false, true},
      {"aarch64-unknown-linux-gnu", 1, GV::ExternalLinkage,
       GV::DefaultVisibility, GV::DefaultStorageClass, false, C, false, false},
      {"x86_64-pc-windows-msvc", 2, GV::InternalLinkage, GV::DefaultVisibility,
       GV::DefaultStorageClass, true, Vector, false, true},
      {"i686-pc-windows-msvc", 3, GV::InternalLinkage, GV::DefaultVisibility,
       GV::DefaultStorageClass, true, Vector, false, true},
      {"aarch64-unknown-linux-android", 2, GV::InternalLinkage,
       GV::DefaultVisibility, GV::DefaultStorageClass, true, Fast, false, true},
      {"aarch64-pc-windows-msvc", 2, GV::InternalLinkage, GV::DefaultVisibility,
       GV::DefaultStorageClass, true, Fast, false, true},
      {"x86_64-scei-ps5", 4, GV::ExternalLinkage, GV::DefaultVisibility,
       GV::DLLImportStorageClass, false, C, false, false},
      {"x86_64-unknown-linux-gnu", 5, GV::LinkOnceODRLinkage,
       GV::DefaultVisibility, GV::DefaultStorageClass, true, Fast, true, false},
      {"x86_64-pc-windows-msvc", 5, GV::LinkOnceODRLinkage,
       GV::DefaultVisibility, GV::DefaultStorageClass, true, Vector, true,
       false},
      {"", 5, GV::LinkOnceODRLinkage, GV::DefaultVisibility,
       GV::DefaultStorageClass, true, Fast, true, false},
      {"arm64-apple-macosx", 5, GV::LinkOnceODRLinkage, GV::DefaultVisibility,
       GV::DefaultStorageClass, true, Fast, false, false},
      {"i686-unknown-linux-android", 5, GV::InternalLinkage,
       GV::DefaultVisibility, GV::DefaultStorageClass, true, Fast, false, true},
      {"x86_64-unknown-linux-android", 5, GV::LinkOnceODRLinkage,
       GV::DefaultVisibility, GV::DefaultStorageClass, true, Fast, true, false},
      {"x86_64-pc-windows-msvc", 6, GV::InternalLinkage, GV::DefaultVisibility,
       GV::DefaultStorageClass, true, C, false, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Triple) + " code " +
                 std::to_string(Case.Code));
    Module Mod("case", *Ctx);
    Mod.setTargetTriple(Triple(Case.Triple));
    // Imports are declarations; every other code is for definitions.
    Function *F = Case.DLL == GV::DLLImportStorageClass
                      ? zelto_EndFunction(zelto_BeginFunction(
                            &Mod, Type::getVoidTy(*Ctx), false, "f"))
                      : define(&Mod, "f");
    zelto_SetFunctionLinkage(F, Case.Code);
    EXPECT_EQ(F->getLinkage(), Case.Linkage);
    EXPECT_EQ(F->getVisibility(), Case.Visibility);
    EXPECT_EQ(F->getDLLStorageClass(), Case.DLL);
    EXPECT_EQ(F->getUnnamedAddr(), Case.LocalUnnamedAddr
                                       ? GV::UnnamedAddr::Local
                                       : GV::UnnamedAddr::None);
    EXPECT_EQ(F->getCallingConv(), Case.Convention);
    EXPECT_EQ(F->isDSOLocal(), Case.DSOLocal);
    // A comdat, when present, is named after the function and uses selection kind any.
    if (Case.Comdat) {
      ASSERT_NE(F->getComdat(), nullptr);
      EXPECT_EQ(F->getComdat()->getName(), "f");
      EXPECT_EQ(F->getComdat()->getSelectionKind(), Comdat::Any);
    } else {
      EXPECT_EQ(F->getComdat(), nullptr);
    }
    // Every row must leave a module that the verifier accepts.
    EXPECT_EQ(verifierErrors(Mod), "");
  }
}

// After internal-fast, the unknown codes 7, 9, -1 and 1 << 30 leave linkage, calling convention
// and unnamed_addr exactly as they were.
TEST_F(FunctionAttributesTest, UnknownLinkageCodesChangeNothing) {
  Function *F = define(M, "f");
  zelto_SetFunctionLinkage(F, ZELTO_LINKAGE_INTERNAL_FAST);
  for (int32_t Code : {7, 9, -1, 1 << 30}) {
    SCOPED_TRACE(Code);
    zelto_SetFunctionLinkage(F, Code);
    EXPECT_EQ(F->getLinkage(), GlobalValue::InternalLinkage);
    EXPECT_EQ(F->getCallingConv(), CallingConv::Fast);
    EXPECT_EQ(F->getUnnamedAddr(), GlobalValue::UnnamedAddr::Local);
  }
}

TEST_F(FunctionAttributesTest, ImportAfterALocalLinkageIsNotDsoLocal) {
  // LLVM rejects a dso_local dllimport; the earlier internal linkage had made
  // the function dso_local.
  M->setTargetTriple(Triple("x86_64-pc-windows-msvc"));
  Function *F = zelto_EndFunction(
      zelto_BeginFunction(M, Type::getVoidTy(*Ctx), false, "imported"));
  zelto_SetFunctionLinkage(F, ZELTO_LINKAGE_INTERNAL_C);
  EXPECT_TRUE(F->isDSOLocal());
  // Switching to imported has to clear the dso_local set by the internal code, and it returns the
  // convention to C.
  zelto_SetFunctionLinkage(F, ZELTO_LINKAGE_IMPORTED);
  EXPECT_FALSE(F->isDSOLocal());
  EXPECT_TRUE(F->hasDLLImportStorageClass());
  EXPECT_EQ(F->getCallingConv(), CallingConv::C);
}

// Each local or linkonce code applied to a bodiless function draws a verifier message naming
// @declared, while the same code on a definition draws none. Both functions are erased at the end
// of each pass so that the names are free again.
TEST_F(FunctionAttributesTest, LocalAndLinkOnceCodesAreForFunctionsWithABody) {
  for (int32_t Code :
       {ZELTO_LINKAGE_INTERNAL_FAST, ZELTO_LINKAGE_INTERNAL_FAST_3,
        ZELTO_LINKAGE_LINKONCE_ODR, ZELTO_LINKAGE_INTERNAL_C}) {
    SCOPED_TRACE(Code);
    Function *Declared = zelto_EndFunction(
        zelto_BeginFunction(M, Type::getVoidTy(*Ctx), false, "declared"));
    Function *Defined = define(M, "defined");
    zelto_SetFunctionLinkage(Declared, Code);
    zelto_SetFunctionLinkage(Defined, Code);
    EXPECT_NE(verifierErrors(*M).find("ptr @declared"), std::string::npos);
    EXPECT_EQ(verifierErrors(*M).find("ptr @defined"), std::string::npos);
    // The host declares first and builds the body later: then all is valid.
    IRBuilder<>(BasicBlock::Create(*Ctx, "entry", Declared)).CreateRetVoid();
    EXPECT_EQ(verifierErrors(*M), "");
    Declared->eraseFromParent();
    Defined->eraseFromParent();
  }
}

// Setting the callee's linkage rewrites the convention of calls whose callee it is. The call that
// only passes the function as an argument keeps C. Returning to external puts the direct call back
// on C.
TEST_F(FunctionAttributesTest, DirectCallsFollowTheNewConvention) {
  Function *Callee = define(M, "callee", i32(), 42);
  Function *Sink =
      Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), {ptr()}, false),
                       GlobalValue::ExternalLinkage, "sink", M);
  Function *Caller = define(M, "caller", i32());
  Caller->getEntryBlock().getTerminator()->eraseFromParent();
  IRBuilder<> IRB(&Caller->getEntryBlock());
  CallInst *Call = IRB.CreateCall(Callee);
  CallInst *Escape = IRB.CreateCall(Sink, {Callee}); // not a call of Callee
  IRB.CreateRet(Call);

  zelto_SetFunctionLinkage(Callee, ZELTO_LINKAGE_INTERNAL_FAST);
  EXPECT_EQ(Call->getCallingConv(), CallingConv::Fast);
  EXPECT_EQ(Escape->getCallingConv(), CallingConv::C);
  zelto_SetFunctionLinkage(Callee, ZELTO_LINKAGE_EXTERNAL);
  EXPECT_EQ(Call->getCallingConv(), CallingConv::C);
}

TEST_F(FunctionAttributesTest, CallsStillRunAfterOptimisationAndJit) {
  // A call left on the C convention after its callee became fastcc is
  // undefined; O2 then replaces it with unreachable.
  auto Owned = std::make_unique<Module>("jit", *Ctx);
  // A raw pointer is kept because ownership of the module passes to the engine below.
  Module *JM = Owned.get();
  JM->setTargetTriple(Triple(sys::getProcessTriple()));
  Function *Functions[2];
  // Both functions are built through the declaration exports, each with one plain i32 parameter:
  // index 0 is callee and index 1 is caller.
  for (int I = 0; I < 2; ++I) {
    FunctionDeclBuilder *B =
        zelto_BeginFunction(JM, i32(), false, I ? "caller" : "callee");
    zelto_AddFunctionParameter(B, i32(), "x", false, ZELTO_EXTENSION_NONE,
                               ZELTO_PASS_PLAIN);
    Functions[I] = zelto_EndFunction(B);
  }
  auto [Callee, Caller] = Functions;
  IRBuilder<> IRB(BasicBlock::Create(*Ctx, "entry", Callee));
  IRB.CreateRet(IRB.CreateAdd(Callee->getArg(0), IRB.getInt32(1)));
  Callee->addFnAttr(Attribute::NoInline); // keep the call through O2
  IRB.SetInsertPoint(BasicBlock::Create(*Ctx, "entry", Caller));
  IRB.CreateRet(IRB.CreateCall(Callee, {Caller->getArg(0)}));
  // The linkage is set after the call exists, so that call must be rewritten to fastcc.
  zelto_SetFunctionLinkage(Callee, ZELTO_LINKAGE_INTERNAL_FAST);

  std::string Error;
  std::unique_ptr<ExecutionEngine> EE(EngineBuilder(std::move(Owned))
                                          .setErrorStr(&Error)
                                          .setEngineKind(EngineKind::JIT)
                                          .create());
  ASSERT_NE(EE, nullptr) << Error;
  // The engine's data layout is applied before optimising, so the passes see the layout of the
  // code being run.
  JM->setDataLayout(EE->getDataLayout());

  runDefaultPipeline(*JM, OptimizationLevel::O2);
  EXPECT_EQ(verifierErrors(*JM), "");
  // The caller still tail-calls callee with fastcc, instead of being reduced to unreachable.
  EXPECT_TRUE(fileCheck(printed(*JM), R"(
CHECK-LABEL: define {{.*}}i32 @caller(i32 {{.*}}%x)
CHECK-NEXT: entry:
CHECK-NEXT: {{.*}} = tail call fastcc {{.*}}i32 @callee(i32 {{.*}}%x)
CHECK-NEXT: ret i32
)"));

  auto *Run = reinterpret_cast<int (*)(int)>(EE->getFunctionAddress("caller"));
  ASSERT_NE(Run, nullptr);
  // 41 goes to callee, which adds 1, so the result is 42.
  EXPECT_EQ(Run(41), 42);
}

// Codes are applied in order. 0 (noinline) removes earlier alwaysinline and inlinehint, and blocks
// a later alwaysinline. 3 (optnone) brings noinline and drops alwaysinline. 4 and 5 together
// narrow memory to argmem read. 9 adds no attribute but turns alwaysinline into noinline. 11, 99
// and 0xffffffff add nothing. Code 6 is tested separately.
TEST_F(FunctionAttributesTest, AttributeCodes) {
  const struct {
    const char *Name;
    std::vector<uint32_t> Codes;
    const char *Expected;
  } Cases[] = {
      {"noinline", {0}, "noinline"},
      {"alwaysinline", {1}, "alwaysinline"},
      {"inlinehint", {2}, "inlinehint"},
      {"noinline drops inlining asks", {1, 2, 0}, "noinline"},
      {"noinline wins over a later alwaysinline", {0, 1}, "noinline"},
      {"optnone comes with noinline", {1, 3}, "noinline optnone"},
      {"read only", {4}, "memory(read)"},
      {"argument memory only", {5}, "memory(argmem: readwrite)"},
      {"both memory limits", {4, 5}, "memory(argmem: read)"},
      {"noreturn", {7}, "noreturn"},
      {"cold", {8}, "cold"},
      {"spmd", {1, 9}, "noinline"},
      {"no inline line tables", {10}, "\"no-inline-line-tables\""},
      {"unknown codes", {11, 99, 0xffffffffu}, ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Function *F = define(M, "f");
    for (uint32_t Code : Case.Codes)
      zelto_SetFunctionAttribute(F, Code);
    EXPECT_EQ(fnAttributes(*F), Case.Expected);
    EXPECT_EQ(verifierErrors(*M), "");
    // Erasing the function frees the name "f" for the next row.
    F->eraseFromParent();
  }
}

// SPMD is recorded as an empty metadata node named zelto.spmd, not as a string attribute, and it
// replaces an earlier alwaysinline with noinline.
TEST_F(FunctionAttributesTest, SpmdIsMetadataNotAnAttribute) {
  Function *F = define(M, "kernel");
  zelto_SetFunctionAttribute(F, ZELTO_ATTRIBUTE_ALWAYSINLINE);
  zelto_SetFunctionAttribute(F, ZELTO_ATTRIBUTE_SPMD);
  MDNode *Spmd = F->getMetadata("zelto.spmd");
  ASSERT_NE(Spmd, nullptr);
  EXPECT_EQ(Spmd->getNumOperands(), 0u);
  EXPECT_TRUE(F->hasFnAttribute(Attribute::NoInline));
  EXPECT_FALSE(F->hasFnAttribute(Attribute::AlwaysInline));
  EXPECT_FALSE(F->hasFnAttribute("zelto.spmd"));
}

// Code 6 marks the return value noalias only when the function returns a pointer; on an i32 result
// it adds nothing.
TEST_F(FunctionAttributesTest, NoAliasResultOnlyOnPointerResults) {
  Function *P = define(M, "p", ptr());
  Function *I = define(M, "i", i32());
  zelto_SetFunctionAttribute(P, 6);
  zelto_SetFunctionAttribute(I, 6);
  EXPECT_TRUE(P->returnDoesNotAlias());
  EXPECT_FALSE(I->returnDoesNotAlias());
}

// Kinds 0, 1 and 2 give captures(none), readonly and nonnull on parameters a, b and c. After kinds
// 3 and -1, d prints with no attribute. Index 4 is past the last argument (0 to 3), which is
// fatal, and the message names the function and the index.
TEST_F(FunctionAttributesTest, ParameterAttributeKinds) {
  FunctionDeclBuilder *B =
      zelto_BeginFunction(M, Type::getVoidTy(*Ctx), false, "f");
  for (const char *Name : {"a", "b", "c", "d"})
    zelto_AddFunctionParameter(B, ptr(), Name, false, ZELTO_EXTENSION_NONE,
                               ZELTO_PASS_PLAIN);
  Function *F = zelto_EndFunction(B);
  zelto_SetParameterAttribute(F, 0, 0);
  zelto_SetParameterAttribute(F, 1, 1);
  zelto_SetParameterAttribute(F, 2, 2);
  zelto_SetParameterAttribute(F, 3, 3);
  zelto_SetParameterAttribute(F, 3, -1);
  EXPECT_TRUE(fileCheck(printed(*F), R"(
CHECK: void @f(ptr captures(none), ptr readonly, ptr nonnull, ptr)
)"));
  EXPECT_DEATH(zelto_SetParameterAttribute(F, 4, 0),
               "LLVM ERROR: zelto_SetParameterAttribute: function 'f' has no "
               "argument 4.");
}

// Levels 1, 2 and 3 give ssp, sspstrong and sspreq, each with the buffer size as a decimal string,
// so 4000000000 prints unchanged. Levels 0, 4 and -1 add nothing, not even the size. A second call
// adds its level alongside the first, and its size replaces the earlier one.
TEST_F(FunctionAttributesTest, StackProtectorLevels) {
  const struct {
    std::vector<std::pair<int32_t, uint32_t>> Calls;
    const char *Expected;
  } Cases[] = {
      {{{2, 8}}, "sspstrong \"stack-protector-buffer-size\"=\"8\""},
      {{{1, 4}}, "ssp \"stack-protector-buffer-size\"=\"4\""},
      {{{3, 4000000000u}},
       "sspreq \"stack-protector-buffer-size\"=\"4000000000\""},
      {{{0, 8}}, ""},
      {{{4, 8}, {-1, 8}}, ""},
      // LLVM lets the strongest level present apply.
      {{{1, 4}, {3, 16}}, "ssp sspreq \"stack-protector-buffer-size\"=\"16\""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Expected);
    Function *F = define(M, "f");
    for (auto [Level, Size] : Case.Calls)
      zelto_SetFunctionStackProtectorLevel(F, Level, Size);
    EXPECT_EQ(fnAttributes(*F), Case.Expected);
    F->eraseFromParent();
  }
}
