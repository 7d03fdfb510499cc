/*
 * Checks x86 emulation rows against an oracle that clang compiles from each case's C statement.
 * Each X86Case is a parameter of X86RowTest. Executed builds one function per immediate for each
 * CPU kind from the case's first kind to 6, JIT-compiles it and runs it over seeded inputs. Folded
 * passes edge-pool constants and expects the row to fold to constant bytes. Both tests end in
 * compareWithOracle, which gives the oracle and the subject separate copies of each input set,
 * guarded arenas, a fixed MXCSR and sentinel-filled outputs. The coverage test reads every table
 * passed to registerX86Cases and matches it against the emulation table.
 */
#include "intrinsics/X86Harness.h"
#include "BodyBuilder.h"
#include "ByName.h"
#include "ClangOracle.h"
#include "EmulationTable.h"
#include "FullSweeps.h"
#include "target/JitFixture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Regex.h"
#include "llvm/Support/SourceMgr.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace llvm;

// Byte width of one lane of the shape; F16 counts as two bytes like I16.
unsigned X86Shape::laneBytes() const {
  switch (Lane) {
  case X86Lane::I8:
    return 1;
  case X86Lane::I16:
  case X86Lane::F16:
    return 2;
  case X86Lane::I32:
  case X86Lane::F32:
    return 4;
  case X86Lane::I64:
  case X86Lane::F64:
    return 8;
  }
  // Reached only for a value outside the enum's cases; callers would then divide or copy by zero.
  return 0;
}

// A single -1 is the "no immediate" entry; subjectName turns it into "c_m1".
std::vector<int32_t> noImmediate() { return {-1}; }

std::vector<int32_t> everyByte() {
  std::vector<int32_t> Imms(256);
  for (int32_t I = 0; I < 256; ++I)
    Imms[I] = I;
  return Imms;
}

// All 256 byte values and then -1, so a row is also tried with no immediate after every byte.
std::vector<int32_t> everyByteAndMinusOne() {
  std::vector<int32_t> Imms = everyByte();
  Imms.push_back(-1);
  return Imms;
}

std::vector<int32_t> immediates(std::initializer_list<int32_t> Values) {
  return Values;
}

// A function-local static, so tables registered from other translation units' static initialisers
// find the vector constructed whatever the initialisation order.
std::vector<ArrayRef<X86Case>> &x86CaseTables() {
  static std::vector<ArrayRef<X86Case>> Tables;
  return Tables;
}

// Returns true only so that a registration can initialise a static variable at namespace scope.
bool registerX86Cases(ArrayRef<X86Case> Cases) {
  x86CaseTables().push_back(Cases);
  return true;
}

// Replaces every non-alphanumeric character with '_' and appends the parameter index, because
// several cases can share a row. For example, "emulated.vcvtph2ps.128" at index 3 becomes
// "emulated_vcvtph2ps_128_3".
std::string x86CaseName(const testing::TestParamInfo<X86Case> &Info) {
  std::string Name;
  for (const char *C = Info.param.Row; *C; ++C)
    Name += isAlnum(*C) ? *C : '_';
  return Name + "_" + std::to_string(Info.index);
}

// Lets gtest print a case as its row name instead of its raw bytes.
void PrintTo(const X86Case &Case, std::ostream *OS) { *OS << Case.Row; }

