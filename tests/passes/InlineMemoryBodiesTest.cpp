// The memory-operation bodies, JIT-compiled and compared with the C library
// on buffers that sit against inaccessible pages, so that any access outside
// the operands faults.

#include "InlineMemoryBodies.h"
#include "FunctionAttributes.h"
#include "GuardedPages.h"
#include "JitRunner.h"
#include "PassFixture.h"
#include "target/LinkFixture.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Callers of the four operations with run-time lengths of both widths.
const char *const GeneralCallers = R"(
define void @copy64(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
define void @move64(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
define void @set64(ptr %d, i8 %c, i64 %n) {
  call void @llvm.memset.p0.i64(ptr %d, i8 %c, i64 %n, i1 false)
  ret void
}
define void @copy32(ptr %d, ptr %s, i32 %n) {
  call void @llvm.memcpy.p0.p0.i32(ptr %d, ptr %s, i32 %n, i1 false)
  ret void
}
define void @move32(ptr %d, ptr %s, i32 %n) {
  call void @llvm.memmove.p0.p0.i32(ptr %d, ptr %s, i32 %n, i1 false)
  ret void
}
define void @set32(ptr %d, i8 %c, i32 %n) {
  call void @llvm.memset.p0.i32(ptr %d, i8 %c, i32 %n, i1 false)
  ret void
}
define i32 @compare(ptr %a, ptr %b, i64 %n) {
  %r = call i32 @vamel.zelto.memcmp(ptr %a, ptr %b, i64 %n)
  ret i32 %r
}
declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)
)";

using Copy64 = void(void *, const void *, uint64_t);
using Set64 = void(void *, uint8_t, uint64_t);
using Copy32 = void(void *, const void *, uint32_t);
using Set32 = void(void *, uint8_t, uint32_t);
using Compare = int32_t(const void *, const void *, uint64_t);

// The largest length tested; every guarded area for copies, sets and comparisons is this size, and
// the random lengths are drawn up to it.
constexpr size_t MaxLength = 70000;
// Moves are tried at every destination-minus-source distance from -40 to 40, and their area grows
// by this much so both operands fit.
constexpr int MaxOverlap = 40;

// 0 to 300, then random lengths up to MaxLength.
std::vector<size_t> testLengths() {
  // The lengths 0 to 300 each, then 24 drawn with the fixed seed 26, giving 325 lengths in the
  // same order on every run.
  std::vector<size_t> Lengths;
  for (size_t N = 0; N <= 300; ++N)
    Lengths.push_back(N);
  std::mt19937 Random(26);
  for (int I = 0; I < 24; ++I)
    Lengths.push_back(
        std::uniform_int_distribution<size_t>(301, MaxLength)(Random));
  return Lengths;
}

void fillRandom(uint8_t *P, size_t N, std::mt19937 &Random) {
  // Each byte keeps only the low eight bits of a 32-bit draw.
  for (size_t I = 0; I < N; ++I)
    P[I] = static_cast<uint8_t>(Random());
}

// Collapses any int to -1, 0 or 1, so the check against memcmp compares only the sign; for example
// sign(-37) is -1.
int sign(int Value) { return (Value > 0) - (Value < 0); }

// CpuKind is handed to parse and so selects the bodies the pass builds. Width is read only to name
// the instantiation.
struct CpuCase {
  int32_t CpuKind;
  unsigned Width;
};

void PrintTo(const CpuCase &Case, std::ostream *OS) {
  *OS << "CPU kind " << Case.CpuKind;
}

