// The three Arm Neon bitcode images as the build leaves them: read back with
// LLVM's reader and llvm-dis, checked against the inventory and against
// clang's own expansion of each intrinsic, emitted for the CPU kinds whose
// modules take their functions, and run under qemu.

#include "ZeltoCustomContext.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

std::string imagePath(int Type) {
  SmallVector<StringRef, 3> Paths;
  StringRef(ZELTO_ARM_NEON_IMAGES).split(Paths, ',');
  return Paths[Type].str();
}

// The generator's outputs, in ArmNeon/ beside the images.
std::string generatedPath(const Twine &Name) {
  SmallString<128> Path = sys::path::parent_path(imagePath(0));
  sys::path::append(Path, "ArmNeon", Name);
  return Path.str().str();
}

// The names the generator expanded from the inventory for one image.
std::vector<std::string> inventoryNames(int Type) {
  auto Buffer =
      MemoryBuffer::getFile(generatedPath("ArmNeon" + Twine(Type) + ".names"));
  EXPECT_TRUE(bool(Buffer));
  std::vector<std::string> Names;
  if (!Buffer)
    return Names;
  SmallVector<StringRef, 0> Lines;
  (*Buffer)->getBuffer().split(Lines, '\n', -1, false);
  for (StringRef Line : Lines)
    Names.push_back(Line.str());
  return Names;
}

std::unique_ptr<Module> parse(const std::string &Path, LLVMContext &Ctx) {
  SMDiagnostic Error;
  std::unique_ptr<Module> M = parseIRFile(Path, Error, Ctx);
  if (!M) {
    ADD_FAILURE() << Path << ": " << Error.getMessage().str();
    return M;
  }
  std::string Problems;
  raw_string_ostream OS(Problems);
  EXPECT_FALSE(verifyModule(*M, &OS)) << Path << ": " << Problems;
  return M;
}

std::set<std::string> definedFunctions(const Module &M) {
  std::set<std::string> Names;
  for (const Function &F : M)
    if (!F.isDeclaration())
      Names.insert(F.getName().str());
  return Names;
}

// How each image is made, restated independently of the build: the wrapper
// sources, the flags of a CPU that has every intrinsic of the image, and the
// CPU kinds whose modules the image's functions are copied into.
struct ImageUse {
  std::vector<std::string> Sources;
  std::vector<std::string> ClangFlags;
  std::vector<int32_t> CpuKinds;
};

const ImageUse &imageUse(int Type) {
  static const ImageUse Uses[] = {
      {{"ArmNeonCommon.c"},
       {"--target=armv7a-linux-gnueabi", "-mfloat-abi=softfp",
        "-mfpu=neon-vfpv4"},
       {ZELTO_CPU_ARMV7A, ZELTO_CPU_ARM_THUMB2}},
      {{"ArmNeonCommon.c", "ArmNeonAArch64.c"},
       {"--target=aarch64-linux-gnu"},
       {ZELTO_CPU_ARMV8A, ZELTO_CPU_ARMV8A_HALFFP, ZELTO_CPU_ARMV9A}},
      // Only the half-precision kind has the crypto, CRC, dot-product and
      // rounding doubling instructions.
      {{"ArmNeonExtensions.c"},
       {"--target=aarch64-linux-gnu", "-march=armv8.2-a+fp16+dotprod+crypto"},
       {ZELTO_CPU_ARMV8A_HALFFP}},
  };
  return Uses[Type];
}

// The bytes an access touches and its alignment: the optimiser may read a
// vector of halves as a vector of i32, the type in which it is returned.
std::string describeAccess(StringRef Kind, Type *Ty, Align Alignment) {
  return (Kind + " " + Twine(Ty->getPrimitiveSizeInBits() / 8) +
          " bytes align " + Twine(Alignment.value()))
      .str();
}

