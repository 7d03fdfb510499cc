// The Arm Neon emulation rows against clang 22's own ACLE intrinsics: kernels
// built through the exports, linked with a freestanding harness whose oracles
// call the intrinsics, run under qemu; the portable rows also on x86-64 (JIT)
// and on ARMv7 (qemu-arm) against the answers the oracle printed.

#include "ArmNeonRowCases.h"
#include "ByName.h"
#include "EmulationTable.h"
#include "FullSweeps.h"
#include "QemuProgramFixture.h"
#include "target/JitFixture.h"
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

// The C of the harness: the inputs of each case, one oracle per kernel of the
// cases WithOracle accepts, and a _start that prints, for every kernel and
// input, the kernel's index, the input's index, the oracle's bytes (or "-") and
// the library kernel's bytes, in hex.
std::string harnessSource(const std::vector<Kernel> &Kernels,
                          function_ref<bool(const RowCase &)> WithOracle) {
  std::string S = R"(#include <arm_neon.h>
#if defined(__aarch64__)
#include <arm_fp16.h>
#endif
#include ")" ZELTO_FREESTANDING_RUNTIME R"("
typedef void Fn(void *, const void *, const void *, const void *);
typedef unsigned char Bytes[3][16];
struct Entry { Fn *lib, *oracle; const Bytes *in; int inputs, size; };
static char Out[1 << 16];
static int Length;
static void flush(void) { writeOutput(Out, Length); Length = 0; }
static void put(char c) { if (Length == sizeof Out) flush(); Out[Length++] = c; }
static void number(int x) { if (x >= 10) number(x / 10); put('0' + x % 10); }
static void hex(const unsigned char *p, int n) {
  for (int i = 0; i < n; ++i) { put("0123456789abcdef"[p[i] >> 4]); put("0123456789abcdef"[p[i] & 15]); }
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
    if (WithOracle(Case)) {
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
  exitProgram(0);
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

// A few immediates of each case: lowest, one middle, one boundary, highest.
std::vector<Kernel> fewImmediates(const std::vector<Kernel> &Kernels) {
  std::vector<Kernel> Few;
  for (size_t Begin = 0, End; Begin < Kernels.size(); Begin = End) {
    for (End = Begin;
         End < Kernels.size() && Kernels[End].Case == Kernels[Begin].Case;
         ++End)
      ;
    size_t N = End - Begin;
    std::set<size_t> Picks = {0, N / 2, N > 1 ? N - 2 : 0, N - 1};
    for (size_t Pick : Picks)
      Few.push_back(Kernels[Begin + Pick]);
  }
  return Few;
}

std::vector<Kernel> selectKernels(bool PortableOnly) {
  std::vector<Kernel> Kernels;
  for (unsigned C = 0; C < std::size(RowCases); ++C)
    if (!PortableOnly || RowCases[C].Portable)
      for (const Kernel &K : caseKernels(C))
        Kernels.push_back(K);
  return Kernels;
}

// The kernels a run compares: every immediate with the whole sweeps,
// otherwise a few of each case.
std::vector<Kernel> sweptKernels(bool PortableOnly) {
  std::vector<Kernel> Kernels = selectKernels(PortableOnly);
  return fullSweeps() ? Kernels : fewImmediates(Kernels);
}

} // namespace

class ArmNeonRowsTest : public QemuProgramFixture {
protected:
  // Emits the kernels for Platform and CpuKind and links them with the
  // harness compiled for Triple; returns what the program printed.
  std::string runHarness(const std::vector<Kernel> &Kernels, int32_t CpuKind,
                         StringRef Triple, std::vector<std::string> Flags,
                         const std::string &Qemu,
                         function_ref<bool(const RowCase &)> WithOracle) {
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
        compile("harness", harnessSource(Kernels, WithOracle), Triple, Flags);
    int Code = -1;
    std::string Out;
    runFreestanding(Qemu, {Harness, Object}, Code, Out);
    EXPECT_EQ(Code, 0);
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
      CachedKernels = sweptKernels(false);
      Cached =
          parseRun(runHarness(CachedKernels, 11, "aarch64-linux-gnu",
                              {"-march=armv8.2-a+fp16+dotprod+rdm"}, *Found,
                              [](const RowCase &) { return true; }));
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

namespace {

// The constant of type T whose bytes are Bytes.
Constant *constantOf(LLVMContext &C, const AcleType &T, const uint8_t *Bytes) {
  AcleType Element = T;
  Element.Lanes = 0;
  if (T.Lanes)
    return ConstantDataVector::getRaw(
        StringRef(reinterpret_cast<const char *>(Bytes), T.bytes()), T.Lanes,
        Element.get(C));
  uint64_t Value = 0;
  std::memcpy(&Value, Bytes, T.bytes());
  APInt Bits(T.Bits, Value);
  Type *Ty = Element.get(C);
  if (!T.Float)
    return ConstantInt::get(Ty, Bits);
  return ConstantFP::get(Ty, APFloat(Ty->getFltSemantics(), Bits));
}

// void c(ptr out): the row requested on constant operands, the result stored.
Value *buildConstantKernel(Module &M, const Kernel &K, const Operands &In,
                           const std::string &Name) {
  const RowCase &Case = RowCases[K.Case];
  LLVMContext &C = M.getContext();
  BodyBuilder *B = beginFunction(M, Name.c_str(), Type::getVoidTy(C),
                                 {PointerType::getUnqual(C)});
  SmallVector<Value *, 3> Args;
  for (const char *Operand : {Case.A, Case.B, Case.V})
    if (Operand)
      Args.push_back(constantOf(C, parseType(Operand), In[Args.size()].data()));
  Value *Result = byName(B, Case.Row, Args, K.Imm);
  if (Result)
    zelto_Store(B, zelto_LoadArgument(B, 0), Result, 1, false);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  return Result;
}

bool usesFma(const RowCase &Case) {
  return StringRef(Case.Row).starts_with("emulated.vfm") &&
         !StringRef(Case.Row).starts_with("emulated.vfmul");
}

} // namespace

TEST_F(ArmNeonRowsTest, PortableRowsAgreeOnX86JitWithTheOracle) {
  const RunOutput &Run = aarch64Run();
  if (Run.empty())
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  std::vector<Kernel> Kernels = sweptKernels(/*PortableOnly=*/true);
  std::vector<Kernel> Constants = fewImmediates(selectKernels(true));
  JitHarness Jit(6);
  ASSERT_NE(Jit.Jit, nullptr);
  Module *M = Jit.newModule("portable");
  for (size_t K = 0; K < Kernels.size(); ++K)
    buildKernel(*M, Kernels[K], kernelName(K));
  // The inputs baked in as constants: the builder's folder answers.
  std::vector<std::pair<size_t, size_t>> Folded;
  for (size_t K = 0; K < Constants.size(); ++K) {
    const RowCase &Case = RowCases[Constants[K].Case];
    std::vector<Operands> Inputs = caseInputs(Case, /*EdgeOnly=*/true);
    for (size_t I = 0; I < Inputs.size(); ++I) {
      std::string Name = "c_" + std::to_string(Folded.size());
      Value *R = buildConstantKernel(*M, Constants[K], Inputs[I], Name);
      ASSERT_NE(R, nullptr) << Case.Expr;
      // Only the llvm.fma calls stay for the optimiser to fold.
      EXPECT_TRUE(isa<Constant>(R) || usesFma(Case)) << Case.Expr;
      Folded.push_back({K, I});
    }
  }
  Jit.add(M);
  using KernelFn = void(void *, const void *, const void *, const void *);
  using ConstantFn = void(void *);
  auto check = [&](const Kernel &K, size_t Input, const uint8_t *Got,
                   const char *What) {
    const RowCase &Case = RowCases[K.Case];
    AcleType Result = parseType(Case.Result);
    const std::string *Want = oracleFor(Run, K, Input);
    ASSERT_NE(Want, nullptr) << Case.Expr;
    std::string GotHex = hexBytes(Got, Result.bytes());
    EXPECT_TRUE(sameResult(*Want, GotHex, Result, /*AnyNaN=*/true))
        << What << " " << Case.Expr << " I=" << K.I << " J=" << K.J << " input "
        << Input << ": ACLE " << *Want << ", x86-64 " << GotHex;
  };
  for (size_t K = 0; K < Kernels.size(); ++K) {
    auto *Fn = Jit.compile<KernelFn>(M, kernelName(K).c_str());
    ASSERT_NE(Fn, nullptr);
    std::vector<Operands> Inputs = caseInputs(RowCases[Kernels[K].Case], false);
    for (size_t I = 0; I < Inputs.size(); ++I) {
      uint8_t Got[16] = {};
      Fn(Got, Inputs[I][0].data(), Inputs[I][1].data(), Inputs[I][2].data());
      check(Kernels[K], I, Got, "loaded");
    }
  }
  for (size_t F = 0; F < Folded.size(); ++F) {
    auto *Fn = Jit.compile<ConstantFn>(M, ("c_" + std::to_string(F)).c_str());
    ASSERT_NE(Fn, nullptr);
    uint8_t Got[16] = {};
    Fn(Got);
    check(Constants[Folded[F].first], Folded[F].second, Got, "constant");
  }
}

TEST_F(ArmNeonRowsTest, PortableRowsAgreeOnArmv7WithTheOracle) {
  const RunOutput &Run = aarch64Run();
  auto Qemu = sys::findProgramByName("qemu-arm");
  if (Run.empty() || !Qemu)
    GTEST_SKIP() << "qemu-aarch64 or qemu-arm is not installed";
  // llvm.fma becomes a call of the C library's fmaf or fma on ARMv7 without
  // vfpv4, which a freestanding harness does not have.
  std::vector<Kernel> Kernels;
  for (const Kernel &K : sweptKernels(/*PortableOnly=*/true))
    if (!usesFma(RowCases[K.Case]))
      Kernels.push_back(K);
  // ARMv7's Advanced SIMD flushes subnormals and returns the default NaN, so
  // its own intrinsics answer for arithmetic on vectors of float; ARMv7's ACLE
  // has no laneq or vcopy forms.
  auto Armv7Oracle = [](const RowCase &Case) {
    AcleType Result = parseType(Case.Result);
    StringRef Expr(Case.Expr);
    return Result.Float && Result.Lanes && !Expr.contains("laneq") &&
           !Expr.starts_with("vcopy");
  };
  RunOutput Armv7 = parseRun(runHarness(Kernels, 8, "armv7a-linux-gnueabi",
                                        {"-mfpu=neon", "-mfloat-abi=softfp"},
                                        *Qemu, Armv7Oracle));
  size_t Compared = 0;
  for (const auto &[Key, Answers] : Armv7) {
    const Kernel &K = Kernels[Key.first];
    const RowCase &Case = RowCases[K.Case];
    const std::string *Want =
        Answers.first == "-" ? oracleFor(Run, K, Key.second) : &Answers.first;
    ASSERT_NE(Want, nullptr) << Case.Expr;
    ++Compared;
    EXPECT_TRUE(sameResult(*Want, Answers.second, parseType(Case.Result),
                           /*AnyNaN=*/false))
        << Case.Expr << " I=" << K.I << " J=" << K.J << " input " << Key.second
        << ": ACLE " << *Want << ", ARMv7 " << Answers.second;
  }
  EXPECT_GT(Compared, 0u);
}
