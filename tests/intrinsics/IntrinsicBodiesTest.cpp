// The bodies finalisation gives math and lane declarations, run in the JIT on
// every x86-64 CPU kind against the C library, the compiler's builtins and the
// CPU's own instructions.

#include "IntrinsicBodies.h"
#include "RunnerModule.h"

#include "llvm/IR/InstIterator.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

using namespace llvm;

namespace {

// The x86-64 CPU kinds every test here builds and runs for, each in a RunnerModule of its own.
const int32_t X64Kinds[] = {3, 4, 5, 6};

// Used both as inputs and as the results of referenceMax and referenceMin.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

const std::vector<float> FloatInputs = {
    -2.5f, -1.5f, -0.5f, -0.0f, 0.0f,  0.5f,  1.5f,   2.5f,
    3.7f,  -3.7f, 1e10f, Inf,   -Inf,  NaN,   0.3f,   1e-40f,
    7.0f,  0.1f,  -7.0f, 4.5f,  -4.5f, 1e-3f, 123.4f, -0.3f};

using UnaryExport = Value *(*)(BodyBuilder *, Value *);
using BinaryExport = Value *(*)(BodyBuilder *, Value *, Value *);
using TernaryExport = Value *(*)(BodyBuilder *, Value *, Value *, Value *);

// Single and Double are the C library's float and double forms of one operation, the references
// for the f32/v4f32 runners and for the f64 runner.
struct UnaryFloatRow {
  const char *Name;
  UnaryExport Build;
  float (*Single)(float);
  double (*Double)(double);
};

const UnaryFloatRow UnaryFloatRows[] = {
    {"floor", zelto_Intrinsic_floor, floorf, floor},
    {"ceil", zelto_Intrinsic_ceil, ceilf, ceil},
    {"trunc", zelto_Intrinsic_trunc, truncf, trunc},
    {"round", zelto_Intrinsic_round, roundf, round},
    {"rint", zelto_Intrinsic_rint, rintf, rint},
    {"sqrt", zelto_Intrinsic_sqrt, sqrtf, sqrt},
    {"sin", zelto_Intrinsic_sin, sinf, sin},
    {"cos", zelto_Intrinsic_cos, cosf, cos},
    {"exp", zelto_Intrinsic_exp, expf, exp},
    {"exp2", zelto_Intrinsic_exp2, exp2f, exp2},
    {"log", zelto_Intrinsic_log, logf, log},
    {"log10", zelto_Intrinsic_log10, log10f, log10},
    {"log2", zelto_Intrinsic_log2, log2f, log2},
};

struct BinaryFloatRow {
  const char *Name;
  BinaryExport Build;
  float (*Single)(float, float);
  double (*Double)(double, double);
};

const BinaryFloatRow BinaryFloatRows[] = {
    {"copysign", zelto_Intrinsic_copysign, copysignf, copysign},
    {"pow", zelto_Intrinsic_pow, powf, pow},
};

// Gives keys like "floor.v4f32", used both to add a runner and to fetch it.
std::string runnerName(const char *Op, const char *Shape) {
  return std::string(Op) + "." + Shape;
}

TEST(IntrinsicBodiesTest, FloatFunctionsMatchTheCLibrary) {
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    // Every row adds three runners to one module, which is compiled once by finish.
    for (const UnaryFloatRow &Row : UnaryFloatRows) {
      // Captures Row by reference; it names an element of the static table, which outlives the
      // runner.
      auto Op = [&](BodyBuilder *B, ArrayRef<Value *> A) {
        return Row.Build(B, A[0]);
      };
      R.add(runnerName(Row.Name, "f32"), {R.f32()}, Op);
      R.add(runnerName(Row.Name, "v4f32"), {R.vec(R.f32(), 4)}, Op);
      R.add(runnerName(Row.Name, "f64"), {R.f64()}, Op);
    }
    for (const BinaryFloatRow &Row : BinaryFloatRows) {
      auto Op = [&](BodyBuilder *B, ArrayRef<Value *> A) {
        return Row.Build(B, A[0], A[1]);
      };
      R.add(runnerName(Row.Name, "f32"), {R.f32(), R.f32()}, Op);
      R.add(runnerName(Row.Name, "v4f32"),
            {R.vec(R.f32(), 4), R.vec(R.f32(), 4)}, Op);
      R.add(runnerName(Row.Name, "f64"), {R.f64(), R.f64()}, Op);
    }
    R.finish();

    size_t N = FloatInputs.size();
    for (const UnaryFloatRow &Row : UnaryFloatRows) {
      SCOPED_TRACE(Row.Name);
      auto *Scalar = R.get(runnerName(Row.Name, "f32").c_str());
      auto *Vector = R.get(runnerName(Row.Name, "v4f32").c_str());
      auto *Wide = R.get(runnerName(Row.Name, "f64").c_str());
      ASSERT_TRUE(Scalar && Vector && Wide);
      std::vector<float> Lanes(N);
      // Six calls of four lanes each cover all 24 inputs.
      for (size_t I = 0; I < N; I += 4)
        Vector(&Lanes[I], &FloatInputs[I], nullptr, nullptr);
      for (size_t I = 0; I < N; ++I) {
        float X = FloatInputs[I], Got;
        // The f64 runner gets the same value widened, so float and double results are checked at
        // the same points.
        double D = X, GotD;
        Scalar(&Got, &X, nullptr, nullptr);
        Wide(&GotD, &D, nullptr, nullptr);
        EXPECT_TRUE(sameFloat(Got, Row.Single(X))) << X << " " << Got;
        EXPECT_TRUE(sameFloat(Lanes[I], Row.Single(X))) << X << " " << Lanes[I];
        EXPECT_TRUE(sameFloat(GotD, Row.Double(D))) << X << " " << GotD;
      }
    }
    for (const BinaryFloatRow &Row : BinaryFloatRows) {
      SCOPED_TRACE(Row.Name);
      auto *Scalar = R.get(runnerName(Row.Name, "f32").c_str());
      auto *Vector = R.get(runnerName(Row.Name, "v4f32").c_str());
      auto *Wide = R.get(runnerName(Row.Name, "f64").c_str());
      ASSERT_TRUE(Scalar && Vector && Wide);
      // Every input against a rotation of the inputs.
      std::vector<float> Second(N), Lanes(N);
      for (size_t I = 0; I < N; ++I)
        Second[I] = FloatInputs[(I + 5) % N];
      for (size_t I = 0; I < N; I += 4)
        Vector(&Lanes[I], &FloatInputs[I], &Second[I], nullptr);
      for (size_t I = 0; I < N; ++I) {
        float X = FloatInputs[I], Y = Second[I], Got;
        double DX = X, DY = Y, GotD;
        Scalar(&Got, &X, &Y, nullptr);
        Wide(&GotD, &DX, &DY, nullptr);
        EXPECT_TRUE(sameFloat(Got, Row.Single(X, Y))) << X << ", " << Y;
        EXPECT_TRUE(sameFloat(Lanes[I], Row.Single(X, Y))) << X << ", " << Y;
        EXPECT_TRUE(sameFloat(GotD, Row.Double(DX, DY))) << X << ", " << Y;
      }
    }
  }
}

// The count the compiler builtins give for X, taken as an unsigned value widened to 64 bits.
template <typename T> int32_t referenceCount(const char *Op, T X) {
  constexpr int Bits = sizeof(T) * 8;
  // Casting to the unsigned type of the same width first zero-extends, so int8 -1 becomes 255, not
  // 2^64 - 1.
  uint64_t U = static_cast<std::make_unsigned_t<T>>(X);
  if (std::strcmp(Op, "popcount") == 0)
    return __builtin_popcountll(U);
  // The clz and ctz builtins are undefined at zero, so the bit width, the runners' expected answer
  // there, is returned directly.
  if (U == 0)
    return Bits;
  if (std::strcmp(Op, "lzcnt") == 0)
    return __builtin_clzll(U) - (64 - Bits);
  return __builtin_ctzll(U);
}