// What a function does beyond its arguments: the intrinsics and inline
// assembly it calls and its accesses to memory that is not its own stack
// frame, sorted. Clang's vld1 intrinsic for 32-bit Arm, which the optimiser
// turns into a plain load, counts as that load.
std::vector<std::string> effects(const Function &F) {
  std::vector<std::string> Effects;
  for (const Instruction &I : instructions(F)) {
    if (const auto *Call = dyn_cast<CallInst>(&I)) {
      const Function *Callee = Call->getCalledFunction();
      if (Call->isInlineAsm()) {
        Effects.push_back("asm");
      } else if (Callee &&
                 Callee->getName().starts_with("llvm.arm.neon.vld1.")) {
        auto *Alignment = cast<ConstantInt>(Call->getArgOperand(1));
        Effects.push_back(describeAccess("load", Call->getType(),
                                         Align(Alignment->getZExtValue())));
      } else {
        Effects.push_back(Callee ? Callee->getName().str() : "indirect call");
      }
    } else if (const auto *Load = dyn_cast<LoadInst>(&I)) {
      if (!isa<AllocaInst>(getUnderlyingObject(Load->getPointerOperand())))
        Effects.push_back(
            describeAccess("load", Load->getType(), Load->getAlign()));
    } else if (const auto *Store = dyn_cast<StoreInst>(&I)) {
      if (!isa<AllocaInst>(getUnderlyingObject(Store->getPointerOperand())))
        Effects.push_back(describeAccess(
            "store", Store->getValueOperand()->getType(), Store->getAlign()));
    }
  }
  std::sort(Effects.begin(), Effects.end());
  return Effects;
}

// One inline-assembly call and a return.
const InlineAsm *onlyInlineAsm(const Function &F) {
  if (F.size() != 1 || F.front().size() != 2)
    return nullptr;
  const auto *Call = dyn_cast<CallInst>(&F.front().front());
  return Call ? dyn_cast<InlineAsm>(Call->getCalledOperand()) : nullptr;
}

// An AArch64 Linux program with no C library, linked with the images of types
// 1 and 2: exits with the number of the first check that fails, 0 if none.
const char *const AArch64Driver = R"(
#include <arm_neon.h>

uint64_t zelto_armneon_get_fpcr(void);
void zelto_armneon_set_fpcr(uint64_t);
float32x2_t zelto_armneon_vrndi_f32(float32x2_t);
float32x2_t zelto_armneon_vmla_f32(float32x2_t, float32x2_t, float32x2_t);
float32x2_t zelto_armneon_vfma_f32(float32x2_t, float32x2_t, float32x2_t);
int32x4_t zelto_armneon_vld1q_s32(const int32_t *);
void zelto_armneon_vst1q_s32(int32_t *, int32x4_t);
int16_t zelto_arm64_vqrdmlahh_s16(int16_t, int16_t, int16_t);
int16x4_t zelto_arm64_vqrdmlsh_s16(int16x4_t, int16x4_t, int16x4_t);
uint32_t zelto_arm64___crc32b(uint32_t, uint8_t);
uint32_t zelto_arm64___crc32w(uint32_t, uint32_t);
uint32_t zelto_arm64___crc32cd(uint32_t, uint64_t);
uint32x2_t zelto_arm64_vdot_u32(uint32x2_t, uint8x8_t, uint8x8_t);
float16_t zelto_arm64_vaddh_f16(float16_t, float16_t);

// Bit by bit, least significant first, as the CRC32 instructions define it.
static uint32_t crc(uint32_t c, uint64_t data, int bytes, uint32_t poly) {
  for (int i = 0; i < bytes * 8; ++i)
    c = (c >> 1) ^ (((c ^ (uint32_t)(data >> i)) & 1) ? poly : 0);
  return c;
}

static int32_t data[8] __attribute__((aligned(16))) = {0, 1, -2, 3, -4, 5};
static int32_t out[8] __attribute__((aligned(16)));

