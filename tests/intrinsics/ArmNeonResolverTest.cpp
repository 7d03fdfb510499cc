// The Arm Neon resolver as finalisation offers it declarations: which module
// serves a name on each CPU kind, what the copied body looks like, and the
// fatal texts; llc and the library's own emission as the oracles of what the
// resolved functions become.

#include "ArmNeonResolver.h"
#include "Resolvers.h"
#include "ZeltoCustomContext.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>

using namespace llvm;

namespace {

using ArmNeonType = ZeltoCustomContext::ArmNeonModuleType;

// The features llc needs to select what each Arm CPU kind's module holds.
const char *llcTarget(int32_t CpuKind) {
  switch (CpuKind) {
  case 8:
    return "-mattr=+neon,+vfp3";
  case 9:
    return "-mattr=+neon";
  case 11:
    return "-mattr=+fullfp16,+dotprod,+crypto,+crc,+rdm";
  }
  return "-mattr=+v9a,+sve2";
}

class ArmNeonResolverTest : public testing::Test {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override {
    if (M)
      zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
  }

  // A module bound to platform 13 and the CPU kind.
  void bind(int32_t CpuKind) {
    Target = createTarget(13, CpuKind, 2);
    M = zelto_BeginModule(Ctx, "neon");
    zelto_SetTargetMachineForModule(M, Target.get());
  }

  // A declaration of Name with the type the module function of Type has.
  Function *declareAs(const char *Name, ArmNeonType Type,
                      const char *DefinedName = nullptr) {
    Function *Defined = Ctx->getArmNeonModule(Type)->getFunction(
        DefinedName ? DefinedName : Name);
    EXPECT_TRUE(Defined);
    return Function::Create(Defined->getFunctionType(),
                            GlobalValue::ExternalLinkage, Name, M);
  }

  // Finalises, then prints, parses back, verifies and compiles the module
  // with llc for its target; the assembly.
  std::string finalizeAndCompile() {
    zelto_FinalizeModule(M, Target.get());
    std::string Errors;
    raw_string_ostream ErrorStream(Errors);
    EXPECT_FALSE(verifyModule(*M, &ErrorStream)) << Errors;
    std::string Text;
    raw_string_ostream OS(Text);
    M->print(OS, nullptr);
    LLVMContext Reread;
    SMDiagnostic Diagnostic;
    std::unique_ptr<Module> Parsed =
        parseAssemblyString(Text, Diagnostic, Reread);
    EXPECT_TRUE(Parsed) << Diagnostic.getMessage().str();
    if (!Parsed)
      return "";
    EXPECT_FALSE(verifyModule(*Parsed, &ErrorStream)) << Errors;
    std::string Input = Scratch.write("neon.ll", Text);
    CommandResult R = runCommand(std::string(LLVM_TOOLS_DIR "/llc ") +
                                 llcTarget(Target->cpuKind) + " -o - " + Input);
    EXPECT_TRUE(R.Succeeded) << Text;
    return R.Output;
  }

