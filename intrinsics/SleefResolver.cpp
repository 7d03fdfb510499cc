// Math declarations served by the SLEEF library: the choice of the SLEEF
// variant, its copy out of the shared module and the wrapper that adapts the
// declaration's lanes to the variant's.

#include "SleefResolver.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "EmbeddedModules.h"
#include "Fatal.h"
#include "HostCpu.h"
#include "MathIds.h"
#include "MathIntrinsics.h"
#include "ZeltoCustomContext.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

#include <string>
#include <vector>

using namespace llvm;

namespace {

using Id = MathIntrinsicId;

// The non-exact, non-deferred functions that SLEEF serves.
bool isOtherSleefId(Id MathId) {
  switch (MathId) {
  case Id::Acosh:
  case Id::Asinh:
  case Id::Atanh:
  case Id::Cbrt:
  case Id::Cospi:
  case Id::Erfc:
  case Id::Erf:
  case Id::Expm1:
  case Id::Hypot:
  case Id::Ldexp:
  case Id::Lgamma:
  case Id::Log1p:
  case Id::Sinpi:
  case Id::Tgamma:
    return true;
  default:
    return false;
  }
}

unsigned laneCount(Type *T) {
  if (auto *V = dyn_cast<VectorType>(T))
    return V->getElementCount().getKnownMinValue();
  return 1;
}

// On the platforms whose ahead-of-time records turn "auto" into a kind, only
// a JIT record keeps it, for the host's processor: its code may use the
// host's instruction sets.
int32_t getIsaCpuKind(const ZeltoTargetMachine &Target) {
  if (Target.cpuKind == ZELTO_CPU_AUTO &&
      Target.platform >= ZELTO_PLATFORM_WINDOWS &&
      Target.platform <= ZELTO_PLATFORM_LINUX)
    return getHostCpuKind();
  return Target.cpuKind;
}

SmallVector<StringRef, 6> getVectorIsas(int32_t Kind) {
  switch (Kind) {
  case ZELTO_CPU_X86_SSE2:
  case ZELTO_CPU_X64_SSE2:
    return {"sse2"};
  case ZELTO_CPU_X86_SSE4:
  case ZELTO_CPU_X64_SSE4:
    return {"sse4", "sse2"};
  case ZELTO_CPU_AVX:
    return {"avx", "sse4", "sse2"};
  case ZELTO_CPU_AVX2:
    return {"avx2", "avx", "avx2128", "sse4", "sse2"};
  case ZELTO_CPU_ARMV7A:
  case ZELTO_CPU_ARM_THUMB2:
    return {"neon"};
  case ZELTO_CPU_ARMV8A:
  case ZELTO_CPU_ARMV8A_HALFFP:
  case ZELTO_CPU_ARMV9A:
    return {"advsimd", "advsimdnofma"};
  default:
    return {};
  }
}

// Vector ldexp and ilogb pass their integer lanes in forms that differ by
// architecture (packed into 64-bit lanes on x86-64, half-width vectors on
// AArch64), so they are served lane by lane through the scalar functions.
bool goesLaneByLane(Id MathId) {
  return MathId == Id::Ldexp || MathId == Id::Ilogb;
}

struct SleefSearch {
  std::string Prefix;
  SmallVector<StringRef, 3> Widths;
  SmallVector<StringRef, 7> Isas;
  SmallVector<StringRef, 2> Accuracies;
};

// The candidate lists for a declaration whose first parameter has type T;
// false for half, which SLEEF does not serve.
bool buildSearch(Type *T, Id MathId, const ZeltoTargetMachine &Target,
                 SleefSearch &S) {
  bool Strict = Target.floatMode == ZELTO_FLOAT_MODE_STRICT;
  bool Exact = isExactMathId(unsigned(MathId));
  S.Prefix = "Sleef_";
  // WebAssembly code never takes SLEEF's deterministic variants.
  if (Strict && Target.platform != ZELTO_PLATFORM_WEBASSEMBLY)
    S.Prefix += "cinz_";

  Type *Element = T->getScalarType();
  if (Element->isHalfTy())
    return false;
  bool Vector = T->isVectorTy() && !goesLaneByLane(MathId);
  if (!Vector && Element->isFloatTy())
    S.Widths = {Strict ? "f1" : "f"};
  else if (!Vector && Element->isDoubleTy())
    S.Widths = {Strict ? "d1" : ""};
  else if (Vector && Element->isFloatTy()) {
    if (laneCount(T) > 4)
      S.Widths.push_back("f8");
    S.Widths.append({"f4", "f"});
  } else if (Vector && Element->isDoubleTy()) {
    // Only double lanes: an integer vector would be passed as doubles.
    if (laneCount(T) > 2)
      S.Widths.push_back("d4");
    S.Widths.append({"d2", ""});
  }

  // Arm's SLEEF has 128-bit vectors only, and 32-bit Arm's no double
  // vectors: the image's x86-64 functions of other widths would not link.
  if (isArmCpuKind(Target.cpuKind))
    erase_if(S.Widths, [&](StringRef Width) {
      return Width == "f8" || Width == "d4" ||
             (Width == "d2" && !isAArch64CpuKind(Target.cpuKind));
    });

  if (Vector)
    S.Isas = getVectorIsas(getIsaCpuKind(Target));
  else if (Strict)
    S.Isas.push_back(Exact ? "_purec" : "purec");
  S.Isas.push_back("");

  if (Exact) {
    if (Vector)
      S.Accuracies.push_back("_");
    S.Accuracies.push_back("");
  } else if (MathId == Id::Cospi || MathId == Id::Sinpi) {
    S.Accuracies = {"_u05"};
  } else if (MathId == Id::Erfc) {
    S.Accuracies = {"_u15"};
  } else if (Target.mathPrecision == ZELTO_MATH_PRECISION_HIGH) {
    S.Accuracies = {"_u10", "_u35"};
  } else {
    S.Accuracies = {"_u35", "_u10"};
  }
  return true;
}

// The form of a SLEEF function that an Arm architecture lowers differently
// is kept under the architecture's prefix.
StringRef getArchitecturePrefix(int32_t Kind) {
  if (isAArch64CpuKind(Kind))
    return SleefAArch64Prefix;
  if (isArmCpuKind(Kind))
    return SleefArmPrefix;
  return "";
}

struct SleefFunction {
  std::string Name;
  Function *Source;
};

// Every name the search forms, in the order it tries them.
std::vector<std::string> candidateNames(StringRef Base, const SleefSearch &S,
                                        const ZeltoTargetMachine &Target) {
  std::vector<std::string> Names;
  if (Target.mathPrecision == ZELTO_MATH_PRECISION_FAST &&
      Target.floatMode != ZELTO_FLOAT_MODE_STRICT)
    for (StringRef Isa : S.Isas)
      for (StringRef Width : S.Widths)
        Names.push_back(
            (S.Prefix + "fast" + Base + Width + "_u3500" + Isa).str());
  for (StringRef Accuracy : S.Accuracies)
    for (StringRef Isa : S.Isas)
      for (StringRef Width : S.Widths)
        Names.push_back((S.Prefix + Base + Width + Accuracy + Isa).str());
  return Names;
}

SleefFunction findSleefFunction(Function &Declaration, StringRef Base,
                                const SleefSearch &S,
                                const ZeltoTargetMachine &Target) {
  Module *Shared = static_cast<ZeltoCustomContext &>(Declaration.getContext())
                       .getSharedModule();
  StringRef ArchPrefix = getArchitecturePrefix(Target.cpuKind);
  std::vector<std::string> Tried = candidateNames(Base, S, Target);
  for (const std::string &Name : Tried) {
    if (!ArchPrefix.empty())
      if (Function *F = Shared->getFunction((ArchPrefix + Name).str()))
        return {Name, F};
    if (Function *F = Shared->getFunction(Name))
      return {Name, F};
  }
  zeltoFatal("Unable to find sleef function `" + join(Tried, ", ") + "`");
}

// The module's copy of the SLEEF function, made on first need.
Function *getSleefClone(Module &M, const SleefFunction &Sleef,
                        const ZeltoTargetMachine &Target) {
  std::string Name = ClonePrefix + Sleef.Name;
  if (Function *Existing = M.getFunction(Name))
    return Existing;
  Function *Clone = Function::Create(Sleef.Source->getFunctionType(),
                                     GlobalValue::InternalLinkage, Name, M);
  // The copy only reads the record.
  zelto_CloneFunctionInto(const_cast<ZeltoTargetMachine *>(&Target), Clone,
                          Sleef.Source, /*option=*/1);
  return Clone;
}

SmallVector<int, 16> laneRange(unsigned Start, unsigned Count, unsigned End) {
  SmallVector<int, 16> Mask;
  for (unsigned L = Start; L < Start + Count; ++L)
    Mask.push_back(L < End ? int(L) : -1);
  return Mask;
}

Value *callClone(BodyBuilder *B, Function *Clone, ArrayRef<Value *> Args) {
  ZeltoCallBuilder *Call = zelto_BeginCall(B, Clone, 0);
  for (Value *Arg : Args)
    zelto_AddCallArgument(B, Call, Arg);
  return zelto_EndCall(B, Call);
}

Value *buildDirectCall(BodyBuilder *B, Function &Declaration, Function *Clone,
                       Id MathId, unsigned E, unsigned W, bool Strict) {
  SmallVector<Value *, 3> Args;
  for (Argument &A : Declaration.args()) {
    Value *V = &A;
    if (E != W)
      V = zelto_ConvertToVector(B, V, W, true);
    Type *Param = Clone->getArg(A.getArgNo())->getType();
    if (MathId == Id::Ldexp && Strict && V->getType()->isIntOrIntVectorTy())
      V = zelto_ConvertTo(B, V, 1, Param, 1);
    Args.push_back(V);
  }
  Value *Result = callClone(B, Clone, Args);
  Type *Ret = Declaration.getReturnType();
  if (Ret->isVectorTy() && laneCount(Ret) != W)
    Result = zelto_ConvertToVector(B, Result, laneCount(Ret), true);
  return Result;
}

Value *buildLaneByLane(BodyBuilder *B, Function &Declaration, Function *Clone,
                       unsigned E) {
  Type *Ret = Declaration.getReturnType();
  // A declaration with a scalar result for vector operands holds lane 0's.
  unsigned Lanes = Ret->isVectorTy() ? E : 1;
  Value *Result = nullptr;
  for (unsigned L = 0; L < Lanes; ++L) {
    SmallVector<Value *, 3> Args;
    for (Argument &A : Declaration.args())
      Args.push_back(A.getType()->isVectorTy()
                         ? zelto_VectorGetComponentFixed(B, &A, L)
                         : static_cast<Value *>(&A));
    Value *Lane = callClone(B, Clone, Args);
    if (!Ret->isVectorTy())
      return Lane;
    Result = L == 0 ? zelto_ConvertToVector(B, Lane, laneCount(Ret), true)
                    : zelto_VectorSetComponentFixed(B, Result, Lane, L);
  }
  return Result;
}

// Joins per-chunk results of W lanes into one vector of E lanes.
Value *joinChunks(BodyBuilder *B, SmallVector<Value *, 8> Results, Type *Ret,
                  unsigned E, unsigned W) {
  unsigned N = Results.size();
  Value *Joined;
  if (isPowerOf2_32(N)) {
    unsigned Lanes = W;
    while (Results.size() > 1) {
      SmallVector<Value *, 8> Pairs;
      for (unsigned J = 0; J + 1 < Results.size(); J += 2)
        Pairs.push_back(B->CreateShuffleVector(Results[J], Results[J + 1],
                                               laneRange(0, 2 * Lanes, ~0u)));
      Results = std::move(Pairs);
      Lanes *= 2;
    }
    Joined = Results.front();
  } else {
    Joined = UndefValue::get(Ret);
    for (unsigned K = 0; K < N; ++K) {
      SmallVector<int, 16> Widen = laneRange(0, W, W);
      Widen.resize(E, -1);
      Value *Wide = B->CreateShuffleVector(
          Results[K], UndefValue::get(Results[K]->getType()), Widen);
      // Chunk K's lanes come from the widened chunk, the second operand.
      SmallVector<int, 16> Merge = laneRange(0, E, E);
      for (unsigned L = K * W; L < std::min(E, K * W + W); ++L)
        Merge[L] = int(E + L - K * W);
      Joined = B->CreateShuffleVector(Joined, Wide, Merge);
    }
  }
  if (laneCount(Joined->getType()) > E)
    Joined = B->CreateShuffleVector(Joined, UndefValue::get(Joined->getType()),
                                    laneRange(0, E, E));
  return Joined;
}

// Lanes [K * W, K * W + W) of V; those past E are undefined.
Value *cutChunk(BodyBuilder *B, Value *V, unsigned K, unsigned W, unsigned E) {
  return B->CreateShuffleVector(V, UndefValue::get(V->getType()),
                                laneRange(K * W, W, E));
}

Value *buildChunks(BodyBuilder *B, Function &Declaration, Function *Clone,
                   unsigned E, unsigned W) {
  SmallVector<Value *, 8> Results;
  for (unsigned K = 0, N = divideCeil(E, W); K < N; ++K) {
    SmallVector<Value *, 3> Args;
    for (Argument &A : Declaration.args())
      Args.push_back(cutChunk(B, &A, K, W, E));
    CallInst *Call = B->CreateCall(Clone, Args);
    Call->setCallingConv(Clone->getCallingConv());
    Results.push_back(Call);
  }
  return joinChunks(B, Results, Declaration.getReturnType(), E, W);
}

// The sine and cosine of one call: through a local when the variant returns
// its pair in memory, directly otherwise.
std::pair<Value *, Value *> callSinCos(BodyBuilder *B, Function *Clone,
                                       bool ThroughMemory, Value *X) {
  Value *Pair;
  if (ThroughMemory) {
    Type *PairTy = Clone->getParamStructRetType(0);
    ZeltoAllocaInst *Local = zelto_CreateLocalVariable(B, PairTy, "result", 0);
    callClone(B, Clone, {zelto_LoadLocalAddress(B, Local), X});
    Pair = zelto_LoadLocal(B, Local);
  } else {
    Pair = callClone(B, Clone, {X});
  }
  if (Pair->getType()->isVectorTy())
    return {zelto_VectorGetComponentFixed(B, Pair, 0),
            zelto_VectorGetComponentFixed(B, Pair, 1)};
  if (Pair->getType()->isAggregateType())
    return {zelto_ExtractFromAggregate(B, Pair, 0),
            zelto_ExtractFromAggregate(B, Pair, 1)};
  Value *Lanes = zelto_BitCastTo(
      B, Pair, FixedVectorType::get(X->getType()->getScalarType(), 2));
  return {zelto_VectorGetComponentFixed(B, Lanes, 0),
          zelto_VectorGetComponentFixed(B, Lanes, 1)};
}

void buildSinCos(BodyBuilder *B, Function &Declaration, Function *Clone) {
  Value *X = Declaration.getArg(0);
  Value *SinOut = Declaration.getArg(1), *CosOut = Declaration.getArg(2);
  // Variants that return their pair in memory take its address first.
  bool ThroughMemory = Clone->hasParamAttribute(0, Attribute::StructRet) ||
                       (Clone->arg_size() > 1 &&
                        Clone->hasParamAttribute(1, Attribute::StructRet));
  unsigned XIndex = ThroughMemory ? 1 : 0;
  unsigned E = laneCount(X->getType());
  unsigned W = laneCount(Clone->getArg(XIndex)->getType());
  Value *Sin, *Cos;
  if (!X->getType()->isVectorTy()) {
    std::tie(Sin, Cos) = callSinCos(B, Clone, ThroughMemory, X);
  } else if (W == 1) {
    Sin = Cos = UndefValue::get(X->getType());
    for (unsigned L = 0; L < E; ++L) {
      auto [S, C] = callSinCos(B, Clone, ThroughMemory,
                               zelto_VectorGetComponentFixed(B, X, L));
      Sin = zelto_VectorSetComponentFixed(B, Sin, S, L);
      Cos = zelto_VectorSetComponentFixed(B, Cos, C, L);
    }
  } else if (E <= W) {
    Value *Input = E < W ? zelto_ConvertToVector(B, X, W, true) : X;
    std::tie(Sin, Cos) = callSinCos(B, Clone, ThroughMemory, Input);
    if (E < W) {
      Sin = zelto_ConvertToVector(B, Sin, E, true);
      Cos = zelto_ConvertToVector(B, Cos, E, true);
    }
  } else {
    // Beyond two calls, which the design's split makes, chunks continue.
    SmallVector<Value *, 8> Sines, Cosines;
    for (unsigned K = 0, N = divideCeil(E, W); K < N; ++K) {
      auto [S, C] =
          callSinCos(B, Clone, ThroughMemory, cutChunk(B, X, K, W, E));
      Sines.push_back(S);
      Cosines.push_back(C);
    }
    Sin = joinChunks(B, Sines, X->getType(), E, W);
    Cos = joinChunks(B, Cosines, X->getType(), E, W);
  }
  zelto_Store(B, SinOut, Sin, 1, false);
  zelto_Store(B, CosOut, Cos, 1, false);
  zelto_Return(B, nullptr);
}

// SLEEF has no half precision: a half request of the front end computes in
// float, through the float request of the same function, and rounds once to
// half, as LLVM lowers its own half math intrinsics. LLVM's intrinsics on half
// stay with that lowering.
bool computesThroughFloat(Function &Declaration, Id MathId) {
  return !Declaration.isIntrinsic() && MathId != Id::Nextafter &&
         Declaration.getArg(0)->getType()->getScalarType()->isHalfTy();
}

Value *widenHalf(BodyBuilder *B, Value *V) {
  if (!V->getType()->getScalarType()->isHalfTy())
    return V;
  return B->CreateFPExt(V, V->getType()->getWithNewType(B->getFloatTy()));
}

void buildThroughFloat(BodyBuilder *B, Function &Declaration, Id MathId) {
  if (MathId == Id::Sincos) {
    Value *X = widenHalf(B, Declaration.getArg(0));
    ZeltoAllocaInst *Sin = zelto_CreateLocalVariable(B, X->getType(), "sin", 0);
    ZeltoAllocaInst *Cos = zelto_CreateLocalVariable(B, X->getType(), "cos", 0);
    emitMathIntrinsic(
        *B, MathId,
        {X, zelto_LoadLocalAddress(B, Sin), zelto_LoadLocalAddress(B, Cos)});
    Type *Half = Declaration.getArg(0)->getType();
    zelto_Store(B, Declaration.getArg(1),
                B->CreateFPTrunc(zelto_LoadLocal(B, Sin), Half), 1, false);
    zelto_Store(B, Declaration.getArg(2),
                B->CreateFPTrunc(zelto_LoadLocal(B, Cos), Half), 1, false);
    zelto_Return(B, nullptr);
    return;
  }
  SmallVector<Value *, 3> Operands;
  for (Argument &A : Declaration.args())
    Operands.push_back(widenHalf(B, &A));
  Value *Result = emitMathIntrinsic(*B, MathId, Operands);
  Type *Ret = Declaration.getReturnType();
  if (Result->getType() != Ret)
    Result = B->CreateFPTrunc(Result, Ret);
  zelto_Return(B, Result);
}

void makeInternalAlwaysInline(Function &Declaration) {
  Declaration.setLinkage(GlobalValue::InternalLinkage);
  Declaration.setVisibility(GlobalValue::DefaultVisibility);
  Declaration.setDLLStorageClass(GlobalValue::DefaultStorageClass);
  Declaration.setDSOLocal(true);
  Declaration.addFnAttr(Attribute::AlwaysInline);
}

} // namespace

