// In strict float mode a folded math constant is what the same call computes
// at run time: every function the deterministic folding handles, on a table
// of operands per function, optimised at levels 1 to 3 (and at level 2 with
// the high math precision), linked with a C driver and run natively on
// x86-64 and under qemu on AArch64. The driver compares each folded constant
// with the run-time result on the same operands.

#include "ZeltoCustomContext.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/bit.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Which table operandsOf builds: single operands around [-1, 1], single operands of any magnitude,
// base and exponent pairs, or two independent operands.
enum class Domain { UnitRange, Any, Pow, Pairs };

// Id is both part of the intrinsic's name and the seed of the operand generator. Arity 2 adds a
// second operand to the call and the table, and Id 31 alone selects the sincos form with two
// result pointers.
struct FoldedFunction {
  const char *Name;
  unsigned Id;
  unsigned Arity; // sincos: 1, with two results
  Domain Operands;
};

// Each entry becomes a double and a float variant, both in every module and in the driver.
const FoldedFunction FoldedFunctions[] = {
    {"acos", 2, 1, Domain::UnitRange}, {"asin", 4, 1, Domain::UnitRange},
    {"atan2", 6, 2, Domain::Pairs},    {"atan", 7, 1, Domain::Any},
    {"cos", 10, 1, Domain::Any},       {"cosh", 11, 1, Domain::Any},
    {"exp10", 15, 1, Domain::Any},     {"exp2", 16, 1, Domain::Any},
    {"exp", 17, 1, Domain::Any},       {"fmod", 20, 2, Domain::Pairs},
    {"log10", 25, 1, Domain::Any},     {"log", 27, 1, Domain::Any},
    {"pow", 29, 2, Domain::Pow},       {"sin", 30, 1, Domain::Any},
    {"sincos", 31, 1, Domain::Any},    {"sinh", 36, 1, Domain::Any},
    {"tan", 38, 1, Domain::Any},       {"tanh", 39, 1, Domain::Any},
    {"sqrt", 44, 1, Domain::Any},      {"log2", 68, 1, Domain::Any},
};

using OperandPairs = std::vector<std::pair<double, double>>;

// The edge values of each domain, the operands where SLEEF's u10 and
// deterministic u35 results were seen to differ (pow(2, 0.5) in double,
// tanhf(0x1.1cca1cp+3)), then fixed-seed random ones.
OperandPairs operandsOf(const FoldedFunction &F) {
  const double Inf = std::numeric_limits<double>::infinity();
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  OperandPairs Pairs;
  // Seeded with the function's Id. moduleText and driverSource each call operandsOf on their own,
  // so this seed gives them the same operands in the same order, and the constants of c_ line up
  // index by index with the driver's x and y arrays.
  std::mt19937_64 Random(F.Id);
  switch (F.Operands) {
  // 11 fixed values plus 40 random ones give 51 operands; 2.0 and NaN lie outside [-1, 1], and the
  // second component stays 0 for one-operand functions.
  case Domain::UnitRange: {
    for (double X :
         {-1.0, -0.5, 0.0, -0.0, 1e-5, 0.3, 0.7, 0.999, 1.0, 2.0, NaN})
      Pairs.push_back({X, 0});
    std::uniform_real_distribution<double> Unit(-1, 1);
    for (int I = 0; I < 40; ++I)
      Pairs.push_back({Unit(Random), 0});
    break;
  }
  case Domain::Any: {
    // 13 fixed plus 40 random give 53 operands. 1e-310 is a double subnormal that rounds to zero
    // as a float, and 0x1.1cca1cp+3 is the tanhf operand named above.
    for (double X : {0.5, 2.0, 10.0, -3.0, 0x1.1cca1cp+3, 1e-3, 100.0, 1e-310,
                     0.0, -0.0, Inf, -Inf, NaN})
      Pairs.push_back({X, 0});
    std::uniform_real_distribution<double> Moderate(-20, 20);
    for (int I = 0; I < 40; ++I)
      Pairs.push_back({Moderate(Random), 0});
    break;
  }
  case Domain::Pow: {
    // 11 fixed pairs plus 40 random give 51. The fixed pairs include a negative base with an
    // integral exponent, a negative base with a cube-root exponent, zero to a negative power, and
    // NaN on each side.
    Pairs = {{2, 0.5},   {10, -3},      {0.5, 3.3}, {-2, 3},
             {1.5, 100}, {-8, 1.0 / 3}, {3, 0.25},  {0, -1},
             {1, NaN},   {NaN, 0},      {Inf, 0.5}};
    std::uniform_real_distribution<double> Base(0, 10), Exponent(-10, 10);
    for (int I = 0; I < 40; ++I)
      Pairs.push_back({Base(Random), Exponent(Random)});
    break;
  }
  case Domain::Pairs: {
    // 8 fixed pairs plus 40 random give 48, with signed zeros as the second operand and an
    // infinity on either side.
    Pairs = {{0, -0.0}, {1, 0},   {-1, -0.0}, {1e300, 1e-10},
             {5.5, 2},  {Inf, 2}, {2, Inf},   {NaN, 1}};
    std::uniform_real_distribution<double> Moderate(-10, 10);
    for (int I = 0; I < 40; ++I)
      Pairs.push_back({Moderate(Random), Moderate(Random)});
    break;
  }
  }
  return Pairs;
}

