/*
 * Checks scalar operations two ways and demands identical bits. expectAgreesWithClang writes one C
 * function per case into a source string and builds the matching IR function in M through Build.
 * It then hands a clone of M to the JIT and the source to clang. withCType turns each case's
 * runtime Kinds into C++ types so that compareCase can fetch both "op_" functions by name.
 * compareCase calls both on every edge input, or every pair of inputs, except the pairs its Guard
 * excludes.
 */
#ifndef ZELTO_TESTS_ORACLETABLE_H
#define ZELTO_TESTS_ORACLETABLE_H

#include "BodyBuilder.h"
#include "ClangOracle.h"
#include "JitRunner.h"
#include "zelto.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// A table of scalar operations, each built through the interface into one
// function of a module and written as the same C expression (of a and b) for
// clang; every case is run on edge inputs on both sides and the results are
// compared bit for bit.
namespace oracle {

// Each kind maps to a C type name, an IR type and a C++ type in the three switches below, which
// must stay in step.
enum class Kind { I32, I64, F32, F64 };

// Inputs that C leaves undefined and that trap or give a meaningless answer.
enum class Guard { None, IntDivision, ShiftAmount };

// Name names both the C function and the IR function, so it must be unique and a valid C
// identifier. Arity is 1 or 2. For unary cases, Build gets null as its second operand.
struct Case {
  std::string Name;
  Kind Result;
  Kind Operand;
  unsigned Arity;
  std::string CExpression;
  std::function<llvm::Value *(BodyBuilder *, llvm::Value *, llvm::Value *)>
      Build;
  Guard Skip = Guard::None;
};

inline const char *cTypeName(Kind K) {
  switch (K) {
  case Kind::I32:
    return "int32_t";
  case Kind::I64:
    return "int64_t";
  case Kind::F32:
    return "float";
  case Kind::F64:
    return "double";
  }
  return "";
}

inline llvm::Type *irType(llvm::LLVMContext &Ctx, Kind K) {
  switch (K) {
  case Kind::I32:
    return llvm::Type::getInt32Ty(Ctx);
  case Kind::I64:
    return llvm::Type::getInt64Ty(Ctx);
  case Kind::F32:
    return llvm::Type::getFloatTy(Ctx);
  case Kind::F64:
    return llvm::Type::getDoubleTy(Ctx);
  }
  return nullptr;
}

// Only the type of the value-initialised argument matters. The nested calls in
// expectAgreesWithClang make all sixteen result and operand pairs instantiable.
template <typename F> void withCType(Kind K, F &&Body) {
  switch (K) {
  case Kind::I32:
    return Body(int32_t());
  case Kind::I64:
    return Body(int64_t());
  case Kind::F32:
    return Body(float());
  case Kind::F64:
    return Body(double());
  }
}

// The integer inputs include the shift widths 31, 32, 63 and 64 and the overflow limits. The wide
// constants keep only their low bits in int32_t. The floats sit at the int32, uint32, int64 and
// uint64 conversion limits, at rounding ties and at the special values.
template <typename T> std::vector<T> edgeInputs() {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_integral_v<T>) {
    std::vector<T> Values = {0,
                             1,
                             -1,
                             2,
                             3,
                             -3,
                             7,
                             -7,
                             31,
                             32,
                             63,
                             64,
                             100,
                             -100,
                             L::min(),
                             L::max(),
                             static_cast<T>(0x5555555555555555ull),
                             static_cast<T>(0xdeadbeefcafef00dull)};
    // For int32_t, 1 << 32 would truncate to 0, which is already listed.
    if (sizeof(T) == 8)
      Values.push_back(static_cast<T>(1ull << 32));
    return Values;
  } else {
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            1.5,
            -2.5,
            0.49999999999999994,
            1e10,
            -1e10,
            2147483647.5,
            2147483648.0,
            -2147483649.0,
            4294967295.0,
            4294967296.0,
            9.2233720368547758e18,
            1.8446744073709552e19,
            3e19,
            -9.3e18,
            static_cast<T>(5e-324),
            L::denorm_min(),
            static_cast<T>(1e300),
            L::infinity(),
            -L::infinity(),
            L::quiet_NaN(),
            -L::quiet_NaN()};
  }
}

