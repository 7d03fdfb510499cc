// Kernels that call sin, cos, pow and atan2 on float4 and double2, built
// through the exports, finalised, optimised at level 2, emitted and linked
// with a C driver against each target's libsleef, then run: natively on
// x86-64, under qemu on AArch64 and ARMv7. The driver calls the SLEEF function
// each record should pick directly and compares the bits; the object's
// undefined symbols show the pick, and strict rows must also give the bits of
// x86-64's portable deterministic functions, so they agree across targets.

#include "LinkFixture.h"
#include "SleefKernels.h"
#include "TargetRecord.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <sleef.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// The SLEEF functions a record's kernels call, by the resolver's rules and
// the libraries on this machine: sin, cos, pow and atan2 on float4, then on
// double2 (null: no row, strict double2 on ARMv7 being fatal).
struct PickRow {
  int32_t CpuKind, FloatMode, MathPrecision;
  const char *Float4[4];
  const char *Double2[4];
};

const PickRow PickRows[] = {
    // x86-64 SSE4.2.
    {ZELTO_CPU_X64_SSE4,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_sinf4_u35sse4", "Sleef_cosf4_u35sse4", "Sleef_powf4_u10sse4",
      "Sleef_atan2f4_u35sse4"},
     {"Sleef_sind2_u35sse4", "Sleef_cosd2_u35sse4", "Sleef_powd2_u10sse4",
      "Sleef_atan2d2_u35sse4"}},
    {ZELTO_CPU_X64_SSE4,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_fastsinf4_u3500sse4", "Sleef_fastcosf4_u3500sse4",
      "Sleef_fastpowf4_u3500sse4", "Sleef_atan2f4_u35sse4"},
     {"Sleef_sind2_u35sse4", "Sleef_cosd2_u35sse4", "Sleef_powd2_u10sse4",
      "Sleef_atan2d2_u35sse4"}},
    {ZELTO_CPU_X64_SSE4,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_cinz_sinf4_u35sse4", "Sleef_cinz_cosf4_u35sse4",
      "Sleef_cinz_powf4_u10sse4", "Sleef_cinz_atan2f4_u35sse4"},
     {"Sleef_cinz_sind2_u35sse4", "Sleef_cinz_cosd2_u35sse4",
      "Sleef_cinz_powd2_u10sse4", "Sleef_cinz_atan2d2_u35sse4"}},
    {ZELTO_CPU_X64_SSE4,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_cinz_sinf4_u35sse4", "Sleef_cinz_cosf4_u35sse4",
      "Sleef_cinz_powf4_u10sse4", "Sleef_cinz_atan2f4_u35sse4"},
     {"Sleef_cinz_sind2_u35sse4", "Sleef_cinz_cosd2_u35sse4",
      "Sleef_cinz_powd2_u10sse4", "Sleef_cinz_atan2d2_u35sse4"}},
    // x86-64 AVX2: four lanes take avx2128, and strict ones stay on SSE4.2.
    {ZELTO_CPU_AVX2,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_sinf4_u35avx2128", "Sleef_cosf4_u35avx2128",
      "Sleef_powf4_u10avx2128", "Sleef_atan2f4_u35avx2128"},
     {"Sleef_sind2_u35avx2128", "Sleef_cosd2_u35avx2128",
      "Sleef_powd2_u10avx2128", "Sleef_atan2d2_u35avx2128"}},
    {ZELTO_CPU_AVX2,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_fastsinf4_u3500avx2128", "Sleef_fastcosf4_u3500avx2128",
      "Sleef_fastpowf4_u3500avx2128", "Sleef_atan2f4_u35avx2128"},
     {"Sleef_sind2_u35avx2128", "Sleef_cosd2_u35avx2128",
      "Sleef_powd2_u10avx2128", "Sleef_atan2d2_u35avx2128"}},
    {ZELTO_CPU_AVX2,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_cinz_sinf4_u35sse4", "Sleef_cinz_cosf4_u35sse4",
      "Sleef_cinz_powf4_u10sse4", "Sleef_cinz_atan2f4_u35sse4"},
     {"Sleef_cinz_sind2_u35sse4", "Sleef_cinz_cosd2_u35sse4",
      "Sleef_cinz_powd2_u10sse4", "Sleef_cinz_atan2d2_u35sse4"}},
    {ZELTO_CPU_AVX2,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_cinz_sinf4_u35sse4", "Sleef_cinz_cosf4_u35sse4",
      "Sleef_cinz_powf4_u10sse4", "Sleef_cinz_atan2f4_u35sse4"},
     {"Sleef_cinz_sind2_u35sse4", "Sleef_cinz_cosd2_u35sse4",
      "Sleef_cinz_powd2_u10sse4", "Sleef_cinz_atan2d2_u35sse4"}},
    // AArch64: strict takes advsimdnofma, arm64's only deterministic ISA.
    {ZELTO_CPU_ARMV8A,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_sinf4_u35advsimd", "Sleef_cosf4_u35advsimd",
      "Sleef_powf4_u10advsimd", "Sleef_atan2f4_u35advsimd"},
     {"Sleef_sind2_u35advsimd", "Sleef_cosd2_u35advsimd",
      "Sleef_powd2_u10advsimd", "Sleef_atan2d2_u35advsimd"}},
    {ZELTO_CPU_ARMV8A,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_fastsinf4_u3500advsimd", "Sleef_fastcosf4_u3500advsimd",
      "Sleef_fastpowf4_u3500advsimd", "Sleef_atan2f4_u35advsimd"},
     {"Sleef_sind2_u35advsimd", "Sleef_cosd2_u35advsimd",
      "Sleef_powd2_u10advsimd", "Sleef_atan2d2_u35advsimd"}},
    {ZELTO_CPU_ARMV8A,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_cinz_sinf4_u35advsimdnofma", "Sleef_cinz_cosf4_u35advsimdnofma",
      "Sleef_cinz_powf4_u10advsimdnofma", "Sleef_cinz_atan2f4_u35advsimdnofma"},
     {"Sleef_cinz_sind2_u35advsimdnofma", "Sleef_cinz_cosd2_u35advsimdnofma",
      "Sleef_cinz_powd2_u10advsimdnofma",
      "Sleef_cinz_atan2d2_u35advsimdnofma"}},
    {ZELTO_CPU_ARMV8A,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_cinz_sinf4_u35advsimdnofma", "Sleef_cinz_cosf4_u35advsimdnofma",
      "Sleef_cinz_powf4_u10advsimdnofma", "Sleef_cinz_atan2f4_u35advsimdnofma"},
     {"Sleef_cinz_sind2_u35advsimdnofma", "Sleef_cinz_cosd2_u35advsimdnofma",
      "Sleef_cinz_powd2_u10advsimdnofma",
      "Sleef_cinz_atan2d2_u35advsimdnofma"}},
    // ARMv7: armhf SLEEF has no double vectors; the scalar functions serve
    // double2 lane by lane.
    {ZELTO_CPU_ARMV7A,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_sinf4_u35neon", "Sleef_cosf4_u35neon", "Sleef_powf4_u10neon",
      "Sleef_atan2f4_u35neon"},
     {"Sleef_sin_u35", "Sleef_cos_u35", "Sleef_pow_u10", "Sleef_atan2_u35"}},
    {ZELTO_CPU_ARMV7A,
     ZELTO_FLOAT_MODE_FAST,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_fastsinf4_u3500neon", "Sleef_fastcosf4_u3500neon",
      "Sleef_fastpowf4_u3500neon", "Sleef_atan2f4_u35neon"},
     {"Sleef_sin_u35", "Sleef_cos_u35", "Sleef_pow_u10", "Sleef_atan2_u35"}},
    {ZELTO_CPU_ARMV7A,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_STANDARD,
     {"Sleef_cinz_sinf4_u35neon", "Sleef_cinz_cosf4_u35neon",
      "Sleef_cinz_powf4_u10neon", "Sleef_cinz_atan2f4_u35neon"},
     {}},
    {ZELTO_CPU_ARMV7A,
     ZELTO_FLOAT_MODE_STRICT,
     ZELTO_MATH_PRECISION_FAST,
     {"Sleef_cinz_sinf4_u35neon", "Sleef_cinz_cosf4_u35neon",
      "Sleef_cinz_powf4_u10neon", "Sleef_cinz_atan2f4_u35neon"},
     {}},
};