// The value in IR text: float constants are written as the double they
// widen to.
std::string irConstant(double X, bool Double) {
  // IR writes a float constant as the hex bits of a double that must be exact in float, so the
  // value is first rounded to float. For 1.0 the text is 0x3FF0000000000000, padded to 16 digits.
  double Value = Double ? X : double(float(X));
  return "0x" + utohexstr(bit_cast<uint64_t>(Value), /*LowerCase=*/false, 16);
}

std::string cConstant(double X, bool Double) {
  // Rounded through float as in irConstant, so each C array element equals the IR constant at the
  // same index. %a prints NaN and infinity as words that C does not take as constants, hence the
  // builtins. Other values print as hex floats, with an f suffix for float: 1.5 gives 0x1.8p+0f.
  double Value = Double ? X : double(float(X));
  if (std::isnan(Value))
    return Double ? "__builtin_nan(\"\")" : "__builtin_nanf(\"\")";
  if (std::isinf(Value))
    return std::string(Value < 0 ? "-" : "") +
           (Double ? "__builtin_inf()" : "__builtin_inff()");
  char Text[64];
  std::snprintf(Text, sizeof Text, Double ? "%a" : "%af", Value);
  return Text;
}

class StrictFoldingTest : public LinkFixture {
protected:
  // Each test gets its own context, created before it and destroyed after it.
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // One module of Prefix's functions for every folded function and
  // precision: c_<f>_<d|f>(out) stores the call on each table operand as
  // constants, rt_<f>_<d|f>(x, y, out, n) the call on the operands it reads.
  static std::string moduleText(const std::string &Prefix) {
    std::string Text;
    for (const FoldedFunction &F : FoldedFunctions)
      for (bool Double : {true, false}) {
        std::string T = Double ? "double" : "float";
        std::string Suffix = Double ? "f64" : "f32";
        std::string Name = Prefix + F.Name + (Double ? "_d" : "_f");
        // sincos returns void and writes its two results through pointers, so it gets its own
        // declaration, calls and stores.
        bool Sincos = F.Id == 31;
        // The callee is a quoted name built from the table: @"zelto.intrinsic.pow.29.f64.f64" for
        // pow in double, and @"zelto.intrinsic.sincos.31.f32.p0.p0" for sincos in float.
        std::string Callee = "@\"zelto.intrinsic." + std::string(F.Name) + "." +
                             std::to_string(F.Id) + "." + Suffix;
        std::string Params = T;
        if (F.Arity == 2) {
          Callee += "." + Suffix;
          Params += ", " + T;
        }
        if (Sincos) {
          Callee += ".p0.p0";
          Params += ", ptr, ptr";
        }
        Callee += "\"";
        Text += "declare " + std::string(Sincos ? "void" : T) + " " + Callee +
                "(" + Params + ")\n";
        OperandPairs Pairs = operandsOf(F);
        // Constants.
        Text += "define void @c_" + Name + "(ptr %out, ptr %out2) {\n";
        // Operand K's call has only constant arguments and its result goes to out[K], so folding
        // should leave just a stored constant.
        for (size_t I = 0; I < Pairs.size(); ++I) {
          std::string K = std::to_string(I);
          std::string Args = T + " " + irConstant(Pairs[I].first, Double);
          if (F.Arity == 2)
            Args += ", " + T + " " + irConstant(Pairs[I].second, Double);
          Text += "  %p" + K + " = getelementptr " + T + ", ptr %out, i64 " +
                  K + "\n";
          if (Sincos) {
            Text += "  %q" + K + " = getelementptr " + T + ", ptr %out2, i64 " +
                    K + "\n  call void " + Callee + "(" + Args + ", ptr %p" +
                    K + ", ptr %q" + K + ")\n";
            continue;
          }
          Text += "  %r" + K + " = call " + T + " " + Callee + "(" + Args +
                  ")\n  store " + T + " %r" + K + ", ptr %p" + K + "\n";
        }
        Text += "  ret void\n}\n";
        // The run time.
        Text += "define void @rt_" + Name +
                "(ptr %x, ptr %y, ptr %out, ptr %out2, i32 %n) {\n"
                "entry:\n  br label %loop\nloop:\n"
                "  %i = phi i32 [ 0, %entry ], [ %next, %loop ]\n"
                "  %px = getelementptr " +
                T + ", ptr %x, i32 %i\n  %vx = load " + T +
                ", ptr %px\n  %py = getelementptr " + T +
                ", ptr %y, i32 %i\n  %vy = load " + T +
                ", ptr %py\n  %po = getelementptr " + T +
                ", ptr %out, i32 %i\n  %po2 = getelementptr " + T +
                ", ptr %out2, i32 %i\n";
        // The rt_ loop loads x[i] and y[i] even for one-operand functions, whose y the driver
        // fills with zeros. It tests i + 1 == n only after the body, and the driver passes the
        // table's size as n.
        std::string Args = T + " %vx";
        if (F.Arity == 2)
          Args += ", " + T + " %vy";
        if (Sincos)
          Text +=
              "  call void " + Callee + "(" + Args + ", ptr %po, ptr %po2)\n";
        else
          Text += "  %r = call " + T + " " + Callee + "(" + Args +
                  ")\n  store " + T + " %r, ptr %po\n";
        Text += "  %next = add i32 %i, 1\n"
                "  %done = icmp eq i32 %next, %n\n"
                "  br i1 %done, label %exit, label %loop\n"
                "exit:\n  ret void\n}\n";
      }
    return Text;
  }