static int check(void) {
  // 1 + 2^-12 squared is 1 + 2^-11 + 2^-24, a tie that rounds to 1 + 2^-11.
  float32x2_t a = vdup_n_f32(-0x1.002p0f), b = vdup_n_f32(0x1.001p0f);
  if (zelto_armneon_vmla_f32(a, b, b)[0] != 0.0f) return 1;
  if (zelto_armneon_vfma_f32(a, b, b)[0] != 0x1p-24f) return 2;

  float32x2_t halves = {1.5f, -1.5f};
  uint64_t fpcr = zelto_armneon_get_fpcr();
  zelto_armneon_set_fpcr(fpcr | 0xC00000); // round toward zero
  if ((zelto_armneon_get_fpcr() & 0xC00000) != 0xC00000) return 3;
  float32x2_t truncated = zelto_armneon_vrndi_f32(halves);
  zelto_armneon_set_fpcr(fpcr);
  if (truncated[0] != 1.0f || truncated[1] != -1.0f) return 4;
  if (zelto_armneon_vrndi_f32(halves)[0] != 2.0f) return 5;

  // One rounding of a + 2bc, not a rounded doubling multiply then an add.
  if (zelto_arm64_vqrdmlahh_s16(-1, -32768, -32768) != 32767) return 6;
  int16x4_t x = vdup_n_s16(1), y = vdup_n_s16(-32768);
  if (zelto_arm64_vqrdmlsh_s16(x, y, y)[0] != -32767) return 7;

  if (zelto_arm64___crc32b(~0u, 'a') != crc(~0u, 'a', 1, 0xEDB88320)) return 8;
  if (zelto_arm64___crc32w(~0u, 0x12345678) !=
      crc(~0u, 0x12345678, 4, 0xEDB88320)) return 9;
  if (zelto_arm64___crc32cd(7, 0x0123456789ABCDEFull) !=
      crc(7, 0x0123456789ABCDEFull, 8, 0x82F63B78)) return 10;

  uint8x8_t bytes = {1, 2, 3, 4, 5, 6, 7, 8}, weights = {1, 1, 1, 1, 2, 2, 2, 2};
  uint32x2_t dot = zelto_arm64_vdot_u32((uint32x2_t){1, 2}, bytes, weights);
  if (dot[0] != 11 || dot[1] != 54) return 11;
  if (zelto_arm64_vaddh_f16(1.5, 2.25) != (float16_t)3.75) return 12;

  // Element alignment: a pointer four bytes past a 16-byte boundary.
  int32x4_t v = zelto_armneon_vld1q_s32(data + 1);
  if (v[0] != 1 || v[1] != -2 || v[2] != 3 || v[3] != -4) return 13;
  zelto_armneon_vst1q_s32(out + 1, v);
  if (out[0] != 0 || out[1] != 1 || out[4] != -4 || out[5] != 0) return 14;
  return 0;
}

void _start(void) {
  register long code __asm__("x0") = check();
  register long number __asm__("x8") = 93;
  __asm__ volatile("svc #0" : : "r"(code), "r"(number));
  __builtin_unreachable();
}
)";

// The same for 32-bit Arm and the image of type 0. Half-precision vectors
// cross calls as vectors of i32. Without VFPv4 the fused multiply-add is a
// call of fmaf, given here in place of the C library's: the product of two
// floats is exact in double.
const char *const ArmDriver = R"(
#include <arm_neon.h>

float fmaf(float a, float b, float c) { return (double)a * b + c; }

float32x4_t zelto_armneon_vmlaq_f32(float32x4_t, float32x4_t, float32x4_t);
float32x4_t zelto_armneon_vfmaq_f32(float32x4_t, float32x4_t, float32x4_t);
int8x16_t zelto_armneon_vqaddq_s8(int8x16_t, int8x16_t);
int32x4_t zelto_armneon_vcvtq_s32_f32(float32x4_t);
int32x4_t zelto_armneon_vld1q_s32(const int32_t *);
void zelto_armneon_vst1q_s32(int32_t *, int32x4_t);
int32x2_t zelto_armneon_vld1_f16(const void *);
void zelto_armneon_vst1_f16(void *, int32x2_t);

static int32_t data[8] __attribute__((aligned(16))) = {0, 1, -2, 3, -4, 5};
static int32_t out[8] __attribute__((aligned(16)));
static uint16_t halves[6] __attribute__((aligned(16))) = {0, 0x3C00, 0xC000,
                                                          0x7BFF, 0x0001};
static uint16_t halvesOut[6] __attribute__((aligned(16)));

static int check(void) {
  float32x4_t a = vdupq_n_f32(-0x1.002p0f), b = vdupq_n_f32(0x1.001p0f);
  if (zelto_armneon_vmlaq_f32(a, b, b)[3] != 0.0f) return 1;
  if (zelto_armneon_vfmaq_f32(a, b, b)[3] != 0x1p-24f) return 2;
  if (zelto_armneon_vqaddq_s8(vdupq_n_s8(100), vdupq_n_s8(100))[15] != 127)
    return 3;
  int32x4_t rounded = zelto_armneon_vcvtq_s32_f32((float32x4_t){-1.5f, 2.5f});
  if (rounded[0] != -1 || rounded[1] != 2) return 4;

  int32x4_t v = zelto_armneon_vld1q_s32(data + 1);
  if (v[0] != 1 || v[1] != -2 || v[2] != 3 || v[3] != -4) return 5;
  zelto_armneon_vst1q_s32(out + 1, v);
  if (out[0] != 0 || out[1] != 1 || out[4] != -4 || out[5] != 0) return 6;
  zelto_armneon_vst1_f16(halvesOut + 1, zelto_armneon_vld1_f16(halves + 1));
  for (int i = 0; i < 6; ++i)
    if (halvesOut[i] != (i >= 1 && i <= 4 ? halves[i] : 0)) return 7;
  return 0;
}