// x86-64's portable deterministic functions, the strict rows' common answer.
float strictFloat(SleefKernelMath Math, float X, float Y) {
  switch (Math) {
  case SleefKernelMath::Sin:
    return Sleef_cinz_sinf1_u35purec(X);
  case SleefKernelMath::Cos:
    return Sleef_cinz_cosf1_u35purec(X);
  case SleefKernelMath::Pow:
    return Sleef_cinz_powf1_u10purec(X, Y);
  case SleefKernelMath::Atan2:
    return Sleef_cinz_atan2f1_u35purec(X, Y);
  }
  return 0;
}

double strictDouble(SleefKernelMath Math, double X, double Y) {
  switch (Math) {
  case SleefKernelMath::Sin:
    return Sleef_cinz_sind1_u35purec(X);
  case SleefKernelMath::Cos:
    return Sleef_cinz_cosd1_u35purec(X);
  case SleefKernelMath::Pow:
    return Sleef_cinz_powd1_u10purec(X, Y);
  case SleefKernelMath::Atan2:
    return Sleef_cinz_atan2d1_u35purec(X, Y);
  }
  return 0;
}

template <typename T> bool isSubnormal(T X) {
  return std::fpclassify(X) == FP_SUBNORMAL;
}

template <typename T> bool sameBitsOrBothNaN(T A, T B) {
  return (std::isnan(A) && std::isnan(B)) || !std::memcmp(&A, &B, sizeof(T));
}