  // The driver: for every module prefix, function and precision, the folded
  // constants against the run-time results, same bits or both NaN; prints
  // each difference and exits with their count.
  static std::string driverSource(const std::vector<std::string> &Prefixes) {
    // differ treats two NaNs of the same width as equal whatever their bits, and otherwise
    // compares bytes, so +0 against -0 or a change in the last bit counts as a difference.
    std::string Text = "#include <stdio.h>\n#include <string.h>\n"
                       "static int differ(const void *a, const void *b, int "
                       "size) {\n  if (size == 8) { double x, y; memcpy(&x, "
                       "a, 8); memcpy(&y, b, 8);\n    if (x != x && y != y) "
                       "return 0; }\n  else { float x, y; memcpy(&x, a, 4); "
                       "memcpy(&y, b, 4);\n    if (x != x && y != y) return "
                       "0; }\n  return memcmp(a, b, size) != 0;\n}\n"
                       "int main(void) {\n  int bad = 0;\n";
    std::string Declarations;
    for (const FoldedFunction &F : FoldedFunctions)
      for (bool Double : {true, false}) {
        std::string T = Double ? "double" : "float";
        std::string Base = std::string(F.Name) + (Double ? "_d" : "_f");
        OperandPairs Pairs = operandsOf(F);
        std::string N = std::to_string(Pairs.size());
        std::string Xs, Ys;
        for (auto [X, Y] : Pairs) {
          Xs += cConstant(X, Double) + ", ";
          Ys += cConstant(Y, Double) + ", ";
        }
        // x, y and the output arrays are declared once per function and precision and reused by
        // each prefix's calls, so every build is checked on the same operands.
        Text += "  {\n    static const " + T + " x[] = {" + Xs + "}, y[] = {" +
                Ys + "};\n    static " + T + " c[" + N + "], c2[" + N +
                "], r[" + N + "], r2[" + N + "];\n";
        for (const std::string &Prefix : Prefixes) {
          std::string Name = Prefix + Base;
          Declarations += "void c_" + Name + "(" + T + " *, " + T +
                          " *);\nvoid rt_" + Name + "(const " + T +
                          " *, const " + T + " *, " + T + " *, " + T +
                          " *, int);\n";
          // Second outputs are compared only for sincos; for every other function the condition
          // reads 0 && and skips them. Values are widened to double for %a.
          Text += "    c_" + Name + "(c, c2);\n    rt_" + Name +
                  "(x, y, r, r2, " + N + ");\n    for (int i = 0; i < " + N +
                  "; i++)\n      if (differ(&c[i], &r[i], sizeof c[i]) || (" +
                  (F.Id == 31 ? "1" : "0") +
                  " && differ(&c2[i], &r2[i], sizeof c[i]))) {\n"
                  "        printf(\"" +
                  Name +
                  "(%a, %a): folded %a %a, run time %a %a\\n\", (double)x[i], "
                  "(double)y[i], (double)c[i], (double)c2[i], (double)r[i], "
                  "(double)r2[i]);\n        bad++;\n      }\n";
        }
        Text += "  }\n";
      }
    // Prototypes come before main so its calls resolve; the exit status is 1 when any value
    // differed and 0 otherwise.
    return Declarations + Text + "  return bad != 0;\n}\n";
  }