// Excludes pairs such as INT32_MIN / -1, b == 0 for division, or a shift by 32 on int32_t.
// Floating types and unary cases are never excluded.
template <typename T> bool skipped(Guard G, T A, T B) {
  if constexpr (std::is_integral_v<T>) {
    if (G == Guard::IntDivision)
      return B == 0 || (A == std::numeric_limits<T>::min() && B == -1);
    if (G == Guard::ShiftAmount)
      return B < 0 || B >= static_cast<T>(8 * sizeof(T));
  }
  return false;
}

// Bits starts at zero, so a 4-byte value fills only part of it.
template <typename T> std::string show(T V) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &V, sizeof V);
  return std::to_string(V) + " (bits 0x" + llvm::utohexstr(Bits) + ")";
}

template <typename R, typename A>
void compareCase(const Case &C, JitRunner &Jit, ClangOracle &Clang) {
  std::string Name = "op_" + C.Name;
  std::vector<A> Inputs = edgeInputs<A>();
  // memcmp rather than ==, so NaNs with equal bits match and 0.0 differs from -0.0.
  auto expectSame = [&](R Built, R Compiled, const std::string &Args) {
    EXPECT_EQ(std::memcmp(&Built, &Compiled, sizeof(R)), 0)
        << C.Name << "(" << Args << "): built " << show(Built) << ", clang "
        << show(Compiled);
  };
  if (C.Arity == 1) {
    auto *Built = Jit.get<R(A)>(Name);
    auto *Compiled = Clang.get<R(A)>(Name);
    // The assertion ends only this case; the other cases still run.
    ASSERT_TRUE(Built && Compiled) << Name;
    for (A X : Inputs)
      expectSame(Built(X), Compiled(X), show(X));
    return;
  }
  auto *Built = Jit.get<R(A, A)>(Name);
  auto *Compiled = Clang.get<R(A, A)>(Name);
  ASSERT_TRUE(Built && Compiled) << Name;
  // Every ordered pair is tried, for example 18 × 18 for int32_t.
  for (A X : Inputs)
    for (A Y : Inputs)
      if (!skipped(C.Skip, X, Y))
        expectSame(Built(X, Y), Compiled(X, Y), show(X) + ", " + show(Y));
}

// Builds every case into M (which must be laid out for the host), runs each
// beside clang's code and compares the results. Complete, if given, finishes
// the module before it runs (bodies for declarations that later stages give).
inline void expectAgreesWithClang(
    llvm::Module &M, const std::vector<Case> &Cases,
    const std::function<void(llvm::Module &)> &Complete = {}) {
  llvm::LLVMContext &Ctx = M.getContext();
  // For Name "add", I32, arity 2 and "a + b", the loop appends: int32_t op_add(int32_t a, int32_t
  // b) { return (int32_t)(a + b); }.
  std::string Source = "#include <stdint.h>\n#include <math.h>\n";
  for (const Case &C : Cases) {
    const char *R = cTypeName(C.Result);
    const char *A = cTypeName(C.Operand);
    Source += std::string(R) + " op_" + C.Name + "(" + A + " a" +
              (C.Arity == 2 ? std::string(", ") + A + " b" : "") +
              ") { return (" + R + ")(" + C.CExpression + "); }\n";

    llvm::Type *Operand = irType(Ctx, C.Operand);
    // Both parameters share the operand type; the result type may differ.
    std::vector<llvm::Type *> Params(C.Arity, Operand);
    llvm::Function *F = llvm::Function::Create(
        llvm::FunctionType::get(irType(Ctx, C.Result), Params, false),
        llvm::GlobalValue::ExternalLinkage, "op_" + C.Name, &M);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    llvm::Value *Result =
        C.Build(B, F->getArg(0), C.Arity == 2 ? F->getArg(1) : nullptr);
    zelto_Return(B, Result);
    zelto_EndFunctionBody(B);
  }

  // Complete must run before JitRunner, because the runner clones M when constructed.
  if (Complete)
    Complete(M);
  JitRunner Jit(M);
  ClangOracle Clang(Source);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name + ": " + C.CExpression);
    withCType(C.Result, [&](auto R) {
      withCType(C.Operand, [&](auto A) {
        compareCase<decltype(R), decltype(A)>(C, Jit, Clang);
      });
    });
  }
}

} // namespace oracle

#endif