// Both operands of every row: finite pairs first (every pair of the edge
// values, then fixed-seed random ones: moderate, of any magnitude, and large
// bases with whole exponents), then the pairs with an infinity or a
// NaN, which only strict rows read: fast mode's flags make them poison.
template <typename T> struct Operands {
  std::vector<T> A, B;
  size_t Finite = 0;

  void add(T X, T Y) {
    A.push_back(X);
    B.push_back(Y);
  }
  // Pads to whole vectors of Lanes by repeating the first pair.
  void pad(unsigned Lanes) {
    while (A.size() % Lanes)
      add(A[0], B[0]);
  }
};

template <typename T> Operands<T> makeOperands(unsigned Lanes) {
  using Limits = std::numeric_limits<T>;
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  const T Edges[] = {T(0),
                     -T(0),
                     Limits::denorm_min(),
                     -Limits::denorm_min(),
                     Limits::min() / 3,
                     -Limits::min() / 7,
                     Limits::min(),
                     T(1e-20),
                     T(0.5),
                     T(1),
                     T(-1),
                     T(2),
                     T(-2.5),
                     T(3.14159265358979),
                     T(100),
                     T(-100),
                     T(12345.678),
                     T(1e10),
                     T(-1e15),
                     T(1e30),
                     Limits::max(),
                     -Limits::max()};
  Operands<T> Ops;
  for (T X : Edges)
    for (T Y : Edges)
      Ops.add(X, Y);
  std::mt19937_64 Random(17);
  std::uniform_real_distribution<T> Moderate(-100, 100);
  auto AnyFinite = [&] {
    // Random bits with a finite exponent: every magnitude, large ones too.
    for (;;) {
      Bits Raw = Bits(Random());
      T X;
      std::memcpy(&X, &Raw, sizeof(T));
      if (std::isfinite(X))
        return X;
    }
  };
  for (int I = 0; I < 1000; ++I)
    Ops.add(Moderate(Random), Moderate(Random));
  for (int I = 0; I < 1000; ++I)
    Ops.add(AnyFinite(), AnyFinite());
  for (int I = 0; I < 500; ++I)
    Ops.add(T(std::ldexp(Moderate(Random), 20)),
            T(std::round(Moderate(Random) / 4)));
  Ops.pad(Lanes);
  Ops.Finite = Ops.A.size();
  const T NonFinite[] = {Limits::infinity(), -Limits::infinity(),
                         Limits::quiet_NaN(), -Limits::quiet_NaN()};
  for (T X : NonFinite)
    for (T Y : Edges) {
      Ops.add(X, Y);
      Ops.add(Y, X);
    }
  for (T X : NonFinite)
    for (T Y : NonFinite)
      Ops.add(X, Y);
  Ops.pad(Lanes);
  return Ops;
}