template <typename T>
void checkCounts(RunnerModule &R, const char *Op, const char *Shape,
                 unsigned Lanes) {
  SCOPED_TRACE(Shape);
  // Twelve inputs divide evenly into 1, 2 and 4 lanes; each is truncated to T, so 0x1234 becomes
  // 0x34 as int8 and INT64_MIN becomes 0 in every width below 64.
  const std::vector<int64_t> Inputs = {
      0,       1,       -1,        0x80,       0x7f,      0x1234,
      0x10000, -0x8000, INT32_MIN, 0x70000000, INT64_MIN, 0x0100000000LL};
  auto *Run = R.get(runnerName(Op, Shape).c_str());
  ASSERT_NE(Run, nullptr);
  std::vector<T> In(Inputs.size()), Out(Inputs.size());
  for (size_t I = 0; I < Inputs.size(); ++I)
    In[I] = static_cast<T>(Inputs[I]);
  // One call per Lanes inputs: three calls for v4i32, six for v2i64.
  for (size_t I = 0; I < In.size(); I += Lanes)
    Run(&Out[I], &In[I], nullptr, nullptr);
  for (size_t I = 0; I < In.size(); ++I)
    EXPECT_EQ(int64_t(Out[I]), referenceCount(Op, In[I])) << int64_t(In[I]);
}

TEST(IntrinsicBodiesTest, BitCountsMatchTheCompilerBuiltins) {
  const std::pair<const char *, UnaryExport> Ops[] = {
      {"popcount", zelto_Intrinsic_popcount},
      {"lzcnt", zelto_Intrinsic_lzcnt},
      {"tzcnt", zelto_Intrinsic_tzcnt},
  };
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    for (auto [Name, Build] : Ops) {
      auto Op = [Fn = Build](BodyBuilder *B, ArrayRef<Value *> A) {
        return Fn(B, A[0]);
      };
      // Each count is built for four scalar widths and two vector shapes.
      R.add(runnerName(Name, "i8"), {R.iN(8)}, Op);
      R.add(runnerName(Name, "i16"), {R.iN(16)}, Op);
      R.add(runnerName(Name, "i32"), {R.iN(32)}, Op);
      R.add(runnerName(Name, "i64"), {R.iN(64)}, Op);
      R.add(runnerName(Name, "v4i32"), {R.vec(R.iN(32), 4)}, Op);
      R.add(runnerName(Name, "v2i64"), {R.vec(R.iN(64), 2)}, Op);
    }
    R.finish();
    for (auto [Name, Build] : Ops) {
      SCOPED_TRACE(Name);
      checkCounts<int8_t>(R, Name, "i8", 1);
      checkCounts<int16_t>(R, Name, "i16", 1);
      checkCounts<int32_t>(R, Name, "i32", 1);
      checkCounts<int64_t>(R, Name, "i64", 1);
      checkCounts<int32_t>(R, Name, "v4i32", 4);
      checkCounts<int64_t>(R, Name, "v2i64", 2);
    }
  }
}

// The CPU's own absolute value, which wraps INT_MIN to itself.
__attribute__((target("ssse3"))) void cpuAbs(const int32_t *In, int32_t *Out) {
  // Unaligned load and store, since callers pass plain int arrays.
  __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(In));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Out), _mm_abs_epi32(V));
}

// max and min let a NaN in either operand through, unlike fmaxf and fminf.
float referenceMax(float A, float B) {
  // A NaN in either operand wins before any comparison is made.
  return std::isnan(A) || std::isnan(B) ? NaN : A > B ? A : B;
}
float referenceMin(float A, float B) {
  return std::isnan(A) || std::isnan(B) ? NaN : A < B ? A : B;
}
float referenceSign(float A) {
  // Zero of either sign and NaN give +0.0; everything else gives ±1.0 with the sign of A.
  return std::isnan(A) || A == 0 ? 0.0f : std::copysign(1.0f, A);
}

TEST(IntrinsicBodiesTest, MinMaxSignAndAbsOnFloatsInBothFloatModes) {
  // Each pair is checked in both operand orders through swapped lanes.
  const std::pair<float, float> Pairs[] = {
      {1.0f, 2.0f}, {-3.0f, -4.0f}, {2.5f, 2.5f}, {-1e30f, 1e30f},
      {Inf, -Inf},  {NaN, 1.0f},    {1.0f, NaN},  {NaN, NaN},
      {0.0f, 1.0f}, {-0.0f, -1.0f},
  };
  // Mode 0 and mode 3, the fast mode in which NaN and zero inputs are skipped below.
  for (int32_t FloatMode : {0, 3}) {
    for (int32_t Kind : X64Kinds) {
      SCOPED_TRACE(testing::Message()
                   << "kind " << Kind << " mode " << FloatMode);
      RunnerModule R(Kind, FloatMode);
      Type *V4 = R.vec(R.f32(), 4);
      R.add("max", {V4, V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
        return zelto_Intrinsic_max(B, A[0], A[1]);
      });
      R.add("min", {V4, V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
        return zelto_Intrinsic_min(B, A[0], A[1]);
      });
      R.add("maxnum", {V4, V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
        return zelto_Intrinsic_maxnum(B, A[0], A[1]);
      });
      R.add("minnum", {V4, V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
        return zelto_Intrinsic_minnum(B, A[0], A[1]);
      });
      R.add("sign", {V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
        return zelto_Intrinsic_sign(B, A[0]);
      });
      R.add("abs", {V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
        return zelto_Intrinsic_abs(B, A[0]);
      });
      R.finish();
      auto *Max = R.get("max"), *Min = R.get("min"), *Maxnum = R.get("maxnum"),
           *Minnum = R.get("minnum"), *Sign = R.get("sign"),
           *Abs = R.get("abs");
      ASSERT_TRUE(Max && Min && Maxnum && Minnum && Sign && Abs);
      for (auto [X, Y] : Pairs) {
        // Fast mode lets LLVM assume no NaN and no signed zero.
        if (FloatMode == 3 && (std::isnan(X) || std::isnan(Y) || X == 0))
          continue;
        SCOPED_TRACE(testing::Message() << X << ", " << Y);
        // A and C hold the pair in opposite orders, so lane 0 computes (X, Y) and lane 1 (Y, X) in
        // one call.
        float A[4] = {X, Y, X, Y}, C[4] = {Y, X, Y, X}, Out[4];
        Max(Out, A, C, nullptr);
        EXPECT_TRUE(sameFloat(Out[0], referenceMax(X, Y))) << Out[0];
        EXPECT_TRUE(sameFloat(Out[1], referenceMax(Y, X))) << Out[1];
        Min(Out, A, C, nullptr);
        EXPECT_TRUE(sameFloat(Out[0], referenceMin(X, Y))) << Out[0];
        Maxnum(Out, A, C, nullptr);
        // In mode 0 maxnum must match fmaxf, which drops a NaN operand; in mode 3 no NaN reaches
        // it, so plain comparison is the reference.
        if (FloatMode == 0)
          EXPECT_TRUE(sameFloat(Out[0], fmaxf(X, Y))) << Out[0];
        else
          EXPECT_EQ(Out[0], X > Y ? X : Y);
        Minnum(Out, A, C, nullptr);
        if (FloatMode == 0)
          EXPECT_TRUE(sameFloat(Out[0], fminf(X, Y))) << Out[0];
        else
          EXPECT_EQ(Out[0], X < Y ? X : Y);
        Sign(Out, A, nullptr, nullptr);
        EXPECT_TRUE(sameFloat(Out[0], referenceSign(X))) << Out[0];
        Abs(Out, A, nullptr, nullptr);
        EXPECT_TRUE(sameFloat(Out[0], fabsf(X))) << Out[0];
      }
      if (FloatMode == 0) {
        // Both zeros and NaN have sign +0.0.
        float A[4] = {-0.0f, 0.0f, NaN, -2.5f}, Out[4];
        Sign(Out, A, nullptr, nullptr);
        for (float S : {Out[0], Out[1], Out[2]})
          EXPECT_TRUE(sameFloat(S, 0.0f)) << S;
        EXPECT_EQ(Out[3], -1.0f);
      }
    }
  }
}

