// The float approximations against a straight-line C reference of the same
// algorithm, bit for bit, and against the C library in long double for their
// accuracy.

#include "FloatApproximations.h"
#include "FullSweeps.h"
#include "RunnerModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace llvm;

namespace {

// The reference: every operation one rounded float operation, never fused.
#pragma clang fp contract(off)

float fromBits(uint32_t Bits) {
  float F;
  std::memcpy(&F, &Bits, 4);
  return F;
}
uint32_t toBits(float F) {
  uint32_t Bits;
  std::memcpy(&Bits, &F, 4);
  return Bits;
}

enum class Fn { Exp10, Exp2, Exp, Fmod, Log10, Log, Log2 };

float referenceExp(Fn Which, float X, bool Fast) {
  const uint32_t Exp10C[] = {0x3FD2FB3D, 0x3FF4099C, 0x402A8565, 0x401355BA};
  const uint32_t Exp2C[] = {0x3C5DC2B1, 0x3D5507A5, 0x3E773D30, 0x3F3168AC};
  const uint32_t ExpC[] = {0x3D702C55, 0x3E1FEB8C, 0x3F00A621, 0x3F7FF268};
  const uint32_t *C = Which == Fn::Exp10  ? Exp10C
                      : Which == Fn::Exp2 ? Exp2C
                                          : ExpC;
  float S = X;
  if (Which == Fn::Exp10)
    S = X * fromBits(0x40549A78);
  if (Which == Fn::Exp)
    S = X * fromBits(0x3FB8AA3B);
  if (S > 128.0f)
    S = 128.0f;
  if (!(S >= -150.0f))
    S = -150.0f;
  int32_t K = int32_t(S);
  int32_t N = S < float(K) ? K - 1 : K;
  float R;
  if (Which == Fn::Exp10)
    R = X - float(N) * fromBits(0x3E9A209B);
  else if (Which == Fn::Exp)
    R = X - float(N) * fromBits(0x3F317218);
  else
    R = X - float(N);
  float T = R * fromBits(C[0]);
  T = T + fromBits(C[1]);
  T = R * T;
  T = T + fromBits(C[2]);
  T = R * T;
  T = T + fromBits(C[3]);
  T = R * T;
  T = T + fromBits(0x3F800016);
  int32_t E = N + 127;
  uint32_t Scale = E <= 0 ? 0x400000u >> -E : uint32_t(E) << 23;
  float V = fromBits(Scale) * T;
  if (E <= -23)
    V = 0.0f;
  if (Fast)
    return V;
  if (toBits(X) == 0x7F800000 || E >= 255)
    V = fromBits(0x7F800000);
  if (X != X)
    V = X;
  return V;
}

float referenceLog(Fn Which, float X, bool Fast) {
  uint32_t Input = toBits(X);
  float Scaled = X;
  int32_t Bias = 127;
  if (!Fast && (Input & 0x7F800000) == 0) {
    Scaled = X * 8388608.0f;
    Bias = 150;
  }
  uint32_t B = toBits(Scaled);
  float M = fromBits((B & 0x7FFFFF) | 0x3F800000);
  float E = float(int32_t((B & 0x7F800000) >> 23) - Bias);
  float F = M - 1.0f;
  float T = F * fromBits(0x3D74560F);
  T = T + fromBits(0xBE689281);
  T = F * T;
  T = T + fromBits(0x3EE240C2);
  T = F * T;
  T = T + fromBits(0xBF378C84);
  T = F * T;
  T = T + fromBits(0x3FB8A78D);
  T = T * F;
  float V = T + E;
  if (!Fast) {
    if (Input >= 0x7F800000u)
      V = X;
    if (int32_t(Input) < 0)
      V = fromBits(0x7FC00000);
    if ((Input & 0x7FFFFFFF) == 0)
      V = fromBits(0xFF800000);
  }
  if (Which == Fn::Log)
    return V * fromBits(0x3F317218);
  if (Which == Fn::Log10)
    return V * fromBits(0x3E9A209B);
  return V;
}

float referenceFmod(float X, float Y, bool Fast) {
  float Q = X / Y;
  float T = std::fabs(Q) < 8388608.0f ? float(int32_t(Q)) : Q;
  float V = (Q - T) * Y;
  if (Fast)
    return V;
  if ((toBits(Y) & 0x7FFFFFFF) == 0x7F800000)
    V = X;
  if ((toBits(X) & 0x7FFFFFFF) == 0x7F800000)
    V = fromBits(0x7FC00000);
  return V;
}

#pragma clang fp contract(on)

float reference(Fn Which, float X, float Y, bool Fast) {
  switch (Which) {
  case Fn::Fmod:
    return referenceFmod(X, Y, Fast);
  case Fn::Log10:
  case Fn::Log:
  case Fn::Log2:
    return referenceLog(Which, X, Fast);
  default:
    return referenceExp(Which, X, Fast);
  }
}

struct FnRow {
  Fn Which;
  const char *Name;
  Value *(*Unary)(BodyBuilder *, Value *);
  long double (*Exact)(long double);
  // The largest error measured over the sample (relative for the
  // exponentials on normal results, absolute for the logarithms).
  double Envelope;
};

const FnRow Rows[] = {
    {Fn::Exp10, "exp10", zelto_Intrinsic_exp10,
     [](long double X) { return powl(10.0L, X); }, 1.1e-5},
    {Fn::Exp2, "exp2", zelto_Intrinsic_exp2, exp2l, 2.7e-6},
    {Fn::Exp, "exp", zelto_Intrinsic_exp, expl, 6.7e-6},
    {Fn::Fmod, "fmod", nullptr, nullptr, 0},
    {Fn::Log10, "log10", zelto_Intrinsic_log10, log10l, 2.2e-5},
    {Fn::Log, "log", zelto_Intrinsic_log, logl, 4.6e-5},
    {Fn::Log2, "log2", zelto_Intrinsic_log2, log2l, 6.3e-5},
};

// 2^22 / Step inputs: the special values, both sides of every exponent
// boundary, every subnormal power of two, then a stride through all bit
// patterns taking every Step-th of its steps.
std::vector<float> sampleInputs(uint32_t Step) {
  std::vector<float> In;
  for (float X : {0.0f,
                  -0.0f,
                  std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN(),
                  -1.0f,
                  200.0f,
                  1e10f,
                  -1e10f,
                  3.0f,
                  -1.0f,
                  -1.5f,
                  -130.0f,
                  -150.0f,
                  8.0f,
                  0.5f,
                  -0.5f,
                  128.0f,
                  -149.0f,
                  38.5f,
                  -45.0f})
    In.push_back(X);
  for (uint32_t Sign : {0u, 0x80000000u}) {
    for (uint32_t E = 1; E < 256; ++E) {
      uint32_t Boundary = Sign | (E << 23);
      for (uint32_t Bits : {Boundary - 1, Boundary, Boundary + 1})
        In.push_back(fromBits(Bits));
    }
    for (uint32_t K = 0; K < 23; ++K)
      In.push_back(fromBits(Sign | (1u << K)));
  }
  const size_t Size = (size_t(1) << 22) / Step;
  for (uint32_t I = 0; In.size() < Size; I += Step)
    In.push_back(fromBits((I << 10) | ((I * 37u) & 1023u)));
  return In;
}

// A second operand for each input of the remainder: divisors of every scale.
float divisorFor(size_t I, float X) {
  static const float Divisors[] = {
      3.0f,  -0.7f,  1e-3f,  12345.678f, 2.0f,
      1e30f, 1e-40f, 0.0f,   -1.5f,      std::numeric_limits<float>::infinity(),
      7.0f,  1e10f,  -1e-20f};
  return I % 3 == 0 ? Divisors[I % 13] : X * 0.37f + float(I % 7);
}

class FloatApproximationsTest : public testing::Test {
protected:
  // Builds one runner per function and lane count through the exports, gives
  // the declarations the approximations as the Sleef Injection pass would,
  // and hands the module to the JIT.
  void build(RunnerModule &R) {
    for (const FnRow &Row : Rows)
      for (unsigned Lanes : {1u, 3u, 4u}) {
        Type *T = Lanes == 1 ? R.f32() : R.vec(R.f32(), Lanes);
        auto Op = [&](BodyBuilder *B, ArrayRef<Value *> A) {
          return Row.Unary ? Row.Unary(B, A[0])
                           : zelto_Intrinsic_fmod(B, A[0], A[1]);
        };
        R.add(name(Row, Lanes), {T, T}, Op);
      }
    zelto_FinalizeModule(R.M, R.Harness.Record);
    // Finalisation gave exp2, exp, log10, log and log2 bodies that call
    // LLVM's intrinsics: those declarations are offered, and the remaining
    // exp10 and fmod ones.
    size_t Resolved = 0;
    for (Function *F : R.declarations("")) {
      SCOPED_TRACE(F->getName().str());
      if (!resolveFloatApproximation(F, R.Harness.Record, false))
        continue;
      ++Resolved;
      EXPECT_TRUE(F->hasInternalLinkage());
      EXPECT_TRUE(F->hasFnAttribute(Attribute::InlineHint));
    }
    EXPECT_EQ(Resolved, std::size(Rows) * 3);
    EXPECT_TRUE(R.declarations("zelto.intrinsic.").empty());
    R.Harness.add(R.M);
  }

