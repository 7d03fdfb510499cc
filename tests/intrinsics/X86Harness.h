#ifndef ZELTO_TESTS_INTRINSICS_X86HARNESS_H
#define ZELTO_TESTS_INTRINSICS_X86HARNESS_H

// The differential harness of the x86 emulation rows: each case builds its row
// through the real exports, one function per immediate, and compares the bytes
// it computes with C compiled by clang 22 for this CPU's own instructions.
//
// A family's test file writes a table of X86Case and hands it to
// X86_ROW_CASES, which instantiates the executed and folded tests for every
// case and registers the table with the coverage test.

#include "zelto.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Lane types. F16 lanes hold half-precision bits in an i16, as x86 keeps
// them in integer registers.
enum class X86Lane { I8, I16, I32, I64, F16, F32, F64 };

// An operand or result: Lanes 0 is a scalar; Memory is a pointer to Lanes
// lanes in a guarded arena, passed to the row as the pointer itself.
struct X86Shape {
  X86Lane Lane = X86Lane::I32;
  unsigned Lanes = 0;
  bool Memory = false;
  bool None = false; // a row whose result is not stored (stores, void)

  unsigned laneBytes() const;
  unsigned bytes() const { return laneBytes() * (Lanes ? Lanes : 1); }
};

inline X86Shape vec(X86Lane Lane, unsigned Lanes) { return {Lane, Lanes}; }
inline X86Shape scalar(X86Lane Lane) { return {Lane, 0}; }
inline X86Shape mem(X86Lane Lane, unsigned Lanes) {
  return {Lane, Lanes, /*Memory=*/true};
}
inline X86Shape noResult() { return {X86Lane::I8, 0, false, /*None=*/true}; }

// The instruction sets an oracle is compiled for and needs at run time.
enum class X86Isa {
  Avx2,   // AVX2, FMA, F16C, BMI1, BMI2
  Avx512, // the above with AVX-512 F, VL, DQ and BW
};

enum class X86Compare {
  Bits,
  // Floating-point arithmetic: in a lane where two or more inputs are NaN,
  // any NaN passes (which one x86 returns depends on the instruction form).
  // Folded, any NaN passes where x86 gives one: LLVM's IR leaves the sign and
  // payload of a NaN result open, and its folder neither quiets signalling
  // NaNs nor gives x86's negative default NaN.
  AnyNaNWhereTwoNaN,
  // The lower half of the result only (the upper half is undefined).
  LowerHalf,
};

// Immediate domains.
std::vector<int32_t> noImmediate();          // -1 only
std::vector<int32_t> everyByte();            // 0 to 255
std::vector<int32_t> everyByteAndMinusOne(); // 0 to 255 and -1
std::vector<int32_t> immediates(std::initializer_list<int32_t> Values);

struct X86Case {
  const char *Row;
  std::vector<X86Shape> Operands;
  X86Shape Result;
  std::vector<int32_t> Imms;
  // A C statement over IMM (an integer constant expression, the case's
  // immediate & 255), out and in0 to in3 (void *), with <immintrin.h> and the
  // loaders of the prelude in X86Harness.cpp. Null: the row has no oracle and
  // must be served with nothing emitted.
  const char *Oracle;
  X86Isa Isa = X86Isa::Avx2;
  X86Compare Mode = X86Compare::Bits;
  // False for rows that emit calls, loads or freeze, which the constant
  // folder cannot reduce; memory operands imply it.
  bool Folds = true;
  // Adjusts one input set before it runs (for example to keep gather indices
  // inside the arena): Operands[k] are the bytes of operand k (for a memory
  // operand, its lanes in the arena).
  void (*FixInputs)(std::vector<uint8_t *> &Operands) = nullptr;
  // Where memory operands point into the arena, taken in turn; empty: the
  // mix of aligned, misaligned and guard-page offsets. Streaming accesses need
  // aligned ones, gathers with negative indices a base mid-arena.
  std::vector<size_t> Offsets = {};
  // The first CPU kind the case runs on (up to 6): rows that only the AVX2
  // kind can compile or select (gathers, BMI intrinsics) start at 6.
  int32_t FirstKind = 3;
};

class JitHarness;
namespace llvm {
class Module;
} // namespace llvm

// A module of Jit, bound to its record, holding the functions Build makes in
// a module of CPU kind SourceKind, cloned in as a host clones a kernel into
// the module of another kind. A negative SourceKind builds them in a module
// bound to no kind, which is bound to Jit's record afterwards.
llvm::Module *rowsMovedInto(JitHarness &Jit, int32_t SourceKind,
                            llvm::function_ref<void(llvm::Module &)> Build);

// The (SourceKind, kind emitted for) pairs the moved-rows tests take: each
// kind from the other, and each from a module bound to none.
struct MovedRowsRoad {
  int32_t SourceKind;
  int32_t Kind;
};
inline constexpr MovedRowsRoad MovedRowsRoads[] = {
    {ZELTO_CPU_AVX2, ZELTO_CPU_X64_SSE4},
    {ZELTO_CPU_X64_SSE4, ZELTO_CPU_AVX2},
    {-1, ZELTO_CPU_X64_SSE4},
    {-1, ZELTO_CPU_AVX2}};

// Every table handed to X86_ROW_CASES, for the coverage test.
std::vector<llvm::ArrayRef<X86Case>> &x86CaseTables();
bool registerX86Cases(llvm::ArrayRef<X86Case> Cases);

class X86RowTest : public testing::TestWithParam<X86Case> {};

std::string x86CaseName(const testing::TestParamInfo<X86Case> &Info);
// Names the case's row where a test prints its parameter.
void PrintTo(const X86Case &Case, std::ostream *OS);

#define X86_ROW_CASES(Family, Table)                                           \
  INSTANTIATE_TEST_SUITE_P(Family, X86RowTest, testing::ValuesIn(Table),       \
                           x86CaseName);                                       \
  [[maybe_unused]] static const bool Family##Registered =                      \
      registerX86Cases(Table)

#endif