TEST(IntrinsicBodiesTest, IntegerMinMaxSignAndAbsMatchTheCpu) {
  // Eight inputs, run as two calls of four lanes; INT32_MIN's absolute value does not fit in 32
  // bits.
  const int32_t Inputs[] = {0, 1, -1, 7, -3, INT32_MAX, INT32_MIN, 100};
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    Type *V4 = R.vec(R.iN(32), 4);
    const std::pair<const char *, BinaryExport> Binary[] = {
        {"max", zelto_Intrinsic_max},
        {"min", zelto_Intrinsic_min},
        {"maxUnsigned", zelto_Intrinsic_maxUnsigned},
        {"minUnsigned", zelto_Intrinsic_minUnsigned}};
    for (auto [Name, Build] : Binary)
      R.add(Name, {V4, V4}, [Fn = Build](BodyBuilder *B, ArrayRef<Value *> A) {
        return Fn(B, A[0], A[1]);
      });
    R.add("sign", {V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Intrinsic_sign(B, A[0]);
    });
    R.add("abs", {V4}, [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Intrinsic_abs(B, A[0]);
    });
    R.finish();
    for (size_t I = 0; I < 8; I += 4) {
      const int32_t *A = Inputs + I;
      // C reverses A so each lane pairs two different inputs: the second group pairs -3 with 100
      // and INT32_MAX with INT32_MIN.
      int32_t C[4] = {A[3], A[2], A[1], A[0]}, Out[4], Want[4];
      R.get("abs")(Out, A, nullptr, nullptr);
      // The SSSE3 instruction is the reference, so INT32_MIN must stay INT32_MIN.
      cpuAbs(A, Want);
      for (int L = 0; L < 4; ++L)
        EXPECT_EQ(Out[L], Want[L]) << A[L];
      R.get("sign")(Out, A, nullptr, nullptr);
      for (int L = 0; L < 4; ++L)
        EXPECT_EQ(Out[L], (A[L] > 0) - (A[L] < 0)) << A[L];
      R.get("max")(Out, A, C, nullptr);
      for (int L = 0; L < 4; ++L)
        EXPECT_EQ(Out[L], std::max(A[L], C[L]));
      R.get("min")(Out, A, C, nullptr);
      for (int L = 0; L < 4; ++L)
        EXPECT_EQ(Out[L], std::min(A[L], C[L]));
      R.get("maxUnsigned")(Out, A, C, nullptr);
      // As unsigned, -1 is the largest value: lane 1 of the first group, 1 against -1, gives
      // 0xffffffff.
      for (int L = 0; L < 4; ++L)
        EXPECT_EQ(uint32_t(Out[L]), std::max(uint32_t(A[L]), uint32_t(C[L])));
      R.get("minUnsigned")(Out, A, C, nullptr);
      for (int L = 0; L < 4; ++L)
        EXPECT_EQ(uint32_t(Out[L]), std::min(uint32_t(A[L]), uint32_t(C[L])));
    }
  }
}

#pragma clang fp contract(off)
// With contraction off, the multiply and the add stay two separately rounded steps, so this is the
// unfused reference.
float unfusedMad(float A, float B, float C) { return A * B + C; }

TEST(IntrinsicBodiesTest, FmaIsFusedAndMadIsNot) {
  // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46: only the fused form keeps the last term.
  const float A = 1.0f + 0x1p-23f, C = -(1.0f + 0x1p-22f);
  // A*A rounded to float is 1 + 2^-22, as 2^-46 is far below half its spacing, so the unfused
  // result is 0 while fmaf keeps 2^-46; if the two agreed the test would prove nothing.
  ASSERT_NE(fmaf(A, A, C), unfusedMad(A, A, C));
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    for (Type *T : {R.f32(), R.vec(R.f32(), 4)}) {
      std::string Suffix = T->isVectorTy() ? ".v4" : ".f32";
      R.add("fma" + Suffix, {T, T, T}, [](BodyBuilder *B, ArrayRef<Value *> X) {
        return zelto_Intrinsic_fma(B, X[0], X[1], X[2]);
      });
      R.add("mad" + Suffix, {T, T, T}, [](BodyBuilder *B, ArrayRef<Value *> X) {
        return zelto_Intrinsic_mad(B, X[0], X[1], X[2]);
      });
    }
    R.finish();
    // Lanes 0 and 2 hold the case that tells fused from unfused; As is passed as both
    // multiplicands.
    float As[4] = {A, 3.0f, A, 0.1f}, Cs[4] = {C, 1.0f, C, 0.2f}, Out[4];
    for (const char *Suffix : {".f32", ".v4"}) {
      SCOPED_TRACE(Suffix);
      // ".v4" has 'v' at index 1, ".f32" has 'f'.
      unsigned Lanes = Suffix[1] == 'v' ? 4 : 1;
      R.get((std::string("fma") + Suffix).c_str())(Out, As, As, Cs);
      for (unsigned L = 0; L < Lanes; ++L)
        EXPECT_TRUE(sameFloat(Out[L], fmaf(As[L], As[L], Cs[L]))) << L;
      R.get((std::string("mad") + Suffix).c_str())(Out, As, As, Cs);
      for (unsigned L = 0; L < Lanes; ++L)
        EXPECT_TRUE(sameFloat(Out[L], unfusedMad(As[L], As[L], Cs[L]))) << L;
    }
  }
}

TEST(IntrinsicBodiesTest, LaneSumsAddInTheirFixedOrder) {
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    auto Csum = [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Intrinsic_csum(B, A[0]);
    };
    R.add("csum.v4f32", {R.vec(R.f32(), 4)}, Csum);
    R.add("csum.v3f32", {R.vec(R.f32(), 3)}, Csum);
    R.add("csum.v4f64", {R.vec(R.f64(), 4)}, Csum);
    R.add("csum.v4i32", {R.vec(R.iN(32), 4)}, Csum);
    R.add("csum.f32", {R.f32()}, Csum);
    R.add("dot.v4f32", {R.vec(R.f32(), 4), R.vec(R.f32(), 4)},
          [](BodyBuilder *B, ArrayRef<Value *> A) {
            return zelto_Intrinsic_dot(B, A[0], A[1]);
          });
    R.finish();

    // Pairs first for 4 floats: (1e8 + 1) + (-1e8 + 1) is 0, left to right 1.
    float F4[4] = {1e8f, 1.0f, -1e8f, 1.0f}, Out;
    R.get("csum.v4f32")(&Out, F4, nullptr, nullptr);
    EXPECT_EQ(Out, (F4[0] + F4[1]) + (F4[2] + F4[3]));
    EXPECT_EQ(Out, 0.0f);
    // Left to right for 3 floats: (1e8 - 1e8) + 1.
    float F3[4] = {1e8f, -1e8f, 1.0f, 0.0f};
    R.get("csum.v3f32")(&Out, F3, nullptr, nullptr);
    EXPECT_EQ(Out, 1.0f);
    // Left to right for doubles: ((1e17 + 1) - 1e17) + 1 is 1, pairs give 0.
    double D4[4] = {1e17, 1.0, -1e17, 1.0}, OutD;
    R.get("csum.v4f64")(&OutD, D4, nullptr, nullptr);
    EXPECT_EQ(OutD, ((D4[0] + D4[1]) + D4[2]) + D4[3]);
    EXPECT_EQ(OutD, 1.0);
    int32_t I4[4] = {INT32_MAX, 1, 5, -7}, OutI;
    R.get("csum.v4i32")(&OutI, I4, nullptr, nullptr);
    // Summed in unsigned so the wrap is defined: INT32_MAX + 1 wraps to INT32_MIN, and + 5 - 7
    // wraps again to INT32_MAX - 1.
    EXPECT_EQ(OutI, int32_t(uint32_t(INT32_MAX) + 1u + 5u - 7u));
    float One = 2.5f;
    R.get("csum.f32")(&Out, &One, nullptr, nullptr);
    // A scalar passes through csum unchanged.
    EXPECT_EQ(Out, 2.5f);
    // dot multiplies lane-wise, then adds like csum.
    float G4[4] = {1.0f, 2.0f, 1.0f, 2.0f};
    R.get("dot.v4f32")(&Out, F4, G4, nullptr);
    // The products are {1e8, 2, -1e8, 2}; float spacing at 1e8 is 8, so 1e8 + 2 rounds back to 1e8
    // and pairs give 0, where left to right would give 2.
    EXPECT_EQ(Out, (1e8f + 2.0f) + (-1e8f + 2.0f));
  }
}