  // The object of one module for the platform and CPU kind, strict float
  // mode, optimised at Level; every constant function must be left without
  // calls.
  std::string strictObject(int32_t CpuKind, int32_t Precision, int32_t Level,
                           const std::string &Prefix) {
    // Target for Linux at the given CPU kind and math precision, in strict float mode; the other
    // arguments are the same for every build.
    TargetRecord Record(
        zelto_CreateTargetMachine(ZELTO_PLATFORM_LINUX, nullptr, CpuKind, false,
                                  ZELTO_OBJECT_FORMAT_DEFAULT, Precision, 2,
                                  ZELTO_FLOAT_MODE_STRICT, 0, false));
    std::string Text = moduleText(Prefix);
    CapturedMessages Messages;
    Module *M = zelto_ReadModule(Ctx, Text.data(), Text.size(), &Messages,
                                 CapturedMessages::message);
    EXPECT_TRUE(M) << Messages.joined();
    // Without a module there is no object to return; the parse messages were already reported
    // above.
    if (!M)
      return "";
    zelto_SetTargetMachineForModule(M, Record.get());
    zelto_FinalizeModule(M, Record.get());
    zelto_OptimizeModule(M, Record.get(), nullptr, nullptr, Level, false, 0);
    EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
        << Messages.joined();
    // A call left in a c_ function would compute at run time exactly what rt_ does, and the
    // comparison would pass without any folding. Requiring no call at all shows that every
    // constant call was folded.
    for (Function &F : *M)
      if (F.getName().starts_with("c_"))
        for (Instruction &I : instructions(F))
          EXPECT_FALSE(isa<CallBase>(I))
              << F.getName().str() << " keeps " << I.getOpcodeName();
    std::string Object = objectFile(Record.get(), *M, Prefix + "strict.o");
    // The module is freed once its object bytes are held in the returned string.
    zelto_DestroyModule(M);
    return Object;
  }