namespace {

// Random input sets per case for Executed; Folded uses FoldedInputSets, drawn only from the edge
// pools.
constexpr unsigned InputSets = 64;
constexpr unsigned FoldedInputSets = 16;
// Size of the memory-operand arena; every memory offset is chosen so the operand fits inside it.
constexpr size_t ArenaBytes = 8192;
constexpr unsigned DefaultMxcsr = 0x1F80;
// Failures beyond this count are only counted, and the total is reported once at the end.
constexpr unsigned MaxReportedMismatches = 4;
// Sentinel byte for output buffers: the byte after the result must still hold it, which catches
// writes past the result's size.
constexpr uint8_t OutputFill = 0xA5;

bool isFloatLane(X86Lane Lane) {
  return Lane == X86Lane::F16 || Lane == X86Lane::F32 || Lane == X86Lane::F64;
}

// The values that break emulations: signed zeros, infinities, NaNs of both
// kinds and with payloads, subnormal and normal bounds, ±1 and their
// neighbours; integer bounds and the 0x7f/0x80/0xff patterns.
const std::vector<uint64_t> &edgePool(X86Lane Lane) {
  // Pools.at throws for a lane with no pool, so every X86Lane value needs an entry here.
  static const std::map<X86Lane, std::vector<uint64_t>> Pools = {
      {X86Lane::F32,
       {0x00000000, 0x80000000, 0x7f800000, 0xff800000, 0x7fc00000, 0x7f800001,
        0xffc12345, 0x00000001, 0x007fffff, 0x00800000, 0x7f7fffff, 0x3f800000,
        0xbf800000, 0x3f800001, 0x3f7fffff}},
      {X86Lane::F64,
       {0x0, 0x8000000000000000, 0x7ff0000000000000, 0xfff0000000000000,
        0x7ff8000000000000, 0x7ff0000000000001, 0xfff8000012345678, 0x1,
        0x000fffffffffffff, 0x0010000000000000, 0x7fefffffffffffff,
        0x3ff0000000000000, 0xbff0000000000000, 0x3ff0000000000001,
        0x3fefffffffffffff}},
      {X86Lane::F16,
       {0x0000, 0x8000, 0x0001, 0x03ff, 0x0400, 0x7bff, 0x7c00, 0xfc00, 0x7e00,
        0x7d00, 0xfe01}},
      {X86Lane::I8, {0, 1, 0xff, 0x80, 0x7f, 0x81, 0x7e}},
      {X86Lane::I16,
       {0, 1, 0xffff, 0x8000, 0x7fff, 0x8001, 0x7ffe, 0x7f, 0x80, 0xff, 0x7f7f,
        0x8080}},
      {X86Lane::I32,
       {0, 1, 0xffffffff, 0x80000000, 0x7fffffff, 0x80000001, 0x7ffffffe, 0x7f,
        0x80, 0xff, 0x7f7f7f7f, 0x80808080}},
      {X86Lane::I64,
       {0, 1, ~0ull, 0x8000000000000000, 0x7fffffffffffffff, 0x8000000000000001,
        0x7ffffffffffffffe, 0x7f, 0x80, 0xff, 0x7f7f7f7f7f7f7f7f,
        0x8080808080808080}},
  };
  return Pools.at(Lane);
}

bool isNaN(X86Lane Lane, uint64_t Bits) {
  switch (Lane) {
  case X86Lane::F16:
    // A NaN has all exponent bits set and a nonzero mantissa; with a zero mantissa the value is an
    // infinity.
    return (Bits & 0x7c00) == 0x7c00 && (Bits & 0x3ff);
  case X86Lane::F32:
    return (Bits & 0x7f800000) == 0x7f800000 && (Bits & 0x7fffff);
  case X86Lane::F64:
    return (Bits & 0x7ff0000000000000) == 0x7ff0000000000000 &&
           (Bits & 0xfffffffffffff);
  // Integer lanes are never NaN, so resultsAgree compares them bit for bit.
  default:
    return false;
  }
}

// Zero-extends Size little-endian bytes into a uint64_t; Size must be at most 8.
uint64_t readLane(const uint8_t *Bytes, unsigned Size) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, Bytes, Size);
  return Bits;
}

void fillLanes(std::mt19937_64 &Rng, X86Lane Lane, uint8_t *Bytes, size_t Count,
               bool EdgeOnly) {
  // Lanes are written at their own width, so a 64-bit random draw keeps only its low Size bytes.
  const std::vector<uint64_t> &Pool = edgePool(Lane);
  unsigned Size = X86Shape{Lane}.laneBytes();
  for (size_t I = 0; I < Count; ++I) {
    // A quarter of the lanes come from the edge pool.
    uint64_t Bits =
        EdgeOnly || Rng() % 4 == 0 ? Pool[Rng() % Pool.size()] : Rng();
    std::memcpy(Bytes + I * Size, &Bits, Size);
  }
}

// Lowercase hex of the bytes in memory order; failure messages use it for inputs and outputs.
std::string hex(const uint8_t *Bytes, size_t Size) {
  return toHex(ArrayRef<uint8_t>(Bytes, Size), /*LowerCase=*/true);
}