// A target the harness runs on, and how a C program is built and run there.
struct CrossTarget {
  int32_t Platform;
  std::vector<int32_t> CpuKinds;
  std::string Triple;
  std::vector<std::string> Flags;
  const char *SleefHeader, *SleefLibrary;
  // Null for a native run; else qemu and the guest's C library.
  const char *Qemu, *GuestRoot;
  // Advanced SIMD on ARMv7 always flushes subnormals to zero.
  bool FloatVectorsFlush;
};

class SleefCrossRunTest : public LinkFixture {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  struct Row {
    std::string Kernel, Sleef;
    SleefKernelMath Math;
    bool Double, Strict;
  };

  // One module per pick row of the kind: its kernels, finalised, optimised at
  // level 2 and emitted. Returns the objects; adds the harness rows.
  std::vector<std::string> kernelObjects(const CrossTarget &Target,
                                         int32_t CpuKind) {
    std::vector<std::string> Objects;
    for (const PickRow &Pick : PickRows) {
      if (Pick.CpuKind != CpuKind)
        continue;
      std::string Prefix =
          "k" + std::to_string(CpuKind) +
          (Pick.FloatMode == ZELTO_FLOAT_MODE_STRICT ? "_strict" : "_fast") +
          std::to_string(Pick.MathPrecision);
      SCOPED_TRACE(Prefix);
      TargetRecord Record(zelto_CreateTargetMachine(
          Target.Platform, nullptr, CpuKind, false, ZELTO_OBJECT_FORMAT_DEFAULT,
          Pick.MathPrecision, 2, Pick.FloatMode, 0, false));
      Module *M = zelto_BeginModule(Ctx, Prefix.c_str());
      zelto_SetTargetMachineForModule(M, Record.get());
      std::set<std::string> Picked;
      for (bool Double : {false, true})
        for (size_t I = 0; I < 4; ++I) {
          const char *Sleef = (Double ? Pick.Double2 : Pick.Float4)[I];
          if (!Sleef)
            continue;
          SleefKernelMath Math = SleefKernelMaths[I];
          std::string Kernel =
              Prefix + "_" + mathName(Math) + (Double ? "_d2" : "_f4");
          buildSleefKernel(Ctx, M, Kernel, Math, Double);
          Rows.push_back({Kernel, Sleef, Math, Double,
                          Pick.FloatMode == ZELTO_FLOAT_MODE_STRICT});
          Picked.insert(Sleef);
        }
      zelto_FinalizeModule(M, Record.get());
      zelto_OptimizeModule(M, Record.get(), nullptr, nullptr, 2, false, 0);
      CapturedMessages Messages;
      EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
          << Messages.joined();
      CapturedOutput Object;
      zelto_WriteModuleObjectToMemory(Record.get(), M, &Object,
                                      CapturedOutput::write,
                                      CapturedOutput::pwrite);
      zelto_DestroyModule(M);
      std::string Path = writeFile(Prefix + ".o", Object.Bytes);
      EXPECT_EQ(sleefCalls(Path), Picked);
      Objects.push_back(Path);
    }
    return Objects;
  }

  // The SLEEF functions an object calls: its undefined Sleef_ symbols.
  std::set<std::string> sleefCalls(const std::string &Object) {
    std::string Out =
        tool("llvm-nm", {"--undefined-only", "--just-symbol-name", Object});
    SmallVector<StringRef> Lines;
    StringRef(Out).split(Lines, '\n', -1, false);
    std::set<std::string> Calls;
    for (StringRef Line : Lines)
      if (Line.starts_with("Sleef_"))
        Calls.insert(Line.str());
    return Calls;
  }

