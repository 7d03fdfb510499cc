// Polynomial approximations of single-precision exponentials, logarithms and
// the remainder, built in IR lane by lane.

#include "FloatApproximations.h"
#include "BodyBuilder.h"
#include "MathIds.h"
#include "MathIntrinsics.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Function.h"

using namespace llvm;

namespace {

using Id = MathIntrinsicId;

// Float constants by their bits.
constexpr uint32_t Log2Of10 = 0x40549A78, Log10Of2 = 0x3E9A209B,
                   Log2OfE = 0x3FB8AA3B, LnOf2 = 0x3F317218;
// The coefficients of each exp polynomial run from the highest power to the next-to-lowest term;
// ExpConstantTerm is the lowest, and all three polynomials share it.
constexpr uint32_t Exp10Coefficients[] = {0x3FD2FB3D, 0x3FF4099C, 0x402A8565,
                                          0x401355BA};
constexpr uint32_t Exp2Coefficients[] = {0x3C5DC2B1, 0x3D5507A5, 0x3E773D30,
                                         0x3F3168AC};
constexpr uint32_t ExpCoefficients[] = {0x3D702C55, 0x3E1FEB8C, 0x3F00A621,
                                        0x3F7FF268};
constexpr uint32_t ExpConstantTerm = 0x3F800016;
constexpr uint32_t Log2Coefficients[] = {0x3D74560F, 0xBE689281, 0x3EE240C2,
                                         0xBF378C84, 0x3FB8A78D};
constexpr uint32_t One = 0x3F800000, QuietNaN = 0x7FC00000,
                   PlusInfinity = 0x7F800000, MinusInfinity = 0xFF800000;
constexpr uint32_t TwoTo23 = 0x4B000000;
// Masks over a float's bits: the exponent field, the mantissa field, and everything but the sign.
constexpr uint32_t ExponentBits = 0x7F800000, MantissaBits = 0x7FFFFF,
                   MagnitudeBits = 0x7FFFFFFF;

class ApproximationBuilder {
public:
  ApproximationBuilder(BodyBuilder &B, Type *F, int32_t FloatMode)
      : B(B), F(F), I(F->getWithNewType(B.getInt32Ty())),
        Fast(FloatMode == ZELTO_FLOAT_MODE_FAST) {}

  Value *exp(Value *X, Id MathId);
  Value *remainder(Value *X, Value *Y);
  Value *log2(Value *X);

  // ConstantFP::get and ConstantInt::get splat the value into every lane when the type is a
  // vector, so the same code serves scalars and vectors.
  Constant *real(uint32_t Bits) {
    return ConstantFP::get(F, double(bit_cast<float>(Bits)));
  }
  Constant *integer(int32_t Value) { return ConstantInt::get(I, Value); }

private:
  Value *bits(Value *X) { return zelto_BitCastTo(&B, X, I); }
  // Clearing the sign bit makes -inf match too; NaNs have mantissa bits set, so they never equal
  // the infinity pattern.
  Value *isInfinite(Value *X) {
    return B.CreateICmpEQ(B.CreateAnd(bits(X), integer(MagnitudeBits)),
                          integer(PlusInfinity));
  }