// An arena of ArenaBytes followed by a PROT_NONE page, so that a read past
// its end faults instead of passing.
class GuardedArena {
public:
  GuardedArena() {
    Page = sysconf(_SC_PAGESIZE);
    // Rounds the arena up to whole pages and adds one guard page. With 4096-byte pages this gives
    // 8192 + 4096 = 12288; with 16384-byte pages it gives 16384 + 16384 = 32768.
    Mapped = (ArenaBytes + Page - 1) / Page * Page + Page;
    void *Base = mmap(nullptr, Mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a constructor; a failed
    // mmap is reported and construction continues.
    EXPECT_NE(Base, MAP_FAILED);
    Bytes = static_cast<uint8_t *>(Base);
    // Places Data so that the arena ends exactly at the guard page. With 16384-byte pages Data =
    // Bytes + (32768 - 16384 - 8192) = Bytes + 8192.
    Data = Bytes + (Mapped - Page - ArenaBytes);
    // Protects the last page, so an access one byte past the arena faults.
    EXPECT_EQ(mprotect(Bytes + Mapped - Page, Page, PROT_NONE), 0);
  }
  ~GuardedArena() { munmap(Bytes, Mapped); }
  // Copying is deleted because the destructor unmaps the region and a copy would unmap it twice.
  GuardedArena(const GuardedArena &) = delete;
  GuardedArena &operator=(const GuardedArena &) = delete;

  // First usable byte; exactly ArenaBytes follow before the guard page.
  uint8_t *Data = nullptr;

private:
  uint8_t *Bytes = nullptr;
  size_t Mapped = 0, Page = 0;
};

// One input set: the bytes of each value operand, and for memory operands
// the arena's contents and where each operand points into it.
struct InputSet {
  // One entry per operand, in operand order; an entry stays empty for a memory operand.
  std::vector<std::vector<uint8_t>> Values;
  // Empty unless the case has a memory operand; all memory operands of a set share this one arena.
  std::vector<uint8_t> Arena;
  // Byte offset into the arena for each memory operand; zero for value operands.
  std::vector<size_t> Offsets;
};

bool hasMemoryOperand(const X86Case &Case) {
  return any_of(Case.Operands, [](const X86Shape &S) { return S.Memory; });
}

// The seed depends only on the case, so each case gets the same inputs on every run. Failure
// messages print it.
uint32_t caseSeed(const X86Case &Case) {
  return EmulationNameHash(Case.Row) ^ (Case.Operands.size() << 24) ^
         Case.Result.bytes();
}

std::vector<InputSet> makeInputs(const X86Case &Case, unsigned Count,
                                 bool EdgeOnly) {
  // A single generator serves all sets in order, so each set's contents depend on what earlier
  // sets and operands drew.
  std::mt19937_64 Rng(caseSeed(Case));
  std::vector<InputSet> Sets(Count);
  for (auto [Index, Set] : enumerate(Sets)) {
    Set.Values.resize(Case.Operands.size());
    Set.Offsets.assign(Case.Operands.size(), 0);
    std::vector<uint8_t *> Views;
    for (auto [K, Shape] : enumerate(Case.Operands)) {
      if (Shape.Memory) {
        // The first memory operand fills the arena with its own lane type; later memory operands
        // read those same bytes.
        if (Set.Arena.empty()) {
          Set.Arena.resize(ArenaBytes);
          fillLanes(Rng, Shape.Lane, Set.Arena.data(),
                    ArenaBytes / Shape.laneBytes(), EdgeOnly);
        }
        // Aligned, misaligned, and ending right at the guard page.
        if (!Case.Offsets.empty()) {
          // A case's own offsets rotate with the set index and operand index, so operands of one
          // set usually point to different places.
          Set.Offsets[K] = Case.Offsets[(Index + K) % Case.Offsets.size()];
          continue;
        }
        const size_t Starts[] = {0, 1, 3, 16, 33, 4, 7};
        // Eight choices, the seventh index meaning "end at the guard". For example, Index 5 and K
        // 1 give Starts[6] = 7, while Index 6 and K 1 give choice 7, an offset of ArenaBytes -
        // Shape.bytes().
        size_t Choice = (Index + K) % (std::size(Starts) + 1);
        Set.Offsets[K] = Choice < std::size(Starts)
                             ? Starts[Choice]
                             : ArenaBytes - Shape.bytes();
        continue;
      }
      Set.Values[K].resize(Shape.bytes());
      // A scalar shape has Lanes 0 and gets one lane.
      fillLanes(Rng, Shape.Lane, Set.Values[K].data(),
                Shape.Lanes ? Shape.Lanes : 1, EdgeOnly);
    }
    // FixInputs runs after every operand of the set is filled. It receives a pointer to each
    // operand's bytes (for memory operands, the arena position) and can rewrite them in place.
    if (Case.FixInputs) {
      for (auto [K, Shape] : enumerate(Case.Operands))
        Views.push_back(Shape.Memory ? Set.Arena.data() + Set.Offsets[K]
                                     : Set.Values[K].data());
      Case.FixInputs(Views);
    }
  }
  return Sets;
}

// --- The oracle ------------------------------------------------------------

// The headers of every oracle, also precompiled once: after the precompiled
// copy, the oracle's own inclusion costs nothing.
const char OracleIncludes[] = R"(#include <immintrin.h>
#include <stdint.h>
#include <string.h>
)";

// Unaligned load and store shorthands for the oracle statements; unaligned forms are needed
// because memory operands sit at odd offsets.
const char OracleLoaders[] = R"(#define LPS(p) _mm_loadu_ps((const float *)(p))
#define LPD(p) _mm_loadu_pd((const double *)(p))
#define LSI(p) _mm_loadu_si128((const __m128i *)(p))
#define LPS256(p) _mm256_loadu_ps((const float *)(p))
#define LPD256(p) _mm256_loadu_pd((const double *)(p))
#define LSI256(p) _mm256_loadu_si256((const __m256i *)(p))
#define SPS(p, v) _mm_storeu_ps((float *)(p), (v))
#define SPD(p, v) _mm_storeu_pd((double *)(p), (v))
#define SSI(p, v) _mm_storeu_si128((__m128i *)(p), (v))
#define SPS256(p, v) _mm256_storeu_ps((float *)(p), (v))
#define SPD256(p, v) _mm256_storeu_pd((double *)(p), (v))
#define SSI256(p, v) _mm256_storeu_si256((__m256i *)(p), (v))
)";

using OracleFn = void(int, void *, void *, void *, void *, void *);