  std::string rowsFile() {
    std::string Text;
    for (const Row &R : Rows) {
      const char *Shape = R.Double ? "D2_1" : "F4_1";
      if (R.Double && !StringRef(R.Sleef).contains("d2_"))
        Shape = "D1_1";
      Text += "ROW(" + R.Kernel + ", " + R.Sleef + ", " + Shape;
      if (isBinary(R.Math))
        Text.back() = '2';
      Text += std::string(", ") + (R.Strict ? "1" : "0") + ")\n";
    }
    return writeFile("rows.h", Text);
  }

  std::string inputsFile() {
    int32_t Counts[4] = {int32_t(Floats.Finite), int32_t(Floats.A.size()),
                         int32_t(Doubles.Finite), int32_t(Doubles.A.size())};
    std::string Bytes(reinterpret_cast<const char *>(Counts), sizeof Counts);
    auto Append = [&](const auto &Values) {
      Bytes.append(reinterpret_cast<const char *>(Values.data()),
                   Values.size() * sizeof(Values[0]));
    };
    Append(Floats.A);
    Append(Floats.B);
    Append(Doubles.A);
    Append(Doubles.B);
    return writeFile("inputs.bin", Bytes);
  }

  // Strict rows against x86-64's portable deterministic functions, read from
  // the driver's output file. Where float vectors flush subnormals (ARMv7's
  // Advanced SIMD) lanes with a subnormal operand or result differ (sin of a
  // negative one gives +0), and so does atan2, whose division is reciprocal
  // steps there (atan2(1, 1e30) gives 2e-30): those are left out.
  void expectStrictRowsAgree(const std::string &Outputs,
                             bool FloatVectorsFlush) {
    std::string Bytes = readFile(Outputs);
    size_t Offset = 0;
    for (const Row &R : Rows) {
      size_t Count = R.Double ? (R.Strict ? Doubles.A.size() : Doubles.Finite)
                              : (R.Strict ? Floats.A.size() : Floats.Finite);
      size_t Size = R.Double ? 8 : 4;
      ASSERT_LE(Offset + Count * Size, Bytes.size()) << R.Kernel;
      const char *Data = Bytes.data() + Offset;
      Offset += Count * Size;
      if (!R.Strict)
        continue;
      SCOPED_TRACE(R.Kernel);
      if (R.Double)
        expectLanes<double>(Data, Doubles, false, [&](double X, double Y) {
          return strictDouble(R.Math, X, Y);
        });
      else if (!FloatVectorsFlush || R.Math != SleefKernelMath::Atan2)
        expectLanes<float>(
            Data, Floats, FloatVectorsFlush,
            [&](float X, float Y) { return strictFloat(R.Math, X, Y); });
    }
    EXPECT_EQ(Offset, Bytes.size());
  }

  template <typename T>
  static void expectLanes(const char *Data, const Operands<T> &Ops,
                          bool SkipSubnormals,
                          function_ref<T(T, T)> Reference) {
    size_t Differing = 0;
    for (size_t I = 0; I < Ops.A.size(); ++I) {
      T Got;
      std::memcpy(&Got, Data + I * sizeof(T), sizeof(T));
      T Want = Reference(Ops.A[I], Ops.B[I]);
      if (SkipSubnormals &&
          (isSubnormal(Ops.A[I]) || isSubnormal(Ops.B[I]) || isSubnormal(Want)))
        continue;
      if (sameBitsOrBothNaN(Got, Want) || ++Differing > 3)
        continue;
      ADD_FAILURE() << "input " << I << " (" << Ops.A[I] << ", " << Ops.B[I]
                    << "): " << Got << ", not " << Want;
    }
    EXPECT_EQ(Differing, 0u);
  }