TEST(IntrinsicBodiesTest, LaneMaximaAndMinima) {
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    const std::pair<const char *, UnaryExport> Ops[] = {
        {"cmax", zelto_Intrinsic_cmax},
        {"cmin", zelto_Intrinsic_cmin},
        {"cmaxUnsigned", zelto_Intrinsic_cmaxUnsigned},
        {"cminUnsigned", zelto_Intrinsic_cminUnsigned}};
    for (auto [Name, Build] : Ops) {
      auto Op = [Fn = Build](BodyBuilder *B, ArrayRef<Value *> A) {
        return Fn(B, A[0]);
      };
      R.add(runnerName(Name, "v3i32"), {R.vec(R.iN(32), 3)}, Op);
      R.add(runnerName(Name, "v8i32"), {R.vec(R.iN(32), 8)}, Op);
    }
    R.add("cmax.v4f32", {R.vec(R.f32(), 4)},
          [](BodyBuilder *B, ArrayRef<Value *> A) {
            return zelto_Intrinsic_cmax(B, A[0]);
          });
    R.add("cmin.v3f32", {R.vec(R.f32(), 3)},
          [](BodyBuilder *B, ArrayRef<Value *> A) {
            return zelto_Intrinsic_cmin(B, A[0]);
          });
    R.finish();

    // The fourth lane, 0, lies outside the 3-lane vector: cminUnsigned.v3i32 giving 5 rather than
    // 0 shows it is never read.
    int32_t Three[4] = {5, 9, 7, 0}, Out;
    R.get("cmax.v3i32")(&Out, Three, nullptr, nullptr);
    EXPECT_EQ(Out, 9);
    R.get("cmin.v3i32")(&Out, Three, nullptr, nullptr);
    EXPECT_EQ(Out, 5);
    // Every lane of a wide vector counts, the last one included.
    int32_t Eight[8] = {3, -4, 1, 0, 2, -1, 6, -9};
    R.get("cmax.v8i32")(&Out, Eight, nullptr, nullptr);
    EXPECT_EQ(Out, 6);
    R.get("cmin.v8i32")(&Out, Eight, nullptr, nullptr);
    EXPECT_EQ(Out, -9);
    // As unsigned, -1 in lane 5 is the largest value.
    R.get("cmaxUnsigned.v8i32")(&Out, Eight, nullptr, nullptr);
    EXPECT_EQ(Out, -1); // 0xffffffff
    R.get("cminUnsigned.v8i32")(&Out, Eight, nullptr, nullptr);
    EXPECT_EQ(Out, 0);
    R.get("cminUnsigned.v3i32")(&Out, Three, nullptr, nullptr);
    EXPECT_EQ(Out, 5);

    // A NaN lane is passed over, as fmaxf passes over a NaN operand.
    float F[4] = {1.0f, NaN, 3.0f, 2.0f}, OutF;
    R.get("cmax.v4f32")(&OutF, F, nullptr, nullptr);
    EXPECT_EQ(OutF, fmaxf(fmaxf(fmaxf(F[0], F[1]), F[2]), F[3]));
    float G[4] = {4.0f, -2.0f, NaN, 0.0f};
    R.get("cmin.v3f32")(&OutF, G, nullptr, nullptr);
    EXPECT_EQ(OutF, fminf(fminf(G[0], G[1]), G[2]));
  }
}

// The lanes that are true (non-zero; a NaN lane is false) as bits 0..3.
template <typename T> int32_t laneTruth(const T *Lanes) {
  int32_t Bits = 0;
  for (int L = 0; L < 4; ++L)
    if (Lanes[L] != 0 && Lanes[L] == Lanes[L])
      Bits |= 1 << L;
  return Bits;
}

TEST(IntrinsicBodiesTest, BitmaskAnyAndAllReadLaneTruth) {
  const int32_t IntRows[][4] = {
      {0, 0, 0, 0}, {-1, 0, -1, -1}, {1, 2, 3, 4},        {0, -1, 2, 0},
      {0, 0, 0, 7}, {5, 0, 0, 0},    {INT32_MIN, 0, 1, 0}};
  const float FloatRows[][4] = {
      {0.0f, -0.0f, 1.0f, NaN}, {1.0f, 1.0f, 1.0f, 1.0f}, {NaN, NaN, NaN, NaN}};
  for (int32_t Kind : X64Kinds) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    const std::pair<const char *, UnaryExport> Ops[] = {
        {"bitmask", zelto_Intrinsic_bitmask},
        {"any", zelto_Intrinsic_any},
        {"all", zelto_Intrinsic_all}};
    for (auto [Name, Build] : Ops) {
      auto Op = [Fn = Build](BodyBuilder *B, ArrayRef<Value *> A) {
        return Fn(B, A[0]);
      };
      R.add(runnerName(Name, "v4i32"), {R.vec(R.iN(32), 4)}, Op);
      R.add(runnerName(Name, "v4f32"), {R.vec(R.f32(), 4)}, Op);
    }
    R.add("all.v3i32", {R.vec(R.iN(32), 3)},
          [](BodyBuilder *B, ArrayRef<Value *> A) {
            return zelto_Intrinsic_all(B, A[0]);
          });
    R.finish();
    for (const auto &Row : IntRows) {
      SCOPED_TRACE(testing::Message() << Row[0] << " " << Row[1] << " "
                                      << Row[2] << " " << Row[3]);
      // Bit L is set for each true lane: {-1, 0, -1, -1} gives 0b1101, 13.
      int32_t Out, Truth = laneTruth(Row);
      R.get("bitmask.v4i32")(&Out, Row, nullptr, nullptr);
      EXPECT_EQ(Out, Truth);
      R.get("any.v4i32")(&Out, Row, nullptr, nullptr);
      EXPECT_EQ(Out, Truth != 0);
      R.get("all.v4i32")(&Out, Row, nullptr, nullptr);
      EXPECT_EQ(Out, Truth == 15);
      R.get("all.v3i32")(&Out, Row, nullptr, nullptr);
      // all.v3i32 reads lanes 0 to 2 only: {0, 0, 0, 7} gives Truth 8, and 8 & 7 is 0, so false.
      EXPECT_EQ(Out, (Truth & 7) == 7);
      // movmskps agrees only where every lane is 0 or -1: it reads sign bits.
      bool SignMasks = true;
      for (int32_t L : Row)
        SignMasks &= L == 0 || L == -1;
      if (SignMasks) {
        __m128 V;
        // The int lanes reinterpreted as floats, for movmskps to read their sign bits.
        std::memcpy(&V, Row, 16);
        EXPECT_EQ(Truth, _mm_movemask_ps(V));
      }
    }
    for (const auto &Row : FloatRows) {
      int32_t Out, Truth = laneTruth(Row);
      R.get("bitmask.v4f32")(&Out, Row, nullptr, nullptr);
      EXPECT_EQ(Out, Truth);
      // any and all compare with zero unordered: a NaN lane counts as true.
      bool AnyNonZero = false, AllNonZero = true;
      for (float L : Row) {
        AnyNonZero |= !(L == 0);
        AllNonZero &= !(L == 0);
      }
      R.get("any.v4f32")(&Out, Row, nullptr, nullptr);
      EXPECT_EQ(Out, AnyNonZero);
      R.get("all.v4f32")(&Out, Row, nullptr, nullptr);
      EXPECT_EQ(Out, AllNonZero);
    }
  }
}

} // namespace