  BodyBuilder &B;
  Type *F, *I;
  bool Fast;
};

Value *ApproximationBuilder::exp(Value *X, Id MathId) {
  // Exp10 and Exp first scale x into base 2 and later reduce n back by the matching factor; Exp2
  // needs neither.
  const uint32_t *C = MathId == Id::Exp10  ? Exp10Coefficients
                      : MathId == Id::Exp2 ? Exp2Coefficients
                                           : ExpCoefficients;
  std::optional<uint32_t> Scale, Reduction;
  if (MathId == Id::Exp10) {
    Scale = Log2Of10;
    Reduction = Log10Of2;
  } else if (MathId == Id::Exp) {
    Scale = Log2OfE;
    Reduction = LnOf2;
  }
  Value *S = Scale ? B.CreateFMul(X, real(*Scale)) : X;
  // Beyond [-150, 128] the result is +0.0 or +inf whatever the polynomial
  // gives; clamping keeps the conversion in range (NaN goes low).
  S = B.CreateSelect(B.CreateFCmpOGT(S, real(0x43000000)), real(0x43000000), S);
  S = B.CreateSelect(B.CreateFCmpOGE(S, real(0xC3160000)), S, real(0xC3160000));
  // n = floor(s), so that r stays in the polynomial's range [0, 1).
  Value *K = B.CreateFPToSI(S, I);
  // The conversion truncates toward zero, so only negative non-whole values need the step down.
  // For example, s = -1.5 gives K = -1, and -1.5 < -1.0 gives N = -2; for exp2, r = -1.5 - (-2) =
  // 0.5.
  Value *N = B.CreateSelect(B.CreateFCmpOLT(S, B.CreateSIToFP(K, F)),
                            B.CreateSub(K, integer(1)), K);
  Value *NReal = B.CreateSIToFP(N, F);
  Value *R = Reduction ? B.CreateFSub(X, B.CreateFMul(NReal, real(*Reduction)))
                       : B.CreateFSub(X, NReal);
  // Horner form: P = r(C3 + r(C2 + r(C1 + r·C0))), and the constant term is added last.
  Value *P = B.CreateFMul(R, real(C[0]));
  for (unsigned J = 1; J < 4; ++J)
    P = B.CreateFMul(R, B.CreateFAdd(P, real(C[J])));
  P = B.CreateFAdd(P, real(ExpConstantTerm));

  // E is the biased exponent of 2^n. For n = -2, E = 125, and 125 << 23 is the bit pattern of
  // 0.25. When E <= 0, the scale is built as a subnormal instead, by shifting a single bit right
  // by -E.
  Value *E = B.CreateAdd(N, integer(127));
  Value *Subnormal = B.CreateICmpSLE(E, integer(0));
  Value *ScaleBits = B.CreateSelect(
      Subnormal, B.CreateLShr(integer(0x400000), B.CreateSub(integer(0), E)),
      B.CreateShl(E, integer(23)));
  Value *V = B.CreateFMul(zelto_BitCastTo(&B, ScaleBits, F), P);
  // The clamp keeps N at or above its lower bound, so E stays at or above -23, where this select
  // replaces the result with +0.0.
  V = B.CreateSelect(B.CreateICmpSLE(E, integer(-23)), real(0), V);
  if (Fast)
    return V;
  // The clamp bounds N, so E reaches 255 only for the largest inputs; those lanes and +inf input
  // become +inf.
  Value *Overflow = B.CreateOr(B.CreateICmpEQ(bits(X), integer(PlusInfinity)),
                               B.CreateICmpSGE(E, integer(255)));
  V = B.CreateSelect(Overflow, real(PlusInfinity), V);
  // NaN is clamped to the low bound above and would come out as 0; this select returns the NaN
  // input itself.
  return B.CreateSelect(B.CreateFCmpUNO(X, X), X, V);
}

Value *ApproximationBuilder::remainder(Value *X, Value *Y) {
  Value *Q = B.CreateFDiv(X, Y);
  // From 2^23 on a float is whole, and past 2^31 the conversion would not
  // hold it; NaN keeps q too.
  Value *Whole = B.CreateSIToFP(B.CreateFPToSI(Q, I), F);
  Value *Small = B.CreateFCmpOLT(B.CreateUnaryIntrinsic(Intrinsic::fabs, Q),
                                 real(TwoTo23));
  // The result follows the sign of x, because truncation is toward zero. x = 7, y = 2 gives q =
  // 3.5, t = 3, (0.5)·2 = 1; x = -7 gives q = -3.5, t = -3, and the result is -1.
  Value *T = B.CreateSelect(Small, Whole, Q);
  Value *V = B.CreateFMul(B.CreateFSub(Q, T), Y);
  if (Fast)
    return V;
  // The infinite-x select comes last, so it wins when both operands are infinite and the result is
  // NaN.
  V = B.CreateSelect(isInfinite(Y), X, V);
  return B.CreateSelect(isInfinite(X), real(QuietNaN), V);
}

Value *ApproximationBuilder::log2(Value *X) {
  Value *Input = bits(X);
  Value *Scaled = X;
  Value *Bias = integer(127);
  if (!Fast) {
    // A subnormal is scaled into the normal range first, its exponent
    // corrected by 23.
    Value *Subnormal =
        B.CreateICmpEQ(B.CreateAnd(Input, integer(ExponentBits)), integer(0));
    Scaled = B.CreateSelect(Subnormal, B.CreateFMul(X, real(TwoTo23)), X);
    Bias = B.CreateSelect(Subnormal, integer(127 + 23), Bias);
  }
  Value *Bits = bits(Scaled);
  // M keeps x's mantissa under the exponent of 1.0, so it lies in [1, 2). E is the unbiased
  // exponent. For x = 8, M = 1.0 and E = 3, so the fraction is 0 and the result is exactly 3.
  Value *M = zelto_BitCastTo(
      &B, B.CreateOr(B.CreateAnd(Bits, integer(MantissaBits)), integer(One)),
      F);
  Value *E = B.CreateSIToFP(
      B.CreateSub(
          B.CreateLShr(B.CreateAnd(Bits, integer(ExponentBits)), integer(23)),
          Bias),
      F);
  Value *Fraction = B.CreateFSub(M, real(One));
  const uint32_t *C = Log2Coefficients;
  Value *T = B.CreateFMul(Fraction, real(C[0]));
  T = B.CreateFAdd(T, real(C[1]));
  for (unsigned J = 2; J < 5; ++J)
    T = B.CreateFAdd(B.CreateFMul(Fraction, T), real(C[J]));
  Value *V = B.CreateFAdd(B.CreateFMul(T, Fraction), E);
  if (Fast)
    return V;
  // As an unsigned value, every negative input is also at least PlusInfinity. The next select
  // overrides those lanes, so only +inf and positive NaNs keep x.
  V = B.CreateSelect(B.CreateICmpUGE(Input, integer(PlusInfinity)), X, V);
  V = B.CreateSelect(B.CreateICmpSLT(Input, integer(0)), real(QuietNaN), V);
  // The zero test runs last, so -0.0 gives -inf rather than the NaN its sign bit chose one step
  // earlier.
  return B.CreateSelect(
      B.CreateICmpEQ(B.CreateAnd(Input, integer(MagnitudeBits)), integer(0)),
      real(MinusInfinity), V);
}

} // namespace