  // Builds every kernel for Target's CPU kinds, links them with the driver
  // and runs it: every row gives SLEEF's bits, strict rows x86-64's too.
  void runTarget(const CrossTarget &Target) {
    std::vector<std::string> Objects;
    for (int32_t CpuKind : Target.CpuKinds) {
      std::vector<std::string> Kind = kernelObjects(Target, CpuKind);
      Objects.insert(Objects.end(), Kind.begin(), Kind.end());
    }
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::string Exe = path("driver");
    std::string Include =
        "-I" + sys::path::parent_path(Target.SleefHeader).str();
    std::string LibraryDir = sys::path::parent_path(Target.SleefLibrary).str();
    std::vector<std::string> Args = {Clang,
                                     "--target=" + Target.Triple,
                                     Include,
                                     "-L" + LibraryDir,
                                     "-DZELTO_ROWS=\"" + rowsFile() + "\"",
                                     "-O1",
                                     "-fuse-ld=lld",
                                     "-static-libgcc",
                                     ZELTO_SLEEF_CROSS_RUN_DRIVER};
    Args.insert(Args.end(), Target.Flags.begin(), Target.Flags.end());
    Args.insert(Args.end(), Objects.begin(), Objects.end());
    Args.insert(Args.end(), {"-lsleef", "-o", Exe});
    ASSERT_EQ(sys::ExecuteAndWait(
                  Clang, std::vector<StringRef>(Args.begin(), Args.end())),
              0);

    std::string Inputs = inputsFile(), Outputs = path("outputs.bin");
    std::string Out;
    int Differing;
    if (Target.Qemu) {
      std::string LibraryPath = "LD_LIBRARY_PATH=" + LibraryDir;
      Differing = run(Target.Qemu,
                      {Target.Qemu, "-L", Target.GuestRoot, "-E", LibraryPath,
                       Exe, Inputs, Outputs},
                      &Out);
    } else {
      Differing = run(Exe, {Exe, Inputs, Outputs}, &Out);
    }
    EXPECT_EQ(Differing, 0) << "rows whose bits differ from SLEEF's";
    EXPECT_EQ(Out, "");
    expectStrictRowsAgree(Outputs, Target.FloatVectorsFlush);
  }

  ZeltoCustomContext *Ctx = nullptr;
  std::vector<Row> Rows;
  Operands<float> Floats = makeOperands<float>(4);
  Operands<double> Doubles = makeOperands<double>(2);
};

TEST_F(SleefCrossRunTest, X86_64RowsGiveSleefsBits) {
  std::vector<int32_t> Kinds;
  for (int32_t Kind : {ZELTO_CPU_X64_SSE4, ZELTO_CPU_AVX2})
    if (zelto_GetTargetCpuFromHost() >= Kind)
      Kinds.push_back(Kind);
  if (Kinds.empty())
    GTEST_SKIP() << "this processor lacks SSE4.2";
  if (Kinds.size() == 1)
    std::printf("this processor lacks AVX2: only the SSE4.2 rows run\n");
  runTarget({ZELTO_PLATFORM_LINUX,
             Kinds,
             "x86_64-linux-gnu",
             {},
             SLEEF_HEADER_X86_64,
             SLEEF_LIBRARY_X86_64,
             nullptr,
             nullptr});
}

TEST_F(SleefCrossRunTest, AArch64RowsGiveSleefsBitsUnderQemu) {
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  runTarget({ZELTO_PLATFORM_LINUX,
             {ZELTO_CPU_ARMV8A},
             "aarch64-linux-gnu",
             {},
             SLEEF_HEADER_AARCH64,
             SLEEF_LIBRARY_AARCH64,
             Qemu->c_str(),
             "/usr/aarch64-linux-gnu",
             false});
}

// The QNX record is ARMv7's hard-float one, the convention of armhf SLEEF.
TEST_F(SleefCrossRunTest, Armv7RowsGiveSleefsBitsUnderQemu) {
  auto Qemu = sys::findProgramByName("qemu-arm");
  if (!Qemu)
    GTEST_SKIP() << "qemu-arm is not installed";
  runTarget({ZELTO_PLATFORM_QNX,
             {ZELTO_CPU_ARMV7A},
             "arm-linux-gnueabihf",
             {"-march=armv7-a", "-mfpu=neon"},
             SLEEF_HEADER_ARMHF,
             SLEEF_LIBRARY_ARMHF,
             Qemu->c_str(),
             "/usr/arm-linux-gnueabihf",
             true});
}

} // namespace