namespace {

// The selected lanes of Values, in order; a lane is selected when its mask
// lane is non-zero.
template <typename T, typename MaskT>
std::vector<T> compressReference(const T *Values, const MaskT *Mask) {
  std::vector<T> Kept;
  for (int L = 0; L < 4; ++L)
    if (Mask[L] != 0)
      Kept.push_back(Values[L]);
  return Kept;
}

template <typename T>
void checkCompress(RunnerModule &R, const std::string &Name, const T *Values) {
  // Fill byte for the memory past the selected lanes; any other value there afterwards means the
  // runner wrote too far.
  constexpr uint8_t Guard = 0xAB;
  auto *Run = R.get(Name.c_str());
  ASSERT_NE(Run, nullptr);
  // All 16 masks of four lanes, from none selected to all.
  for (unsigned Bits = 0; Bits < 16; ++Bits) {
    SCOPED_TRACE(testing::Message() << Name << " mask " << Bits);
    int32_t Lanes[4];
    for (int L = 0; L < 4; ++L)
      Lanes[L] = (Bits >> L) & 1;
    // The i1 mask as one byte whose low four bits are the lanes.
    uint8_t MaskBits = Bits;
    int32_t SignMask[4], UnitMask[4];
    for (int L = 0; L < 4; ++L) {
      // Sign masks are 0 or -1 per lane, unit masks 0 or 1.
      SignMask[L] = -Lanes[L];
      UnitMask[L] = Lanes[L];
    }
    // The runner's name picks the mask layout: ".i1" gets the byte, ".sign" the 0/-1 words and
    // anything else the 0/1 words.
    const void *Mask = Name.find(".i1") != std::string::npos ? &MaskBits
                       : Name.find(".sign") != std::string::npos
                           ? static_cast<const void *>(SignMask)
                           : static_cast<const void *>(UnitMask);
    std::vector<T> Want = compressReference(Values, Lanes);
    // Room for the selected lanes only, then guard bytes.
    std::vector<uint8_t> Memory(Want.size() * sizeof(T) + 32, Guard);
    // Starts at -1, so a runner that never writes its count fails.
    int32_t Count = -1;
    // Values is input 0, the destination input 1 and the mask input 2; the count comes back as the
    // output.
    Run(&Count, Values, Memory.data(), Mask);
    ASSERT_EQ(Count, int32_t(Want.size()));
    for (size_t I = 0; I < Want.size(); ++I) {
      T Got;
      std::memcpy(&Got, Memory.data() + I * sizeof(T), sizeof(T));
      EXPECT_EQ(Got, Want[I]) << I;
    }
    // ASSERT stops at the first overwritten byte instead of reporting every one.
    for (size_t I = Want.size() * sizeof(T); I < Memory.size(); ++I)
      ASSERT_EQ(Memory[I], Guard) << "byte " << I << " written";
  }
}

TEST(IntrinsicBodiesTest, CompressWritesOnlyTheSelectedLanes) {
  const int32_t Ints[4] = {10, 20, 30, 40};
  const float Floats[4] = {1.5f, -2.5f, 3.25f, -0.0f};
  // Full 64-bit values, INT64_MIN among them, so a lane cut to 32 bits shows.
  const int64_t Longs[4] = {INT64_MIN, 2, 0x123456789LL, -4};
  for (int32_t Kind : {3, 4, 5, 6}) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    auto Compress = [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Intrinsic_compress(B, A[0], A[1], A[2]);
    };
    // Every value type is paired with every mask type: nine runners, named like "v4f32.sign".
    const std::pair<const char *, Type *> ValueTypes[] = {
        {"v4i32", R.vec(R.iN(32), 4)},
        {"v4f32", R.vec(R.f32(), 4)},
        {"v4i64", R.vec(R.iN(64), 4)}};
    const std::pair<const char *, Type *> MaskTypes[] = {
        {"i1", R.vec(R.i1(), 4)},
        {"sign", R.vec(R.iN(32), 4)},
        {"unit", R.vec(R.iN(32), 4)}};
    for (auto [ValueName, ValueType] : ValueTypes)
      for (auto [MaskName, MaskType] : MaskTypes)
        R.add(std::string(ValueName) + "." + MaskName,
              {ValueType, R.ptr(), MaskType}, Compress);
    R.finish();
    for (const char *MaskName : {"i1", "sign", "unit"}) {
      checkCompress(R, std::string("v4i32.") + MaskName, Ints);
      checkCompress(R, std::string("v4f32.") + MaskName, Floats);
      checkCompress(R, std::string("v4i64.") + MaskName, Longs);
    }
  }
}

// Quotients from 2^0 to 2^40 with a few divisors, and the special rows.
std::vector<std::pair<float, float>> remainderPairs() {
  std::vector<std::pair<float, float>> Pairs;
  // X is Y·Scale·2^K, so |X/Y| runs from about 1 up to 1.91·2^40, with both signs of X.
  for (float Y : {3.0f, 0.7f, -1.3f, 1e-3f, 12345.678f})
    for (int K = 0; K <= 40; ++K)
      for (float Scale : {1.0f, 1.37f, -1.91f})
        Pairs.push_back({std::ldexp(Y * Scale, K), Y});
  // 8 by 8 special rows: zeros, infinities and NaN in either place, division by zero included.
  for (float X : {0.0f, -0.0f, Inf, -Inf, NaN, 5.5f, -4.0f, 1.0f})
    for (float Y : {2.0f, -2.0f, 3.0f, 0.0f, -0.0f, Inf, -Inf, NaN})
      Pairs.push_back({X, Y});
  return Pairs;
}

