// The lane bodies that AArch64 kinds build their own way (the maxnum chain of
// a float lane maximum, the AND chain of all, the out-of-line 3-lane trailing
// zero count) and bitmask, emitted for CPU kind 9, linked with a C driver and
// run under qemu against the arm64 C library and the compiler's builtins.

#include "RunnerModule.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace llvm;

namespace {

// Calls every runner on rows of operands and prints "label got want" in hex,
// the wanted answer computed on the same machine by libm and the builtins.
const char *const DriverSource = R"(
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void Runner(void *, const void *, const void *, const void *);
Runner cmax_v4f32, cmax_v3f32, cmin_v3f32, all_v4i32, all_v3i32, all_v4f32,
    tzcnt_v3i32, bitmask_v4i32, bitmask_v4f32;

static const float floatRows[][4] = {
    {1.0f, NAN, 3.0f, 2.0f},    {NAN, NAN, NAN, 5.0f},
    {NAN, NAN, NAN, NAN},       {-0.0f, 0.0f, -0.0f, -1.0f},
    {0.0f, -0.0f, NAN, 0.0f},   {-INFINITY, NAN, -3.0f, 1e30f},
    {7.0f, 9.0f, NAN, 12.0f},   {5.0f, 9.0f, 7.0f, 0.5f}};
static const int32_t intRows[][4] = {
    {-1, 0, 2, 0},  {0, -1, 2, 0},        {2, 2, 2, 2},
    {-1, -1, -1, -1}, {0, 0, 0, 0},       {INT32_MIN, 1, 0, -1},
    {8, 12, 0x10000, 0}, {1, INT32_MIN, 0x40, 3}};
enum { FLOAT_ROWS = sizeof floatRows / sizeof *floatRows,
       INT_ROWS = sizeof intRows / sizeof *intRows };

static uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
static void report(const char *label, int row, int lane, uint32_t got,
                   uint32_t want) {
  printf("%s/%d/%d %x %x\n", label, row, lane, got, want);
}
static int truth(float x) { return x != 0 && x == x; }

int main(void) {
  for (int r = 0; r < FLOAT_ROWS; ++r) {
    const float *x = floatRows[r];
    float got;
    cmax_v4f32(&got, x, 0, 0);
    report("cmax.v4f32", r, 0, bits(got),
           bits(fmaxf(fmaxf(fmaxf(x[0], x[1]), x[2]), x[3])));
    cmax_v3f32(&got, x, 0, 0);
    report("cmax.v3f32", r, 0, bits(got), bits(fmaxf(fmaxf(x[0], x[1]), x[2])));
    cmin_v3f32(&got, x, 0, 0);
    report("cmin.v3f32", r, 0, bits(got), bits(fminf(fminf(x[0], x[1]), x[2])));
    int32_t all, mask, wantMask = 0;
    all_v4f32(&all, x, 0, 0);
    report("all.v4f32", r, 0, all,
           !(x[0] == 0) && !(x[1] == 0) && !(x[2] == 0) && !(x[3] == 0));
    for (int l = 0; l < 4; ++l)
      wantMask |= truth(x[l]) << l;
    bitmask_v4f32(&mask, x, 0, 0);
    report("bitmask.v4f32", r, 0, mask, wantMask);
  }
  for (int r = 0; r < INT_ROWS; ++r) {
    const int32_t *x = intRows[r];
    int32_t all, mask, wantMask = 0, counts[4];
    all_v4i32(&all, x, 0, 0);
    report("all.v4i32", r, 0, all, x[0] && x[1] && x[2] && x[3]);
    all_v3i32(&all, x, 0, 0);
    report("all.v3i32", r, 0, all, x[0] && x[1] && x[2]);
    for (int l = 0; l < 4; ++l)
      wantMask |= (x[l] != 0) << l;
    bitmask_v4i32(&mask, x, 0, 0);
    report("bitmask.v4i32", r, 0, mask, wantMask);
    tzcnt_v3i32(counts, x, 0, 0);
    for (int l = 0; l < 3; ++l)
      report("tzcnt.v3i32", r, l, counts[l],
             x[l] ? __builtin_ctz((uint32_t)x[l]) : 32);
  }
  return 0;
}
)";

