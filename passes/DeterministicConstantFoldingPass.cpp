// Constant folding of math calls to the same bits on every host.

#include "DeterministicConstantFoldingPass.h"
#include "FloatApproximations.h"
#include "MathIds.h"
#include "MathIntrinsics.h"
#include "OwnPasses.h"
#include "SleefResolver.h"
#include "SleefSymbols.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/ConstantFolding.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/Debug.h"
#include "llvm/Transforms/Utils/Local.h"

#include <sleef.h>

#include <cmath>
#include <optional>
#include <type_traits>

using namespace llvm;

#define DEBUG_TYPE "zelto-deterministic-constant-folding"

STATISTIC(NumCallsFolded, "Constant math calls folded");
STATISTIC(NumUsersFolded, "Instructions folded after a call they use");

namespace {

// The operand conditions under which a routine is not called and the result
// is the positive quiet NaN.
enum class NaNGuard {
  None,
  Infinite,         // x infinite
  OutsideUnitRange, // x infinite or |x| > 1
  Negative,         // x < 0, which negative zero is not
  FmodDomain,       // x infinite or y zero
  PowDomain,        // x < 0 and y not an integer, both finite
};

// The operations IEEE 754 defines exactly fold to their exact result, which
// is what computing them at run time gives, on every host.
//
// A square root is correctly rounded, as the instruction computing it
// unfolded rounds it (SLEEF's is within half an ulp, and not always that
// one). A narrower type's root, taken in double and rounded again, is still
// correctly rounded: double has more than twice their precision plus two bits.
template <typename T> T correctlyRoundedSqrt(T X) {
  return T(std::sqrt(double(X)));
}

// fmod's remainder is always representable, so exact (in double for a float's
// operands too); SLEEF's loses it where the operands' exponents lie far apart.
template <typename T> T exactFmod(T X, T Y) {
  APFloat Remainder(double{X});
  Remainder.mod(APFloat(double{Y}));
  return T(Remainder.convertToDouble());
}

using DoubleRoutine = double (*)(double, double);
using SingleRoutine = float (*)(float, float);

// SLEEF's routines return const-qualified values and take one or two
// operands: each is wrapped into the two-operand form the table holds.
template <auto Routine, typename T> T callRoutine(T X, T Y) {
  if constexpr (std::is_invocable_v<decltype(Routine), T>)
    return Routine(X);
  else
    return Routine(X, Y);
}
template <auto Routine>
constexpr DoubleRoutine inDouble = callRoutine<Routine, double>;
template <auto Routine>
constexpr SingleRoutine inSingle = callRoutine<Routine, float>;

struct DeterministicMathRow {
  MathIntrinsicId Id;
  Intrinsic::ID LLVMIntrinsic;
  NaNGuard Guard;
  DoubleRoutine Double;
  SingleRoutine Single;
};

constexpr Intrinsic::ID NoIntrinsic = Intrinsic::not_intrinsic;

// Sincos (id 31) stores two results and is folded on its own.
const DeterministicMathRow DeterministicMathRows[] = {
    {MathIntrinsicId::Acos, NoIntrinsic, NaNGuard::OutsideUnitRange,
     inDouble<Sleef_acos_u10>, inSingle<Sleef_acosf_u10>},
    {MathIntrinsicId::Asin, NoIntrinsic, NaNGuard::OutsideUnitRange,
     inDouble<Sleef_asin_u10>, inSingle<Sleef_asinf_u10>},
    {MathIntrinsicId::Atan2, NoIntrinsic, NaNGuard::None,
     inDouble<Sleef_atan2_u10>, inSingle<Sleef_atan2f_u10>},
    {MathIntrinsicId::Atan, NoIntrinsic, NaNGuard::None,
     inDouble<Sleef_atan_u10>, inSingle<Sleef_atanf_u10>},
    {MathIntrinsicId::Cos, Intrinsic::cos, NaNGuard::Infinite,
     inDouble<Sleef_cos_u10>, inSingle<Sleef_cosf_u10>},
    {MathIntrinsicId::Cosh, NoIntrinsic, NaNGuard::None,
     inDouble<Sleef_cosh_u10>, inSingle<Sleef_coshf_u10>},
    {MathIntrinsicId::Exp10, NoIntrinsic, NaNGuard::None,
     inDouble<Sleef_exp10_u10>, inSingle<Sleef_exp10f_u10>},
    {MathIntrinsicId::Exp2, Intrinsic::exp2, NaNGuard::None,
     inDouble<Sleef_exp2_u10>, inSingle<Sleef_exp2f_u10>},
    {MathIntrinsicId::Exp, Intrinsic::exp, NaNGuard::None,
     inDouble<Sleef_exp_u10>, inSingle<Sleef_expf_u10>},
    {MathIntrinsicId::Fmod, NoIntrinsic, NaNGuard::FmodDomain,
     inDouble<exactFmod<double>>, inSingle<exactFmod<float>>},
    {MathIntrinsicId::Log10, Intrinsic::log10, NaNGuard::Negative,
     inDouble<Sleef_log10_u10>, inSingle<Sleef_log10f_u10>},
    {MathIntrinsicId::Log, Intrinsic::log, NaNGuard::Negative,
     inDouble<Sleef_log_u10>, inSingle<Sleef_logf_u10>},
    {MathIntrinsicId::Pow, Intrinsic::pow, NaNGuard::PowDomain,
     inDouble<Sleef_pow_u10>, inSingle<Sleef_powf_u10>},
    {MathIntrinsicId::Sin, Intrinsic::sin, NaNGuard::Infinite,
     inDouble<Sleef_sin_u10>, inSingle<Sleef_sinf_u10>},
    {MathIntrinsicId::Sinh, NoIntrinsic, NaNGuard::None,
     inDouble<Sleef_sinh_u10>, inSingle<Sleef_sinhf_u10>},
    {MathIntrinsicId::Tan, NoIntrinsic, NaNGuard::Infinite,
     inDouble<Sleef_tan_u10>, inSingle<Sleef_tanf_u10>},
    {MathIntrinsicId::Tanh, NoIntrinsic, NaNGuard::None,
     inDouble<Sleef_tanh_u10>, inSingle<Sleef_tanhf_u10>},
    {MathIntrinsicId::Sqrt, Intrinsic::sqrt, NaNGuard::Negative,
     inDouble<correctlyRoundedSqrt<double>>,
     inSingle<correctlyRoundedSqrt<float>>},
    {MathIntrinsicId::Log2, Intrinsic::log2, NaNGuard::Negative,
     inDouble<Sleef_log2_u10>, inSingle<Sleef_log2f_u10>},
};

// The rows whose result is exact, and so what the run time computes in every
// float mode.
bool isExactRow(const DeterministicMathRow &Row) {
  return Row.Id == MathIntrinsicId::Fmod || Row.Id == MathIntrinsicId::Sqrt;
}

const DeterministicMathRow *findRow(uint32_t Id) {
  for (const DeterministicMathRow &Row : DeterministicMathRows)
    if (uint32_t(Row.Id) == Id)
      return &Row;
  return nullptr;
}

uint32_t idOfIntrinsic(Intrinsic::ID IID) {
  if (IID == NoIntrinsic)
    return 0;
  for (const DeterministicMathRow &Row : DeterministicMathRows)
    if (Row.LLVMIntrinsic == IID)
      return uint32_t(Row.Id);
  return 0;
}

const double GuardNaN = bit_cast<double>(UINT64_C(0x7FF8000000000000));

bool isGuarded(NaNGuard Guard, ArrayRef<double> Values) {
  double X = Values[0];
  switch (Guard) {
  case NaNGuard::None:
    return false;
  case NaNGuard::Infinite:
    return std::isinf(X);
  case NaNGuard::OutsideUnitRange:
    return std::isinf(X) || std::fabs(X) > 1;
  case NaNGuard::Negative:
    return X < 0;
  case NaNGuard::FmodDomain:
    return std::isinf(X) || Values[1] == 0;
  case NaNGuard::PowDomain:
    return std::isfinite(X) && std::isfinite(Values[1]) && X < 0 &&
           std::fmod(Values[1], 1.0) != 0;
  }
  llvm_unreachable("every guard is handled");
}

bool usesDoubleRoutine(const APFloat &First) {
  return &First.getSemantics() == &APFloat::IEEEdouble();
}

// Every operand the pass computes with fits a double exactly.
double toDouble(const APFloat &Value) {
  APFloat Wide = Value;
  bool LosesInfo = false;
  Wide.convert(APFloat::IEEEdouble(), APFloat::rmNearestTiesToEven, &LosesInfo);
  return Wide.convertToDouble();
}

// Half, bfloat, float and double: a wider type would be narrowed with loss
// by the single-precision path.
bool isComputableType(Type *T) {
  Type *Element = T->getScalarType();
  return Element->isHalfTy() || Element->isBFloatTy() || Element->isFloatTy() ||
         Element->isDoubleTy();
}

APFloat roundInto(double Value, Type *ElementType) {
  APFloat Result(Value);
  bool LosesInfo = false;
  Result.convert(ElementType->getFltSemantics(), APFloat::rmNearestTiesToEven,
                 &LosesInfo);
  return Result;
}

// The exact operations LLVM leaves unfolded while floating-point call folding
// is off; their results depend on no library.
std::optional<APFloat> foldExactOperation(Intrinsic::ID IID,
                                          ArrayRef<APFloat> Operands) {
  auto roundedTo = [&](APFloat::roundingMode Mode) {
    APFloat Result = Operands[0];
    Result.roundToIntegral(Mode);
    return Result;
  };
  switch (IID) {
  case Intrinsic::floor:
    return roundedTo(APFloat::rmTowardNegative);
  case Intrinsic::ceil:
    return roundedTo(APFloat::rmTowardPositive);
  case Intrinsic::trunc:
    return roundedTo(APFloat::rmTowardZero);
  case Intrinsic::round:
    return roundedTo(APFloat::rmNearestTiesToAway);
  case Intrinsic::roundeven:
  case Intrinsic::rint:
  case Intrinsic::nearbyint:
    return roundedTo(APFloat::rmNearestTiesToEven);
  case Intrinsic::fabs:
    return abs(Operands[0]);
  case Intrinsic::minnum:
    return minnum(Operands[0], Operands[1]);
  case Intrinsic::maxnum:
    return maxnum(Operands[0], Operands[1]);
  case Intrinsic::minimum:
    return minimum(Operands[0], Operands[1]);
  case Intrinsic::maximum:
    return maximum(Operands[0], Operands[1]);
  default:
    return std::nullopt;
  }
}

bool isExactOperation(Intrinsic::ID IID) {
  switch (IID) {
  case Intrinsic::floor:
  case Intrinsic::ceil:
  case Intrinsic::trunc:
  case Intrinsic::round:
  case Intrinsic::roundeven:
  case Intrinsic::rint:
  case Intrinsic::nearbyint:
  case Intrinsic::fabs:
  case Intrinsic::minnum:
  case Intrinsic::maxnum:
  case Intrinsic::minimum:
  case Intrinsic::maximum:
    return true;
  default:
    return false;
  }
}

using LaneFolder = function_ref<APFloat(ArrayRef<APFloat>)>;

// Applies FoldLane to every lane of Operands, all of ResultType's shape; null
// unless every lane of every operand is a floating-point constant. A scalable
// vector folds only from splats, to a splat.
Constant *foldLanes(Type *ResultType, ArrayRef<Value *> Operands,
                    LaneFolder FoldLane) {
  auto foldLane = [&](function_ref<Constant *(Constant *)> LaneOf) {
    SmallVector<APFloat, 3> Values;
    for (Value *Operand : Operands) {
      auto *C = dyn_cast<Constant>(Operand);
      auto *Lane = C ? dyn_cast_or_null<ConstantFP>(LaneOf(C)) : nullptr;
      if (!Lane)
        return static_cast<Constant *>(nullptr);
      Values.push_back(Lane->getValueAPF());
    }
    return static_cast<Constant *>(ConstantFP::get(
        ResultType->getScalarType()->getContext(), FoldLane(Values)));
  };
  if (!Operands.size())
    return nullptr;
  if (!ResultType->isVectorTy())
    return foldLane([](Constant *C) { return C; });
  auto *VectorTy = cast<VectorType>(ResultType);
  if (isa<ScalableVectorType>(VectorTy)) {
    Constant *Splat = foldLane([](Constant *C) { return C->getSplatValue(); });
    return Splat ? ConstantVector::getSplat(VectorTy->getElementCount(), Splat)
                 : nullptr;
  }
  unsigned Count = cast<FixedVectorType>(VectorTy)->getNumElements();
  SmallVector<Constant *, 8> Lanes;
  for (unsigned I = 0; I != Count; ++I) {
    Constant *Lane =
        foldLane([I](Constant *C) { return C->getAggregateElement(I); });
    if (!Lane)
      return nullptr;
    Lanes.push_back(Lane);
  }
  return ConstantVector::get(Lanes);
}

void replaceCall(CallInst &Call, Constant *Result) {
  LLVM_DEBUG(dbgs() << "Folded" << Call << " to " << *Result << "\n");
  Call.replaceAllUsesWith(Result);
  Call.eraseFromParent();
}

// At the fast math precision, float calls of these run short approximations
// rather than SLEEF or the exact operation.
bool runsApproximation(Type *Precision, uint32_t Id,
                       const ZeltoTargetMachine &Target) {
  return Precision->isFloatTy() &&
         Target.mathPrecision == ZELTO_MATH_PRECISION_FAST &&
         isApproximatedMathId(Id);
}

// In strict float mode the run time calls SLEEF's deterministic scalar and
// vector functions, which differ from the portable u10 routines in the last
// bit: a constant folds with the scalar function the SLEEF resolver picks for
// the call's precision and the record, as this library links it. Null where
// the run time computes something else (the fast float approximations, half)
// or where that function is not linked: the call then stays.
void *findRunTimeRoutine(Function &Callee, uint32_t Id, Type *Precision,
                         const ZeltoTargetMachine &Target) {
  if ((!Precision->isFloatTy() && !Precision->isDoubleTy()) ||
      runsApproximation(Precision, Id, Target))
    return nullptr;
  StringRef Base;
  getMathFunctionId(&Callee, &Base);
  for (const std::string &Name :
       getSleefCandidates(Precision, Id, Base, Target))
    if (void *Address = findSleefSymbol(Name))
      return Address;
  return nullptr;
}

// Routine, a scalar SLEEF function of one or two operands in double or
// single precision, on the first Arity values.
double callRunTimeRoutine(void *Routine, bool InDouble, unsigned Arity,
                          double X, double Y) {
  if (InDouble)
    return Arity == 1
               ? reinterpret_cast<double (*)(double)>(Routine)(X)
               : reinterpret_cast<double (*)(double, double)>(Routine)(X, Y);
  return Arity == 1 ? reinterpret_cast<float (*)(float)>(Routine)(float(X))
                    : reinterpret_cast<float (*)(float, float)>(Routine)(
                          float(X), float(Y));
}

// The result of a handled operation (every id of the table but sincos) on
// Operands, a quiet NaN where a guard catches the operands or an operand is
// NaN, but for the powers that are 1 whatever the other operand. RunTime, when
// set, is the routine that computes it in place of the row's.
double foldDeterministicMathCall(uint32_t Id, ArrayRef<APFloat> Operands,
                                 void *RunTime) {
  const DeterministicMathRow *Row = findRow(Id);
  SmallVector<double, 2> Values;
  for (const APFloat &Operand : Operands)
    Values.push_back(toDouble(Operand));
  Values.resize(2, 0.0);
  if (Row->Id == MathIntrinsicId::Pow && (Values[1] == 0 || Values[0] == 1))
    return 1.0;
  if (any_of(Operands, [](const APFloat &V) { return V.isNaN(); }) ||
      isGuarded(Row->Guard, Values))
    return GuardNaN;
  if (RunTime)
    return callRunTimeRoutine(RunTime, usesDoubleRoutine(Operands[0]),
                              Operands.size(), Values[0], Values[1]);
  if (usesDoubleRoutine(Operands[0]))
    return Row->Double(Values[0], Values[1]);
  return Row->Single(float(Values[0]), float(Values[1]));
}

// sincos(x, sinOut, cosOut) on a constant x: two stores of constants.
// RunTime, when set, is the routine that computes both in place of SLEEF's
// portable one.
bool foldSincosCall(CallInst &Call, void *RunTime) {
  if (Call.arg_size() != 3 ||
      !isComputableType(Call.getArgOperand(0)->getType()) ||
      !Call.getArgOperand(1)->getType()->isPointerTy() ||
      !Call.getArgOperand(2)->getType()->isPointerTy())
    return false;
  Value *X = Call.getArgOperand(0);
  Type *ElementType = X->getType()->getScalarType();
  auto sincosLane = [&](bool WantSin) {
    return [&, WantSin](ArrayRef<APFloat> Operands) {
      double Value = toDouble(Operands[0]);
      if (std::isnan(Value) || std::isinf(Value))
        return roundInto(GuardNaN, ElementType);
      if (usesDoubleRoutine(Operands[0])) {
        if (RunTime) {
          Sleef_double_2 Both =
              reinterpret_cast<Sleef_double_2 (*)(double)>(RunTime)(Value);
          return roundInto(WantSin ? Both.x : Both.y, ElementType);
        }
        Sleef_double2 Both = Sleef_sincos_u10(Value);
        return roundInto(WantSin ? Both.x : Both.y, ElementType);
      }
      if (RunTime) {
        Sleef_float_2 Both =
            reinterpret_cast<Sleef_float_2 (*)(float)>(RunTime)(float(Value));
        return roundInto(WantSin ? Both.x : Both.y, ElementType);
      }
      Sleef_float2 Both = Sleef_sincosf_u10(float(Value));
      return roundInto(WantSin ? Both.x : Both.y, ElementType);
    };
  };
  Constant *Sin = foldLanes(X->getType(), {X}, sincosLane(true));
  Constant *Cos = foldLanes(X->getType(), {X}, sincosLane(false));
  if (!Sin || !Cos)
    return false;
  // A pointer may promise less than the type's ABI alignment.
  const DataLayout &DL = Call.getDataLayout();
  IRBuilder<> Builder(&Call);
  for (auto [Result, Pointer] : {std::pair(Sin, Call.getArgOperand(1)),
                                 std::pair(Cos, Call.getArgOperand(2))})
    Builder.CreateAlignedStore(Result, Pointer,
                               getKnownAlignment(Pointer, DL, &Call));
  LLVM_DEBUG(dbgs() << "Folded" << Call << " to " << *Sin << " and " << *Cos
                    << "\n");
  Call.eraseFromParent();
  return true;
}

// Folds one call when it can, replacing and erasing it.
bool tryFoldCall(CallInst &Call, const DataLayout &DL,
                 const ZeltoTargetMachine &Target) {
  Function *Callee = Call.getCalledFunction();
  if (!Callee || Callee->getFunctionType() != Call.getFunctionType())
    return false;
  StringRef BaseName;
  uint32_t Id = getZeltoIntrinsicId(Callee, &BaseName);
  // Finalisation's body of a math function computes what its id names, so a
  // call folds the same whether or not the body has been inlined yet.
  if (!Callee->isDeclaration() && !Id)
    return false;
  SmallVector<Value *, 3> Arguments(Call.args());
  if (!Id) {
    Intrinsic::ID IID = Callee->getIntrinsicID();
    if (isExactOperation(IID)) {
      Constant *Result = foldLanes(Call.getType(), Arguments,
                                   [IID](ArrayRef<APFloat> Operands) {
                                     return *foldExactOperation(IID, Operands);
                                   });
      if (!Result)
        return false;
      replaceCall(Call, Result);
      return true;
    }
    Id = idOfIntrinsic(IID);
    if (!Id) {
      Constant *Result = ConstantFoldInstruction(&Call, DL, nullptr);
      if (!Result)
        return false;
      replaceCall(Call, Result);
      return true;
    }
  }
  const DeterministicMathRow *Row = findRow(Id);
  bool Sincos = Id == uint32_t(MathIntrinsicId::Sincos);
  if (!Row && !Sincos)
    return false;
  void *RunTime = nullptr;
  // The run-time routine is looked up only for calls that can fold.
  if (Target.floatMode == ZELTO_FLOAT_MODE_STRICT && !Arguments.empty() &&
      isa<Constant>(Arguments[0])) {
    Type *Precision = Arguments[0]->getType()->getScalarType();
    if (!Sincos && isExactRow(*Row)) {
      if (runsApproximation(Precision, Id, Target))
        return false;
    } else {
      RunTime = findRunTimeRoutine(*Callee, Id, Precision, Target);
      if (!RunTime)
        return false;
    }
  }
  if (Sincos)
    return foldSincosCall(Call, RunTime);
  if (!isComputableType(Call.getType()) ||
      any_of(Arguments,
             [](Value *V) { return !isComputableType(V->getType()); }))
    return false;
  Type *ElementType = Call.getType()->getScalarType();
  Constant *Result = foldLanes(
      Call.getType(), Arguments,
      [Id, ElementType, RunTime](ArrayRef<APFloat> Operands) {
        return roundInto(foldDeterministicMathCall(Id, Operands, RunTime),
                         ElementType);
      });
  if (!Result)
    return false;
  replaceCall(Call, Result);
  return true;
}

} // namespace