std::vector<std::string> getSleefCandidates(Type *FirstParameter,
                                            unsigned MathId, StringRef Base,
                                            const ZeltoTargetMachine &Target) {
  SleefSearch Search;
  if (!buildSearch(FirstParameter, Id(MathId), Target, Search))
    return {};
  return candidateNames(Base, Search, Target);
}

bool resolveSleefFunction(Function *declaration,
                          const ZeltoTargetMachine *target, bool fromFinalize) {
  StringRef Base;
  unsigned RawId = getMathFunctionId(declaration, &Base);
  auto MathId = Id(RawId);
  bool Deferred = isDeferredMathId(RawId);
  if (!isExactMathId(RawId) && !Deferred && !isOtherSleefId(MathId))
    return false;
  if (fromFinalize && Deferred)
    return false;
  if ((MathId == Id::Maxnum || MathId == Id::Minnum) &&
      isAArch64CpuKind(target->cpuKind))
    return false;
  if (declaration->arg_size() == 0)
    return false;
  if (computesThroughFloat(*declaration, MathId)) {
    BodyBuilder *B = zelto_BeginFunctionBody(declaration, 0);
    buildThroughFloat(B, *declaration, MathId);
    zelto_EndFunctionBody(B);
    makeInternalAlwaysInline(*declaration);
    return true;
  }
  SleefSearch Search;
  if (!buildSearch(declaration->getArg(0)->getType(), MathId, *target, Search))
    return false;
  // The base name points into the declaration's name, which may change below.
  std::string Stem = Base.str();
  SleefFunction Sleef = findSleefFunction(*declaration, Stem, Search, *target);
  Function *Clone = getSleefClone(*declaration->getParent(), Sleef, *target);

  // A function with a body may not keep an intrinsic's name.
  if (declaration->isIntrinsic())
    declaration->setName(ClonePrefix + declaration->getName());
  BodyBuilder *B = zelto_BeginFunctionBody(declaration, 0);
  if (MathId == Id::Sincos) {
    buildSinCos(B, *declaration, Clone);
  } else {
    unsigned E = laneCount(declaration->getArg(0)->getType());
    unsigned W = laneCount(Clone->getArg(0)->getType());
    Value *Result;
    if ((W == 1 && E == 1) || (W > 1 && E <= W))
      Result = buildDirectCall(B, *declaration, Clone, MathId, E, W,
                               target->floatMode == ZELTO_FLOAT_MODE_STRICT);
    else if (W == 1)
      Result = buildLaneByLane(B, *declaration, Clone, E);
    else
      Result = buildChunks(B, *declaration, Clone, E, W);
    zelto_Return(B, Result);
  }
  zelto_EndFunctionBody(B);

  makeInternalAlwaysInline(*declaration);
  if (declaration->hasFnAttribute(Attribute::StrictFP) &&
      !Sleef.Source->hasFnAttribute(Attribute::StrictFP))
    declaration->removeFnAttr(Attribute::StrictFP);
  return true;
}
