// Deterministic constant folding against its oracles: SLEEF's scalar routines
// called directly, glibc for the domain errors and the exact operations, and
// the IR the pass leaves behind.

#include "OwnPasses.h"
#include "passes/PassFixture.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>
#include <sleef.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using namespace llvm;

namespace {

// The positive quiet NaN with an empty payload in IEEE 754 double layout. Every guarded case must
// fold to exactly these bits, not just to some NaN, because the tests compare raw bit patterns.
constexpr uint64_t DoubleNaN = 0x7FF8000000000000;
// The same positive quiet NaN in single layout. Tests of float and half-derived results compare
// against it as a 32-bit pattern.
constexpr uint32_t SingleNaN = 0x7FC00000;

// The square root as the CPU's instruction computes it, correctly rounded.
double hardwareSqrt(double X) { return __builtin_sqrt(X); }
// The float overload lets templates and the sqrt row in MathRows pick the precision by argument
// type. Both overloads go through the compiler builtin, so the check does not depend on which libm
// is linked.
float hardwareSqrt(float X) { return __builtin_sqrtf(X); }

// The folding's reference (SLEEF, or for the exact operations the
// instruction and glibc) and glibc for one operation, all taking two
// operands.
struct MathRow {
  // The row's operation name: the stringized macro argument. It is used in the callee name and in
  // trace messages.
  const char *Name;
  // A number written into the pass's callee name, as in "zelto.intrinsic.<Name>.<Id>.<suffix>".
  // The tests never interpret it.
  uint32_t Id;
  const char *Intrinsic; // the LLVM intrinsic standing for Id, or null
  // Either 1 or 2. It decides whether the generated declarations and calls take a second operand.
  unsigned Arity;
  // Every routine is stored with two operands; for unary rows the call template drops Y, so one
  // pointer type serves both arities.
  double (*Sleef)(double, double);
  float (*SleefSingle)(float, float);
  // Only asked whether the result is NaN, which marks a domain error. It always runs in double,
  // even for the float cases.
  double (*Glibc)(double, double);
};

// Adapts a one- or two-operand routine to the (T, T) shape of MathRow. If Routine accepts a single
// T, the second operand is ignored, so a unary row can be called as Row.Sleef(x, 0) with no
// special case.
template <auto Routine, typename T> T call(T X, T Y) {
  if constexpr (std::is_invocable_v<decltype(Routine), T>)
    return Routine(X);
  else
    return Routine(X, Y);
}

// Builds a unary MathRow. The static_cast picks the double overload of the global C function with
// the same name as the row, which <cmath> overloads for float and long double too.
#define UNARY(Name, Id, Intrinsic, Double, Single)                             \
  {                                                                            \
#Name, Id, Intrinsic, 1, call < Double, double>, call < Single, float>,    \
        call < static_cast < double (*)(double)>(::Name), double>              \
  }
// The two-operand version of UNARY, with Arity 2 and a glibc cast to the double(double, double)
// overload.
#define BINARY(Name, Id, Intrinsic, Double, Single)                            \
  {                                                                            \
#Name, Id, Intrinsic, 2, call < Double, double>, call < Single, float>,    \
        call < static_cast < double (*)(double, double)>(::Name), double>      \
  }

// Rows with a null Intrinsic are reached only through the pass's own callee name; the others are
// also tested through the LLVM intrinsic name. fmod and sqrt use the C library and the hardware as
// their reference instead of SLEEF.
const MathRow MathRows[] = {
    UNARY(acos, 2, nullptr, Sleef_acos_u10, Sleef_acosf_u10),
    UNARY(asin, 4, nullptr, Sleef_asin_u10, Sleef_asinf_u10),
    BINARY(atan2, 6, nullptr, Sleef_atan2_u10, Sleef_atan2f_u10),
    UNARY(atan, 7, nullptr, Sleef_atan_u10, Sleef_atanf_u10),
    UNARY(cos, 10, "llvm.cos", Sleef_cos_u10, Sleef_cosf_u10),
    UNARY(cosh, 11, nullptr, Sleef_cosh_u10, Sleef_coshf_u10),
    UNARY(exp10, 15, nullptr, Sleef_exp10_u10, Sleef_exp10f_u10),
    UNARY(exp2, 16, "llvm.exp2", Sleef_exp2_u10, Sleef_exp2f_u10),
    UNARY(exp, 17, "llvm.exp", Sleef_exp_u10, Sleef_expf_u10),
    BINARY(fmod, 20, nullptr, static_cast<double (*)(double, double)>(::fmod),
           static_cast<float (*)(float, float)>(::fmodf)),
    UNARY(log10, 25, "llvm.log10", Sleef_log10_u10, Sleef_log10f_u10),
    UNARY(log, 27, "llvm.log", Sleef_log_u10, Sleef_logf_u10),
    BINARY(pow, 29, "llvm.pow", Sleef_pow_u10, Sleef_powf_u10),
    UNARY(sin, 30, "llvm.sin", Sleef_sin_u10, Sleef_sinf_u10),
    UNARY(sinh, 36, nullptr, Sleef_sinh_u10, Sleef_sinhf_u10),
    UNARY(tan, 38, nullptr, Sleef_tan_u10, Sleef_tanf_u10),
    UNARY(tanh, 39, nullptr, Sleef_tanh_u10, Sleef_tanhf_u10),
    UNARY(sqrt, 44, "llvm.sqrt",
          static_cast<double (*)(double)>(hardwareSqrt),
          static_cast<float (*)(float)>(hardwareSqrt)),
    UNARY(log2, 68, "llvm.log2", Sleef_log2_u10, Sleef_log2f_u10),
};

#undef UNARY
#undef BINARY

std::string hexOf(double Value) {
  // LLVM IR reads "0x" followed by 16 hex digits as the bit pattern of a double. That holds even
  // for float operands, whose value must then be exactly representable in float, which is why
  // callers round through float first.
  return "0x" + utohexstr(bit_cast<uint64_t>(Value), /*LowerCase=*/false, 16);
}

std::string printed(const Value &V) {
  std::string Text;
  raw_string_ostream(Text) << V;
  return Text;
}

class DeterministicConstantFoldingTest : public PassFixture {
protected:
  void runPass() { run("function(zelto-deterministic-constant-folding)"); }

