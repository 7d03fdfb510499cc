// Math requests on half operands: SLEEF serves float and double only, so each
// half request computes through the float request of the same width and
// rounds once. They are JIT-run against the float routine the library builds
// for the same values, rounded to half, after the optimiser at levels 0 and 2.

#include "RunnerModule.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace llvm;

namespace {

using Emit = std::function<Value *(BodyBuilder *, ArrayRef<Value *>)>;

Emit unary(Value *(*Fn)(BodyBuilder *, Value *)) {
  return [Fn](BodyBuilder *B, ArrayRef<Value *> A) { return Fn(B, A[0]); };
}
Emit binary(Value *(*Fn)(BodyBuilder *, Value *, Value *)) {
  return
      [Fn](BodyBuilder *B, ArrayRef<Value *> A) { return Fn(B, A[0], A[1]); };
}

// Operands and result of a request: Binary a second operand of the first's
// type, Exponent a second of i32 lanes, Int32 an i32 result, SinCos two
// results stored through pointers.
enum class Form { Unary, Binary, Exponent, Int32, SinCos };

struct HalfMathCase {
  const char *Name;
  Form Shape;
  Emit Request;
};

const std::vector<HalfMathCase> &halfMathCases() {
  static const std::vector<HalfMathCase> Cases = {
      // Left to the Sleef Injection pass by finalisation.
      {"tan", Form::Unary, unary(zelto_Intrinsic_tan)},
      {"atan2", Form::Binary, binary(zelto_Intrinsic_atan2)},
      {"exp10", Form::Unary, unary(zelto_Intrinsic_exp10)},
      {"cosh", Form::Unary, unary(zelto_Intrinsic_cosh)},
      {"sinh", Form::Unary, unary(zelto_Intrinsic_sinh)},
      {"tanh", Form::Unary, unary(zelto_Intrinsic_tanh)},
      {"acos", Form::Unary, unary(zelto_Intrinsic_acos)},
      {"asin", Form::Unary, unary(zelto_Intrinsic_asin)},
      {"atan", Form::Unary, unary(zelto_Intrinsic_atan)},
      {"sincos", Form::SinCos,
       [](BodyBuilder *B, ArrayRef<Value *> A) -> Value * {
         zelto_Intrinsic_sincos(B, A[0], A[1], A[2]);
         return zelto_Load(B, A[0]->getType(), A[1], 1, false, false, false,
                           false);
       }},
      // Resolved by finalisation.
      {"acosh", Form::Unary, unary(zelto_Intrinsic_acosh)},
      {"asinh", Form::Unary, unary(zelto_Intrinsic_asinh)},
      {"atanh", Form::Unary, unary(zelto_Intrinsic_atanh)},
      {"cbrt", Form::Unary, unary(zelto_Intrinsic_cbrt)},
      {"cospi", Form::Unary, unary(zelto_Intrinsic_cospi)},
      {"erfc", Form::Unary, unary(zelto_Intrinsic_erfc)},
      {"erf", Form::Unary, unary(zelto_Intrinsic_erf)},
      {"expm1", Form::Unary, unary(zelto_Intrinsic_expm1)},
      {"lgamma", Form::Unary, unary(zelto_Intrinsic_lgamma)},
      {"log1p", Form::Unary, unary(zelto_Intrinsic_log1p)},
      {"sinpi", Form::Unary, unary(zelto_Intrinsic_sinpi)},
      {"tgamma", Form::Unary, unary(zelto_Intrinsic_tgamma)},
      {"frfrexp", Form::Unary, unary(zelto_Intrinsic_frfrexp)},
      {"fdim", Form::Binary, binary(zelto_Intrinsic_fdim)},
      {"hypot", Form::Binary, binary(zelto_Intrinsic_hypot)},
      {"ldexp", Form::Exponent, binary(zelto_Intrinsic_ldexp)},
      {"ilogb", Form::Int32, unary(zelto_Intrinsic_ilogb)},
  };
  return Cases;
}

constexpr unsigned Widths[] = {1, 4, 8};
constexpr unsigned Values = 16;

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The largest half, the smallest normal one, a subnormal, both zeros.
const float FirstOperands[Values] = {
    0.0f,   -0.0f, 0.5f,  -0.75f,   1.0f,     -1.0f,    2.5f, 3.0f,
    -7.25f, 0.1f,  10.0f, 65504.0f, 0x1p-14f, 0x1p-22f, Inf,  NaN};
const float SecondOperands[Values] = {3.0f, -2.0f, 0.25f, 1.5f,  -1.0f, 0.0f,
                                      7.0f, -0.5f, 2.0f,  -3.0f, 0.1f,  1.0f,
                                      2.0f, -8.0f, -Inf,  5.0f};
const int32_t Exponents[Values] = {0,   1,  -1,  3, -3, 10,  -10, 15,
                                   -20, 24, -25, 2, 5,  -30, 30,  -7};

std::string runnerName(const HalfMathCase &Case, unsigned Lanes, bool Half) {
  return std::string(Case.Name) + "." + std::to_string(Lanes) +
         (Half ? ".half" : ".float");
}

// The operand types of Case's runner on lanes of Element.
std::vector<Type *> operandTypes(RunnerModule &R, const HalfMathCase &Case,
                                 unsigned Lanes, Type *Element) {
  auto Of = [&](Type *T) { return Lanes == 1 ? T : R.vec(T, Lanes); };
  switch (Case.Shape) {
  case Form::Binary:
    return {Of(Element), Of(Element)};
  case Form::Exponent:
    return {Of(Element), Of(R.iN(32))};
  case Form::SinCos:
    return {Of(Element), R.ptr(), R.ptr()};
  case Form::Unary:
  case Form::Int32:
    break;
  }
  return {Of(Element)};
}

bool sameHalf(_Float16 A, _Float16 B) { return sameFloat(float(A), float(B)); }

// One run of a runner over up to 8 lanes of T: its operands and what it gave.
// sincos stores the sine through b and the cosine through c, and returns the
// sine as well; ilogb returns one i32 at any width.
template <typename T> struct Lanes8 {
  T A[8], B[8], Result[8], Sine[8], Cosine[8];
  int32_t Exponents[8], Ints[8];

  void run(RunnerModule::Runner *Runner, Form Shape) {
    void *Out = Shape == Form::Int32 ? (void *)Ints : (void *)Result;
    const void *Second = Shape == Form::Exponent ? (void *)Exponents
                         : Shape == Form::SinCos ? (void *)Sine
                                                 : (void *)B;
    Runner(Out, A, Second, Cosine);
  }
};

// Every value through the half runner against the float runner on the same
// values, rounded to half.
void expectFloatRoundedToHalf(RunnerModule &R, const HalfMathCase &Case,
                              unsigned Lanes) {
  RunnerModule::Runner *HalfRunner =
      R.get(runnerName(Case, Lanes, true).c_str());
  RunnerModule::Runner *FloatRunner =
      R.get(runnerName(Case, Lanes, false).c_str());
  ASSERT_TRUE(HalfRunner && FloatRunner);
  for (unsigned First = 0; First < Values; First += Lanes) {
    Lanes8<_Float16> Half;
    Lanes8<float> Float;
    for (unsigned L = 0; L < Lanes; ++L) {
      Half.A[L] = _Float16(FirstOperands[First + L]);
      Half.B[L] = _Float16(SecondOperands[First + L]);
      Float.A[L] = float(Half.A[L]);
      Float.B[L] = float(Half.B[L]);
      Half.Exponents[L] = Float.Exponents[L] = Exponents[First + L];
    }
    Half.run(HalfRunner, Case.Shape);
    Float.run(FloatRunner, Case.Shape);
    if (Case.Shape == Form::Int32) {
      EXPECT_EQ(Half.Ints[0], Float.Ints[0]) << "a " << Float.A[0];
      continue;
    }
    for (unsigned L = 0; L < Lanes; ++L) {
      SCOPED_TRACE(testing::Message()
                   << "a " << Float.A[L] << ", b " << Float.B[L]
                   << ", exponent " << Float.Exponents[L]);
      EXPECT_TRUE(sameHalf(Half.Result[L], _Float16(Float.Result[L])))
          << float(Half.Result[L]) << " against " << Float.Result[L];
      if (Case.Shape == Form::SinCos) {
        EXPECT_TRUE(sameHalf(Half.Sine[L], Half.Result[L]));
        EXPECT_TRUE(sameHalf(Half.Cosine[L], _Float16(Float.Cosine[L])))
            << float(Half.Cosine[L]) << " against " << Float.Cosine[L];
      }
    }
  }
}

TEST(HalfPrecisionMathTest, HalfRequestsGiveTheFloatRoutineRoundedToHalf) {
  for (int32_t Kind : {ZELTO_CPU_X64_SSE4, ZELTO_CPU_AVX2}) {
    if (zelto_GetTargetCpuFromHost() < Kind) {
      std::printf("this processor lacks AVX2: kind %d does not run\n", Kind);
      continue;
    }
    for (int32_t Level : {0, 2}) {
      SCOPED_TRACE(testing::Message()
                   << "kind " << Kind << ", level " << Level);
      RunnerModule R(Kind);
      for (const HalfMathCase &Case : halfMathCases())
        for (unsigned Lanes : Widths)
          for (bool Half : {true, false})
            R.add(runnerName(Case, Lanes, Half),
                  operandTypes(R, Case, Lanes, Half ? R.f16() : R.f32()),
                  Case.Request);
      zelto_FinalizeModule(R.M, R.Harness.Record);
      zelto_OptimizeModule(R.M, R.Harness.Record, nullptr, nullptr, Level,
                           false, 0);
      R.Harness.add(R.M);
      for (const HalfMathCase &Case : halfMathCases())
        for (unsigned Lanes : Widths) {
          SCOPED_TRACE(runnerName(Case, Lanes, true));
          expectFloatRoundedToHalf(R, Case, Lanes);
        }
    }
  }
}

} // namespace