PreservedAnalyses
DeterministicConstantFoldingPass::run(Function &F, FunctionAnalysisManager &) {
  const DataLayout &DL = F.getDataLayout();
  SmallVector<CallInst *, 16> Calls;
  for (BasicBlock &BB : F)
    for (Instruction &I : BB)
      if (auto *Call = dyn_cast<CallInst>(&I))
        Calls.push_back(Call);

  bool Changed = false;
  bool UserFolded = true;
  // A folded user can make a call earlier in the list constant.
  while (UserFolded) {
    UserFolded = false;
    for (CallInst *&Call : Calls) {
      if (!Call)
        continue;
      SetVector<Instruction *> Users;
      for (User *U : Call->users())
        if (auto *I = dyn_cast<Instruction>(U); I && !isa<CallBase>(I))
          Users.insert(I);
      if (!tryFoldCall(*Call, DL, Target))
        continue;
      Call = nullptr;
      Changed = true;
      ++NumCallsFolded;
      while (!Users.empty()) {
        Instruction *I = Users.pop_back_val();
        Constant *Result = ConstantFoldInstruction(I, DL, nullptr);
        if (!Result)
          continue;
        for (User *U : I->users())
          if (auto *UserI = dyn_cast<Instruction>(U);
              UserI && !isa<CallBase>(UserI))
            Users.insert(UserI);
        I->replaceAllUsesWith(Result);
        I->eraseFromParent();
        UserFolded = true;
        ++NumUsersFolded;
      }
    }
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addDeterministicConstantFoldingPass(FunctionPassManager &FPM,
                                         const ZeltoTargetMachine &Target) {
  FPM.addPass(DeterministicConstantFoldingPass(Target));
}