  // Returns the value of the first return found in block order. If there is none, it records a
  // failure and returns an undef of void type, so the callers' dyn_cast to a constant fails
  // instead of crashing.
  Value *returned(const char *Name) {
    for (BasicBlock &BB : *M->getFunction(Name))
      if (auto *Return = dyn_cast<ReturnInst>(BB.getTerminator()))
        return Return->getReturnValue();
    ADD_FAILURE() << Name << " has no return";
    return UndefValue::get(Type::getVoidTy(*Ctx));
  }

  // The bits of the constant Name returns; fails when it is not one.
  uint64_t returnedBits(const char *Name) {
    auto *C = dyn_cast<ConstantFP>(returned(Name));
    EXPECT_TRUE(C) << Name << " returns no constant";
    // Yields zero after a failed expectation, so the caller's comparison fails too but the test
    // goes on to the other cases.
    return C ? C->getValueAPF().bitcastToAPInt().getZExtValue() : 0;
  }
};

// Every operation, in both precisions and through both callee forms, on the
// special inputs and each pair of them: glibc's NaN marks the domain errors
// and the NaN operands that give NaN, where the result is the guard's NaN;
// elsewhere the reference's own bits, which for pow(NaN, 0) and pow(1, NaN)
// are 1 as the call returns.
TEST_F(DeterministicConstantFoldingTest, FoldsToSleefOrTheGuardNaN) {
  const double Inputs[] = {0.0,
                           -0.0,
                           0.5,
                           1.0,
                           -1.0,
                           2.0,
                           1e300,
                           HUGE_VAL,
                           -HUGE_VAL,
                           NAN,
                           /*subnormal*/ 0.0};
  // The last slot is a placeholder; it is replaced below with the smallest subnormal of whichever
  // precision is being tested.
  const size_t SubnormalIndex = std::size(Inputs) - 1;
  for (bool IsDouble : {true, false}) {
    const char *TypeName = IsDouble ? "double" : "float";
    std::vector<double> Values(std::begin(Inputs), std::end(Inputs));
    Values[SubnormalIndex] = IsDouble
                                 ? std::numeric_limits<double>::denorm_min()
                                 : std::numeric_limits<float>::denorm_min();
    // Rounds every input to float so that hexOf produces a constant the parser accepts for float.
    // It also makes the glibc domain check see the same value the float call folds.
    if (!IsDouble)
      for (double &V : Values)
        V = float(V);
    for (const MathRow &Row : MathRows) {
      SCOPED_TRACE(std::string(Row.Name) + " " + TypeName);
      std::string Suffix = IsDouble ? "f64" : "f32";
      // Every row is tested through the pass's own callee name, for example
      // "zelto.intrinsic.cos.10.f64". Rows with an LLVM intrinsic also get "llvm.cos.f64".
      std::vector<std::string> Callees = {
          "zelto.intrinsic." + std::string(Row.Name) + "." +
          std::to_string(Row.Id) + "." + Suffix};
      if (Row.Intrinsic)
        Callees.push_back(std::string(Row.Intrinsic) + "." + Suffix);
      // A unary row gets a single dummy second operand, so the inner loop runs once per X and the
      // template's dropped Y has no effect.
      std::vector<double> Seconds =
          Row.Arity == 2 ? Values : std::vector<double>{0.0};
      std::string Params =
          Row.Arity == 2 ? std::string(TypeName) + ", " + TypeName : TypeName;
      std::string Text;
      struct Case {
        std::string Function;
        double X, Y;
      };
      std::vector<Case> Cases;
      for (const std::string &Callee : Callees) {
        Text += "declare " + std::string(TypeName) + " @\"" + Callee + "\"(" +
                Params + ")\n";
        for (double X : Values)
          for (double Y : Seconds) {
            // Names are numbered by the running size of Cases, so they stay unique across both
            // callees in one module. For pow with two callees that is 2 × 11 × 11 = 242 functions,
            // f0 to f241.
            std::string Name = "f" + std::to_string(Cases.size());
            std::string Args = std::string(TypeName) + " " + hexOf(X);
            if (Row.Arity == 2)
              Args += ", " + std::string(TypeName) + " " + hexOf(Y);
            Text += "define " + std::string(TypeName) + " @" + Name +
                    "() {\n  %r = call " + TypeName + " @\"" + Callee + "\"(" +
                    Args + ")\n  ret " + TypeName + " %r\n}\n";
            Cases.push_back({Name, X, Y});
          }
      }
      // All cases of one row and precision go into a single module, so one parse and one pass run
      // check them together.
      parse(Text);
      runPass();
      for (const Case &C : Cases) {
        // std::to_string prints six fixed decimals, so the subnormal input appears as 0.000000 in
        // traces.
        SCOPED_TRACE("x " + std::to_string(C.X) + " y " + std::to_string(C.Y));
        // The domain decision comes from glibc in double even for the float cases. For example,
        // log(-1) is NaN in glibc, so both precisions expect the guard's NaN rather than whatever
        // SLEEF returns.
        bool DomainError = std::isnan(Row.Glibc(C.X, C.Y));
        uint64_t Expected =
            IsDouble ? (DomainError ? DoubleNaN
                                    : bit_cast<uint64_t>(Row.Sleef(C.X, C.Y)))
                     : (DomainError ? SingleNaN
                                    : bit_cast<uint32_t>(Row.SleefSingle(
                                          float(C.X), float(C.Y))));
        // Comparing bits rather than values also tells signed zeros apart and pins the exact NaN
        // pattern.
        EXPECT_EQ(returnedBits(C.Function.c_str()), Expected);
      }
    }
  }
}

// The guards on their own: the positive quiet NaN where glibc reports a
// domain error, and the routine's value at the guards' edges.
TEST_F(DeterministicConstantFoldingTest, GuardsGiveThePositiveQuietNaN) {
  struct GuardRow {
    const char *Call;
    double X, Y;
    bool Guarded;
    double (*Glibc)(double, double);
    double (*Sleef)(double, double);
  } Rows[] = {
      {"zelto.intrinsic.asin.4", 2.0, 0, true, call<::asin, double>,
       call<Sleef_asin_u10, double>},
      {"zelto.intrinsic.log.27", -1.0, 0, true, call<::log, double>,
       call<Sleef_log_u10, double>},
      {"zelto.intrinsic.log.27", -0.0, 0, false, call<::log, double>,
       call<Sleef_log_u10, double>},
      {"zelto.intrinsic.pow.29", -8.0, 1.0 / 3.0, true, call<::pow, double>,
       call<Sleef_pow_u10, double>},
      {"zelto.intrinsic.pow.29", -8.0, 3.0, false, call<::pow, double>,
       call<Sleef_pow_u10, double>},
      {"zelto.intrinsic.pow.29", -HUGE_VAL, 0.5, false, call<::pow, double>,
       call<Sleef_pow_u10, double>},
      {"zelto.intrinsic.fmod.20", 5.0, -0.0, true, call<::fmod, double>,
       call<::fmod, double>},
      {"zelto.intrinsic.fmod.20", HUGE_VAL, 2.0, true, call<::fmod, double>,
       call<::fmod, double>},
      {"zelto.intrinsic.sqrt.44", -1.0, 0, true, call<::sqrt, double>,
       call<::sqrt, double>},
  };
  for (const GuardRow &Row : Rows) {
    SCOPED_TRACE(std::string(Row.Call) + "(" + std::to_string(Row.X) + ", " +
                 std::to_string(Row.Y) + ")");
    // Only pow and fmod take two operands here; the check is a substring match on the callee name.
    bool Binary = StringRef(Row.Call).contains("pow") ||
                  StringRef(Row.Call).contains("fmod");
    std::string Text;
    for (const char *Type : {"double", "float"}) {
      std::string Suffix = StringRef(Type) == "double" ? ".f64" : ".f32";
      std::string Params = Binary ? std::string(Type) + ", " + Type : Type;
      std::string Args = std::string(Type) + " " +
                         hexOf(Type[0] == 'd' ? Row.X : double(float(Row.X)));
      if (Binary)
        Args += std::string(", ") + Type + " " +
                hexOf(Type[0] == 'd' ? Row.Y : double(float(Row.Y)));
      // Each row builds a double_case and a float_case in one module. For an unguarded row, only
      // the double result is compared with SLEEF.
      Text += "declare " + std::string(Type) + " @\"" + Row.Call + Suffix +
              "\"(" + Params + ")\ndefine " + Type + " @" + Type +
              "_case() {\n  %r = call " + Type + " @\"" + Row.Call + Suffix +
              "\"(" + Args + ")\n  ret " + Type + " %r\n}\n";
    }
    parse(Text);
    runPass();
    // For example, log(-0.0) is -infinity, not NaN, so it is not guarded, while pow(-8, 1/3) with
    // a negative base and a non-integer exponent is NaN and is guarded.
    EXPECT_EQ(std::isnan(Row.Glibc(Row.X, Row.Y)), Row.Guarded);
    if (Row.Guarded) {
      EXPECT_EQ(returnedBits("double_case"), DoubleNaN);
      EXPECT_EQ(returnedBits("float_case"), SingleNaN);
    } else {
      EXPECT_EQ(returnedBits("double_case"),
                bit_cast<uint64_t>(Row.Sleef(Row.X, Row.Y)));
    }
  }
}

// The exact operations against the C library on the CPU, at the signed
// zeros, NaN and the halfway points, in both precisions and as a vector.
TEST_F(DeterministicConstantFoldingTest, ExactOperationsMatchTheCLibrary) {
  struct ExactRow {
    const char *Intrinsic;
    double (*Double)(double, double);
    float (*Single)(float, float);
  } Rows[] = {
      {"floor", call<::floor, double>, call<::floorf, float>},
      {"ceil", call<::ceil, double>, call<::ceilf, float>},
      {"trunc", call<::trunc, double>, call<::truncf, float>},
      {"round", call<::round, double>, call<::roundf, float>},
      {"roundeven", call<::roundeven, double>, call<::roundevenf, float>},
      {"rint", call<::rint, double>, call<::rintf, float>},
      {"nearbyint", call<::nearbyint, double>, call<::nearbyintf, float>},
      {"fabs", call<::fabs, double>, call<::fabsf, float>},
      {"minnum", call<::fminimum_num, double>, call<::fminimum_numf, float>},
      {"maxnum", call<::fmaximum_num, double>, call<::fmaximum_numf, float>},
      {"minimum", call<::fminimum, double>, call<::fminimumf, float>},
      {"maximum", call<::fmaximum, double>, call<::fmaximumf, float>},
  };
  const double Inputs[] = {0.0, -0.0, 0.5,  -0.5, 1.5,      -2.5,
                           2.5, 1.7,  -1.7, NAN,  HUGE_VAL, -HUGE_VAL};
  for (const ExactRow &Row : Rows) {
    SCOPED_TRACE(Row.Intrinsic);
    // The "num" and "mum" endings select minnum, maxnum, minimum and maximum, which are binary;
    // the rounding and fabs rows are unary.
    bool Binary = StringRef(Row.Intrinsic).ends_with("num") ||
                  StringRef(Row.Intrinsic).ends_with("mum");
    // For binary rows the second operands include both zeros and NaN, so the order of signed zeros
    // and NaN handling are covered.
    const std::vector<double> Seconds =
        Binary ? std::vector<double>{0.0, -0.0, 1.5, NAN}
               : std::vector<double>{0.0};
    std::string Text;
    for (const char *Type : {"double", "float", "<2 x double>"}) {
      std::string Suffix = Type[0] == 'd'   ? ".f64"
                           : Type[0] == 'f' ? ".f32"
                                            : ".v2f64";
      std::string Params = Binary ? std::string(Type) + ", " + Type : Type;
      Text += "declare " + std::string(Type) + " @llvm." + Row.Intrinsic +
              Suffix + "(" + Params + ")\n";
    }
    // For every pair, functions are created in the fixed order double, float, vector. The check
    // loop resets Count and relies on that same order to find each function by name.
    unsigned Count = 0;
    for (double X : Inputs)
      for (double Y : Seconds) {
        auto operand = [](const char *Type, double V) {
          std::string Value = hexOf(Type[0] == 'f' ? double(float(V)) : V);
          // The vector form puts the tested value in lane 0 and 1.0 in lane 1; only lane 0 is
          // compared below.
          return Type[0] == '<'
                     ? std::string(Type) + " <double " + Value + ", double 1.0>"
                     : std::string(Type) + " " + Value;
        };
        for (const char *Type : {"double", "float", "<2 x double>"}) {
          std::string Suffix = Type[0] == 'd'   ? ".f64"
                               : Type[0] == 'f' ? ".f32"
                                                : ".v2f64";
          std::string Args = operand(Type, X);
          if (Binary)
            Args += ", " + operand(Type, Y);
          Text += "define " + std::string(Type) + " @c" +
                  std::to_string(Count++) + "() {\n  %r = call " + Type +
                  " @llvm." + Row.Intrinsic + Suffix + "(" + Args +
                  ")\n  ret " + Type + " %r\n}\n";
        }
      }
    parse(Text);
    runPass();
    Count = 0;
    for (double X : Inputs)
      for (double Y : Seconds) {
        SCOPED_TRACE("x " + std::to_string(X) + " y " + std::to_string(Y));
        std::string Name = "c" + std::to_string(Count++);
        // The double reference takes X and Y unrounded, which matches the IR constant because
        // hexOf wrote the double unchanged.
        EXPECT_EQ(returnedBits(Name.c_str()),
                  bit_cast<uint64_t>(Row.Double(X, Y)));
        Name = "c" + std::to_string(Count++);
        EXPECT_EQ(returnedBits(Name.c_str()),
                  bit_cast<uint32_t>(Row.Single(float(X), float(Y))));
        Name = "c" + std::to_string(Count++);
        // The vector result must be a constant whose lane 0 is a ConstantFP; otherwise the printed
        // value goes into the failure message.
        auto *Vector = dyn_cast<Constant>(returned(Name.c_str()));
        ASSERT_TRUE(Vector && isa<ConstantFP>(Vector->getAggregateElement(0u)))
            << printed(*returned(Name.c_str()));
        EXPECT_EQ(cast<ConstantFP>(Vector->getAggregateElement(0u))
                      ->getValueAPF()
                      .bitcastToAPInt()
                      .getZExtValue(),
                  bit_cast<uint64_t>(Row.Double(X, Y)));
      }
  }
}

// Random operands of every exponent and sign (no NaN: its payload is the
// instruction's business) after the edges, all of one precision.
template <typename T, typename Bits>
std::vector<T> exactRowOperands(std::initializer_list<T> Edges, size_t Count,
                                std::mt19937_64 &Random) {
  // The edge values come first, in the given order, so they land in the first block of lanes.
  std::vector<T> Values(Edges);
  while (Values.size() < Count) {
    // Random bit patterns cover every exponent and both signs evenly, including subnormals and
    // infinities, which uniform draws of values would rarely reach.
    T Value = bit_cast<T>(static_cast<Bits>(Random()));
    // NaN draws are discarded and redrawn, so the list always reaches Count non-NaN values.
    if (!std::isnan(Value))
      Values.push_back(Value);
  }
  return Values;
}

// The rows IEEE 754 defines exactly fold to the correctly rounded result, as
// computing them at run time gives it: the square root to the instruction's
// bits, fmod to glibc's exact remainder. The first three roots are ones where
// SLEEF's is an ulp off.
TEST_F(DeterministicConstantFoldingTest, ExactRowsFoldToTheRunTimeResult) {
  constexpr unsigned Lanes = 64;
  std::mt19937_64 Random(105);
  using DoubleLimits = std::numeric_limits<double>;
  using FloatLimits = std::numeric_limits<float>;
  // 64 × 48 = 3072 operands per precision. The edges fill the start of the first 64-lane block.
  std::vector<double> Doubles = exactRowOperands<double, uint64_t>(
      {0x1.66055dcc1c9fdp+461, 0x1.5b417bceedc81p+649, 0x1.4b1793b7decdap+43,
       0.0, -0.0, 1.0, 2.0, 0x1.0000000000001p+0, DoubleLimits::denorm_min(),
       DoubleLimits::min(), DoubleLimits::max(), HUGE_VAL, -HUGE_VAL, -1.0},
      Lanes * 48, Random);
  std::vector<float> Floats = exactRowOperands<float, uint32_t>(
      {0.0f, -0.0f, 1.0f, 2.0f, 0x1.000002p+0f, FloatLimits::denorm_min(),
       FloatLimits::min(), FloatLimits::max(), HUGE_VALF, -1.0f},
      Lanes * 48, Random);
  // Formats 64 lanes starting at First as an IR vector constant. Floats widen exactly to double,
  // so hexOf gives the parser a representable float constant.
  auto vector = [&](auto &Values, size_t First, const char *Type) {
    std::string Text = "<";
    for (unsigned I = 0; I != Lanes; ++I)
      Text += (I ? ", " : "") + std::string(Type) + " " +
              hexOf(double(Values[First + I]));
    return Text + ">";
  };
  std::string Text;
  for (const char *Type : {"double", "float"}) {
    std::string Vector = "<64 x " + std::string(Type) + ">";
    std::string Suffix = Type[0] == 'd' ? "v64f64" : "v64f32";
    Text += "declare " + Vector + " @llvm.sqrt." + Suffix + "(" + Vector +
            ")\ndeclare " + Vector + " @\"zelto.intrinsic.fmod.20." + Suffix +
            "\"(" + Vector + ", " + Vector + ")\n";
  }
  // sqrt of each block; fmod of each block by the next.
  auto define = [&](auto &Values, const char *Type, const char *Prefix) {
    std::string Vector = "<64 x " + std::string(Type) + ">";
    std::string Suffix = Type[0] == 'd' ? "v64f64" : "v64f32";
    // The loop stops while a following block still exists, because fmod divides each block by the
    // next. With 3072 values, First goes from 0 to 2944 in steps of 64, giving 47 functions per
    // prefix; the last block is used only as a divisor.
    for (size_t First = 0; First + Lanes < Values.size(); First += Lanes) {
      std::string Name = Prefix + std::to_string(First);
      Text += "define " + Vector + " @sqrt_" + Name + "() {\n  %r = call " +
              Vector + " @llvm.sqrt." + Suffix + "(" + Vector + " " +
              vector(Values, First, Type) + ")\n  ret " + Vector +
              " %r\n}\n";
      Text += "define " + Vector + " @fmod_" + Name + "() {\n  %r = call " +
              Vector + " @\"zelto.intrinsic.fmod.20." + Suffix + "\"(" +
              Vector + " " + vector(Values, First, Type) + ", " + Vector +
              " " + vector(Values, First + Lanes, Type) + ")\n  ret " +
              Vector + " %r\n}\n";
    }
  };
  define(Doubles, "double", "d");
  define(Floats, "float", "f");
  parse(Text);
  runPass();
  auto lane = [&](const std::string &Function, unsigned I) -> uint64_t {
    auto *C = dyn_cast<Constant>(returned(Function.c_str()));
    auto *Lane = C ? dyn_cast_or_null<ConstantFP>(C->getAggregateElement(I))
                   : nullptr;
    EXPECT_TRUE(Lane) << Function << " returns no constant";
    return Lane ? Lane->getValueAPF().bitcastToAPInt().getZExtValue() : 0;
  };
  // A negative root and fmod by zero or of an infinity are the guard's NaN.
  auto check = [&](const auto &Values, const char *Prefix, uint64_t GuardNaN) {
    using T = std::decay_t<decltype(Values[0])>;
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    for (size_t First = 0; First + Lanes < Values.size(); First += Lanes)
      for (unsigned I = 0; I != Lanes; ++I) {
        T X = Values[First + I], Y = Values[First + Lanes + I];
        SCOPED_TRACE(std::string(Prefix) + " x " + hexOf(X) + " y " + hexOf(Y));
        std::string Name = Prefix + std::to_string(First);
        EXPECT_EQ(lane("sqrt_" + Name, I),
                  X < 0 ? GuardNaN : bit_cast<Bits>(hardwareSqrt(X)));
        T Remainder = std::fmod(X, Y);
        // NaN operands were excluded, so a NaN remainder here comes only from division by zero or
        // an infinite dividend.
        EXPECT_EQ(lane("fmod_" + Name, I),
                  std::isnan(Remainder) ? GuardNaN : bit_cast<Bits>(Remainder));
      }
  };
  check(Doubles, "d", DoubleNaN);
  check(Floats, "f", SingleNaN);
}

// Lane by lane for fixed vectors; a poison lane keeps the call; a scalable
// call folds from splats to a splat.
TEST_F(DeterministicConstantFoldingTest, VectorsFoldEveryLaneOrNone) {
  parse(R"(
declare <4 x float> @"zelto.intrinsic.sin.30.v4f32"(<4 x float>)
declare <vscale x 2 x double> @"zelto.intrinsic.sin.30.nxv2f64"(<vscale x 2 x double>)
define <4 x float> @full() {
  %r = call <4 x float> @"zelto.intrinsic.sin.30.v4f32"(<4 x float> <float 0.5, float 1.0, float 0x7FF0000000000000, float -0.0>)
  ret <4 x float> %r
}
define <4 x float> @poisonLane() {
  %r = call <4 x float> @"zelto.intrinsic.sin.30.v4f32"(<4 x float> <float 0.5, float poison, float 2.0, float 1.0>)
  ret <4 x float> %r
}
define <vscale x 2 x double> @splat() {
  %r = call <vscale x 2 x double> @"zelto.intrinsic.sin.30.nxv2f64"(<vscale x 2 x double> splat (double 0.5))
  ret <vscale x 2 x double> %r
}
)");
  runPass();
  auto *Full = dyn_cast<Constant>(returned("full"));
  ASSERT_TRUE(Full && !isa<CallInst>(Full));
  // Lane 2 is +infinity, written in the IR above as the double-layout hex that LLVM uses for float
  // constants. sin of infinity is a domain error, so that lane expects SingleNaN.
  const float Lanes[] = {0.5f, 1.0f, HUGE_VALF, -0.0f};
  for (unsigned I = 0; I != 4; ++I) {
    uint32_t Expected = std::isinf(Lanes[I])
                            ? SingleNaN
                            : bit_cast<uint32_t>(Sleef_sinf_u10(Lanes[I]));
    EXPECT_EQ(cast<ConstantFP>(Full->getAggregateElement(I))
                  ->getValueAPF()
                  .bitcastToAPInt()
                  .getZExtValue(),
              Expected)
        << "lane " << I;
  }
  // A single poison lane is enough for the pass to leave the whole call in place.
  EXPECT_TRUE(isa<CallInst>(returned("poisonLane")));
  auto *Splat = dyn_cast<Constant>(returned("splat"));
  // A scalable vector cannot be folded lane by lane. The result must still be a splat constant,
  // whose one value is then compared with SLEEF.
  ASSERT_TRUE(Splat && Splat->getSplatValue()) << printed(*returned("splat"));
  EXPECT_EQ(cast<ConstantFP>(Splat->getSplatValue())
                ->getValueAPF()
                .bitcastToAPInt()
                .getZExtValue(),
            bit_cast<uint64_t>(Sleef_sin_u10(0.5)));
}

// sincos leaves two stores of SLEEF's pair, as aligned as the pointers are
// known to be, and no call.
TEST_F(DeterministicConstantFoldingTest, SincosBecomesTwoStores) {
  parse(R"(
declare void @"zelto.intrinsic.sincos.31.f64"(double, ptr, ptr)
declare void @"zelto.intrinsic.sincos.31.v4f32"(<4 x float>, ptr, ptr)
define void @scalar(ptr align 8 %s, ptr align 8 %c) {
  call void @"zelto.intrinsic.sincos.31.f64"(double 0.75, ptr %s, ptr %c)
  ret void
}
define void @vector(ptr align 4 %s, ptr align 4 %c) {
  call void @"zelto.intrinsic.sincos.31.v4f32"(<4 x float> <float 0.5, float 0x7FF0000000000000, float 2.0, float 3.0>, ptr %s, ptr %c)
  ret void
}
)");
  runPass();
  // Sleef_sincos_u10 returns the sine in x and the cosine in y; the rows expect the sine stored
  // through the first pointer and the cosine through the second.
  Sleef_double2 Pair = Sleef_sincos_u10(0.75);
  struct StoreRow {
    const char *Function;
    uint64_t SinLane0, CosLane0;
    uint64_t Alignment;
  } Rows[] = {
      {"scalar", bit_cast<uint64_t>(Pair.x), bit_cast<uint64_t>(Pair.y), 8},
      {"vector", bit_cast<uint32_t>(Sleef_sincosf_u10(0.5f).x),
       bit_cast<uint32_t>(Sleef_sincosf_u10(0.5f).y), 4},
  };
  for (const StoreRow &Row : Rows) {
    SCOPED_TRACE(Row.Function);
    Function *F = M->getFunction(Row.Function);
    // Three instructions: the two stores and the return, so the call is gone and nothing else was
    // added.
    ASSERT_EQ(F->getEntryBlock().size(), 3u);
    auto *Sin = dyn_cast<StoreInst>(&F->getEntryBlock().front());
    auto *Cos = dyn_cast<StoreInst>(Sin ? Sin->getNextNode() : nullptr);
    ASSERT_TRUE(Sin && Cos);
    EXPECT_EQ(Sin->getPointerOperand(), F->getArg(0));
    EXPECT_EQ(Cos->getPointerOperand(), F->getArg(1));
    // The stores take their alignment from the align attribute on each pointer argument: 8 in the
    // scalar function, 4 in the vector function.
    EXPECT_EQ(Sin->getAlign().value(), Row.Alignment);
    EXPECT_EQ(Cos->getAlign().value(), Row.Alignment);
    auto lane0 = [](StoreInst *Store) {
      auto *C = cast<Constant>(Store->getValueOperand());
      return cast<ConstantFP>(C->getAggregateElement(0u))
          ->getValueAPF()
          .bitcastToAPInt()
          .getZExtValue();
    };
    EXPECT_EQ(lane0(Sin), Row.SinLane0);
    EXPECT_EQ(lane0(Cos), Row.CosLane0);
  }
  // Lane 1 of the vector input is +infinity, so the stored sine lane must be the guard's NaN.
  auto *VectorSin = cast<Constant>(
      cast<StoreInst>(&M->getFunction("vector")->getEntryBlock().front())
          ->getValueOperand());
  EXPECT_EQ(cast<ConstantFP>(VectorSin->getAggregateElement(1u))
                ->getValueAPF()
                .bitcastToAPInt()
                .getZExtValue(),
            SingleNaN);
}

// A call feeding an fadd feeding a call collapses in one run, also when the
// second call comes first in block order and needs the next sweep.
TEST_F(DeterministicConstantFoldingTest, ChainsFoldInOneRun) {
  parse(R"(
declare double @llvm.sin.f64(double)
declare double @"zelto.intrinsic.cos.10.f64"(double)
define double @straight() {
  %a = call double @llvm.sin.f64(double 0.5)
  %b = fadd double %a, 1.0
  %c = call double @"zelto.intrinsic.cos.10.f64"(double %b)
  ret double %c
}
define double @laterBlockFirst() {
entry:
  br label %def
use:
  %c = call double @"zelto.intrinsic.cos.10.f64"(double %b)
  ret double %c
def:
  %a = call double @llvm.sin.f64(double 0.5)
  %b = fadd double %a, 1.0
  br label %use
}
)");
  runPass();
  // The expected value is computed step by step on the host, with the fadd rounded in double just
  // as the folded fadd is.
  uint64_t Expected =
      bit_cast<uint64_t>(Sleef_cos_u10(Sleef_sin_u10(0.5) + 1.0));
  for (const char *Name : {"straight", "laterBlockFirst"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(returnedBits(Name), Expected);
    // Not even the fadd may remain. In laterBlockFirst the use block comes before def in layout
    // order, so a single sweep reaches %c before %b has been folded.
    for (const Instruction &I : instructions(*M->getFunction(Name)))
      EXPECT_FALSE(isa<CallInst>(I) || isa<BinaryOperator>(I)) << printed(I);
  }
}

// Half is computed in single precision and rounded to nearest even; wider
// formats and the C library's sin are left alone; other callees go to LLVM's
// folding.
TEST_F(DeterministicConstantFoldingTest, PrecisionAndWhatIsLeftAlone) {
  parse(R"(
declare half @"zelto.intrinsic.sin.30.f16"(half)
declare x86_fp80 @"zelto.intrinsic.sin.30.f80"(x86_fp80)
declare double @sin(double)
declare i32 @llvm.ctpop.i32(i32)
define half @halfSine() {
  %r = call half @"zelto.intrinsic.sin.30.f16"(half 0.5)
  ret half %r
}
define x86_fp80 @wideSine() {
  %r = call x86_fp80 @"zelto.intrinsic.sin.30.f80"(x86_fp80 0xK3FFE8000000000000000)
  ret x86_fp80 %r
}
define double @librarySine() {
  %r = call double @sin(double 0.5)
  ret double %r
}
define i32 @population() {
  %r = call i32 @llvm.ctpop.i32(i32 7)
  ret i32 %r
}
)");
  runPass();
  // The conversion to _Float16 rounds the single-precision SLEEF result to nearest even, which is
  // the rounding this test expects from the pass.
  _Float16 Expected = _Float16(Sleef_sinf_u10(0.5f));
  EXPECT_EQ(returnedBits("halfSine"), bit_cast<uint16_t>(Expected));
  EXPECT_TRUE(isa<CallInst>(returned("wideSine")));
  EXPECT_TRUE(isa<CallInst>(returned("librarySine")));
  auto *Population = dyn_cast<ConstantInt>(returned("population"));
  ASSERT_TRUE(Population);
  // ctpop(7) counts three set bits. It is not one of the pass's own callees, so this folding comes
  // from LLVM.
  EXPECT_EQ(Population->getZExtValue(), 3u);
}

// In strict float mode the transcendental rows fold with the deterministic
// SLEEF function the resolver picks for the record (the 3.5-ULP one first at
// the standard precision, no "cinz_" on WebAssembly), the exact rows as ever,
// and a call whose run-time routine the host cannot compute stays: half, and
// the short float approximations of the fast precision.
TEST_F(DeterministicConstantFoldingTest, StrictModeFoldsWithTheRunTimeRoutine) {
  const char *Text = R"(
declare double @"zelto.intrinsic.pow.29.f64.f64"(double, double)
declare float @"zelto.intrinsic.tanh.39.f32"(float)
declare double @llvm.sin.f64(double)
declare float @"zelto.intrinsic.exp.17.f32"(float)
declare float @"zelto.intrinsic.fmod.20.f32.f32"(float, float)
declare double @llvm.sqrt.f64(double)
declare half @"zelto.intrinsic.sin.30.f16"(half)
declare void @"zelto.intrinsic.sincos.31.f32.p0.p0"(float, ptr, ptr)
define double @pow() {
  %r = call double @"zelto.intrinsic.pow.29.f64.f64"(double 2.0, double 0.5)
  ret double %r
}
define float @tanh() {
  %r = call float @"zelto.intrinsic.tanh.39.f32"(float 0x4021CCA1C0000000)
  ret float %r
}
define double @sin() {
  %r = call double @llvm.sin.f64(double 1.6)
  ret double %r
}
define float @exp() {
  %r = call float @"zelto.intrinsic.exp.17.f32"(float 3.0)
  ret float %r
}
define float @fmod() {
  %r = call float @"zelto.intrinsic.fmod.20.f32.f32"(float 1.0, float 0x36A0000000000000)
  ret float %r
}
define double @sqrt() {
  %r = call double @llvm.sqrt.f64(double 2.0)
  ret double %r
}
define half @halfSine() {
  %r = call half @"zelto.intrinsic.sin.30.f16"(half 0.5)
  ret half %r
}
define void @sincos(ptr %s, ptr %c) {
  call void @"zelto.intrinsic.sincos.31.f32.p0.p0"(float 0.75, ptr %s, ptr %c)
  ret void
}
)";
  // Returns the constant stored by the Index-th store in @sincos, in instruction order. Seen
  // increases only on stores, because the && stops the increment for other instructions.
  auto storedBits = [&](unsigned Index) -> uint64_t {
    unsigned Seen = 0;
    for (Instruction &I : instructions(*M->getFunction("sincos")))
      if (auto *Store = dyn_cast<StoreInst>(&I); Store && Seen++ == Index)
        if (auto *C = dyn_cast<ConstantFP>(Store->getValueOperand()))
          return C->getValueAPF().bitcastToAPInt().getZExtValue();
    ADD_FAILURE() << "no constant store " << Index;
    return 0;
  };
  {
    SCOPED_TRACE("x86-64, standard precision");
    parse(Text, 6, ZELTO_FLOAT_MODE_STRICT);
    runPass();
    // Under strict mode the reference is the deterministic "cinz_" SLEEF entry point at the
    // precision the resolver picks, not the u10 functions the default mode uses.
    EXPECT_EQ(returnedBits("pow"),
              bit_cast<uint64_t>(Sleef_cinz_powd1_u10purec(2.0, 0.5)));
    EXPECT_EQ(returnedBits("pow"), UINT64_C(0x3FF6A09E667F3BCD));
    // 0x1.1cca1cp+3f is the same value as the IR literal 0x4021CCA1C0000000, which LLVM writes as
    // the float widened to double.
    EXPECT_EQ(returnedBits("tanh"),
              bit_cast<uint32_t>(Sleef_cinz_tanhf1_u35purec(0x1.1cca1cp+3f)));
    EXPECT_EQ(returnedBits("tanh"), 0x3F800000u);
    EXPECT_EQ(returnedBits("sin"),
              bit_cast<uint64_t>(Sleef_cinz_sind1_u35purec(1.6)));
    EXPECT_EQ(returnedBits("exp"),
              bit_cast<uint32_t>(Sleef_cinz_expf1_u10purec(3.0f)));
    // fmod is an exact row, so it is compared with the C library even in strict mode. The divisor
    // is the smallest float subnormal.
    EXPECT_EQ(returnedBits("fmod"), bit_cast<uint32_t>(fmodf(1.0f, 0x1p-149f)));
    EXPECT_EQ(returnedBits("sqrt"), bit_cast<uint64_t>(hardwareSqrt(2.0)));
    // Half stays a call in strict mode, unlike the default mode, where the precision test folds
    // it.
    EXPECT_TRUE(isa<CallInst>(returned("halfSine")));
    Sleef_float_2 Both = Sleef_cinz_sincosf1_u35purec(0.75f);
    EXPECT_EQ(storedBits(0), bit_cast<uint32_t>(Both.x));
    EXPECT_EQ(storedBits(1), bit_cast<uint32_t>(Both.y));
  }
  {
    SCOPED_TRACE("WebAssembly");
    parse(Text, ZELTO_CPU_WASM32, ZELTO_FLOAT_MODE_STRICT,
          ZELTO_PLATFORM_WEBASSEMBLY);
    runPass();
    // On WebAssembly the resolver picks the routine without the "cinz_" prefix.
    EXPECT_EQ(returnedBits("tanh"),
              bit_cast<uint32_t>(Sleef_tanhf1_u35purec(0x1.1cca1cp+3f)));
  }
  {
    SCOPED_TRACE("fast precision");
    parse(Text, 6, ZELTO_FLOAT_MODE_STRICT);
    // Replaces the fixture's target record after parse, so the pass run below sees the fast math
    // precision setting.
    Target = TargetRecord(zelto_CreateTargetMachine(
        ZELTO_PLATFORM_LINUX, nullptr, 6, false, ZELTO_OBJECT_FORMAT_DEFAULT,
        ZELTO_MATH_PRECISION_FAST, 2, ZELTO_FLOAT_MODE_STRICT, 0, false));
    runPass();
    // With fast precision, exp and fmod in float stay calls, while tanh still folds with the same
    // routine as at the standard precision.
    EXPECT_TRUE(isa<CallInst>(returned("exp")));
    EXPECT_TRUE(isa<CallInst>(returned("fmod")));
    EXPECT_EQ(returnedBits("tanh"),
              bit_cast<uint32_t>(Sleef_cinz_tanhf1_u35purec(0x1.1cca1cp+3f)));
  }
}

// A run that folds drops the function's cached analyses; one that folds
// nothing keeps them.
TEST_F(DeterministicConstantFoldingTest, PreservesAllOnlyWhenNothingFolds) {
  parse(R"(
declare double @llvm.sin.f64(double)
define double @folds() {
  %r = call double @llvm.sin.f64(double 0.5)
  ret double %r
}
define double @stays(double %x) {
  %r = call double @llvm.sin.f64(double %x)
  ret double %r
}
)");
  // Builds analysis managers for the fixture's target so that a dominator tree can be cached
  // before the pass runs and looked up afterwards.
  OptimizationAnalyses Analyses(*Ctx, *Target, 2);
  FunctionAnalysisManager &FAM =
      Analyses.moduleAnalyses()
          .getResult<FunctionAnalysisManagerModuleProxy>(*M)
          .getManager();
  for (auto [Name, Kept] :
       {std::pair("folds", false), std::pair("stays", true)}) {
    SCOPED_TRACE(Name);
    Function &F = *M->getFunction(Name);
    // Computing the dominator tree first puts it in the cache. The pass's preserved set then
    // decides whether it is still there after the run.
    FAM.getResult<DominatorTreeAnalysis>(F);
    FunctionPassManager FPM;
    addDeterministicConstantFoldingPass(FPM, *Target);
    FPM.run(F, FAM);
    // Expected to survive only for @stays, whose operand is not constant. Folding @folds must
    // invalidate it.
    EXPECT_EQ(FAM.getCachedResult<DominatorTreeAnalysis>(F) != nullptr, Kept);
  }
  // verifyModule returns true when the module is broken, so false means both functions are still
  // valid IR after the runs.
  EXPECT_FALSE(verifyModule(*M, &errs()));
}

} // namespace
