// Every function of the three Arm Neon modules, asked for by name in a kernel
// module, finalised, optimised and emitted by the library for an Arm CPU kind,
// against clang-22's own ACLE intrinsic on the same operands, both run under
// qemu in one freestanding program per target.

#include "BodyBuilder.h"
#include "ByName.h"
#include "QemuProgramFixture.h"
#include "ZeltoCustomContext.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

using namespace llvm;

namespace {

using ArmNeonType = ZeltoCustomContext::ArmNeonModuleType;

struct KindUse {
  int32_t CpuKind;
  ArmNeonType Type;
  const char *Qemu;
  // Functions whose instructions the kind lacks: kind 12 has no AES or SHA.
  std::vector<StringRef> LeftOut;
  // Kind 8 has no VFPv4: its fused multiply-adds run as scalar VFP fmaf,
  // which keeps subnormals and NaN payloads that Advanced SIMD flushes.
  std::set<std::string> Differ;
};

const KindUse &kindUse(int32_t CpuKind) {
  static const KindUse Uses[] = {
      {8,
       ZeltoCustomContext::ArmNeon32,
       "qemu-arm",
       {},
       {"vfma_f32", "vfmaq_f32", "vfms_f32", "vfmsq_f32", "vfma_n_f32",
        "vfmaq_n_f32"}},
      {9, ZeltoCustomContext::ArmNeon64, "qemu-aarch64", {}},
      {11, ZeltoCustomContext::ArmNeon64Ext, "qemu-aarch64", {}},
      {12,
       ZeltoCustomContext::ArmNeon64Ext,
       "qemu-aarch64",
       {"zelto_arm64_vaes", "zelto_arm64_vsha"}},
  };
  for (const KindUse &Use : Uses)
    if (Use.CpuKind == CpuKind)
      return Use;
  llvm_unreachable("no Arm Neon module for this CPU kind");
}

std::string driverObject(ArmNeonType Type) {
  SmallVector<StringRef, 3> Paths;
  StringRef(ZELTO_ARM_NEON_DRIVERS).split(Paths, ',');
  return Paths[Type].str();
}

// The ACLE name the driver's table calls a kernel by.
std::string kernelName(StringRef Function) {
  Function.consume_front("zelto_armneon_") ||
      Function.consume_front("zelto_arm64_");
  return ("kernel_" + Function).str();
}

class ArmNeonDifferentialTest
    : public QemuProgramFixture,
      public testing::WithParamInterface<std::tuple<int32_t, int32_t>> {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // kernel_<ACLE name>(out, p0, p1, p2) for every function of the kind's
  // module: operands loaded from p0..p2 (a pointer operand is p<i> itself, or
  // out for a store), the result stored to out. Counts the functions built
  // and left out.
  void buildKernels(Module *M, const KindUse &Use, unsigned &Built,
                    unsigned &Skipped) {
    PointerType *Ptr = PointerType::getUnqual(*Ctx);
    FunctionType *KernelType = FunctionType::get(
        Type::getVoidTy(*Ctx), {Ptr, Ptr, Ptr, Ptr}, /*isVarArg=*/false);
    Built = Skipped = 0;
    for (Function &Defined : *Ctx->getArmNeonModule(Use.Type)) {
      if (Defined.isDeclaration())
        continue;
      if (any_of(Use.LeftOut, [&](StringRef Prefix) {
            return Defined.getName().starts_with(Prefix);
          })) {
        ++Skipped;
        continue;
      }
      Function *Kernel =
          Function::Create(KernelType, GlobalValue::ExternalLinkage,
                           kernelName(Defined.getName()), M);
      BodyBuilder *B = zelto_BeginFunctionBody(Kernel, 0);
      Value *Out = zelto_LoadArgument(B, 0);
      bool Stores = Defined.getReturnType()->isVoidTy();
      SmallVector<Value *, 3> Ops;
      for (Argument &Param : Defined.args()) {
        Value *From = zelto_LoadArgument(B, Param.getArgNo() + 1);
        if (Param.getType()->isPointerTy())
          Ops.push_back(Stores ? Out : From);
        else
          Ops.push_back(zelto_Load(B, Param.getType(), From, 1, false, false,
                                   false, false));
      }
      Value *Result = byName(B, Defined.getName().str().c_str(), Ops);
      if (!Stores)
        zelto_Store(B, Out, Result, 1, false);
      zelto_Return(B, nullptr);
      zelto_EndFunctionBody(B);
      ++Built;
    }
  }

  ZeltoCustomContext *Ctx = nullptr;
};

// Calls of Arm Neon functions left in M.
std::vector<std::string> armNeonCalls(Module &M) {
  std::vector<std::string> Calls;
  for (Function &F : M)
    for (Instruction &I : instructions(F))
      if (auto *Call = dyn_cast<CallInst>(&I))
        if (Function *Callee = Call->getCalledFunction())
          if (Callee->getName().contains("zelto_armneon_") ||
              Callee->getName().contains("zelto_arm64_"))
            Calls.push_back(Callee->getName().str());
  return Calls;
}

// Instructions that show the function was built as its intrinsic: a single
// rounding for the doubling multiply-accumulate, a CRC and a dot product
// instruction, and vmla as a multiply then an add, never fused.
struct InstructionCheck {
  int32_t CpuKind;
  const char *Kernel;
  std::vector<const char *> InOrder;
  const char *Absent;
};

const InstructionCheck InstructionChecks[] = {
    {11, "kernel_vqrdmlahq_s16", {"sqrdmlah\t"}, "sqadd"},
    {11, "kernel___crc32cb", {"crc32cb\t"}, nullptr},
    {12, "kernel_vdot_s32", {"sdot\t"}, nullptr},
    {9, "kernel_vmlaq_f32", {"fmul\t", "fadd\t"}, "fmla"},
};

TEST_P(ArmNeonDifferentialTest, AgreesWithClangsIntrinsicUnderQemu) {
  auto [CpuKind, Level] = GetParam();
  const KindUse &Use = kindUse(CpuKind);
  auto Qemu = sys::findProgramByName(Use.Qemu);
  if (!Qemu)
    GTEST_SKIP() << Use.Qemu << " is not installed";

  // Float mode 2: fast mode may change a result's bits.
  TargetRecord Target = createTarget(13, CpuKind, 2);
  Module *M = zelto_BeginModule(Ctx, "neon");
  zelto_SetTargetMachineForModule(M, Target.get());
  unsigned Built, Skipped;
  buildKernels(M, Use, Built, Skipped);
  zelto_FinalizeModule(M, Target.get());
  zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, Level, false, 0);
  if (Level >= 2)
    EXPECT_EQ(armNeonCalls(*M), std::vector<std::string>());