  ZeltoCustomContext *Ctx = nullptr;
  Module *M = nullptr;
  TargetRecord Target;
  ScratchDir Scratch;
};

// The body comes from the module the CPU kind's architecture takes, and
// becomes an internal, always-inlined C function of the user module.
TEST_F(ArmNeonResolverTest, CopiesTheBodyOfTheKindsModule) {
  const struct {
    const char *Name;
    int32_t CpuKind;
    ArmNeonType From;
    const char *Instruction;
  } Cases[] = {
      {"zelto_armneon_vaddq_f64", 9, ZeltoCustomContext::ArmNeon64,
       "fadd\tv0.2d, v0.2d, v1.2d"},
      {"zelto_armneon_vqaddq_s8", 8, ZeltoCustomContext::ArmNeon32, "vqadd.s8"},
      {"zelto_armneon_vqaddq_s8", 12, ZeltoCustomContext::ArmNeon64,
       "sqadd\tv0.16b"},
      {"zelto_arm64_vdot_u32", 11, ZeltoCustomContext::ArmNeon64Ext,
       "udot\tv0.2s"},
      {"zelto_arm64_vqrdmlahq_s16", 12, ZeltoCustomContext::ArmNeon64Ext,
       "sqrdmlah\tv0.8h"},
      {"zelto_arm64___crc32cb", 11, ZeltoCustomContext::ArmNeon64Ext,
       "crc32cb"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name + std::string(" on kind ") +
                 std::to_string(Case.CpuKind));
    bind(Case.CpuKind);
    Function *F = declareAs(Case.Name, Case.From);
    // A caller, whose call must follow the function's convention.
    Function *Caller = Function::Create(
        F->getFunctionType(), GlobalValue::ExternalLinkage, "caller", M);
    SmallVector<Value *, 3> Args;
    for (Argument &A : Caller->args())
      Args.push_back(&A);
    IRBuilder<> B(BasicBlock::Create(*Ctx, "entry", Caller));
    CallInst *Call = B.CreateCall(F, Args);
    B.CreateRet(Call);
    std::string Assembly = finalizeAndCompile();
    EXPECT_EQ(Call->getCallingConv(), CallingConv::C);
    EXPECT_FALSE(F->hasComdat());
    EXPECT_FALSE(F->isDeclaration());
    EXPECT_EQ(F->getLinkage(), GlobalValue::InternalLinkage);
    EXPECT_EQ(F->getVisibility(), GlobalValue::DefaultVisibility);
    EXPECT_EQ(F->getDLLStorageClass(), GlobalValue::DefaultStorageClass);
    EXPECT_TRUE(F->isDSOLocal());
    EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline));
    EXPECT_EQ(F->getCallingConv(), CallingConv::C);
    EXPECT_NE(Assembly.find(Case.Instruction), std::string::npos) << Assembly;
    zelto_DestroyModule(M);
    M = nullptr;
  }
}

TEST_F(ArmNeonResolverTest, IsOfferedDeclarationsLast) {
  ArrayRef<ModuleResolver> Resolvers = getModuleResolvers();
  ASSERT_FALSE(Resolvers.empty());
  EXPECT_EQ(Resolvers.back(), &resolveArmNeonFunction);
}

// Names without either prefix are left alone, whoever offers them.
TEST_F(ArmNeonResolverTest, DeclinesOtherNames) {
  bind(11);
  Type *F32 = Type::getFloatTy(*Ctx);
  for (const char *Name : {"zelto.intrinsic.sin.30.f32", "zelto_armneon",
                           "zelto_arm64", "vaddq_f32"}) {
    SCOPED_TRACE(Name);
    Function *F = Function::Create(FunctionType::get(F32, {F32}, false),
                                   GlobalValue::ExternalLinkage, Name, M);
    for (bool FromFinalize : {true, false})
      EXPECT_FALSE(resolveArmNeonFunction(F, Target.get(), FromFinalize));
    EXPECT_TRUE(F->isDeclaration());
    EXPECT_EQ(F->getLinkage(), GlobalValue::ExternalLinkage);
  }
  EXPECT_EQ(M->size(), 4u);
}

// The FPCR read stays one inline-assembly call, now inside the user module.
TEST_F(ArmNeonResolverTest, FpcrReadBecomesInternalAlwaysInline) {
  bind(12);
  Function *F =
      declareAs("zelto_armneon_get_fpcr", ZeltoCustomContext::ArmNeon64);
  std::string Assembly = finalizeAndCompile();
  ASSERT_FALSE(F->isDeclaration());
  EXPECT_EQ(F->getLinkage(), GlobalValue::InternalLinkage);
  EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline));
  const auto *Call = dyn_cast<CallInst>(&F->getEntryBlock().front());
  ASSERT_TRUE(Call && Call->isInlineAsm());
  EXPECT_EQ(cast<InlineAsm>(Call->getCalledOperand())->getAsmString(),
            "mrs $0, fpcr");
  EXPECT_NE(Assembly.find("mrs\tx0, FPCR"), std::string::npos) << Assembly;
}

