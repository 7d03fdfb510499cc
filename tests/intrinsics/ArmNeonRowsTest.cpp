// The Arm Neon emulation rows against clang 22's own ACLE intrinsics: kernels
// built through the exports, linked with a freestanding harness whose oracles
// call the intrinsics, run under qemu; the portable rows also on x86-64 (JIT)
// and on ARMv7 (qemu-arm) against the answers the oracle printed.

#include "ArmNeonRowCases.h"
#include "EmulationTable.h"
#include "target/JitFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace llvm;
using namespace neonrows;

namespace {

// An ACLE type name taken apart: element kind and width, lanes (0 scalar).
struct AcleType {
  bool Float = false;
  unsigned Bits = 0;
  unsigned Lanes = 0;

  unsigned bytes() const { return Bits / 8 * std::max(Lanes, 1u); }
  unsigned count() const { return std::max(Lanes, 1u); }

  Type *get(LLVMContext &C) const {
    Type *Element = !Float       ? IntegerType::get(C, Bits)
                    : Bits == 16 ? Type::getHalfTy(C)
                    : Bits == 32 ? Type::getFloatTy(C)
                                 : Type::getDoubleTy(C);
    return Lanes ? FixedVectorType::get(Element, Lanes) : Element;
  }
};

AcleType parseType(const char *Name) {
  static const std::regex Form("(u?int|float)(\\d+)(x(\\d+))?_t");
  std::cmatch Match;
  AcleType T;
  if (!Name || !std::regex_match(Name, Match, Form))
    return T;
  T.Float = Match[1] == "float";
  T.Bits = std::stoi(Match[2]);
  T.Lanes = Match[4].matched ? std::stoi(Match[4]) : 0;
  return T;
}

using Operands = std::array<std::array<uint8_t, 16>, 3>;

// Distinct edge values of an element kind, as bit patterns.
std::vector<uint64_t> edgeValues(const AcleType &T) {
  uint64_t Mask = T.Bits == 64 ? ~0ull : (1ull << T.Bits) - 1;
  uint64_t Sign = 1ull << (T.Bits - 1);
  if (!T.Float)
    return {0,
            1,
            Mask,
            Sign,
            Sign - 1,
            0x5555555555555555ull & Mask,
            0xaaaaaaaaaaaaaaaaull & Mask,
            2};
  unsigned M = T.Bits == 16 ? 10 : T.Bits == 32 ? 23 : 52;
  uint64_t Inf = Mask & ~Sign & ~((1ull << M) - 1);
  uint64_t Quiet = 1ull << (M - 1);
  uint64_t One = (Inf >> 1) & Inf;
  return {0,
          Sign,
          1,
          (1ull << M) - 1,
          Inf - 1,
          Sign | (Inf - 1),
          Inf,
          Sign | Inf,
          One,
          Sign | One | Quiet,
          Inf | Quiet | 1,
          Sign | Inf | Quiet | 2,
          Inf | Quiet | 3,
          Inf | 5,
          Sign | Inf | 6,
          Inf | 7};
}

void put(std::array<uint8_t, 16> &Bytes, const AcleType &T, unsigned Element,
         uint64_t Value) {
  std::memcpy(Bytes.data() + Element * T.Bits / 8, &Value, T.Bits / 8);
}

// The edge table (every edge value in every element, then rotated so that
// lanes differ, then the multiply corner) and, unless EdgeOnly, fixed-seed
// random operands.
std::vector<Operands> caseInputs(const RowCase &Case, bool EdgeOnly) {
  AcleType Types[3] = {parseType(Case.A), parseType(Case.B), parseType(Case.V)};
  std::vector<Operands> Inputs;
  auto fill = [&](auto ValueOf) {
    Operands Op{};
    for (unsigned J = 0; J < 3; ++J)
      if (Types[J].Bits)
        for (unsigned I = 0; I < Types[J].count(); ++I)
          put(Op[J], Types[J], I, ValueOf(J, I, edgeValues(Types[J])));
    Inputs.push_back(Op);
  };
  size_t Edges = edgeValues(Types[0]).size();
  for (size_t K = 0; K < Edges; ++K)
    fill([&](unsigned, unsigned, const std::vector<uint64_t> &E) {
      return E[K % E.size()];
    });
  for (size_t K = 0; K < Edges; ++K)
    fill([&](unsigned J, unsigned I, const std::vector<uint64_t> &E) {
      return E[(K + I + 3 * J) % E.size()];
    });
  // Integers: MIN times MIN with an accumulator of -1. Floats: a triple whose
  // fused and unfused multiply-add differ (-1 + (1 + e)(1 - e/2)).
  fill([&](unsigned J, unsigned, const std::vector<uint64_t> &E) {
    if (!Types[J].Float)
      return J == 0 ? E[2] : E[3];
    uint64_t One = E[8];
    return J == 0 ? One | E[1] : J == 1 ? One | 1 : One - 1;
  });
  if (EdgeOnly)
    return Inputs;
  std::mt19937_64 Random(2311);
  for (int K = 0; K < 8; ++K) {
    Operands Op;
    for (auto &Bytes : Op)
      for (uint8_t &Byte : Bytes)
        Byte = static_cast<uint8_t>(Random());
    Inputs.push_back(Op);
  }
  return Inputs;
}

// One kernel: a case at one immediate (I, J for the C side, Imm for the row).
struct Kernel {
  unsigned Case;
  int32_t I, J, Imm;
};

std::vector<Kernel> caseKernels(unsigned Index) {
  const RowCase &Case = RowCases[Index];
  std::vector<Kernel> Kernels;
  unsigned LanesA = parseType(Case.A).count();
  switch (Case.Form) {
  case ImmForm::Plain:
    for (int32_t I = Case.Low; I <= Case.High; ++I)
      Kernels.push_back({Index, I, 0, I});
    break;
  case ImmForm::Copy:
    for (unsigned I = 0; I < LanesA; ++I)
      for (unsigned J = 0; J < parseType(Case.B).count(); ++J)
        Kernels.push_back({Index, int32_t(I), int32_t(J), int32_t(I | J << 4)});
    break;
  case ImmForm::Dup:
    for (unsigned I = 0; I < LanesA; ++I)
      Kernels.push_back({Index, int32_t(I), 0,
                         int32_t(I | parseType(Case.Result).count() << 4)});
    break;
  case ImmForm::None:
    Kernels.push_back({Index, 0, 0, -1});
    Kernels.push_back({Index, 0, 0, 7});
    break;
  }
  return Kernels;
}

std::string kernelName(size_t K) { return "f_" + std::to_string(K); }

Value *byName(BodyBuilder *B, const char *Name, ArrayRef<Value *> Args,
              int32_t Imm) {
  switch (Args.size()) {
  case 1:
    return zelto_Intrinsic_byname1(B, Name, Args[0], Imm, 0, 0, nullptr);
  case 2:
    return zelto_Intrinsic_byname2(B, Name, Args[0], Args[1], Imm, 0, 0,
                                   nullptr);
  default:
    return zelto_Intrinsic_byname3(B, Name, Args[0], Args[1], Args[2], Imm, 0,
                                   0, nullptr);
  }
}

// void f_K(ptr out, ptr a, ptr b, ptr v): operands loaded, the row requested
// by name, the result stored.
void buildKernel(Module &M, const Kernel &K, const std::string &Name) {
  const RowCase &Case = RowCases[K.Case];
  LLVMContext &C = M.getContext();
  Type *Ptr = PointerType::getUnqual(C);
  BodyBuilder *B =
      beginFunction(M, Name.c_str(), Type::getVoidTy(C), {Ptr, Ptr, Ptr, Ptr});
  SmallVector<Value *, 3> Args;
  for (const char *Operand : {Case.A, Case.B, Case.V})
    if (Operand)
      Args.push_back(zelto_Load(B, parseType(Operand).get(C),
                                zelto_LoadArgument(B, Args.size() + 1), 1,
                                false, false, false, false));
  Value *Result = byName(B, Case.Row, Args, K.Imm);
  EXPECT_NE(Result, nullptr) << Case.Expr;
  if (Result) {
    EXPECT_EQ(Result->getType(), parseType(Case.Result).get(C)) << Case.Expr;
    zelto_Store(B, zelto_LoadArgument(B, 0), Result, 1, false);
  }
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

std::string hexBytes(const uint8_t *Bytes, unsigned Size) {
  return toHex(ArrayRef<uint8_t>(Bytes, Size), /*LowerCase=*/true);
}

// The C of the harness: the inputs of each case, one oracle per kernel (when
// WithOracles) and a _start that prints, for every kernel and input, the
// kernel's index, the input's index, the oracle's bytes (or "-") and the
// library kernel's bytes, in hex.
std::string harnessSource(const std::vector<Kernel> &Kernels,
                          bool WithOracles) {
  std::string S = R"(#include <arm_neon.h>
#if defined(__aarch64__)
#include <arm_fp16.h>
#define WRITE 64
#define EXIT 93
#define NUMBER "x8"
#define ARG0 "x0"
#define ARG1 "x1"
#define ARG2 "x2"
#else
#define WRITE 4
#define EXIT 1
#define NUMBER "r7"
#define ARG0 "r0"
#define ARG1 "r1"
#define ARG2 "r2"
#endif
typedef void Fn(void *, const void *, const void *, const void *);
typedef unsigned char Bytes[3][16];
struct Entry { Fn *lib, *oracle; const Bytes *in; int inputs, size; };
static long sys(long n, long a, long b, long c) {
  register long x0 __asm__(ARG0) = a;
  register long x1 __asm__(ARG1) = b;
  register long x2 __asm__(ARG2) = c;
  register long nr __asm__(NUMBER) = n;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(nr) : "memory");
  return x0;
}
static char Out[1 << 16];
static int Length;
static void flush(void) { sys(WRITE, 1, (long)Out, Length); Length = 0; }
static void put(char c) { if (Length == sizeof Out) flush(); Out[Length++] = c; }
static void number(int x) { if (x >= 10) number(x / 10); put('0' + x % 10); }
static void hex(const unsigned char *p, int n) {
  for (int i = 0; i < n; ++i) { put("0123456789abcdef"[p[i] >> 4]); put("0123456789abcdef"[p[i] & 15]); }
}
void *memcpy(void *d, const void *s, unsigned long n) {
  unsigned char *o = d; const unsigned char *i = s;
  while (n--) *o++ = *i++;
  return d;
}
void *memset(void *d, int c, unsigned long n) {
  unsigned char *o = d;
  while (n--) *o++ = (unsigned char)c;
  return d;
}
)";
  std::set<unsigned> Cases;
  for (const Kernel &K : Kernels)
    Cases.insert(K.Case);
  for (unsigned C : Cases) {
    std::vector<Operands> Inputs = caseInputs(RowCases[C], false);
    S += "static const Bytes In" + std::to_string(C) + "[] = {\n";
    for (const Operands &Op : Inputs) {
      S += " {";
      for (const auto &Operand : Op) {
        S += "{";
        for (uint8_t Byte : Operand)
          S += std::to_string(Byte) + ",";
        S += "},";
      }
      S += "},\n";
    }
    S += "};\n";
  }
  std::string Entries;
  for (size_t Index = 0; Index < Kernels.size(); ++Index) {
    const Kernel &K = Kernels[Index];
    const RowCase &Case = RowCases[K.Case];
    std::string Name = kernelName(Index), Oracle = "0";
    S += "Fn " + Name + ";\n";
    if (WithOracles) {
      Oracle = "o_" + std::to_string(Index);
      S += "#define I " + std::to_string(K.I) + "\n#define J " +
           std::to_string(K.J) + "\nstatic void " + Oracle +
           "(void *out, const void *a, const void *b, const void *v) {\n";
      const char *Names[] = {"A", "B", "V"}, *Sources[] = {"a", "b", "v"};
      const char *Types[] = {Case.A, Case.B, Case.V};
      for (int J = 0; J < 3; ++J)
        if (Types[J])
          S += std::string("  ") + Types[J] + " " + Names[J] +
               "; __builtin_memcpy(&" + Names[J] + ", " + Sources[J] +
               ", sizeof " + Names[J] + ");\n";
      S += std::string("  ") + Case.Result + " R = " + Case.Expr +
           ";\n  __builtin_memcpy(out, &R, sizeof R);\n}\n#undef I\n#undef "
           "J\n";
    }
    Entries += " {" + Name + ", " + Oracle + ", In" + std::to_string(K.Case) +
               ", sizeof In" + std::to_string(K.Case) + " / sizeof(Bytes), " +
               std::to_string(parseType(Case.Result).bytes()) + "},\n";
  }
  S += "static const struct Entry Entries[] = {\n" + Entries + "};\n";
  S += R"(void _start(void) {
  for (int k = 0; k < (int)(sizeof Entries / sizeof Entries[0]); ++k)
    for (int i = 0; i < Entries[k].inputs; ++i) {
      const Bytes *in = &Entries[k].in[i];
      unsigned char want[16] = {0}, got[16] = {0};
      number(k); put(' '); number(i); put(' ');
      if (Entries[k].oracle) {
        Entries[k].oracle(want, (*in)[0], (*in)[1], (*in)[2]);
        hex(want, Entries[k].size);
      } else {
        put('-');
      }
      put(' ');
      Entries[k].lib(got, (*in)[0], (*in)[1], (*in)[2]);
      hex(got, Entries[k].size);
      put('\n');
    }
  flush();
  sys(EXIT, 0, 0, 0);
  __builtin_unreachable();
}
)";
  return S;
}