void _start(void) {
  register long code __asm__("r0") = check();
  register long number __asm__("r7") = 1;
  __asm__ volatile("svc #0" : : "r"(code), "r"(number));
  __builtin_unreachable();
}
)";

} // namespace

class ArmNeonImagesTest : public LinkFixture {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // The image bound to the CPU kind's Linux target and written as an object;
  // the object's path, with the bound triple in Triple.
  std::string emitImage(int Type, int32_t CpuKind, std::string *Triple) {
    std::unique_ptr<Module> M = parse(imagePath(Type), *Ctx);
    if (!M)
      return "";
    TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX_GENERIC, CpuKind);
    zelto_SetTargetMachineForModule(M.get(), Target.get());
    *Triple = M->getTargetTriple().str();
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), M.get(), &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    return writeFile("image" + std::to_string(Type) + "-" +
                         std::to_string(CpuKind) + ".o",
                     Object.Bytes);
  }

  // Links a freestanding driver for Triple with the objects and runs it.
  int runDriver(StringRef Source, StringRef Triple,
                std::vector<std::string> Objects,
                std::vector<std::string> QemuArgs,
                std::vector<std::string> Flags = {}) {
    Flags.insert(Flags.end(), {"-ffreestanding", "-fno-pic",
                               "-fno-stack-protector", "-ffp-contract=off"});
    std::string Driver = compile("driver", Source, Triple, Flags);
    std::string Exe = path("driver");
    std::vector<std::string> Args = {"zelto", "-flavor", "ld",  "-static",
                                     "-e",    "_start",  Driver};
    Args.insert(Args.end(), Objects.begin(), Objects.end());
    Args.insert(Args.end(), {"-o", Exe});
    LinkResult R = link(Args);
    EXPECT_EQ(R.Code, 0) << R.Text;
    std::vector<StringRef> Run(QemuArgs.begin(), QemuArgs.end());
    Run.push_back(Exe);
    return run(QemuArgs[0], Run);
  }

  ZeltoCustomContext *Ctx = nullptr;
};

class ArmNeonImageTest : public ArmNeonImagesTest,
                         public testing::WithParamInterface<int> {};

TEST_P(ArmNeonImageTest, IsRawBitcodeThatLlvmDisReads) {
  auto Buffer = MemoryBuffer::getFile(imagePath(GetParam()));
  ASSERT_TRUE(bool(Buffer));
  StringRef Bytes = (*Buffer)->getBuffer();
  EXPECT_TRUE(Bytes.starts_with(StringRef("BC\xC0\xDE", 4)));
  std::string Text = tool("llvm-dis", {imagePath(GetParam()), "-o", "-"});
  EXPECT_NE(Text.find("define "), std::string::npos);
  EXPECT_EQ(Text.find("\"target-cpu\""), std::string::npos);
}

TEST_P(ArmNeonImageTest, DefinesExactlyTheInventoryNames) {
  std::unique_ptr<Module> M = parse(imagePath(GetParam()), *Ctx);
  ASSERT_TRUE(M);
  std::vector<std::string> Names = inventoryNames(GetParam());
  EXPECT_EQ(definedFunctions(*M),
            std::set<std::string>(Names.begin(), Names.end()));
  EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()).size(),
            Names.size());
  // Everything else a wrapper refers to is an LLVM intrinsic.
  for (const Function &F : *M)
    if (F.isDeclaration())
      EXPECT_TRUE(F.isIntrinsic()) << F.getName().str();
}

