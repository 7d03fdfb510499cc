// Small C kernels taken from clang's unoptimised IR through the optimiser at
// every level and JIT-compiled: each must still give what clang's -O0 build of
// the same C gives.

#include "ClangOracle.h"
#include "passes/OptimizeFixture.h"
#include "target/JitFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace llvm;

namespace {

using KernelFunction = long long(const int *, int);

// Loops, reductions, branches, a switch, a struct handed to a helper, a local
// array, recursion, a constant table and division by constants, all in
// integers; the inputs keep every signed result in range.
const char *const KernelSource = R"(
struct Stats { int min, max; long long sum; int count; };

static void account(struct Stats *s, int x) {
  if (x < s->min) s->min = x;
  if (x > s->max) s->max = x;
  s->sum += x;
  s->count++;
}

static int gcd(int a, int b) { return b == 0 ? a : gcd(b, a % b); }

static const short weights[16] = {3, -1, 4, -1, 5, -9, 2, 6,
                                  5, -3, 5, 8, -9, 7, 9, -3};

long long sum(const int *d, int n) {
  long long s = 0;
  for (int i = 0; i < n; ++i) s += d[i];
  return s;
}

long long stats(const int *d, int n) {
  struct Stats s = {2147483647, -2147483647 - 1, 0, 0};
  for (int i = 0; i < n; ++i) account(&s, d[i]);
  return s.count ? s.sum * 3 + s.max - s.min + s.count : -1;
}

long long classify(const int *d, int n) {
  long long score = 0;
  for (int i = 0; i < n; ++i) {
    switch (d[i] & 7) {
    case 0: score += 11; break;
    case 1:
    case 2: score -= d[i]; break;
    case 3: score = score * 3 % 1000003; break;
    case 5: score ^= d[i]; break;
    default: score += i;
    }
  }
  return score;
}

long long inversions(const int *d, int n) {
  long long count = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (d[i] > d[j]) ++count;
  return count;
}

long long prefix(const int *d, int n) {
  int local[64];
  int m = n < 64 ? n : 64;
  for (int i = 0; i < m; ++i) local[i] = d[i] + (i ? local[i - 1] : 0);
  long long check = 0;
  for (int i = 0; i < m; ++i) check += (long long)local[i] * (i + 1);
  return check;
}

long long gcdAll(const int *d, int n) {
  int g = 0;
  for (int i = 0; i < n; ++i) g = gcd(g, d[i] < 0 ? -d[i] : d[i]);
  return g;
}

long long hash(const int *d, int n) {
  unsigned h = 2166136261u;
  for (int i = 0; i < n; ++i) {
    h ^= (unsigned)d[i];
    h *= 16777619u;
    h = (h << 5) | (h >> 27);
  }
  return h;
}

long long findZero(const int *d, int n) {
  int i = 0;
  while (i < n && d[i] != 0) ++i;
  return i < n ? i : -1;
}

long long collatz(const int *d, int n) {
  long long steps = 0;
  for (int i = 0; i < n; ++i) {
    unsigned x = (unsigned)(d[i] < 0 ? -d[i] : d[i]) % 1000 + 1;
    while (x != 1) {
      x = x & 1 ? 3 * x + 1 : x / 2;
      ++steps;
    }
  }
  return steps;
}

long long lookup(const int *d, int n) {
  long long s = 0;
  for (int i = 0; i < n; ++i) s += weights[d[i] & 15] * (d[i] >> 4);
  return s;
}

long long divide(const int *d, int n) {
  long long s = 0;
  for (int i = 0; i < n; ++i) s += d[i] / 7 + d[i] % 5 - d[i] / -3;
  return s;
}
)";

// Each name is looked up both in the optimised module and in the clang oracle, so each must name a
// function of KernelSource with the KernelFunction signature; a name missing from either side
// stops that configuration at the assertion on both pointers.
const char *const KernelNames[] = {
    "sum",  "stats",    "classify", "inversions", "prefix", "gcdAll",
    "hash", "findZero", "collatz",  "lookup",     "divide"};

// Count is passed as n on its own, so it can differ from Data.size(): the kernels read d[i] only
// while i < n, so a count of 0 or -5 with empty Data reads nothing.
struct KernelInput {
  const char *Name;
  std::vector<int> Data;
  int Count;
};

// The "long" entry must stay last, since the loop fills Inputs.back() with 100 values to match its
// count of 100.
std::vector<KernelInput> kernelInputs() {
  std::vector<KernelInput> Inputs = {
      {"mixed", {3, -1, 4, -1, 5, -9, 2, 6, 0, 7, -3, 8}, 12},
      {"empty", {}, 0},
      {"negative count", {}, -5},
      {"long", {}, 100},
  };
  // Long enough for vector loops with a remainder, no zero, values below 1000.
  unsigned Seed = 12345;
  for (int I = 0; I < 100; ++I) {
    // An unsigned multiply-add that wraps modulo 2^32, seeded with a fixed value so that every run
    // uses the same data.
    Seed = Seed * 1103515245u + 12345u;
    // Seed >> 16 is at most 65535, so the remainder lies in 0 to 1998 and the value in -999 to
    // 999; for example, a shifted seed of 999 gives 999 - 999 = 0, which the next line replaces
    // with 1, so findZero returns -1 on this input.
    int Value = int(Seed >> 16) % 1999 - 999;
    Inputs.back().Data.push_back(Value ? Value : 1);
  }
  return Inputs;
}

} // namespace

TEST(OptimizedKernelsTest, EveryLevelKeepsWhatClangsUnoptimisedBuildReturns) {
  // The reference is clang's own -O0 build of the same C, so the comparison checks only what the
  // optimiser changed.
  ClangOracle Oracle(KernelSource, "-O0");
  std::string IR = unoptimizedIR(KernelSource);
  ASSERT_FALSE(IR.empty());
  std::vector<KernelInput> Inputs = kernelInputs();

  // There are eight configurations: levels 0 to 3, each with and without the size flag, and each
  // starts again from the same unoptimised IR text.
  for (int32_t Level : {0, 1, 2, 3})
    for (bool SizeFlag : {false, true}) {
      SCOPED_TRACE("level " + std::to_string(Level) +
                   (SizeFlag ? ", size" : ""));
      // One engine per module: MCJIT resolves a name in the first module
      // that defines it.
      JitHarness Jit;
      ASSERT_NE(Jit.Jit, nullptr);
      // The fixture's reader removes clang's CPU attributes and reports a parse failure as a
      // failed expectation, returning null.
      Module *M = readModule(Jit.Ctx, IR);
      ASSERT_NE(M, nullptr);
      // The module is optimised before it is added to the engine, so compilation sees only the
      // optimised IR.
      optimizeForTarget(M, Jit.Record, Level, SizeFlag);
      Jit.add(M);
      for (const char *Name : KernelNames) {
        SCOPED_TRACE(Name);
        auto *Optimized = Jit.compile<KernelFunction>(M, Name);
        auto *Reference = Oracle.get<KernelFunction>(Name);
        ASSERT_TRUE(Optimized && Reference);
        // The same pointer and count go to both builds, and the input's name identifies any result
        // that differs.
        for (const KernelInput &Input : Inputs)
          EXPECT_EQ(Optimized(Input.Data.data(), Input.Count),
                    Reference(Input.Data.data(), Input.Count))
              << Input.Name;
      }
    }
}
