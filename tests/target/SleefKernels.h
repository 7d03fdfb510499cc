#ifndef ZELTO_TESTS_TARGET_SLEEFKERNELS_H
#define ZELTO_TESTS_TARGET_SLEEFKERNELS_H

#include "kernel.h"
#include "zelto.h"

#include <string>

// The math functions the SLEEF kernels apply, as the exports name them.
enum class SleefKernelMath { Sin, Cos, Pow, Atan2 };

inline constexpr SleefKernelMath SleefKernelMaths[] = {
    SleefKernelMath::Sin, SleefKernelMath::Cos, SleefKernelMath::Pow,
    SleefKernelMath::Atan2};

inline const char *mathName(SleefKernelMath Math) {
  switch (Math) {
  case SleefKernelMath::Sin:
    return "sin";
  case SleefKernelMath::Cos:
    return "cos";
  case SleefKernelMath::Pow:
    return "pow";
  case SleefKernelMath::Atan2:
    return "atan2";
  }
  return "";
}

inline bool isBinary(SleefKernelMath Math) {
  return Math == SleefKernelMath::Pow || Math == SleefKernelMath::Atan2;
}

// Builds through the exports, as a front end would, the exported
// void name(const T *a, const T *b, T *out) that stores Math of the float4
// (or double2) at a, and b for the two-operand functions, to out.
inline void buildSleefKernel(ZeltoCustomContext *Ctx, ZeltoModule *M,
                             const std::string &Name, SleefKernelMath Math,
                             bool Double) {
  ZeltoType *Ptr = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_POINTER);
  ZeltoType *Vector = zelto_NewVectorType(
      zelto_GetBuiltinType(Ctx, Double ? ZELTO_TYPE_DOUBLE : ZELTO_TYPE_FLOAT),
      Double ? 2 : 4);
  ZeltoType *Params[] = {Ptr, Ptr, Ptr};
  const char *Names[] = {"a", "b", "out"};
  ZeltoFunction *F =
      declareFunction(M, zelto_GetBuiltinType(Ctx, ZELTO_TYPE_VOID),
                      Name.c_str(), Params, Names, 3);
  zelto_SetFunctionLinkage(F, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  auto Operand = [&](int Index) {
    return zelto_Load(B, Vector, zelto_LoadArgument(B, Index), 1, false, false,
                      false, false);
  };
  ZeltoValue *X = Operand(0), *Result = nullptr;
  switch (Math) {
  case SleefKernelMath::Sin:
    Result = zelto_Intrinsic_sin(B, X);
    break;
  case SleefKernelMath::Cos:
    Result = zelto_Intrinsic_cos(B, X);
    break;
  case SleefKernelMath::Pow:
    Result = zelto_Intrinsic_pow(B, X, Operand(1));
    break;
  case SleefKernelMath::Atan2:
    Result = zelto_Intrinsic_atan2(B, X, Operand(1));
    break;
  }
  zelto_Store(B, zelto_LoadArgument(B, 2), Result, 1, false);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

#endif