  std::string Text;
  raw_string_ostream OS(Text);
  M->print(OS, nullptr);
  LLVMContext Reread;
  SMDiagnostic Diagnostic;
  std::unique_ptr<Module> Parsed =
      parseAssemblyString(Text, Diagnostic, Reread);
  ASSERT_TRUE(Parsed) << Diagnostic.getMessage().str();
  EXPECT_FALSE(verifyModule(*Parsed, &errs()));

  std::string Triple = M->getTargetTriple().str();
  std::string Kernels = finishedObject(Target.get(), M, "kernels.o");
  int Code = -1;
  std::string Output;
  ASSERT_NO_FATAL_FAILURE(
      runFreestanding(*Qemu, {driverObject(Use.Type), Kernels}, Code, Output));
  std::string Expected = "agreed " + std::to_string(Built - Use.Differ.size()) +
                         " differ " + std::to_string(Use.Differ.size()) +
                         " skipped " + std::to_string(Skipped);
  EXPECT_NE(Output.find(Expected), std::string::npos) << Triple << "\n"
                                                      << Output.substr(0, 4000);
  std::set<std::string> Differing;
  SmallVector<StringRef, 0> Lines;
  StringRef(Output).split(Lines, '\n', -1, false);
  for (StringRef Line : Lines)
    if (Line.consume_front("differ "))
      Differing.insert(Line.take_until([](char C) { return C == ' '; }).str());
  EXPECT_EQ(Differing, Use.Differ);
  EXPECT_EQ(Code, Use.Differ.empty() ? 0 : 1);

  if (Level < 2)
    return;
  for (const InstructionCheck &Check : InstructionChecks) {
    if (Check.CpuKind != CpuKind)
      continue;
    SCOPED_TRACE(Check.Kernel);
    std::string Disassembly =
        tool("llvm-objdump",
             {"-d", "--no-show-raw-insn",
              "--disassemble-symbols=" + std::string(Check.Kernel), Kernels});
    size_t At = 0;
    for (const char *Instruction : Check.InOrder) {
      At = Disassembly.find(Instruction, At);
      ASSERT_NE(At, std::string::npos) << Instruction << "\n" << Disassembly;
    }
    if (Check.Absent)
      EXPECT_EQ(Disassembly.find(Check.Absent), std::string::npos)
          << Disassembly;
  }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndLevels, ArmNeonDifferentialTest,
    testing::Combine(testing::Values(8, 9, 11, 12), testing::Values(0, 2)),
    [](const testing::TestParamInfo<std::tuple<int32_t, int32_t>> &Info) {
      return "Kind" + std::to_string(std::get<0>(Info.param)) + "Level" +
             std::to_string(std::get<1>(Info.param));
    });

} // namespace