// One function, "oracle", with the case's statement instantiated for each
// immediate byte the case reaches: compilers want the immediate constant.
std::string oracleSource(const X86Case &Case) {
  // OracleIncludes must come first here too, so that the precompiled header passed by -include-pch
  // matches the start of the source.
  std::string Source = std::string(OracleIncludes) + OracleLoaders;
  Source += "void oracle(int imm, void *out, void *in0, void *in1, void *in2, "
            "void *in3) {\n";
  // An oracle that never mentions IMM ignores the immediate and gets a single body.
  if (!StringRef(Case.Oracle).contains("IMM")) {
    Source += std::string("  ") + Case.Oracle + ";\n}\n";
    return Source;
  }
  std::set<int32_t> Bytes;
  // Only the low byte selects a case, and the set removes duplicates. For example, -1 and 255 both
  // map to case 255, so the switch has at most 256 cases.
  for (int32_t Imm : Case.Imms)
    Bytes.insert(Imm & 255);
  Source += "  switch (imm & 255) {\n";
  for (int32_t Byte : Bytes)
    Source += "  case " + std::to_string(Byte) +
              ": { enum { IMM = " + std::to_string(Byte) + " }; " +
              Case.Oracle + "; } break;\n";
  Source += "  }\n}\n";
  return Source;
}

std::vector<std::string> isaFlags(X86Isa Isa) {
  // The AVX2 baseline; hostRuns checks the same features at run time, so the two lists must stay
  // in step.
  std::vector<std::string> Flags = {"-mavx2", "-mfma", "-mf16c", "-mbmi",
                                    "-mbmi2"};
  // AVX-512 cases add the F, VL, DQ and BW subsets on top of the baseline.
  if (Isa == X86Isa::Avx512)
    Flags.insert(Flags.end(),
                 {"-mavx512f", "-mavx512vl", "-mavx512dq", "-mavx512bw"});
  return Flags;
}

bool hostRuns(X86Isa Isa) {
  // __builtin_cpu_supports needs __builtin_cpu_init before it answers.
  __builtin_cpu_init();
  bool Avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
              __builtin_cpu_supports("f16c") && __builtin_cpu_supports("bmi") &&
              __builtin_cpu_supports("bmi2");
  if (Isa == X86Isa::Avx2)
    return Avx2;
  return Avx2 && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw");
}

// --- The subject -----------------------------------------------------------

Type *laneType(LLVMContext &C, X86Lane Lane) {
  switch (Lane) {
  case X86Lane::F32:
    return Type::getFloatTy(C);
  case X86Lane::F64:
    return Type::getDoubleTy(C);
  // F16 falls here and becomes i16, so half lanes are passed to and from the row as integers.
  default:
    return Type::getIntNTy(C, X86Shape{Lane}.laneBytes() * 8);
  }
}

Type *shapeType(LLVMContext &C, const X86Shape &Shape) {
  Type *Lane = laneType(C, Shape.Lane);
  return Shape.Lanes ? FixedVectorType::get(Lane, Shape.Lanes) : Lane;
}

std::string subjectName(int32_t Imm) {
  // Negative immediates get an "m" instead of a minus sign. For example, -1 gives "c_m1" and 7
  // gives "c_7". Widening to 64 bits keeps the negation from overflowing for INT32_MIN.
  return Imm < 0 ? "c_m" + std::to_string(-static_cast<int64_t>(Imm))
                 : "c_" + std::to_string(Imm);
}