// What a run printed: (kernel, input) -> (oracle hex, library hex).
using RunOutput =
    std::map<std::pair<size_t, size_t>, std::pair<std::string, std::string>>;

RunOutput parseRun(const std::string &Text) {
  RunOutput Out;
  SmallVector<StringRef, 0> Lines;
  StringRef(Text).split(Lines, '\n', -1, false);
  for (StringRef Line : Lines) {
    SmallVector<StringRef, 4> Fields;
    Line.split(Fields, ' ');
    if (Fields.size() != 4)
      continue;
    size_t K, I;
    if (Fields[0].getAsInteger(10, K) || Fields[1].getAsInteger(10, I))
      continue;
    Out[{K, I}] = {Fields[2].str(), Fields[3].str()};
  }
  return Out;
}

// Element-wise equality of two results in hex; where the result is floating
// point and NaNs need not be the same, any NaN matches any NaN.
bool sameResult(const std::string &Want, const std::string &Got,
                const AcleType &T, bool AnyNaN) {
  if (Want == Got)
    return true;
  if (!AnyNaN || !T.Float || Want.size() != Got.size())
    return false;
  unsigned Digits = T.Bits / 4;
  unsigned M = T.Bits == 16 ? 10 : T.Bits == 32 ? 23 : 52;
  auto isNaN = [&](const std::string &Hex, unsigned E) {
    std::string Bytes = fromHex(StringRef(Hex).substr(E * Digits, Digits));
    uint64_t V = 0;
    std::memcpy(&V, Bytes.data(), Bytes.size());
    uint64_t Exp = (V >> M) & ((1ull << (T.Bits - 1 - M)) - 1);
    return Exp == (1ull << (T.Bits - 1 - M)) - 1 && (V & ((1ull << M) - 1));
  };
  for (unsigned E = 0; E < T.count(); ++E) {
    StringRef W = StringRef(Want).substr(E * Digits, Digits);
    StringRef G = StringRef(Got).substr(E * Digits, Digits);
    if (W != G && !(isNaN(Want, E) && isNaN(Got, E)))
      return false;
  }
  return true;
}