class InlineMemoryBodiesTest : public PassFixture,
                               public testing::WithParamInterface<CpuCase> {
protected:
  // The callers, their calls sent to the general functions, on the host.
  std::unique_ptr<JitRunner> compileGeneral() {
    // Every length in GeneralCallers is a run-time argument, so with skip-constant-lengths each
    // call is sent to a general body. The module is bound to the host before the pass runs.
    parse(GeneralCallers, GetParam().CpuKind);
    bindModuleToHost(*M);
    run("zelto-intrinsic-implementations<skip-constant-lengths>");
    return std::make_unique<JitRunner>(*M);
  }

  // Runs Copy from a random source area into a destination area of the same
  // length, each placed against either guard, and compares every byte of the
  // destination's pages with libc's memcpy.
  template <typename LengthType, typename Fn> void checkCopies(Fn *Copy) {
    GuardedPages Source(MaxLength), Destination(MaxLength), Want(MaxLength);
    std::mt19937 Random(1);
    for (size_t N : testLengths()) {
      for (bool Upper : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "length " << N << " upper " << Upper);
        // area(0, false) is used below as the start of the whole MaxLength span. The same N and
        // Upper therefore put S, D and W at matching offsets in their own pages.
        uint8_t *S = Source.area(N, Upper), *D = Destination.area(N, Upper);
        uint8_t *W = Want.area(N, Upper);
        fillRandom(S, N, Random);
        // Both destinations are reset to 0xcd each round, so a stray write inside the span that
        // does not fault still shows in the full comparison.
        std::memset(Destination.area(0, false), 0xcd, MaxLength);
        std::memset(Want.area(0, false), 0xcd, MaxLength);
        std::memcpy(W, S, N);
        // Every length is at most 70000, so narrowing to uint32_t for the 32-bit callers never
        // changes it.
        Copy(D, S, static_cast<LengthType>(N));
        ASSERT_EQ(std::memcmp(Destination.area(0, false), Want.area(0, false),
                              MaxLength),
                  0);
      }
    }
  }

  // Moves within one area whose two ends sit against the guards, at every
  // distance between destination and source up to MaxOverlap either way.
  template <typename LengthType, typename Fn> void checkMoves(Fn *Move) {
    // The area needs room for N + |Distance| bytes, and with N at most MaxLength and the distance
    // at most MaxOverlap this always fits.
    GuardedPages Pages(MaxLength + MaxOverlap);
    std::vector<uint8_t> Want(MaxLength + MaxOverlap);
    std::mt19937 Random(2);
    std::vector<size_t> Lengths = testLengths();
    for (size_t N : Lengths) {
      // Past 1000, only lengths divisible by 3 are kept, since each length runs 81 distances at
      // both ends.
      if (N > 1000 && N % 3)
        continue;
      for (int Distance = -MaxOverlap; Distance <= MaxOverlap; ++Distance) {
        for (bool Upper : {false, true}) {
          SCOPED_TRACE(testing::Message() << "length " << N << " distance "
                                          << Distance << " upper " << Upper);
          size_t Span = N + std::abs(Distance);
          uint8_t *Area = Pages.area(Span, Upper);
          fillRandom(Area, Span, Random);
          std::memcpy(Want.data(), Area, Span);
          // Source and destination are placed so both start inside the span. With Distance -3, the
          // source sits at 3 and the destination at 0. With Distance 5, the source sits at 0 and
          // the destination at 5, and the span is N + 5.
          size_t SourceAt = Distance < 0 ? -Distance : 0;
          size_t DestinationAt = SourceAt + Distance;
          std::memmove(Want.data() + DestinationAt, Want.data() + SourceAt, N);
          Move(Area + DestinationAt, Area + SourceAt,
               static_cast<LengthType>(N));
          // The whole span is compared, so bytes of the source that the destination does not cover
          // must come out untouched as well.
          ASSERT_EQ(std::memcmp(Area, Want.data(), Span), 0);
        }
      }
    }
  }

  template <typename LengthType, typename Fn> void checkSets(Fn *Set) {
    GuardedPages Pages(MaxLength), Want(MaxLength);
    for (size_t N : testLengths()) {
      for (bool Upper : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "length " << N << " upper " << Upper);
        // The fill byte changes with the length and is truncated to eight bits: N = 37 gives 260,
        // stored as 4.
        uint8_t Byte = static_cast<uint8_t>(N * 7 + 1);
        std::memset(Pages.area(0, false), 0xcd, MaxLength);
        std::memset(Want.area(0, false), 0xcd, MaxLength);
        std::memset(Want.area(N, Upper), Byte, N);
        Set(Pages.area(N, Upper), Byte, static_cast<LengthType>(N));
        ASSERT_EQ(
            std::memcmp(Pages.area(0, false), Want.area(0, false), MaxLength),
            0);
      }
    }
  }
};

// Each test compiles its own module, and both length widths of the operation run against the same
// guarded checks.
TEST_P(InlineMemoryBodiesTest, CopiesAgreeWithLibc) {
  auto Jit = compileGeneral();
  checkCopies<uint64_t>(Jit->get<Copy64>("copy64"));
  checkCopies<uint32_t>(Jit->get<Copy32>("copy32"));
}

TEST_P(InlineMemoryBodiesTest, MovesAgreeWithLibcAtEveryOverlap) {
  auto Jit = compileGeneral();
  checkMoves<uint64_t>(Jit->get<Copy64>("move64"));
  checkMoves<uint32_t>(Jit->get<Copy32>("move32"));
}