// The runners f32, v4f32, f16 and v4f16 of R against fmodf, bit for bit.
void expectExactRemainders(RunnerModule &R) {
  auto *Scalar = R.get("f32"), *Vector = R.get("v4f32"), *Half = R.get("f16"),
       *HalfVector = R.get("v4f16");
  ASSERT_TRUE(Scalar && Vector && Half && HalfVector);
  std::vector<std::pair<float, float>> Pairs = remainderPairs();
  // Pads with {1, 1} to a multiple of 4: 5 divisors × 41 exponents × 3 scales is 615, plus 64
  // special rows gives 679, padded to 680.
  Pairs.resize((Pairs.size() + 3) & ~size_t(3), {1.0f, 1.0f});
  for (size_t I = 0; I < Pairs.size(); I += 4) {
    float X[4], Y[4], Lanes[4];
    _Float16 HX[4], HY[4], HLanes[4];
    for (int L = 0; L < 4; ++L) {
      X[L] = Pairs[I + L].first;
      Y[L] = Pairs[I + L].second;
      // The half operands are the floats rounded to _Float16; large ones such as 12345.678·2^40
      // become infinity.
      HX[L] = _Float16(X[L]);
      HY[L] = _Float16(Y[L]);
    }
    Vector(Lanes, X, Y, nullptr);
    HalfVector(HLanes, HX, HY, nullptr);
    for (int L = 0; L < 4; ++L) {
      SCOPED_TRACE(testing::Message() << X[L] << " % " << Y[L]);
      // fmodf is exact, so every runner must match it bit for bit.
      float Got, Want = fmodf(X[L], Y[L]);
      Scalar(&Got, &X[L], &Y[L], nullptr);
      EXPECT_TRUE(sameFloat(Got, Want)) << Got;
      EXPECT_TRUE(sameFloat(Lanes[L], Want)) << Lanes[L];
      // The remainder of halves is exact in half.
      _Float16 HGot, HWant = _Float16(fmodf(float(HX[L]), float(HY[L])));
      Half(&HGot, &HX[L], &HY[L], nullptr);
      EXPECT_TRUE(sameFloat(float(HGot), float(HWant))) << float(HGot);
      EXPECT_TRUE(sameFloat(float(HLanes[L]), float(HWant)))
          << float(HLanes[L]);
    }
  }
}

TEST(IntrinsicBodiesTest, RemainderFromTheSleefPassIsTheExactCRemainder) {
  for (int32_t Kind : {3, 6}) {
    SCOPED_TRACE(Kind);
    RunnerModule R(Kind);
    auto Fmod = [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Intrinsic_fmod(B, A[0], A[1]);
    };
    R.add("f32", {R.f32(), R.f32()}, Fmod);
    R.add("v4f32", {R.vec(R.f32(), 4), R.vec(R.f32(), 4)}, Fmod);
    R.add("f16", {R.f16(), R.f16()}, Fmod);
    R.add("v4f16", {R.vec(R.f16(), 4), R.vec(R.f16(), 4)}, Fmod);
    R.add("f64", {R.f64(), R.f64()}, Fmod);
    // Finalised directly, without finish, so the declarations can be resolved by hand before the
    // module goes to the JIT.
    zelto_FinalizeModule(R.M, R.Harness.Record);
    // Finalisation leaves the remainder to the Sleef Injection pass, which
    // offers it to this resolver.
    std::vector<Function *> Remainders = R.declarations("zelto.intrinsic.fmod");
    // Five: one per runner, f32, v4f32, f16, v4f16 and f64.
    ASSERT_EQ(Remainders.size(), 5u);
    for (Function *F : Remainders) {
      SCOPED_TRACE(F->getName().str());
      // Declined with true and accepted with false, so the declaration is still open for the
      // second call.
      EXPECT_FALSE(resolveIntrinsicBody(F, R.Harness.Record, true));
      EXPECT_TRUE(resolveIntrinsicBody(F, R.Harness.Record, false));
      // Once resolved, the body is internal and uses the fast convention.
      EXPECT_TRUE(F->hasInternalLinkage());
      EXPECT_EQ(F->getCallingConv(), CallingConv::Fast);
    }
    // Added to the JIT only after every remainder declaration has a body.
    R.Harness.add(R.M);

    expectExactRemainders(R);
  }
}

// zelto_Rem on floats as a host runs it: finalised, then at level 2 the Sleef
// Injection pass gives the exact remainder (the lowest math precision alone
// takes the fast approximation), which is inlined.
TEST(IntrinsicBodiesTest, FloatRemAfterTheOptimiserIsTheExactCRemainder) {
  const std::pair<int32_t, int32_t> KindsAndPrecisions[] = {{3, 0}, {6, 2}};
  for (auto [Kind, Precision] : KindsAndPrecisions) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << Kind << " precision " << Precision);
    RunnerModule R(Kind, 0, Precision);
    auto Rem = [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Rem(B, A[0], A[1], 1);
    };
    R.add("f32", {R.f32(), R.f32()}, Rem);
    R.add("v4f32", {R.vec(R.f32(), 4), R.vec(R.f32(), 4)}, Rem);
    R.add("f16", {R.f16(), R.f16()}, Rem);
    R.add("v4f16", {R.vec(R.f16(), 4), R.vec(R.f16(), 4)}, Rem);
    zelto_FinalizeModule(R.M, R.Harness.Record);
    zelto_OptimizeModule(R.M, R.Harness.Record, nullptr, nullptr, 2, false, 0);
    // An empty list: after level 2 no function is called any more.
    EXPECT_EQ(R.calledFunctions(), std::vector<std::string>());
    size_t Remainders = 0;
    for (Function &F : *R.M)
      for (Instruction &I : instructions(F))
        Remainders += I.getOpcode() == Instruction::FRem;
    // One frem per runner, four in all: each remainder ended as a single instruction.
    EXPECT_EQ(Remainders, 4u);
    R.Harness.add(R.M);
    expectExactRemainders(R);
  }
}

// Pairs of doubles for the remainder: every pair of the edge values, the
// operands whose quotient overflows, and random pairs of every exponent.
std::vector<std::pair<double, double>> doubleRemainderPairs() {
  using Limits = std::numeric_limits<double>;
  // 20 edge values, so every ordered pair of them makes 400 pairs.
  const double Edges[] = {0.0,
                          -0.0,
                          Limits::denorm_min(),
                          -Limits::denorm_min(),
                          Limits::min(),
                          0.5,
                          1.0,
                          -1.0,
                          3.0,
                          -7.25,
                          1e-10,
                          1e20,
                          1e300,
                          -1e300,
                          Limits::max(),
                          -Limits::max(),
                          Limits::infinity(),
                          -Limits::infinity(),
                          Limits::quiet_NaN(),
                          -Limits::quiet_NaN()};
  std::vector<std::pair<double, double>> Pairs;
  for (double X : Edges)
    for (double Y : Edges)
      Pairs.push_back({X, Y});
  // Six pairs whose quotient X/Y overflows double; they sit at indices 400 to 405.
  Pairs.insert(Pairs.end(), {{1e300, 1e-10},
                             {Limits::max(), 0.5},
                             {1.0, 5e-324},
                             {1e308, 1e-5},
                             {-1e300, 3e-9},
                             {7.0, 1e-300}});
  // A fixed seed, so every run draws the same pairs.
  std::mt19937_64 Random(46);
  auto anyExponent = [&] {
    uint64_t Bits =
        (Random() & 0x800FFFFFFFFFFFFF) | (uint64_t(Random() % 2047) << 52);
    double X;
    std::memcpy(&X, &Bits, 8);
    return X;
  };
  // 4000 random pairs make 4406 pairs in all.
  for (int I = 0; I < 4000; ++I)
    Pairs.push_back({anyExponent(), anyExponent()});
  return Pairs;
}

