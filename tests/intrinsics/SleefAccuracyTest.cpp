// The accuracy the math precision promises, measured on the x86-64 JIT: sin,
// cos, pow and atan2 on float4 and double2, built through the exports and
// optimised at level 2 (so SLEEF serves them), against long double libm over
// 20,000 fixed-seed inputs per function and type.

#include "target/JitFixture.h"
#include "target/SleefKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t InputCount = 20000;

// Inputs where the result is finite and far from overflow: sin and cos on
// [-100, 100] and on magnitudes from 2^-20 to 2^13, pow on bases from 2^-10
// to 2^10 (negative ones with whole exponents), atan2 on magnitudes from
// 2^-20 to 2^20, all signs.
template <typename T>
void makeInputs(SleefKernelMath Math, std::vector<T> &A, std::vector<T> &B) {
  std::mt19937_64 Random(126);
  std::uniform_real_distribution<double> Unit(0, 1);
  auto Magnitude = [&](double Low, double High) {
    return std::exp2(Low + (High - Low) * Unit(Random));
  };
  auto Sign = [&] { return Random() & 1 ? 1.0 : -1.0; };
  for (size_t I = 0; I < InputCount; ++I) {
    double X = 0, Y = 0;
    switch (Math) {
    case SleefKernelMath::Sin:
    case SleefKernelMath::Cos:
      X = I % 2 ? 200 * Unit(Random) - 100 : Sign() * Magnitude(-20, 13);
      break;
    case SleefKernelMath::Pow:
      X = Magnitude(-10, 10);
      Y = 24 * Unit(Random) - 12;
      if (I % 10 == 0) {
        X = -X;
        Y = std::round(Y);
      }
      break;
    case SleefKernelMath::Atan2:
      X = Sign() * Magnitude(-20, 20);
      Y = Sign() * Magnitude(-20, 20);
      break;
    }
    A.push_back(T(X));
    B.push_back(T(Y));
  }
}

long double reference(SleefKernelMath Math, long double X, long double Y) {
  switch (Math) {
  case SleefKernelMath::Sin:
    return sinl(X);
  case SleefKernelMath::Cos:
    return cosl(X);
  case SleefKernelMath::Pow:
    return powl(X, Y);
  case SleefKernelMath::Atan2:
    return atan2l(X, Y);
  }
  return 0;
}

// The error of Got in units of T's last place at Want, the exact result; the
// unit never falls below the smallest subnormal's.
template <typename T> double ulpError(T Got, long double Want) {
  using Limits = std::numeric_limits<T>;
  int Exponent = Want == 0 ? Limits::min_exponent - 1 : ilogbl(Want);
  Exponent = std::max(Exponent, Limits::min_exponent - 1);
  long double Unit = ldexpl(1.0L, Exponent - (Limits::digits - 1));
  return double(fabsl((long double)Got - Want) / Unit);
}

struct PrecisionRow {
  int32_t MathPrecision;
  double MaxUlps;
  // Also accepted: an absolute error up to this (the fast variants' bound).
  double MaxAbsolute;
};

const PrecisionRow PrecisionRows[] = {
    {1, 1.0, 0},
    {0, 3.5, 0},
    {3, 350, 2e-6},
};

using Kernel = void(const void *, const void *, void *);

template <typename T>
void expectAccurate(Kernel *Run, SleefKernelMath Math,
                    const PrecisionRow &Row) {
  constexpr unsigned Lanes = 16 / sizeof(T);
  std::vector<T> A, B;
  makeInputs(Math, A, B);
  std::vector<T> Out(A.size());
  for (size_t I = 0; I < A.size(); I += Lanes)
    Run(&A[I], &B[I], &Out[I]);
  double Worst = 0;
  size_t WorstAt = 0, Outside = 0;
  for (size_t I = 0; I < A.size(); ++I) {
    long double Want = reference(Math, A[I], B[I]);
    double Ulps = ulpError(Out[I], Want);
    bool Within = Ulps <= Row.MaxUlps ||
                  fabsl((long double)Out[I] - Want) <= Row.MaxAbsolute;
    Outside += !Within;
    if (!Within && Ulps > Worst) {
      Worst = Ulps;
      WorstAt = I;
    }
  }
  EXPECT_EQ(Outside, 0u) << "worst: " << Worst << " ULP at (" << A[WorstAt]
                         << ", " << B[WorstAt] << ") giving " << Out[WorstAt];
}

TEST(SleefAccuracyTest, EachPrecisionKeepsItsBound) {
  for (const PrecisionRow &Row : PrecisionRows) {
    SCOPED_TRACE("math precision " + std::to_string(Row.MathPrecision));
    JitHarness Jit(0, 2, 0, Row.MathPrecision);
    ASSERT_NE(Jit.Jit, nullptr);
    llvm::Module *M = Jit.newModule("accuracy");
    for (SleefKernelMath Math : SleefKernelMaths)
      for (bool Double : {false, true})
        buildSleefKernel(Jit.Ctx, M,
                         std::string(mathName(Math)) + (Double ? "_d2" : "_f4"),
                         Math, Double);
    zelto_FinalizeModule(M, Jit.Record);
    zelto_OptimizeModule(M, Jit.Record, nullptr, nullptr, 2, false, 0);
    Jit.add(M);
    for (SleefKernelMath Math : SleefKernelMaths)
      for (bool Double : {false, true}) {
        std::string Name =
            std::string(mathName(Math)) + (Double ? "_d2" : "_f4");
        SCOPED_TRACE(Name);
        auto *Run = Jit.compile<Kernel>(M, Name.c_str());
        ASSERT_NE(Run, nullptr);
        if (Double)
          expectAccurate<double>(Run, Math, Row);
        else
          expectAccurate<float>(Run, Math, Row);
      }
  }
}

} // namespace