// Lines the driver prints: 5 per float row, 3 + 3 per integer row.
constexpr size_t DriverLines = 8 * 5 + 8 * 6;

class IntrinsicBodiesArmTest : public LinkFixture {
protected:
  // The first context registers the targets the record needs.
  void SetUp() override {
    Ctx = zelto_CreateContext();
    Target = createTarget(13, 9);
  }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // The runners the driver calls, built through the exports for CPU kind 9
  // in float mode 0 and written as an object, optimised at OptLevel unless
  // that is negative.
  std::string runnersObject(int32_t OptLevel, StringRef Name) {
    Module *M = zelto_BeginModule(Ctx, "runners");
    zelto_SetTargetMachineForModule(M, Target.get());
    Type *F32 = Type::getFloatTy(*Ctx), *I32 = Type::getInt32Ty(*Ctx);
    auto V = [](Type *T, unsigned N) { return FixedVectorType::get(T, N); };
    using Export = Value *(*)(BodyBuilder *, Value *);
    const std::tuple<const char *, Export, Type *> Runners[] = {
        {"cmax_v4f32", zelto_Intrinsic_cmax, V(F32, 4)},
        {"cmax_v3f32", zelto_Intrinsic_cmax, V(F32, 3)},
        {"cmin_v3f32", zelto_Intrinsic_cmin, V(F32, 3)},
        {"all_v4i32", zelto_Intrinsic_all, V(I32, 4)},
        {"all_v3i32", zelto_Intrinsic_all, V(I32, 3)},
        {"all_v4f32", zelto_Intrinsic_all, V(F32, 4)},
        {"tzcnt_v3i32", zelto_Intrinsic_tzcnt, V(I32, 3)},
        {"bitmask_v4i32", zelto_Intrinsic_bitmask, V(I32, 4)},
        {"bitmask_v4f32", zelto_Intrinsic_bitmask, V(F32, 4)},
    };
    for (auto [RunnerName, Build, T] : Runners)
      addRunner(*M, RunnerName, {T},
                [Fn = Build](BodyBuilder *B, ArrayRef<Value *> A) {
                  return Fn(B, A[0]);
                });
    return finishedObject(Target.get(), M, Name, OptLevel);
  }

  ZeltoCustomContext *Ctx = nullptr;
  TargetRecord Target;
};

TEST_F(IntrinsicBodiesArmTest, ArmLaneBodiesAgreeWithTheCLibraryUnderQemu) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  for (int32_t OptLevel : {-1, 2}) {
    SCOPED_TRACE(testing::Message() << "optimisation level " << OptLevel);
    std::string Suffix = OptLevel < 0 ? "finalised" : "optimised";
    std::string Object = runnersObject(OptLevel, "runners-" + Suffix + ".o");
    // The 3-lane count stays a function of its own after optimisation.
    std::string Symbols = tool("llvm-nm", {Object});
    EXPECT_NE(Symbols.find(" t zelto.intrinsic.tzcnt."), std::string::npos)
        << Symbols;
    std::string Exe =
        linkAArch64Program("driver-" + Suffix, DriverSource, {Object});
    std::string Out;
    ASSERT_EQ(run(*Qemu, {*Qemu, Exe}, &Out), 0) << Out;
    std::istringstream Lines(Out);
    std::string Label, Got, Want;
    size_t Count = 0;
    while (Lines >> Label >> Got >> Want) {
      ++Count;
      EXPECT_EQ(Got, Want) << Label;
    }
    EXPECT_EQ(Count, DriverLines);
  }
}

} // namespace