// zelto_Rem on doubles, scalar and on vectors of 2, 3 and 4 lanes, as a host
// runs it through finalisation and the optimiser, is glibc's fmod bit for bit
// at every level and in every float mode; the same remainder of constants
// folds to it too.
TEST(IntrinsicBodiesTest, DoubleRemIsTheCRemainderOnEveryOperand) {
  struct Config {
    int32_t Kind, FloatMode, Level;
  };
  const Config Configs[] = {{4, ZELTO_FLOAT_MODE_STANDARD, 0},
                            {3, ZELTO_FLOAT_MODE_STRICT, 1},
                            {6, ZELTO_FLOAT_MODE_STRICT, 2},
                            {4, ZELTO_FLOAT_MODE_FAST, 3},
                            {6, ZELTO_FLOAT_MODE_STANDARD, 3}};
  std::vector<std::pair<double, double>> Pairs = doubleRemainderPairs();
  // Folded: the quotients that overflow, then random pairs.
  std::vector<std::pair<double, double>> Folded(Pairs.begin() + 400,
                                                Pairs.begin() + 406);
  // With the last 26 random pairs there are 32 folded runners.
  Folded.insert(Folded.end(), Pairs.end() - 26, Pairs.end());
  for (const Config &C : Configs) {
    SCOPED_TRACE(testing::Message() << "kind " << C.Kind << " float mode "
                                    << C.FloatMode << " level " << C.Level);
    RunnerModule R(C.Kind, C.FloatMode);
    if (!R.Harness.Jit)
      GTEST_SKIP() << "this host cannot run CPU kind " << C.Kind;
    auto Rem = [](BodyBuilder *B, ArrayRef<Value *> A) {
      return zelto_Rem(B, A[0], A[1], 1);
    };
    const unsigned Widths[] = {1, 2, 3, 4};
    for (unsigned Lanes : Widths) {
      // One lane is a scalar double; the others are vectors of 2, 3 and 4 lanes.
      Type *T = Lanes == 1 ? R.f64() : R.vec(R.f64(), Lanes);
      R.add("rem" + std::to_string(Lanes), {T, T}, Rem);
    }
    for (size_t I = 0; I < Folded.size(); ++I) {
      double X = Folded[I].first, Y = Folded[I].second;
      // Folded runners take no inputs: both operands are constants, so the optimiser may fold the
      // remainder.
      R.add("folded" + std::to_string(I), {},
            [&](BodyBuilder *B, ArrayRef<Value *>) {
              return zelto_Rem(B, ConstantFP::get(R.f64(), X),
                               ConstantFP::get(R.f64(), Y), 1);
            });
    }
    zelto_FinalizeModule(R.M, R.Harness.Record);
    zelto_OptimizeModule(R.M, R.Harness.Record, nullptr, nullptr, C.Level,
                         false, 0);
    R.Harness.add(R.M);
    for (unsigned Lanes : Widths) {
      SCOPED_TRACE(testing::Message() << Lanes << " lanes");
      auto *Runner = R.get(("rem" + std::to_string(Lanes)).c_str());
      ASSERT_TRUE(Runner);
      unsigned Wrong = 0;
      // Walks Pairs in groups of Lanes; with 3 lanes, 4406 pairs make 1468 calls and the last 2
      // pairs are left out.
      for (size_t First = 0; First + Lanes <= Pairs.size(); First += Lanes) {
        double X[4], Y[4], Got[4];
        for (unsigned L = 0; L < Lanes; ++L)
          std::tie(X[L], Y[L]) = Pairs[First + L];
        Runner(Got, X, Y, nullptr);
        for (unsigned L = 0; L < Lanes; ++L) {
          double Want = std::fmod(X[L], Y[L]);
          // Compared as bytes, so the sign of zero and NaN sign and payload count; every mismatch
          // is counted but only the first four are reported.
          if (std::memcmp(&Got[L], &Want, 8) != 0 && ++Wrong <= 4)
            ADD_FAILURE() << std::hexfloat << "fmod(" << X[L] << ", " << Y[L]
                          << ") is " << Want << ", not " << Got[L];
        }
      }
      EXPECT_EQ(Wrong, 0u);
    }
    for (size_t I = 0; I < Folded.size(); ++I) {
      auto [X, Y] = Folded[I];
      auto *Runner = R.get(("folded" + std::to_string(I)).c_str());
      ASSERT_TRUE(Runner);
      double Got;
      Runner(&Got, nullptr, nullptr, nullptr);
      EXPECT_TRUE(sameFloat(Got, std::fmod(X, Y)))
          << std::hexfloat << "fmod(" << X << ", " << Y << ") folded to "
          << Got;
    }
  }
}

class IntrinsicBodyDeclarationTest : public testing::Test {
protected:
  // External declarations in M, the shape resolveIntrinsicBody is handed.
  Function *declare(const char *Name, Type *Result, ArrayRef<Type *> Params) {
    return Function::Create(FunctionType::get(Result, Params, false),
                            GlobalValue::ExternalLinkage, Name, M);
  }
  // Puts the verifier's messages into the failure and returns whether M is well formed.
  bool verified() {
    std::string Errors;
    raw_string_ostream OS(Errors);
    bool Broken = verifyModule(M, &OS);
    EXPECT_FALSE(Broken) << Errors;
    return !Broken;
  }

  LLVMContext Ctx;
  Module M{"declarations", Ctx};
  Type *I32 = Type::getInt32Ty(Ctx);
  Type *F32 = Type::getFloatTy(Ctx);
  Type *Ptr = PointerType::getUnqual(Ctx);
  // Two target descriptions, passed by address to resolveIntrinsicBody: one for x86-64, one for
  // the Arm tests.
  ZeltoTargetMachine X64{nullptr, 2, 4, 0, 0, 0};
  ZeltoTargetMachine Arm64{nullptr, 13, 9, 0, 0, 0};
};