// A wrapper is copied into user modules and inlined there: a few instructions,
// nothing that ties it to its image, the CPU it was compiled for, or a caller.
TEST_P(ArmNeonImageTest, EveryWrapperIsOneShortBlockFreeOfItsImage) {
  std::unique_ptr<Module> M = parse(imagePath(GetParam()), *Ctx);
  ASSERT_TRUE(M);
  EXPECT_TRUE(M->global_empty());
  EXPECT_TRUE(M->alias_empty());
  EXPECT_TRUE(M->ifunc_empty());
  for (const Function &F : *M) {
    if (F.isDeclaration())
      continue;
    SCOPED_TRACE(F.getName().str());
    ASSERT_EQ(F.size(), 1u);
    EXPECT_LE(F.front().size(), 8u);
    EXPECT_TRUE(isa<ReturnInst>(F.front().getTerminator()));
    EXPECT_EQ(F.getLinkage(), GlobalValue::ExternalLinkage);
    EXPECT_EQ(F.getCallingConv(), CallingConv::C);
    EXPECT_TRUE(F.hasFnAttribute(Attribute::NoUnwind));
    EXPECT_FALSE(F.hasAddressTaken());
    for (const char *Attribute : {"target-cpu", "target-features", "tune-cpu"})
      EXPECT_FALSE(F.hasFnAttribute(Attribute)) << Attribute;
    for (const Instruction &I : F.front())
      EXPECT_FALSE(isa<AllocaInst>(I));
  }
}

// The wrapper sources compiled again without optimisation for a CPU that has
// every intrinsic: each image function calls what clang's own expansion of
// the intrinsic calls, and accesses memory as it does.
TEST_P(ArmNeonImageTest, WrappersCallTheIntrinsicsOfClangsOwnExpansion) {
  std::unique_ptr<Module> Image = parse(imagePath(GetParam()), *Ctx);
  ASSERT_TRUE(Image);
  const ImageUse &Use = imageUse(GetParam());
  std::set<std::string> Compared;
  for (const std::string &Source : Use.Sources) {
    SCOPED_TRACE(Source);
    std::string Output = path(Source + ".ll");
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::string SourcePath = generatedPath(Source);
    std::vector<StringRef> Args = {
        Clang, "-O0",        "-ffreestanding", "-ffp-contract=off",
        "-S",  "-emit-llvm", SourcePath,       "-o",
        Output};
    Args.insert(Args.end(), Use.ClangFlags.begin(), Use.ClangFlags.end());
    ASSERT_EQ(sys::ExecuteAndWait(Clang, Args), 0);
    LLVMContext OracleCtx;
    std::unique_ptr<Module> Oracle = parse(Output, OracleCtx);
    ASSERT_TRUE(Oracle);
    for (const Function &Expected : *Oracle) {
      if (Expected.isDeclaration())
        continue;
      SCOPED_TRACE(Expected.getName().str());
      const Function *F = Image->getFunction(Expected.getName());
      ASSERT_TRUE(F && !F->isDeclaration());
      EXPECT_EQ(effects(*F), effects(Expected));
      Compared.insert(Expected.getName().str());
    }
  }
  EXPECT_EQ(Compared, definedFunctions(*Image));
}

// Without target attributes the whole image compiles for each CPU kind that
// takes its functions, every wrapper becoming a symbol of the object.
TEST_P(ArmNeonImageTest, EmitsForEachCpuKindThatUsesIt) {
  std::vector<std::string> Names = inventoryNames(GetParam());
  std::sort(Names.begin(), Names.end());
  for (int32_t CpuKind : imageUse(GetParam()).CpuKinds) {
    SCOPED_TRACE(CpuKind);
    std::string Triple;
    std::string Object = emitImage(GetParam(), CpuKind, &Triple);
    ASSERT_FALSE(Object.empty());
    std::string Symbols =
        tool("llvm-nm", {"--defined-only", "--just-symbol-name", Object});
    SmallVector<StringRef, 0> Lines;
    StringRef(Symbols).split(Lines, '\n', -1, false);
    std::vector<std::string> Defined(Lines.begin(), Lines.end());
    std::sort(Defined.begin(), Defined.end());
    EXPECT_EQ(Defined, Names);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ArmNeonImageTest, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &Info) {
                           return "Type" + std::to_string(Info.param);
                         });