  // Levels 1 to 3 at the standard math precision and level 2 at the high
  // one, linked against Sleef and run.
  void runTarget(int32_t CpuKind, const std::string &Triple,
                 const char *SleefLibrary, const char *Qemu,
                 const char *GuestRoot) {
    struct Build {
      int32_t Precision, Level;
    };
    // Four builds, each under its own prefix of precision and level, so all their c_ and rt_
    // symbols can link into one executable driven by one main.
    const Build Builds[] = {{ZELTO_MATH_PRECISION_STANDARD, 1},
                            {ZELTO_MATH_PRECISION_STANDARD, 2},
                            {ZELTO_MATH_PRECISION_STANDARD, 3},
                            {ZELTO_MATH_PRECISION_HIGH, 2}};
    std::vector<std::string> Objects, Prefixes;
    for (const Build &B : Builds) {
      std::string Prefix = "p" + std::to_string(B.Precision) + "_l" +
                           std::to_string(B.Level) + "_";
      SCOPED_TRACE(Prefix);
      Objects.push_back(strictObject(CpuKind, B.Precision, B.Level, Prefix));
      Prefixes.push_back(Prefix);
    }
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::string Exe = path("strict-" + Triple);
    std::string Driver = writeFile("strict.c", driverSource(Prefixes));
    std::string LibraryDir = sys::path::parent_path(SleefLibrary).str();
    // The driver builds at -O0 and links with lld against every build's object, then SLEEF from
    // its library's directory, then libm.
    std::vector<std::string> Args = {
        Clang,          "--target=" + Triple, "-O0",
        "-fuse-ld=lld", "-static-libgcc",     Driver};
    Args.insert(Args.end(), Objects.begin(), Objects.end());
    Args.insert(Args.end(), {"-L" + LibraryDir, "-lsleef", "-lm", "-o", Exe});
    ASSERT_EQ(sys::ExecuteAndWait(
                  Clang, std::vector<StringRef>(Args.begin(), Args.end())),
              0);
    std::string Out;
    int Code;
    // Under qemu, -L points the guest's loader at its root and -E passes LD_LIBRARY_PATH so the
    // SLEEF library is found there; on x86-64 the executable runs directly.
    if (Qemu) {
      std::string LibraryPath = "LD_LIBRARY_PATH=" + LibraryDir;
      Code = run(Qemu, {Qemu, "-L", GuestRoot, "-E", LibraryPath, Exe}, &Out);
    } else {
      Code = run(Exe, {Exe}, &Out);
    }
    // A failure shows at most the first 4000 characters of the differences the driver printed.
    EXPECT_EQ(Code, 0) << Out.substr(0, 4000);
  }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(StrictFoldingTest, FoldedConstantsAreTheRunTimeResultsOnX86_64) {
  runTarget(ZELTO_CPU_X64_SSE4, "x86_64-linux-gnu", SLEEF_LIBRARY_X86_64,
            nullptr, nullptr);
}

TEST_F(StrictFoldingTest, FoldedConstantsAreTheRunTimeResultsOnAArch64) {
  // The AArch64 run needs qemu-aarch64 on the search path; without it the test is skipped rather
  // than failed.
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (!Qemu)
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  runTarget(ZELTO_CPU_ARMV8A, "aarch64-linux-gnu", SLEEF_LIBRARY_AARCH64,
            Qemu->c_str(), "/usr/aarch64-linux-gnu");
}

} // namespace