std::vector<Kernel> selectKernels(bool PortableOnly) {
  std::vector<Kernel> Kernels;
  for (unsigned C = 0; C < std::size(RowCases); ++C)
    if (!PortableOnly || RowCases[C].Portable)
      for (const Kernel &K : caseKernels(C))
        Kernels.push_back(K);
  return Kernels;
}

} // namespace

class ArmNeonRowsTest : public LinkFixture {
protected:
  // Emits the kernels for Platform and CpuKind and links them with the
  // harness compiled for Triple; returns what the program printed.
  std::string runHarness(const std::vector<Kernel> &Kernels, int32_t CpuKind,
                         StringRef Triple, std::vector<std::string> Flags,
                         const std::string &Qemu, bool WithOracles) {
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    TargetRecord Target = createTarget(13, CpuKind);
    Module *M = zelto_BeginModule(Ctx, "rows");
    zelto_SetTargetMachineForModule(M, Target.get());
    for (size_t K = 0; K < Kernels.size(); ++K)
      buildKernel(*M, Kernels[K], kernelName(K));
    std::string Object = finishedObject(Target.get(), M, "rows.o");
    zelto_DestroyContext(Ctx);
    Flags.insert(Flags.end(),
                 {"-ffreestanding", "-nostdlib", "-fno-pic",
                  "-fno-stack-protector", "-ffp-contract=off", "-O1", "-w"});
    std::string Harness =
        compile("harness", harnessSource(Kernels, WithOracles), Triple, Flags);
    std::string Exe = path("rows");
    LinkResult R = link({"zelto", "-flavor", "ld", "-static", "-e", "_start",
                         Harness, Object, "-o", Exe});
    EXPECT_EQ(R.Code, 0) << R.Text;
    std::string Out;
    EXPECT_EQ(run(Qemu, {Qemu, "-cpu", "max", Exe}, &Out), 0);
    return Out;
  }