  static std::string name(const FnRow &Row, unsigned Lanes) {
    return std::string(Row.Name) + "." + std::to_string(Lanes);
  }

  // Runs Row's runner of Lanes lanes over the sample and expects the
  // reference's bits for every input.
  static void expectReferenceBits(RunnerModule &R, const FnRow &Row,
                                  unsigned Lanes, bool Fast) {
    SCOPED_TRACE(name(Row, Lanes));
    // An odd step keeps the low mantissa bits of the sampled stride varied.
    static const std::vector<float> Inputs =
        sampleInputs(fullSweeps() ? 1 : 17);
    static const std::vector<float> Second = [&] {
      std::vector<float> Divisors(Inputs.size());
      for (size_t I = 0; I < Inputs.size(); ++I)
        Divisors[I] = divisorFor(I, Inputs[I]);
      return Divisors;
    }();
    auto *Run = R.get(name(Row, Lanes).c_str());
    ASSERT_NE(Run, nullptr);
    size_t Mismatches = 0;
    float Out[4];
    for (size_t I = 0; I + Lanes <= Inputs.size(); I += Lanes) {
      Run(Out, &Inputs[I], &Second[I], nullptr);
      for (unsigned L = 0; L < Lanes; ++L) {
        float Want = reference(Row.Which, Inputs[I + L], Second[I + L], Fast);
        if (sameFloat(Out[L], Want))
          continue;
        if (++Mismatches <= 5)
          ADD_FAILURE() << Row.Name << "(" << Inputs[I + L] << ", "
                        << Second[I + L] << ") = " << Out[L] << ", reference "
                        << Want;
      }
    }
    EXPECT_EQ(Mismatches, 0u);
  }
};

TEST_F(FloatApproximationsTest, BodiesMatchTheReferenceBitForBit) {
  // Float mode 3 lets the back end fuse multiplies and adds, which CPU kind 4
  // cannot.
  const std::pair<int32_t, int32_t> ModesAndKinds[] = {
      {0, zelto_GetTargetCpuFromHost()}, {0, 4}, {3, 4}};
  for (auto [FloatMode, Kind] : ModesAndKinds) {
    SCOPED_TRACE(testing::Message()
                 << "float mode " << FloatMode << " kind " << Kind);
    bool Fast = FloatMode == 3;
    RunnerModule R(Kind, FloatMode, 3);
    build(R);
    for (const FnRow &Row : Rows)
      for (unsigned Lanes : {1u, 3u, 4u})
        expectReferenceBits(R, Row, Lanes, Fast);
  }
}

// The flow a host goes through: finalisation, then the Sleef Injection pass
// of level 2 gives the declarations the approximations and inlines them, so
// nothing is left to call (SLEEF least of all); the bits do not change.
TEST_F(FloatApproximationsTest, OptimiserAtLevelTwoInlinesTheSameBits) {
  const std::pair<int32_t, int32_t> ModesAndKinds[] = {
      {0, zelto_GetTargetCpuFromHost()}, {0, 4}, {3, 4}};
  for (auto [FloatMode, Kind] : ModesAndKinds) {
    SCOPED_TRACE(testing::Message()
                 << "float mode " << FloatMode << " kind " << Kind);
    RunnerModule R(Kind, FloatMode, 3);
    for (const FnRow &Row : Rows)
      for (unsigned Lanes : {1u, 4u}) {
        Type *T = Lanes == 1 ? R.f32() : R.vec(R.f32(), Lanes);
        // A host asks for the float remainder with zelto_Rem.
        R.add(name(Row, Lanes), {T, T},
              [&](BodyBuilder *B, ArrayRef<Value *> A) {
                return Row.Unary ? Row.Unary(B, A[0])
                                 : zelto_Rem(B, A[0], A[1], 1);
              });
      }
    zelto_FinalizeModule(R.M, R.Harness.Record);
    zelto_OptimizeModule(R.M, R.Harness.Record, nullptr, nullptr, 2, false, 0);
    EXPECT_EQ(R.calledFunctions(), std::vector<std::string>());
    for (Function &F : *R.M)
      EXPECT_FALSE(F.getName().contains("Sleef")) << F.getName().str();
    R.Harness.add(R.M);
    for (const FnRow &Row : Rows)
      for (unsigned Lanes : {1u, 4u})
        expectReferenceBits(R, Row, Lanes, FloatMode == 3);
  }
}

TEST_F(FloatApproximationsTest, AccuracyAgainstTheCLibraryInLongDouble) {
  RunnerModule R(zelto_GetTargetCpuFromHost(), 0, 3);
  build(R);
  // Every input: the worst error is a measurement, which a sample can miss.
  const std::vector<float> Inputs = sampleInputs(1);
  for (const FnRow &Row : Rows) {
    if (!Row.Exact)
      continue;
    SCOPED_TRACE(Row.Name);
    auto *Run = R.get(name(Row, 1).c_str());
    ASSERT_NE(Run, nullptr);
    bool Logarithm =
        Row.Which == Fn::Log || Row.Which == Fn::Log2 || Row.Which == Fn::Log10;
    double Worst = 0;
    float WorstInput = 0;
    for (float X : Inputs) {
      if (!std::isfinite(X))
        continue;
      if (Logarithm && !(X > 0))
        continue;
      long double Exact = Row.Exact(X);
      // The exponentials on normal results only: subnormal ones lose bits.
      if (!Logarithm &&
          !(std::fabs(Exact) >= std::numeric_limits<float>::min() &&
            std::fabs(Exact) <= std::numeric_limits<float>::max()))
        continue;
      float Got;
      Run(&Got, &X, nullptr, nullptr);
      long double Error = std::fabs(Got - Exact);
      if (!Logarithm)
        Error /= std::fabs(Exact);
      if (double(Error) > Worst) {
        Worst = double(Error);
        WorstInput = X;
      }
    }
    EXPECT_LE(Worst, Row.Envelope * 1.05) << "at " << WorstInput;
    // The figure is a measurement, not a loose bound.
    EXPECT_GE(Worst, Row.Envelope * 0.9) << "at " << WorstInput;
  }
}

TEST_F(FloatApproximationsTest, SpecialValuesAndWorkedExamples) {
  const float Inf = std::numeric_limits<float>::infinity();
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Example {
    Fn Which;
    float X, Y;
    float Want;
    bool BothModes; // also in float mode 3
  };
  const Example Examples[] = {
      {Fn::Exp2, 3.0f, 0, fromBits(0x41000016), true},
      {Fn::Exp2, -1.5f, 0, 0.35355312f, true},
      {Fn::Exp2, -1.0f, 0, 0.50000131f, true},
      {Fn::Exp2, -150.0f, 0, 0.0f, true},
      {Fn::Exp2, 200.0f, 0, Inf, true},
      {Fn::Exp2, 1e10f, 0, Inf, true},
      {Fn::Exp2, -1e10f, 0, 0.0f, true},
      {Fn::Exp2, -Inf, 0, 0.0f, true},
      {Fn::Exp2, Inf, 0, Inf, true},
      {Fn::Exp, NaN, 0, NaN, false},
      {Fn::Exp10, 200.0f, 0, Inf, true},
      {Fn::Exp, -1e10f, 0, 0.0f, true},
      {Fn::Fmod, 5.5f, 2.0f, 1.5f, true},
      {Fn::Fmod, 1e10f, 3.0f, 0.0f, true},
      {Fn::Fmod, 2.5f, Inf, 2.5f, false},
      {Fn::Fmod, Inf, 2.0f, NaN, false},
      {Fn::Log2, 8.0f, 0, 3.0f, true},
      {Fn::Log2, 0.0f, 0, -Inf, false},
      {Fn::Log2, -0.0f, 0, -Inf, false},
      {Fn::Log2, -1.0f, 0, NaN, false},
      {Fn::Log2, Inf, 0, Inf, false},
      {Fn::Log2, NaN, 0, NaN, false},
      {Fn::Log2, fromBits(1), 0, -149.0f, false},
      {Fn::Log, -2.0f, 0, NaN, false},
      {Fn::Log10, 0.0f, 0, -Inf, false},
  };
  for (int32_t FloatMode : {0, 3}) {
    RunnerModule R(zelto_GetTargetCpuFromHost(), FloatMode, 3);
    build(R);
    for (const Example &E : Examples) {
      if (FloatMode == 3 && !E.BothModes)
        continue;
      const FnRow &Row = Rows[int(E.Which)];
      SCOPED_TRACE(testing::Message() << Row.Name << "(" << E.X << ", " << E.Y
                                      << ") in float mode " << FloatMode);
      float Got;
      R.get(name(Row, 1).c_str())(&Got, &E.X, &E.Y, nullptr);
      EXPECT_TRUE(sameFloat(Got, E.Want)) << Got;
    }
  }
}

TEST(FloatApproximationGateTest,
     OnlyFloatsAtTheLowestPrecisionFromTheSleefPass) {
  LLVMContext Ctx;
  Module M("gate", Ctx);
  Type *F32 = Type::getFloatTy(Ctx), *F64 = Type::getDoubleTy(Ctx);
  auto declare = [&](const char *Name, Type *T, unsigned Arity) {
    std::vector<Type *> Params(Arity, T);
    return Function::Create(FunctionType::get(T, Params, false),
                            GlobalValue::ExternalLinkage, Name, M);
  };
  Function *Exp10 = declare("zelto.intrinsic.exp10.15.f32", F32, 1);
  for (int32_t Precision : {0, 1, 2}) {
    ZeltoTargetMachine Target{nullptr, 2, 4, Precision, 0, 0};
    EXPECT_FALSE(resolveFloatApproximation(Exp10, &Target, false)) << Precision;
  }
  ZeltoTargetMachine Lowest{nullptr, 2, 4, 3, 0, 0};
  EXPECT_FALSE(resolveFloatApproximation(Exp10, &Lowest, true));
  EXPECT_TRUE(Exp10->isDeclaration());
  for (Function *F : {declare("zelto.intrinsic.exp10.15.f64", F64, 1),
                      declare("zelto.intrinsic.fmod.20.f64.f64", F64, 2),
                      declare("zelto.intrinsic.sin.30.f32", F32, 1),
                      declare("zelto.intrinsic.fmod.20.f32", F32, 1),
                      declare("expf", F32, 1)}) {
    EXPECT_FALSE(resolveFloatApproximation(F, &Lowest, false))
        << F->getName().str();
    EXPECT_TRUE(F->isDeclaration());
  }
  EXPECT_TRUE(resolveFloatApproximation(Exp10, &Lowest, false));

  // LLVM's own exponentials and logarithms, which finalisation's bodies call,
  // are renamed: an intrinsic may not have a body.
  Function *Exp2 = Intrinsic::getOrInsertDeclaration(
      &M, Intrinsic::exp2, {FixedVectorType::get(F32, 4)});
  Function *Sin = Intrinsic::getOrInsertDeclaration(&M, Intrinsic::sin, {F32});
  EXPECT_FALSE(resolveFloatApproximation(Sin, &Lowest, false));
  ASSERT_TRUE(resolveFloatApproximation(Exp2, &Lowest, false));
  EXPECT_EQ(Exp2->getName(), "zelto.llvm.exp2.v4f32");
  EXPECT_FALSE(Exp2->isIntrinsic());
  EXPECT_FALSE(verifyModule(M, &errs()));
}

} // namespace