TEST_P(InlineMemoryBodiesTest, SetsAgreeWithLibc) {
  auto Jit = compileGeneral();
  checkSets<uint64_t>(Jit->get<Set64>("set64"));
  checkSets<uint32_t>(Jit->get<Set32>("set32"));
}

// Equal areas, then one difference at each position in turn, with the bytes
// of both signs and 0x80 against 0x7f, which only an unsigned order gets
// right.
TEST_P(InlineMemoryBodiesTest, ComparisonsAgreeWithLibcInSign) {
  auto Jit = compileGeneral();
  auto *Cmp = Jit->get<Compare>("compare");
  GuardedPages First(MaxLength), Second(MaxLength);
  std::mt19937 Random(3);
  // The pair for a position is chosen by position mod 4, so every pair turns up at first, middle
  // and last positions across the lengths.
  const std::pair<uint8_t, uint8_t> Differences[] = {
      {0x80, 0x7f}, {0x7f, 0x80}, {0x00, 0xff}, {0x41, 0x42}};
  for (size_t N : testLengths()) {
    for (bool Upper : {false, true}) {
      uint8_t *A = First.area(N, Upper), *B = Second.area(N, Upper);
      fillRandom(A, N, Random);
      std::memcpy(B, A, N);
      SCOPED_TRACE(testing::Message() << "length " << N << " upper " << Upper);
      // Identical areas must give exactly 0, including the zero-length call.
      ASSERT_EQ(Cmp(A, B, N), 0);
      if (N == 0)
        continue;
      // The first, last and middle positions always, and every position when N is at most 300;
      // duplicates just repeat a check.
      std::vector<size_t> Positions = {0, N - 1, N / 2};
      if (N <= 300)
        for (size_t I = 0; I < N; ++I)
          Positions.push_back(I);
      for (size_t At : Positions) {
        const auto &[Left, Right] = Differences[At % std::size(Differences)];
        SCOPED_TRACE(testing::Message() << "difference at " << At);
        uint8_t Kept = A[At];
        A[At] = Left;
        B[At] = Right;
        // A later difference must not decide.
        if (At + 1 < N)
          B[N - 1] ^= 0x55;
        int32_t Got = Cmp(A, B, N);
        // Stricter than libc: the result must be exactly -1 or 1, not just any value of the right
        // sign.
        EXPECT_TRUE(Got == -1 || Got == 1) << Got;
        ASSERT_EQ(Got, sign(std::memcmp(A, B, N)));
        // Copying A back over B undoes the change to B's last byte, and restoring the kept byte in
        // both makes the areas equal again for the next position.
        std::memcpy(B, A, N);
        A[At] = B[At] = Kept;
      }
    }
  }
}

// The two CPU kinds run every host test, named Width16 and Width32 from the Width field.
INSTANTIATE_TEST_SUITE_P(ChunkWidths, InlineMemoryBodiesTest,
                         testing::Values(CpuCase{4, 16}, CpuCase{6, 32}),
                         [](const testing::TestParamInfo<CpuCase> &Info) {
                           return "Width" + std::to_string(Info.param.Width);
                         });

// The general move and comparison for wasm32, run under node against
// copyWithin and a byte loop; lengths and distances as on the host, fewer of
// the large ones. Prints "ok" or the first case that differs.
const char *const WasmCheck = R"(
const fs = require('fs');
WebAssembly.instantiate(fs.readFileSync(process.argv[2])).then(({instance}) => {
  const {move, compare, memory} = instance.exports;
  const base = memory.grow(4) * 65536;
  const heap = new Uint8Array(memory.buffer, base, 4 * 65536);
  let seed = 26;
  const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
  const fail = (what) => { console.log(what); process.exit(1); };
  const lengths = [...Array(301).keys(), 1000, 4097, 12345, 65535, 65536, 70000];

  for (const n of lengths)
    for (let d = -40; d <= 40; ++d) {
      if (n > 300 && d % 8) continue;
      const span = n + Math.abs(d);
      for (let i = 0; i < span; ++i) heap[i] = random();
      const want = heap.slice(0, span);
      const source = d < 0 ? -d : 0, destination = source + d;
      want.copyWithin(destination, source, source + n);
      move(base + destination, base + source, n);
      for (let i = 0; i < span; ++i)
        if (heap[i] !== want[i]) fail(`move ${n} ${d} at ${i}`);
    }

  const a = 0, b = 2 * 65536;
  const pairs = [[0x80, 0x7f], [0x7f, 0x80], [0, 255], [0x41, 0x42]];
  for (const n of lengths) {
    for (let i = 0; i < n; ++i) heap[a + i] = heap[b + i] = random();
    if (compare(base + a, base + b, BigInt(n)) !== 0) fail(`equal ${n}`);
    const positions = n <= 300 ? [...Array(n).keys()] : [0, n >> 1, n - 1];
    for (const at of positions) {
      const [x, y] = pairs[at % 4];
      const kept = heap[a + at];
      heap[a + at] = x;
      heap[b + at] = y;
      const got = compare(base + a, base + b, BigInt(n));
      if (got !== (x < y ? -1 : 1)) fail(`compare ${n} at ${at} gave ${got}`);
      heap[a + at] = heap[b + at] = kept;
    }
  }
  console.log('ok');
});
)";