// void c_<imm>(ptr out, ptr in0, ptr in1, ptr in2, ptr in3) per immediate of
// Imms: operands loaded unaligned (memory operands passed as they are), the
// row asked for by name, its result stored unaligned. False when a row
// refuses.
bool buildSubject(Module &M, const X86Case &Case, ArrayRef<int32_t> Imms) {
  LLVMContext &C = M.getContext();
  // The output and all four inputs are opaque pointers; unused inputs stay null when called.
  Type *Ptr = PointerType::getUnqual(C);
  bool Served = true;
  for (int32_t Imm : Imms) {
    BodyBuilder *B =
        beginFunction(M, subjectName(Imm).c_str(), Type::getVoidTy(C),
                      {Ptr, Ptr, Ptr, Ptr, Ptr});
    Function *F = B->GetInsertBlock()->getParent();
    std::vector<Value *> Args;
    for (auto [K, Shape] : enumerate(Case.Operands)) {
      // Argument 0 is the output, so operand K is argument K + 1.
      Value *In = F->getArg(K + 1);
      Args.push_back(Shape.Memory ? In
                                  : zelto_Load(B, shapeType(C, Shape), In, 1,
                                               false, false, false, false));
    }
    Value *Result = byName(B, Case.Row, Args, Imm);
    if (!Result) {
      // The loop goes on after a refusal, so that every refused immediate is reported, not only
      // the first.
      ADD_FAILURE() << Case.Row << " refused imm " << Imm;
      Served = false;
    } else if (!Case.Result.None) {
      EXPECT_EQ(Result->getType(), shapeType(C, Case.Result))
          << Case.Row << " imm " << Imm;
      zelto_Store(B, F->getArg(0), Result, 1, false);
    }
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  return Served;
}

// The printed module parses back into a fresh context and verifies: the text
// parser rejects IR that the in-memory verifier lets through.
void expectTextRoundTrip(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  LLVMContext Fresh;
  SMDiagnostic Error;
  // ASSERT_TRUE returns only from this helper; the caller checks HasFailure to stop.
  std::unique_ptr<Module> Parsed = parseAssemblyString(Text, Error, Fresh);
  ASSERT_TRUE(Parsed) << Error.getMessage().str();
  std::string Problems;
  raw_string_ostream ProblemStream(Problems);
  EXPECT_FALSE(verifyModule(*Parsed, &ProblemStream)) << Problems;
}

// --- Comparison ------------------------------------------------------------

std::string describeInputs(const X86Case &Case, const InputSet &Set) {
  std::string Text;
  for (auto [K, Shape] : enumerate(Case.Operands)) {
    Text += "\n  in" + std::to_string(K) + ": ";
    // Memory operands show their offset and the bytes under them at the operand's size; value
    // operands show their own bytes.
    Text += Shape.Memory
                ? "arena+" + std::to_string(Set.Offsets[K]) + " " +
                      hex(Set.Arena.data() + Set.Offsets[K], Shape.bytes())
                : hex(Set.Values[K].data(), Set.Values[K].size());
  }
  return Text;
}

// Whether the result agrees with the oracle's under the case's compare mode;
// Folded: the result is the constant folder's.
bool resultsAgree(const X86Case &Case, const InputSet &Set, const uint8_t *Got,
                  const uint8_t *Want, bool Folded) {
  const X86Shape &R = Case.Result;
  size_t Size = R.bytes();
  // LowerHalf compares only the first half of the result bytes and accepts no NaN exception.
  if (Case.Mode == X86Compare::LowerHalf)
    Size /= 2;
  if (std::memcmp(Got, Want, Size) == 0)
    return true;
  if (Case.Mode == X86Compare::Bits || Case.Mode == X86Compare::LowerHalf)
    return false;
  unsigned LaneSize = R.laneBytes();
  // Lane by lane, a difference is accepted only if both sides are NaN. For executed code, at least
  // two value operands of the result's lane type must also hold a NaN in that lane.
  for (size_t Lane = 0; Lane < Size / LaneSize; ++Lane) {
    uint64_t G = readLane(Got + Lane * LaneSize, LaneSize);
    uint64_t W = readLane(Want + Lane * LaneSize, LaneSize);
    if (G == W)
      continue;
    if (!isNaN(R.Lane, G) || !isNaN(R.Lane, W))
      return false;
    // A folded result may differ from the oracle in which NaN it gives, with no condition on the
    // inputs.
    if (Folded)
      continue;
    unsigned NaNInputs = 0;
    for (auto [K, Shape] : enumerate(Case.Operands)) {
      // Memory operands, operands of another lane type and operands with fewer lanes are left out
      // of the NaN count.
      if (Shape.Memory || Shape.Lane != R.Lane ||
          (Shape.Lanes ? Shape.Lanes : 1) <= Lane)
        continue;
      NaNInputs += isNaN(
          R.Lane, readLane(Set.Values[K].data() + Lane * LaneSize, LaneSize));
    }
    if (NaNInputs < 2)
      return false;
  }
  return true;
}

// Runs the oracle and the subject over every input set and immediate of
// Imms; Subject(set index, imm, out, in) writes what the row computed.
template <typename SubjectFn>
void compareWithOracle(const X86Case &Case, ArrayRef<int32_t> Imms,
                       OracleFn *Oracle, const std::vector<InputSet> &Sets,
                       SubjectFn Subject, const std::string &Where,
                       bool Folded) {
  unsigned Mismatches = 0;
  GuardedArena SubjectArena, OracleArena;
  // A row with no result still gets one sentinel byte, so writing through the output pointer is
  // detected.
  size_t OutSize = Case.Result.None ? 0 : Case.Result.bytes();
  std::vector<uint8_t> Got(OutSize + 1), Want(OutSize + 1);
  for (auto [Index, Set] : enumerate(Sets)) {
    for (int32_t Imm : Imms) {
      void *SubjectIn[4] = {}, *OracleIn[4] = {};
      // Both sides get their own copy of the values and the arena, so that a row writing through
      // an input cannot change what the other side reads.
      std::vector<std::vector<uint8_t>> Values = Set.Values;
      std::vector<std::vector<uint8_t>> OracleValues = Set.Values;
      if (!Set.Arena.empty()) {
        std::memcpy(SubjectArena.Data, Set.Arena.data(), ArenaBytes);
        std::memcpy(OracleArena.Data, Set.Arena.data(), ArenaBytes);
      }
      for (auto [K, Shape] : enumerate(Case.Operands)) {
        SubjectIn[K] = Shape.Memory ? SubjectArena.Data + Set.Offsets[K]
                                    : Values[K].data();
        OracleIn[K] = Shape.Memory ? OracleArena.Data + Set.Offsets[K]
                                   : OracleValues[K].data();
      }
      std::fill(Got.begin(), Got.end(), OutputFill);
      std::fill(Want.begin(), Want.end(), OutputFill);
      unsigned SavedCsr = _mm_getcsr();
      // Both calls start from the same MXCSR, so rounding and exception masks match; the caller's
      // MXCSR is restored afterwards.
      _mm_setcsr(DefaultMxcsr);
      Oracle(Imm, Want.data(), OracleIn[0], OracleIn[1], OracleIn[2],
             OracleIn[3]);
      _mm_setcsr(DefaultMxcsr);
      Subject(Index, Imm, Got.data(), SubjectIn);
      _mm_setcsr(SavedCsr);
      // The sentinel check catches writes one byte past the result's size.
      bool Agree = resultsAgree(Case, Set, Got.data(), Want.data(), Folded) &&
                   Got[OutSize] == OutputFill;
      // Stores through memory operands must leave both arenas identical.
      bool ArenaAgrees =
          Set.Arena.empty() ||
          std::memcmp(SubjectArena.Data, OracleArena.Data, ArenaBytes) == 0;
      if (Agree && ArenaAgrees)
        continue;
      if (++Mismatches > MaxReportedMismatches)
        continue;
      ADD_FAILURE() << Case.Row << " " << Where << " imm " << Imm
                    << " input set " << Index << " (seed " << caseSeed(Case)
                    << ")" << describeInputs(Case, Set)
                    << "\n  got:  " << hex(Got.data(), OutSize + 1)
                    << "\n  want: " << hex(Want.data(), OutSize + 1)
                    << (ArenaAgrees ? "" : "\n  the arenas differ");
    }
  }
  if (Mismatches > MaxReportedMismatches)
    ADD_FAILURE() << Case.Row << " " << Where << ": " << Mismatches
                  << " mismatches in all";
}

// The oracle of the case, compiled and loaded, or null with the test skipped
// (a CPU without the oracle's instructions) or failed (clang refused it).
std::unique_ptr<ClangOracle> loadOracle(const X86Case &Case,
                                        OracleFn *&Oracle) {
  Oracle = nullptr;
  std::vector<std::string> Flags = isaFlags(Case.Isa);
  // The header is built from the flags before -include-pch is added. An empty path means no
  // precompiled header, and the oracle then compiles its includes itself.
  std::string Header =
      ClangOracle::precompiledHeader(OracleIncludes, "-O1", Flags);
  if (!Header.empty())
    Flags.insert(Flags.end(), {"-include-pch", Header});
  auto Library =
      std::make_unique<ClangOracle>(oracleSource(Case), "-O1", Flags);
  // The returned library owns the compiled code, so Oracle is valid only while the caller keeps
  // it.
  Oracle = Library->get<OracleFn>("oracle");
  EXPECT_NE(Oracle, nullptr) << oracleSource(Case);
  return Library;
}

// Rows without an oracle (undefined values) are served with a constant and
// emit nothing.
void expectServedWithNothingEmitted(const X86Case &Case) {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  Module *M = zelto_BeginModule(Ctx, "served");
  for (int32_t Imm : Case.Imms) {
    BodyBuilder *B = beginFunction(*M, subjectName(Imm).c_str(),
                                   Type::getVoidTy(M->getContext()), {});
    std::vector<Value *> Args;
    for (const X86Shape &Shape : Case.Operands)
      Args.push_back(UndefValue::get(shapeType(M->getContext(), Shape)));
    Value *Result = byName(B, Case.Row, Args, Imm);
    EXPECT_TRUE(Result && isa<Constant>(Result)) << Case.Row << " imm " << Imm;
    // Checked after each immediate, so the first immediate that emits an instruction is the one
    // reported.
    EXPECT_EQ(instructionCount(*M), 0u);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  EXPECT_FALSE(verifyModule(*M, &errs()));
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
}

// The immediates CPU kind Kind runs: with the whole sweeps, all of them;
// otherwise the kinds share a long list, each immediate on one kind (spread by
// a multiplicative hash, so that no kind sees only some bit patterns), and
// every kind runs the first and the last.
std::vector<int32_t> kindImmediates(const X86Case &Case, int32_t Kind) {
  // Kinds run from FirstKind to 6. For example, FirstKind 3 gives 4 kinds, and up to 8 immediates
  // are run on every kind.
  unsigned Kinds = 7 - Case.FirstKind;
  if (fullSweeps() || Case.Imms.size() <= Kinds * 2)
    return Case.Imms;
  std::vector<int32_t> Imms;
  for (auto [Index, Imm] : enumerate(Case.Imms)) {
    // Each immediate goes to kind FirstKind + Spread % Kinds. For example, 257 immediates over 4
    // kinds give each kind about 64, plus the first and the last on all of them.
    unsigned Spread = (static_cast<uint32_t>(Index) * 0x9E3779B1u) >> 16;
    if (Index == 0 || Index + 1 == Case.Imms.size() ||
        Spread % Kinds == static_cast<unsigned>(Kind - Case.FirstKind))
      Imms.push_back(Imm);
  }
  return Imms;
}

// The constant's bytes, little-endian lane by lane; false when a lane is not
// a plain integer or floating-point constant (undef or poison, for example).
bool constantBytes(Constant *C, const X86Shape &Shape,
                   std::vector<uint8_t> &Bytes) {
  // A scalar shape is one lane read from C itself; vector lanes come from getAggregateElement,
  // which can return null, so dyn_cast_or_null turns that into false.
  unsigned Lanes = Shape.Lanes ? Shape.Lanes : 1;
  unsigned Size = Shape.laneBytes();
  Bytes.assign(Lanes * Size, 0);
  for (unsigned I = 0; I < Lanes; ++I) {
    Constant *Lane = Shape.Lanes ? C->getAggregateElement(I) : C;
    APInt Bits;
    if (auto *Int = dyn_cast_or_null<ConstantInt>(Lane))
      Bits = Int->getValue();
    else if (auto *FP = dyn_cast_or_null<ConstantFP>(Lane))
      Bits = FP->getValueAPF().bitcastToAPInt();
    else
      return false;
    // getZExtValue holds only up to 64 bits, which is enough for every lane width in X86Lane.
    uint64_t Raw = Bits.getZExtValue();
    std::memcpy(Bytes.data() + I * Size, &Raw, Size);
  }
  return true;
}

Constant *constantOf(LLVMContext &C, const X86Shape &Shape,
                     const std::vector<uint8_t> &Bytes) {
  Type *Lane = laneType(C, Shape.Lane);
  // Bytes must hold exactly Lanes × laneBytes, since getRaw reads the vector straight from them.
  if (Shape.Lanes)
    return ConstantDataVector::getRaw(
        StringRef(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()),
        Shape.Lanes, Lane);
  // Scalars are rebuilt at the lane's width; F16 lanes have an integer type and become
  // ConstantInt.
  APInt Bits(Shape.laneBytes() * 8, readLane(Bytes.data(), Shape.laneBytes()));
  if (Lane->isFloatingPointTy())
    return ConstantFP::get(C, APFloat(Lane->getFltSemantics(), Bits));
  return ConstantInt::get(C, Bits);
}

} // namespace

// A build with no x86 row built yet has no case to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(X86RowTest);

// Executed: per CPU kind from the case's first (3) to 6, one module with a
// function per immediate the kind runs, verified, printed and parsed back,
// finalised, compiled by the JIT and run over every input set beside the
// oracle.
TEST_P(X86RowTest, Executed) {
  // Rows without an oracle are only checked to fold to a constant with nothing emitted.
  const X86Case &Case = GetParam();
  if (!Case.Oracle)
    return expectServedWithNothingEmitted(Case);
  if (!hostRuns(Case.Isa))
    GTEST_SKIP() << "oracle of " << Case.Row
                 << " skipped: this CPU lacks its instructions";
  OracleFn *Oracle;
  std::unique_ptr<ClangOracle> Library = loadOracle(Case, Oracle);
  ASSERT_NE(Oracle, nullptr);
  // One set of inputs serves every CPU kind, so all kinds are compared on the same inputs.
  std::vector<InputSet> Sets = makeInputs(Case, InputSets, false);
  std::string Skipped;
  for (int32_t Kind = Case.FirstKind; Kind <= 6; ++Kind) {
    SCOPED_TRACE("CPU kind " + std::to_string(Kind));
    JitHarness Jit(Kind);
    // Kinds whose JIT cannot be created on this host are collected and noted at the end instead of
    // failing the test.
    if (!Jit.Jit) {
      Skipped += " " + std::to_string(Kind);
      continue;
    }
    Module *M = Jit.newModule(Case.Row);
    std::vector<int32_t> Imms = kindImmediates(Case, Kind);
    bool Served = buildSubject(*M, Case, Imms);
    expectTextRoundTrip(*M);
    // The module is destroyed here because it has not been handed to the JIT yet.
    if (!Served || HasFailure()) {
      zelto_DestroyModule(M);
      return;
    }
    zelto_FinalizeModule(M, Jit.Record);
    Jit.add(M);
    using SubjectFnTy = void(void *, void *, void *, void *, void *);
    // One compiled entry point per immediate, looked up by immediate in the subject lambda.
    std::map<int32_t, SubjectFnTy *> Functions;
    for (int32_t Imm : Imms) {
      Functions[Imm] = Jit.compile<SubjectFnTy>(M, subjectName(Imm).c_str());
      ASSERT_NE(Functions[Imm], nullptr);
    }
    compareWithOracle(
        Case, Imms, Oracle, Sets,
        [&](size_t, int32_t Imm, uint8_t *Out, void *const *In) {
          Functions[Imm](Out, In[0], In[1], In[2], In[3]);
        },
        "kind " + std::to_string(Kind), /*Folded=*/false);
  }
  if (!Skipped.empty())
    std::printf("note: %s not run on CPU kinds%s, which this host cannot run\n",
                Case.Row, Skipped.c_str());
}

// Folded: constant operands from the edge pool, every immediate, checked in
// IR only: the row gives a constant with the oracle's bytes and emits nothing.
TEST_P(X86RowTest, Folded) {
  const X86Case &Case = GetParam();
  if (!Case.Oracle)
    return expectServedWithNothingEmitted(Case);
  // Folding is checked only for rows marked as folding; memory operands cannot be constants.
  if (!Case.Folds || hasMemoryOperand(Case))
    GTEST_SKIP() << Case.Row << " emits calls, loads or freeze: executed only";
  if (!hostRuns(Case.Isa))
    GTEST_SKIP() << "oracle of " << Case.Row
                 << " skipped: this CPU lacks its instructions";
  OracleFn *Oracle;
  std::unique_ptr<ClangOracle> Library = loadOracle(Case, Oracle);
  ASSERT_NE(Oracle, nullptr);
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  Module *M = zelto_BeginModule(Ctx, "folded");
  LLVMContext &C = M->getContext();
  BodyBuilder *B = beginFunction(*M, "folded", Type::getVoidTy(C), {});
  // Each input set and immediate maps to the constant the row folded to.
  std::map<std::pair<size_t, int32_t>, std::vector<uint8_t>> Folded;
  std::vector<InputSet> Sets = makeInputs(Case, FoldedInputSets, true);
  for (auto [Index, Set] : enumerate(Sets)) {
    std::vector<Value *> Args;
    for (auto [K, Shape] : enumerate(Case.Operands))
      Args.push_back(constantOf(C, Shape, Set.Values[K]));
    for (int32_t Imm : Case.Imms) {
      Value *Result = byName(B, Case.Row, Args, Imm);
      auto *Constant = dyn_cast_or_null<llvm::Constant>(Result);
      std::vector<uint8_t> &Bytes = Folded[{Index, Imm}];
      // A non-constant or a lane that is not plain int or FP ends this set's immediates;
      // HasFailure then stops the test before the comparison.
      if (!Constant || !constantBytes(Constant, Case.Result, Bytes)) {
        ADD_FAILURE() << Case.Row << " imm " << Imm << " input set " << Index
                      << " did not fold to plain constant lanes";
        break;
      }
    }
    // Checked once per set, over all of that set's immediates, all of which go into one function.
    ASSERT_EQ(instructionCount(*M), 0u) << Case.Row << " emitted instructions";
  }
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  EXPECT_FALSE(verifyModule(*M, &errs()));
  // The module can go before the comparison, since the folded bytes were copied out of it.
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
  if (HasFailure())
    return;
  compareWithOracle(
      Case, Case.Imms, Oracle, Sets,
      [&](size_t Index, int32_t Imm, uint8_t *Out, void *const *) {
        const std::vector<uint8_t> &Bytes = Folded[{Index, Imm}];
        std::memcpy(Out, Bytes.data(), Bytes.size());
      },
      "folded", /*Folded=*/true);
}

// Every x86 row of the emulation table has a case, with the row's operand
// count.
TEST(X86CoverageTest, EveryX86RowHasACase) {
  // Every row of the emulation table, in table order, from the X-macro; the index filter below
  // depends on that order.
  const struct {
    const char *Name;
    int32_t Argc;
  } Rows[] = {
#define EMULATION_ROW(Name, Argc, Routine) {Name, Argc},
#include "EmulationTable.def"
  };
  std::map<std::string, unsigned> CaseCounts;
  for (ArrayRef<X86Case> Table : x86CaseTables())
    for (const X86Case &Case : Table) {
      auto Row = find_if(
          Rows, [&](const auto &R) { return StringRef(R.Name) == Case.Row; });
      // Each case must name a real row and pass as many operands as the row's Argc.
      ASSERT_NE(Row, std::end(Rows)) << "no row " << Case.Row;
      EXPECT_EQ(static_cast<size_t>(Row->Argc), Case.Operands.size())
          << Case.Row;
      ++CaseCounts[Case.Row];
    }
  // Rows 66 to 153 are Arm Neon's.
  for (auto [Index, Row] : enumerate(Rows))
    if (Index < 66 || Index > 153)
      EXPECT_TRUE(CaseCounts.count(Row.Name)) << "no case for " << Row.Name;
}

// Builds rows through Build. A negative SourceKind builds straight into a module of the harness's
// context with its own target record. Otherwise the rows are built under a SourceKind target
// record, and each defined function is then cloned into a fresh harness module with external
// linkage. Declarations are not cloned.
Module *rowsMovedInto(JitHarness &Jit, int32_t SourceKind,
                      function_ref<void(Module &)> Build) {
  Module *Source = zelto_BeginModule(Jit.Ctx, "source");
  if (SourceKind < 0) {
    Build(*Source);
    zelto_SetTargetMachineForModule(Source, Jit.Record);
    return Source;
  }
  // The source module takes a target record of SourceKind before Build runs, so the rows are
  // generated for that kind rather than the harness's.
  TargetRecord Record = createTarget(ZELTO_PLATFORM_LINUX, SourceKind);
  zelto_SetTargetMachineForModule(Source, Record.get());
  Build(*Source);
  Module *Moved = Jit.newModule("moved");
  for (Function &F : *Source)
    if (!F.isDeclaration()) {
      Function *Clone = zelto_CloneFunctionWithoutBodyToModule(&F, Moved);
      zelto_CloneFunctionInto(Jit.Record, Clone, &F, 0);
      zelto_SetFunctionLinkage(Clone, ZELTO_LINKAGE_EXTERNAL);
    }
  return Moved;
}