bool isApproximatedMathId(unsigned MathId) {
  switch (Id(MathId)) {
  case Id::Exp10:
  case Id::Exp2:
  case Id::Exp:
  case Id::Fmod:
  case Id::Log10:
  case Id::Log:
  case Id::Log2:
    return true;
  default:
    return false;
  }
}

bool resolveFloatApproximation(Function *declaration,
                               const ZeltoTargetMachine *target,
                               bool fromFinalize) {
  // Only the pass after vectorisation offers these bodies, and only at the fast math precision.
  // Finalisation and every other precision leave the declaration to other resolvers.
  if (fromFinalize || target->mathPrecision != ZELTO_MATH_PRECISION_FAST)
    return false;
  Type *F = declaration->getReturnType();
  // Float scalars and fixed-width float vectors qualify; a scalable vector has no fixed lane count
  // for the constants and masks.
  if (!F->getScalarType()->isFloatTy() || isa<ScalableVectorType>(F))
    return false;
  // LLVM's exp2, exp, log10, log and log2 count too: finalisation's bodies
  // call them, and the Sleef Injection pass offers those declarations.
  StringRef Base;
  auto MathId = Id(getMathFunctionId(declaration, &Base));
  // fmod takes two operands and the others take one. Every operand must have the return type
  // exactly, because the builder's constants and bit casts assume one type F throughout.
  if (!isApproximatedMathId(unsigned(MathId)) ||
      declaration->arg_size() != (MathId == Id::Fmod ? 2u : 1u) ||
      any_of(declaration->args(),
             [F](const Argument &A) { return A.getType() != F; }))
    return false;
  // An intrinsic's name may not carry a body; the strictfp that kept LLVM
  // from folding the intrinsic with the host's library has no use on it.
  if (declaration->isIntrinsic()) {
    declaration->setName(ClonePrefix + declaration->getName());
    declaration->removeFnAttr(Attribute::StrictFP);
  }

  BodyBuilder *B = zelto_BeginFunctionBody(declaration, 0);
  ApproximationBuilder Approximation(*B, F, target->floatMode);
  Value *X = declaration->getArg(0);
  Value *V;
  switch (MathId) {
  case Id::Fmod:
    V = Approximation.remainder(X, declaration->getArg(1));
    break;
  case Id::Log2:
    V = Approximation.log2(X);
    break;
  case Id::Log:
    // ln x = log2 x · ln 2; for example, log2(8) = 3 gives 3·ln 2.
    V = B->CreateFMul(Approximation.log2(X), Approximation.real(LnOf2));
    break;
  case Id::Log10:
    V = B->CreateFMul(Approximation.log2(X), Approximation.real(Log10Of2));
    break;
  default:
    V = Approximation.exp(X, MathId);
    break;
  }
  zelto_Return(B, V);
  zelto_EndFunctionBody(B);
  // Internal linkage keeps the approximation private to this module.
  declaration->setLinkage(GlobalValue::InternalLinkage);
  zelto_SetFunctionAttribute(declaration, /*inlinehint*/ 2);
  return true;
}