class InlineMemoryBodiesWasmTest : public LinkFixture {
protected:
  // Each test gets its own context, which the parsed module below lives in and which TearDown
  // destroys.
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }
  ZeltoCustomContext *Ctx = nullptr;
};

// The bodies are built directly: on WebAssembly the pass leaves the memory
// intrinsics to LLVM.
TEST_F(InlineMemoryBodiesWasmTest, MoveAndCompareAgreeWithJavaScript) {
  // Without node on the path, the test is skipped, not failed.
  auto Node = sys::findProgramByName("node");
  if (!Node)
    GTEST_SKIP() << "node is not installed";
  // The TargetRecord owns the created machine; its cpuKind picks the bodies built below.
  TargetRecord Target(
      zelto_CreateTargetMachine(7, nullptr, 7, false, 3, 0, 2, 0, 0, false));
  SMDiagnostic Error;
  std::unique_ptr<Module> M = parseAssemblyString(R"(
define void @move(ptr %d, ptr %s, i32 %n) {
  call void @llvm.memmove.p0.p0.i32(ptr %d, ptr %s, i32 %n, i1 false)
  ret void
}
define i32 @compare(ptr %a, ptr %b, i64 %n) {
  %r = call i32 @vamel.zelto.memcmp(ptr %a, ptr %b, i64 %n)
  ret i32 %r
}
declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)
)",
                                                  Error, *Ctx);
  ASSERT_TRUE(M) << Error.getMessage().str();
  zelto_SetTargetMachineForModule(M.get(), Target.get());
  // Both declarations exist because the parsed text calls them. Each is replaced by its general
  // body and then erased, so every call goes to that body.
  Function *Move = M->getFunction("llvm.memmove.p0.p0.i32");
  Function *Compare = M->getFunction("vamel.zelto.memcmp");
  const std::pair<Function *, Function *> Replacements[] = {
      {Move, getOrCreateInlineMemmove(Target->cpuKind, *Move)},
      {Compare, getOrCreateInlineMemcmp(Target->cpuKind, *Compare)}};
  for (auto [Declaration, General] : Replacements) {
    Declaration->replaceAllUsesWith(General);
    Declaration->eraseFromParent();
    // The body's calling convention is passed back through setCallingConvention for the body
    // itself.
    setCallingConvention(*General, General->getCallingConv());
  }
  // The generated names carry the length width each operation was declared with: i32 for the move
  // and i64 for the comparison.
  EXPECT_NE(M->getFunction("zelto.memmove.inline.i32"), nullptr);
  EXPECT_NE(M->getFunction("zelto.memcmp.inline.i64"), nullptr);

  std::string Wasm = path("bodies.wasm");
  // --no-entry links a module with no start function, and the exports are the names the script
  // looks up together with its memory.
  LinkResult R =
      link({"zelto", "-flavor", "wasm", "--no-entry", "--export=move",
            "--export=compare",
            finishedObject(Target.get(), M.release(), "bodies.o"), "-o", Wasm});
  ASSERT_EQ(R.Code, 0) << R.Text;
  std::string Out;
  // The script grows memory by four pages and works from the start of the new ones. The two
  // comparison operands sit at 0 and at two pages, each with room for 70000 bytes. Success needs
  // both exit code 0 and the exact output "ok\n".
  EXPECT_EQ(run(*Node, {*Node, writeFile("check.js", WasmCheck), Wasm}, &Out),
            0);
  EXPECT_EQ(Out, "ok\n");
}

} // namespace