  // Runs the AArch64 harness once for the suite: its oracle answers serve the
  // other targets too.
  const RunOutput &aarch64Run(std::string *Qemu = nullptr) {
    static RunOutput Cached;
    static std::vector<Kernel> CachedKernels;
    auto Found = sys::findProgramByName("qemu-aarch64");
    if (!Found)
      return Cached;
    if (Qemu)
      *Qemu = *Found;
    if (Cached.empty()) {
      CachedKernels = selectKernels(false);
      Cached = parseRun(runHarness(CachedKernels, 11, "aarch64-linux-gnu",
                                   {"-march=armv8.2-a+fp16+dotprod+rdm"},
                                   *Found, true));
    }
    AArch64Kernels = &CachedKernels;
    return Cached;
  }

  // The oracle's answer for a case's kernel at row immediate Imm.
  const std::string *oracleFor(const RunOutput &Run, const Kernel &K,
                               size_t Input) {
    for (size_t Index = 0; Index < AArch64Kernels->size(); ++Index) {
      const Kernel &A = (*AArch64Kernels)[Index];
      if (A.Case == K.Case && A.Imm == K.Imm) {
        auto Found = Run.find({Index, Input});
        return Found == Run.end() ? nullptr : &Found->second.first;
      }
    }
    return nullptr;
  }