// Both modules load vectors with the alignment of their elements only.
TEST_F(ArmNeonResolverTest, Vld1LoadsWithElementAlignment) {
  for (int32_t CpuKind : {8, 9}) {
    SCOPED_TRACE(CpuKind);
    bind(CpuKind);
    Function *F = declareAs("zelto_armneon_vld1q_s32",
                            CpuKind == 8 ? ZeltoCustomContext::ArmNeon32
                                         : ZeltoCustomContext::ArmNeon64);
    finalizeAndCompile();
    std::vector<uint64_t> Alignments;
    for (Instruction &I : instructions(F))
      if (auto *Load = dyn_cast<LoadInst>(&I))
        Alignments.push_back(Load->getAlign().value());
    EXPECT_EQ(Alignments, std::vector<uint64_t>{4});
    zelto_DestroyModule(M);
    M = nullptr;
  }
}

// Each declaration is finalised in a child process that must die with the
// text; Declare makes it in the bound module.
class ArmNeonResolverDeathTest : public ArmNeonResolverTest {
protected:
  template <typename DeclareFn>
  void finalizeDies(int32_t CpuKind, DeclareFn Declare, const char *Text) {
    EXPECT_DEATH(
        {
          bind(CpuKind);
          Declare();
          zelto_FinalizeModule(M, Target.get());
        },
        Text);
  }
};

TEST_F(ArmNeonResolverDeathTest, NameTheKindsModulesLackIsFatal) {
  const struct {
    const char *Name;
    int32_t CpuKind;
    ArmNeonType TypeFrom;
    const char *DefinedName;
  } Cases[] = {
      {"zelto_armneon_vaddq_f64", 8, ZeltoCustomContext::ArmNeon64, nullptr},
      // Type 2 is AArch64 code: a 32-bit kind never looks there.
      {"zelto_arm64_vdot_u32", 8, ZeltoCustomContext::ArmNeon64Ext, nullptr},
      // Type 2 names carry their own prefix only.
      {"zelto_armneon_vaddh_f16", 11, ZeltoCustomContext::ArmNeon64Ext,
       "zelto_arm64_vaddh_f16"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    finalizeDies(
        Case.CpuKind,
        [&] { declareAs(Case.Name, Case.TypeFrom, Case.DefinedName); },
        ("LLVM ERROR: Unable to find Arm Neon function `" +
         std::string(Case.Name) + "`")
            .c_str());
  }
}

// The prefix is searched anywhere in the name, so a longer name is taken for
// an Arm Neon function that no module has.
TEST_F(ArmNeonResolverDeathTest, PrefixInsideTheNameIsFatal) {
  finalizeDies(
      9,
      [&] {
        declareAs("my_zelto_armneon_vaddq_f32", ZeltoCustomContext::ArmNeon64,
                  "zelto_armneon_vaddq_f32");
      },
      "LLVM ERROR: Unable to find Arm Neon function "
      "`my_zelto_armneon_vaddq_f32`");
}

// Armv8.0 lacks every extension the functions of type 2 are written for.
TEST_F(ArmNeonResolverDeathTest, ExtensionFunctionOnArmv8IsFatal) {
  finalizeDies(
      9,
      [&] {
        declareAs("zelto_arm64_vdot_u32", ZeltoCustomContext::ArmNeon64Ext);
      },
      "LLVM ERROR: Arm Neon function `zelto_arm64_vdot_u32` needs the "
      "Armv8\\.2-A extensions, which CPU kind 9 lacks");
}

// A 32-bit module passes half-precision vectors as vectors of i32: a host's
// declaration with the AArch64 type cannot take that body.
TEST_F(ArmNeonResolverDeathTest, DeclarationOfAnotherTypeIsFatal) {
  finalizeDies(
      8,
      [&] {
        declareAs("zelto_armneon_vld1q_f16", ZeltoCustomContext::ArmNeon64);
      },
      "LLVM ERROR: Arm Neon function `zelto_armneon_vld1q_f16` is declared "
      "as `<8 x half> \\(ptr\\)` but defined as `<4 x i32> \\(ptr\\)` for "
      "CPU kind 8");
}

} // namespace