TEST_F(IntrinsicBodyDeclarationTest, OperandsThatDoNotFitTheBodyAreDeclined) {
  struct Row {
    const char *Name;
    Type *Result;
    std::vector<Type *> Params;
  };
  auto V = [](Type *T, unsigned N) { return FixedVectorType::get(T, N); };
  // Names or types that fit no body: bitmask of a 3-lane vector or a scalar, compress with a mask
  // of another width, floor of integers, popcount of a float, tzcnt of floats, csum returning a
  // vector, max with one operand, abs of a pointer, a name without its shape, and sqrtl; fmod and
  // exp10 are declined too.
  const Row Rows[] = {
      {"zelto.intrinsic.bitmask.65.v3i32", I32, {V(I32, 3)}},
      {"zelto.intrinsic.bitmask.65.i32", I32, {I32}},
      {"zelto.intrinsic.compress.32.v2i32.ptr.v2i32",
       I32,
       {V(I32, 2), Ptr, V(I32, 2)}},
      {"zelto.intrinsic.compress.32.v4i32.ptr.v2i32",
       I32,
       {V(I32, 4), Ptr, V(I32, 2)}},
      {"zelto.intrinsic.floor.46.i32", I32, {I32}},
      {"zelto.intrinsic.sin.30.v4i32", V(I32, 4), {V(I32, 4)}},
      {"zelto.intrinsic.popcount.33.f32", F32, {F32}},
      {"zelto.intrinsic.tzcnt.35.v4f32", V(F32, 4), {V(F32, 4)}},
      {"zelto.intrinsic.csum.64.v4f32", V(F32, 4), {V(F32, 4)}},
      {"zelto.intrinsic.max.53.f32.f32", F32, {F32}},
      {"zelto.intrinsic.abs.59.ptr", Ptr, {Ptr}},
      {"zelto.intrinsic.fmod.20.f32.f32", F32, {F32, F32}},
      {"zelto.intrinsic.exp10.15.f32", F32, {F32}},
      {"zelto.intrinsic.sqrt", F32, {F32}},
      {"sqrtl", F32, {F32}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Function *F = declare(R.Name, R.Result, R.Params);
    // A declined declaration must be left untouched.
    EXPECT_FALSE(resolveIntrinsicBody(F, &X64, true));
    EXPECT_TRUE(F->isDeclaration());
  }
  EXPECT_TRUE(verified());
}

TEST_F(IntrinsicBodyDeclarationTest, BodiesAreInternalInlineHintedDefinitions) {
  Function *Floor = declare("zelto.intrinsic.floor.46.f32", F32, {F32});
  Function *Sqrt = declare("sqrtf", F32, {F32});
  Function *Csum = declare("zelto.intrinsic.csum.64.v4f32", F32,
                           {FixedVectorType::get(F32, 4)});
  for (Function *F : {Floor, Sqrt, Csum}) {
    SCOPED_TRACE(F->getName().str());
    // Hidden first, so the test sees resolution replace it: LLVM requires default visibility on
    // internal linkage.
    F->setVisibility(GlobalValue::HiddenVisibility);
    ASSERT_TRUE(resolveIntrinsicBody(F, &X64, true));
    EXPECT_FALSE(F->isDeclaration());
    EXPECT_TRUE(F->hasInternalLinkage());
    EXPECT_TRUE(F->hasDefaultVisibility());
    // Internal symbols are DSO-local by definition.
    EXPECT_TRUE(F->isDSOLocal());
    EXPECT_TRUE(F->hasFnAttribute(Attribute::InlineHint));
    EXPECT_FALSE(F->hasFnAttribute(Attribute::NoInline));
  }
  // The one-operand bodies mark their LLVM intrinsic strictfp.
  Function *Root = M.getFunction("llvm.sqrt.f32");
  ASSERT_NE(Root, nullptr);
  EXPECT_TRUE(Root->hasFnAttribute(Attribute::StrictFP));
  // The C "sqrt" is left alone by the Sleef Injection pass.
  Function *CSqrt =
      declare("sqrt", Type::getDoubleTy(Ctx), {Type::getDoubleTy(Ctx)});
  // The C double sqrt is resolved only when the third argument is true.
  EXPECT_FALSE(resolveIntrinsicBody(CSqrt, &X64, false));
  EXPECT_TRUE(resolveIntrinsicBody(CSqrt, &X64, true));
  EXPECT_TRUE(verified());
}

TEST_F(IntrinsicBodyDeclarationTest, ThreeLaneTzcntOnArmStaysOutOfLine) {
  Type *V3 = FixedVectorType::get(I32, 3);
  Function *OnArm = declare("zelto.intrinsic.tzcnt.35.v3i32", V3, {V3});
  ASSERT_TRUE(resolveIntrinsicBody(OnArm, &Arm64, true));
  // optnone needs noinline in LLVM, and together they keep the 3-lane count a function of its own.
  EXPECT_TRUE(OnArm->hasFnAttribute(Attribute::OptimizeNone));
  EXPECT_TRUE(OnArm->hasFnAttribute(Attribute::NoInline));
  EXPECT_TRUE(OnArm->hasFnAttribute(Attribute::InlineHint));

  // A second module, so the same name can be declared again for the x86-64 target.
  Module Other("x64", Ctx);
  Function *OnX64 = Function::Create(FunctionType::get(V3, {V3}, false),
                                     GlobalValue::ExternalLinkage,
                                     "zelto.intrinsic.tzcnt.35.v3i32", Other);
  ASSERT_TRUE(resolveIntrinsicBody(OnX64, &X64, true));
  EXPECT_FALSE(OnX64->hasFnAttribute(Attribute::OptimizeNone));
  EXPECT_FALSE(OnX64->hasFnAttribute(Attribute::NoInline));
  EXPECT_TRUE(OnX64->hasFnAttribute(Attribute::InlineHint));
  EXPECT_TRUE(verified());
  EXPECT_FALSE(verifyModule(Other, &errs()));
}

} // namespace

namespace {

TEST(IntrinsicBodiesTest, FinalisationDefersTheVectorisableFunctions) {
  // At the lowest math precision too: the approximations wait for the Sleef
  // Injection pass.
  RunnerModule R(4, 0, 3);
  struct Row {
    const char *Name;
    UnaryExport Unary;
    BinaryExport Binary;
    const char *Intrinsic; // null: the declaration stays
  };
  const Row Rows[] = {
      {"cos", zelto_Intrinsic_cos, nullptr, "llvm.cos.f32"},
      {"exp2", zelto_Intrinsic_exp2, nullptr, "llvm.exp2.f32"},
      {"exp", zelto_Intrinsic_exp, nullptr, "llvm.exp.f32"},
      {"log10", zelto_Intrinsic_log10, nullptr, "llvm.log10.f32"},
      {"log", zelto_Intrinsic_log, nullptr, "llvm.log.f32"},
      {"pow", nullptr, zelto_Intrinsic_pow, "llvm.pow.f32"},
      {"sin", zelto_Intrinsic_sin, nullptr, "llvm.sin.f32"},
      {"log2", zelto_Intrinsic_log2, nullptr, "llvm.log2.f32"},
      {"maxnum", nullptr, zelto_Intrinsic_maxnum, "llvm.maxnum.f32"},
      {"minnum", nullptr, zelto_Intrinsic_minnum, "llvm.minnum.f32"},
      {"acos", zelto_Intrinsic_acos, nullptr, nullptr},
      {"asin", zelto_Intrinsic_asin, nullptr, nullptr},
      {"atan2", nullptr, zelto_Intrinsic_atan2, nullptr},
      {"atan", zelto_Intrinsic_atan, nullptr, nullptr},
      {"cosh", zelto_Intrinsic_cosh, nullptr, nullptr},
      {"exp10", zelto_Intrinsic_exp10, nullptr, nullptr},
      {"fmod", nullptr, zelto_Intrinsic_fmod, nullptr},
      {"sinh", zelto_Intrinsic_sinh, nullptr, nullptr},
      {"tan", zelto_Intrinsic_tan, nullptr, nullptr},
      {"tanh", zelto_Intrinsic_tanh, nullptr, nullptr},
  };
  // Each runner takes two floats; the unary exports ignore the second.
  for (const Row &Row : Rows)
    R.add(Row.Name, {R.f32(), R.f32()},
          [&](BodyBuilder *B, ArrayRef<Value *> A) {
            // Row is captured by reference and names an element of the table, which outlives the
            // call.
            return Row.Unary ? Row.Unary(B, A[0]) : Row.Binary(B, A[0], A[1]);
          });
  R.add("sincos", {R.f32(), R.ptr()}, [](BodyBuilder *B, ArrayRef<Value *> A) {
    // Both results go to the same pointer; only whether the declaration remains is checked.
    zelto_Intrinsic_sincos(B, A[0], A[1], A[1]);
    // The input is returned only to give the runner a value to store.
    return A[0];
  });
  R.add("floor", {R.f32()}, [](BodyBuilder *B, ArrayRef<Value *> A) {
    return zelto_Intrinsic_floor(B, A[0]);
  });
  // Finalised without optimisation, so what remains shows finalisation alone.
  zelto_FinalizeModule(R.M, R.Harness.Record);
  EXPECT_FALSE(verifyModule(*R.M, &errs()));

  auto declarationOf = [&](const char *Name) -> Function * {
    for (Function &F : *R.M)
      if (F.getName().starts_with(std::string("zelto.intrinsic.") + Name + "."))
        return &F;
    return nullptr;
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    Function *F = declarationOf(Row.Name);
    ASSERT_NE(F, nullptr);
    // Deferred rows keep only their declaration.
    if (!Row.Intrinsic) {
      EXPECT_TRUE(F->isDeclaration());
      continue;
    }
    EXPECT_FALSE(F->isDeclaration());
    EXPECT_TRUE(F->hasInternalLinkage());
    Function *Callee = R.M->getFunction(Row.Intrinsic);
    ASSERT_NE(Callee, nullptr);
    EXPECT_TRUE(Callee->isDeclaration());
    // The new body is the intrinsic's only user.
    EXPECT_TRUE(Callee->hasOneUse());
  }
  // sincos is deferred like the rows without an intrinsic, while floor gets its body at
  // finalisation.
  EXPECT_TRUE(declarationOf("sincos")->isDeclaration());
  EXPECT_FALSE(declarationOf("floor")->isDeclaration());
}

} // namespace