  const std::vector<Kernel> *AArch64Kernels = nullptr;
};

TEST(ArmNeonRowCasesTest, EveryArmNeonRowHasACase) {
  std::set<std::string> Covered;
  for (const RowCase &Case : RowCases)
    Covered.insert(Case.Row);
  for (unsigned Row = 66; Row <= 153; ++Row)
    EXPECT_TRUE(Covered.count(EmulationHandlerTable[Row].Name))
        << EmulationHandlerTable[Row].Name;
  EXPECT_EQ(Covered.size(), 88u);
}

TEST_F(ArmNeonRowsTest, AArch64AgreesWithAcleIntrinsicsBitForBit) {
  std::string Qemu;
  const RunOutput &Run = aarch64Run(&Qemu);
  if (Qemu.empty())
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  const std::vector<Kernel> &Kernels = *AArch64Kernels;
  size_t Expected = 0;
  for (const Kernel &K : Kernels)
    Expected += caseInputs(RowCases[K.Case], false).size();
  EXPECT_EQ(Run.size(), Expected);
  std::map<std::string, int> Mismatches;
  for (const auto &[Key, Answers] : Run) {
    const Kernel &K = Kernels[Key.first];
    if (Answers.first != Answers.second &&
        Mismatches[RowCases[K.Case].Expr]++ < 2)
      ADD_FAILURE() << RowCases[K.Case].Expr << " I=" << K.I << " J=" << K.J
                    << " input " << Key.second << ": ACLE " << Answers.first
                    << ", row " << Answers.second;
  }
  EXPECT_TRUE(Mismatches.empty());
}