// The inventory's lines expand as written, into the image of each type.
TEST_F(ArmNeonImagesTest, InventoryExpandsStemsSuffixesAndQForms) {
  std::vector<std::string> Lists[3] = {inventoryNames(0), inventoryNames(1),
                                       inventoryNames(2)};
  std::set<std::string> Sets[3];
  for (int Type = 0; Type < 3; ++Type)
    Sets[Type].insert(Lists[Type].begin(), Lists[Type].end());
  struct Case {
    const char *Name;
    bool InType[3];
  } Cases[] = {
      {"zelto_armneon_vld1q_s32", {true, true, false}},
      {"zelto_armneon_vld1_f16", {true, true, false}},
      {"zelto_armneon_vaddq_f64", {false, true, false}},
      {"zelto_armneon_get_fpcr", {false, true, false}},
      {"zelto_armneon_vcvtq_f32_u32", {true, true, false}},
      {"zelto_armneon_vqdmulhq_n_s16", {true, true, false}},
      {"zelto_arm64_vdot_u32", {false, false, true}},
      {"zelto_arm64_vdotq_s32", {false, false, true}},
      {"zelto_arm64___crc32cd", {false, false, true}},
      {"zelto_arm64_vcvth_u64_f16", {false, false, true}},
      {"zelto_armneon_vfmsq_n_f16", {false, false, false}},
      {"zelto_arm64_vfmsq_n_f16", {false, false, true}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    for (int Type = 0; Type < 3; ++Type)
      EXPECT_EQ(Sets[Type].count(C.Name), size_t(C.InType[Type])) << Type;
  }
  // Type 1 holds type 0 first, then its own; type 2 shares no name.
  ASSERT_GE(Lists[1].size(), Lists[0].size());
  EXPECT_TRUE(std::equal(Lists[0].begin(), Lists[0].end(), Lists[1].begin()));
  for (const std::string &Name : Lists[2]) {
    EXPECT_TRUE(StringRef(Name).starts_with("zelto_arm64_")) << Name;
    EXPECT_EQ(Sets[1].count(Name), 0u) << Name;
  }
  for (const std::string &Name : Lists[1])
    EXPECT_TRUE(StringRef(Name).starts_with("zelto_armneon_")) << Name;
}

TEST_F(ArmNeonImagesTest, FpcrWrappersAreTheInlineAssembly) {
  std::unique_ptr<Module> M = parse(imagePath(1), *Ctx);
  ASSERT_TRUE(M);
  const Function *Get = M->getFunction("zelto_armneon_get_fpcr");
  const Function *Set = M->getFunction("zelto_armneon_set_fpcr");
  ASSERT_TRUE(Get && Set);
  Type *I64 = Type::getInt64Ty(*Ctx);
  EXPECT_EQ(Get->getFunctionType(), FunctionType::get(I64, false));
  EXPECT_EQ(Set->getFunctionType(),
            FunctionType::get(Type::getVoidTy(*Ctx), {I64}, false));
  const InlineAsm *Read = onlyInlineAsm(*Get);
  const InlineAsm *Write = onlyInlineAsm(*Set);
  ASSERT_TRUE(Read && Write);
  EXPECT_EQ(Read->getAsmString(), "mrs $0, fpcr");
  EXPECT_EQ(Read->getConstraintString(), "=r");
  EXPECT_FALSE(Read->hasSideEffects());
  EXPECT_EQ(Write->getAsmString(), "msr fpcr, $0");
  EXPECT_EQ(Write->getConstraintString(), "r");
  EXPECT_TRUE(Write->hasSideEffects());
}

TEST_F(ArmNeonImagesTest, AArch64WrappersRunUnderQemu) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  std::string Triple;
  std::string Advanced = emitImage(1, 11, &Triple);
  std::string Extensions = emitImage(2, 11, &Triple);
  EXPECT_EQ(runDriver(AArch64Driver, Triple, {Advanced, Extensions},
                      {*Qemu, "-cpu", "max"}),
            0)
      << "the number of the first failing check";
}

TEST_F(ArmNeonImagesTest, Armv7WrappersRunUnderQemu) {
  auto Qemu = sys::findProgramByName("qemu-arm");
  if (!Qemu)
    GTEST_SKIP() << "qemu-arm is not installed";
  for (int32_t CpuKind : {ZELTO_CPU_ARMV7A, ZELTO_CPU_ARM_THUMB2}) {
    SCOPED_TRACE(CpuKind);
    std::string Triple;
    std::string Image = emitImage(0, CpuKind, &Triple);
    EXPECT_EQ(runDriver(ArmDriver, Triple, {Image}, {*Qemu, "-cpu", "max"},
                        {"-mfpu=neon", "-mfloat-abi=softfp"}),
              0)
        << "the number of the first failing check";
  }
}
