// The IR the Arm Neon emulation rows build for the shapes whose details
// matter (declaration names, masks, flags), and the instruction each routine
// shape selects on AArch64 at level 2.

#include "ArmNeonRowCases.h"
#include "target/JitFixture.h"
#include "target/LinkFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace llvm;
using namespace neonrows;

namespace {

// A request for one named emulation row. The operands and the result are ACLE type names that
// parseType turns into IR types in the module's context. Imm is passed unchanged as the row's
// immediate. IRShapes searches for every entry of Patterns in the printed IR. AsmShapes uses only
// Patterns[0], against the disassembly. The vfmul test leaves Patterns empty, because it compares
// instructions instead.
struct RowShape {
  const char *Row;
  std::vector<const char *> Operands; // ACLE type names
  int32_t Imm;
  const char *Result;
  // These are ECMAScript regular expressions. Where the IR test searches for them, ^ and $ anchor
  // at each line, so "^ *ret <8 x i8> %0$" matches only a whole return line.
  std::vector<const char *> Patterns; // regular expressions over the body
};

// clang-format off
const RowShape IRShapes[] = {
    {"emulated.vcopy.lane", {"int16x4_t", "int16x4_t"}, 0x31, "int16x4_t", {"extractelement <4 x i16> %1, i64 3", "insertelement <4 x i16> %0, i16 %\\d+, i64 1"}},
    {"emulated.vdup.lane", {"float32x4_t"}, 0x42, "float32x4_t", {"extractelement <4 x float> %0, i64 2"}},
    {"emulated.vdup.lane", {"float32x4_t"}, 0x82, "float32x8_t", {"<8 x float>"}},
    {"emulated.vext", {"int8x8_t", "int8x8_t"}, 3, "int8x8_t", {"shufflevector <8 x i8> %0, <8 x i8> %1, <8 x i32> <i32 3, i32 4, i32 5, i32 6, i32 7, i32 8, i32 9, i32 10>"}},
    {"emulated.vsra", {"int8x8_t", "int8x8_t"}, 3, "int8x8_t", {"ashr <8 x i8> %1, splat \\(i8 3\\)", "add <8 x i8> %\\d+, %0"}},
    {"emulated.vsra", {"int8x8_t", "int8x8_t"}, 8, "int8x8_t", {"ashr <8 x i8> %1, splat \\(i8 7\\)"}},
    {"emulated.vlsra", {"int8x8_t", "int8x8_t"}, 3, "int8x8_t", {"lshr <8 x i8> %1, splat \\(i8 3\\)", "add <8 x i8> %\\d+, %0"}},
    {"emulated.vlsra", {"int8x8_t", "int8x8_t"}, 8, "int8x8_t", {"^ *ret <8 x i8> %0$"}},
    {"emulated.vrsrad.n", {"int64_t", "int64_t"}, 3, "int64_t", {"call i64 @llvm.aarch64.neon.srshl.i64\\(i64 %1, i64 -3\\)", "add i64 %\\d+, %0"}},
    {"emulated.vursrad.n", {"uint64_t", "uint64_t"}, 1, "uint64_t", {"@llvm.aarch64.neon.urshl.i64\\(i64 %1, i64 -1\\)"}},
    {"emulated.vshrn", {"int16x8_t"}, 4, "int8x8_t", {"lshr <8 x i16> %0, splat \\(i16 4\\)", "trunc <8 x i16> %\\d+ to <8 x i8>"}},
    {"emulated.vshrn.high", {"int8x8_t", "int16x8_t"}, 4, "int8x16_t", {"shufflevector <8 x i8> %0, <8 x i8> %\\d+, <16 x i32> <i32 0, i32 1, "}},
    {"emulated.vqrshrn.high", {"int16x4_t", "int32x4_t"}, 5, "int16x8_t", {"call <4 x i16> @llvm.aarch64.neon.sqrshrn.v4i16\\(<4 x i32> %1, i32 5\\)"}},
    {"emulated.vqshrn.scalar.n", {"int32_t"}, 5, "int16_t", {"insertelement <4 x i32> undef, i32 %0, i64 0", "@llvm.aarch64.neon.sqshrn.v4i16\\(<4 x i32> %\\d+, i32 5\\)", "extractelement <4 x i16> %\\d+, i64 0"}},
    {"emulated.vshll", {"int8x8_t"}, 8, "int16x8_t", {"sext <8 x i8> %0 to <8 x i16>", "shl nsw <8 x i16> %\\d+, splat \\(i16 8\\)"}},
    {"emulated.vushll", {"uint8x8_t"}, 7, "uint16x8_t", {"zext <8 x i8> %0 to <8 x i16>", "shl nuw nsw <8 x i16> %\\d+, splat \\(i16 7\\)"}},
    {"emulated.vushll", {"uint8x8_t"}, 8, "uint16x8_t", {"shl nuw <8 x i16> %\\d+, splat \\(i16 8\\)"}},
    {"emulated.vushll.high", {"uint8x16_t"}, 2, "uint16x8_t", {"<8 x i32> <i32 8, i32 9, i32 10, i32 11, i32 12, i32 13, i32 14, i32 15>"}},
    {"emulated.vsli.scalar.n", {"int64_t", "int64_t"}, 3, "int64_t", {"call <1 x i64> @llvm.aarch64.neon.vsli.v1i64\\(<1 x i64> %\\d+, <1 x i64> %\\d+, i32 3\\)"}},
    {"emulated.vqshl.scalar.n", {"int8_t"}, 2, "int8_t", {"@llvm.aarch64.neon.sqshl.v8i8\\(<8 x i8> %\\d+, <8 x i8> <i8 2, i8 undef"}},
    {"emulated.vqshl.scalar.n", {"int64_t"}, 2, "int64_t", {"@llvm.aarch64.neon.sqshl.v1i64"}},
    {"emulated.vqshlu.n", {"int16x8_t"}, 3, "int16x8_t", {"@llvm.aarch64.neon.sqshlu.v8i16\\(<8 x i16> %0, <8 x i16> splat \\(i16 3\\)\\)"}},
    {"emulated.vcvth.h2s.n", {"float16_t"}, 4, "int16_t", {"call i32 @llvm.aarch64.neon.vcvtfp2fxs.i32.f16\\(half %0, i32 4\\)", "trunc i32 %\\d+ to i16"}},
    {"emulated.vcvth.s2h.n", {"int16_t"}, 4, "float16_t", {"sext i16 %0 to i32", "call half @llvm.aarch64.neon.vcvtfxs2fp.f16.i32\\(i32 %\\d+, i32 4\\)"}},
    {"emulated.vcvth.h2u", {"float16_t"}, 7, "int16_t", {"call i32 @llvm.aarch64.neon.fcvtzu.i32.f16\\(half %0\\)"}},
    {"emulated.vfma.lane", {"float32x4_t", "float32x4_t", "float32x2_t"}, 1, "float32x4_t", {"<2 x float> %2, <2 x float> undef, <4 x i32> <i32 1, i32 1, i32 1, i32 1>", "call <4 x float> @llvm.fma.v4f32\\(<4 x float> %1, <4 x float> %\\d+, <4 x float> %0\\)"}},
    {"emulated.vfms.lane", {"float32x4_t", "float32x4_t", "float32x2_t"}, 1, "float32x4_t", {"fneg <4 x float> %1", "@llvm.fma.v4f32"}},
    {"emulated.vfmla.lane", {"float32x4_t", "float32x4_t", "float32x2_t"}, 1, "float32x4_t", {"fmul <4 x float> %1, %\\d+", "fadd <4 x float> %0, %\\d+"}},
    {"emulated.vfmls.lane", {"float32x4_t", "float32x4_t", "float32x2_t"}, 1, "float32x4_t", {"fsub <4 x float> %0, %\\d+"}},
    {"emulated.vmull.lane", {"int16x4_t", "int16x4_t"}, 3, "int32x4_t", {"call <4 x i32> @llvm.aarch64.neon.smull.v4i32\\(<4 x i16> %0, <4 x i16> %\\d+\\)"}},
    {"emulated.vmull.high.lane", {"int16x8_t", "int16x4_t"}, 1, "int32x4_t", {"<8 x i16> %0, <8 x i16> undef, <4 x i32> <i32 4, i32 5, i32 6, i32 7>", "@llvm.aarch64.neon.smull.v4i32"}},
    {"emulated.vqdmulh.lane.scalar", {"int16_t", "int16x4_t"}, 2, "int16_t", {"call <4 x i16> @llvm.aarch64.neon.sqdmulh.v4i16"}},
    {"emulated.vqdmulhs.lane", {"int32_t", "int32x2_t"}, 1, "int32_t", {"call i32 @llvm.aarch64.neon.sqdmulh.i32\\(i32 %0, i32 %\\d+\\)"}},
    {"emulated.vqdmulls.lane", {"int32_t", "int32x2_t"}, 1, "int64_t", {"call i64 @llvm.aarch64.neon.sqdmulls.scalar\\(i32 %0, i32 %\\d+\\)"}},
    {"emulated.vqdmlalh.lane", {"int32_t", "int16_t", "int16x8_t"}, 5, "int32_t", {"call <4 x i32> @llvm.aarch64.neon.sqdmull.v4i32\\(<4 x i16>", "call i32 @llvm.aarch64.neon.sqadd.i32\\(i32 %0, i32 %\\d+\\)"}},
    {"emulated.vqrdmlah.lane", {"int16x4_t", "int16x4_t", "int16x4_t"}, 1, "int16x4_t", {"call <4 x i16> @llvm.aarch64.neon.sqrdmlah.v4i16\\(<4 x i16> %0, <4 x i16> %1, <4 x i16> %\\d+\\)"}},
    {"emulated.vqrdmlshs.lane", {"int32_t", "int32_t", "int32x4_t"}, 3, "int32_t", {"call i32 @llvm.aarch64.neon.sqrdmlsh.i32\\(i32 %0, i32 %1, i32 %\\d+\\)"}},
    {"emulated.vqrdmlahh.lane", {"int16_t", "int16_t", "int16x8_t"}, 2, "int16_t", {"<8 x i16> %2, <8 x i16> undef, <4 x i32> <i32 2, i32 9, i32 9, i32 9>", "@llvm.aarch64.neon.sqrdmlah.v4i16"}},
    {"emulated.sdot.lane", {"int32x2_t", "int8x8_t", "int8x16_t"}, 3, "int32x2_t", {"bitcast <16 x i8> %2 to <4 x i32>", "<4 x i32> %\\d+, <4 x i32> undef, <2 x i32> <i32 3, i32 3>", "bitcast <2 x i32> %\\d+ to <8 x i8>", "call <2 x i32> @llvm.aarch64.neon.sdot.v2i32.v8i8\\(<2 x i32> %0, <8 x i8> %1, <8 x i8> %\\d+\\)"}},
};

// One shape per routine kind whose instruction matters, with the instruction
// llvm-objdump must show in its function.
const RowShape AsmShapes[] = {
    {"emulated.vqrshrn.high", {"int16x4_t", "int32x4_t"}, 5, "int16x8_t", {"sqrshrn2\\s"}},
    {"emulated.vrsrad.n", {"int64_t", "int64_t"}, 3, "int64_t", {"srsra\\s|srshr\\s[^\\n]*#0x3\\n[\\s\\S]*\\sadd\\s"}},
    {"emulated.vmull.high.lane", {"int16x8_t", "int16x4_t"}, 1, "int32x4_t", {"smull2\\s[^\\n]*\\.h\\[1\\]"}},
    {"emulated.sdot.lane", {"int32x4_t", "int8x16_t", "int8x16_t"}, 3, "int32x4_t", {"sdot\\s[^\\n]*\\.4b\\[3\\]"}},
    {"emulated.vcvth.h2s.n", {"float16_t"}, 4, "int16_t", {"fcvtzs\\s+h\\d+, h\\d+, #0x4"}},
    {"emulated.vqrdmlah.lane", {"int16x4_t", "int16x4_t", "int16x4_t"}, 1, "int16x4_t", {"sqrdmlah\\s[^\\n]*\\.h\\[1\\]"}},
};
// clang-format on

// f(operands...) -> result, the row requested on the function's arguments.
Value *buildRow(Module &M, const RowShape &Shape, const std::string &Name) {
  // Builds a function Name whose parameters are the operand types and whose return type is
  // Shape.Result. It loads each argument and hands them, with Imm, to the byname call that matches
  // the operand count. It returns the row's value, and the tests assert that this value is not
  // null.
  LLVMContext &C = M.getContext();
  std::vector<Type *> Params;
  for (const char *Operand : Shape.Operands)
    Params.push_back(parseType(Operand).get(C));
  BodyBuilder *B =
      beginFunction(M, Name.c_str(), parseType(Shape.Result).get(C), Params);
  // The slots are zeroed, so the entries past the operand count are null rather than
  // indeterminate. Every shape here has one to three operands.
  Value *Args[3] = {};
  for (unsigned I = 0; I < Params.size(); ++I)
    Args[I] = zelto_LoadArgument(B, I);
  // One operand goes to byname1 and two go to byname2. Any other count goes to byname3, which
  // reads all three slots.
  Value *R = Params.size() == 1
                 ? zelto_Intrinsic_byname1(B, Shape.Row, Args[0], Shape.Imm, 0,
                                           0, nullptr)
             : Params.size() == 2
                 ? zelto_Intrinsic_byname2(B, Shape.Row, Args[0], Args[1],
                                           Shape.Imm, 0, 0, nullptr)
                 : zelto_Intrinsic_byname3(B, Shape.Row, Args[0], Args[1],
                                           Args[2], Shape.Imm, 0, 0, nullptr);
  zelto_Return(B, R);
  zelto_EndFunctionBody(B);
  return R;
}

// Prints F's IR into a string, so the regex and nsw checks can run over the body text.
std::string text(const Function &F) {
  std::string S;
  raw_string_ostream OS(S);
  F.print(OS);
  return S;
}

} // namespace

// A fixture for the tests below; it adds no members of its own.
class ArmNeonEmulationTest : public LinkFixture {};

// Every IR shape becomes function f<index> in one module for createTarget(13, 11). Each one's
// result type and patterns are checked, and the whole module is verified at the end.
TEST_F(ArmNeonEmulationTest, RowsBuildTheirDeclarationsMasksAndFlags) {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(13, 11);
  Module *M = zelto_BeginModule(Ctx, "shapes");
  zelto_SetTargetMachineForModule(M, Target.get());
  // The index in the name is what the nsw check relies on. f16 is IRShapes[16], the uint8x8_t
  // vushll by 8, so inserting a shape before it would point that check at a different row.
  for (size_t I = 0; I < std::size(IRShapes); ++I) {
    const RowShape &Shape = IRShapes[I];
    // Several rows repeat with different immediates, such as vsra by 3 and by 8. Tracing the row
    // name together with the immediate tells those failures apart.
    SCOPED_TRACE(std::string(Shape.Row) + " imm " + std::to_string(Shape.Imm));
    Value *R = buildRow(*M, Shape, "f" + std::to_string(I));
    ASSERT_NE(R, nullptr);
    // Comparing types catches a row that ignores the requested width. For example, the vdup.lane
    // shape that asks for float32x8_t from a float32x4_t operand must return <8 x float>.
    EXPECT_EQ(R->getType(), parseType(Shape.Result).get(M->getContext()));
    std::string Body = text(*M->getFunction("f" + std::to_string(I)));
    for (const char *Pattern : Shape.Patterns)
      EXPECT_TRUE(std::regex_search(
          Body,
          std::regex(Pattern, std::regex::ECMAScript | std::regex::multiline)))
          << Pattern << "\n"
          << Body;
  }
  // A full-width unsigned widening shift keeps no signed-wrap flag.
  EXPECT_EQ(text(*M->getFunction("f16")).find("nsw"), std::string::npos);
  // verifyModule returns true when the module is broken, which is why the result is expected to be
  // false. Its messages are gathered into Errors and printed with the failure.
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  // The module is destroyed before the context that created it.
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
}

// Builds each AsmShapes entry as row<index> and emits one object for the level-2 AArch64 target.
// It disassembles the whole object once, cuts out each function's part of the listing, and
// searches that part for the shape's instruction pattern.
TEST_F(ArmNeonEmulationTest, RowsSelectTheirInstructionOnAArch64) {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(13, 11);
  Module *M = zelto_BeginModule(Ctx, "asm");
  zelto_SetTargetMachineForModule(M, Target.get());
  for (size_t I = 0; I < std::size(AsmShapes); ++I)
    ASSERT_NE(buildRow(*M, AsmShapes[I], "row" + std::to_string(I)), nullptr);
  std::string Object = finishedObject(Target.get(), M, "rows.o");
  // Later steps use only the emitted object and the tools run on it, so the context can go here.
  zelto_DestroyContext(Ctx);
  std::string Disassembly =
      tool("llvm-objdump", {"-d", "--no-show-raw-insn", Object});
  for (size_t I = 0; I < std::size(AsmShapes); ++I) {
    SCOPED_TRACE(AsmShapes[I].Row);
    // The closing ">:" keeps "<row1>:" from matching the start of "<row10>:".
    std::string Name = "<row" + std::to_string(I) + ">:";
    size_t Begin = Disassembly.find(Name);
    ASSERT_NE(Begin, std::string::npos);
    // This finds the next function's header. For the last function find returns npos, and substr
    // then takes the rest of the listing, because it clamps the length.
    size_t End = Disassembly.find(">:\n", Begin + Name.size());
    std::string Function = Disassembly.substr(Begin, End - Begin);
    // This search uses the default grammar without multiline. The vrsrad pattern therefore accepts
    // either a single srsra or a srshr by #0x3 followed later by an add.
    EXPECT_TRUE(
        std::regex_search(Function, std::regex(AsmShapes[I].Patterns[0])))
        << Function;
  }
}

namespace {

// The instructions of function Name in the listing, without the frame
// record and the return.
std::vector<std::string> bodyInstructions(const std::string &Listing,
                                          const std::string &Name) {
  // Returns the instructions of function Name in Listing, dropping ret and any instruction that
  // names x29. Frame-record code that only one of the two compilers emits therefore cannot make
  // otherwise equal bodies differ.
  std::vector<std::string> Instructions = instructionsOf(Listing, Name);
  erase_if(Instructions, [](StringRef Instruction) {
    return Instruction == "ret" || Instruction.contains("x29");
  });
  return Instructions;
}

} // namespace

// Every shape and lane of "emulated.vfmul.lane" gives the instructions of
// clang 22's ACLE intrinsic for the same lane: one multiply by element.
TEST_F(ArmNeonEmulationTest, VfmulLaneSelectsClangsMultiplyByElement) {
  // Each entry gives the ACLE name, the type A of the result and first operand, and the type B of
  // the vector the lane is taken from.
  const struct {
    const char *Acle, *A, *B;
  } Shapes[] = {
      {"vmul_lane_f16", "float16x4_t", "float16x4_t"},
      {"vmul_laneq_f16", "float16x4_t", "float16x8_t"},
      {"vmulq_lane_f16", "float16x8_t", "float16x4_t"},
      {"vmulq_laneq_f16", "float16x8_t", "float16x8_t"},
      {"vmul_lane_f32", "float32x2_t", "float32x2_t"},
      {"vmul_laneq_f32", "float32x2_t", "float32x4_t"},
      {"vmulq_lane_f32", "float32x4_t", "float32x2_t"},
      {"vmulq_laneq_f32", "float32x4_t", "float32x4_t"},
      {"vmul_lane_f64", "float64x1_t", "float64x1_t"},
      {"vmul_laneq_f64", "float64x1_t", "float64x2_t"},
      {"vmulq_lane_f64", "float64x2_t", "float64x1_t"},
      {"vmulq_laneq_f64", "float64x2_t", "float64x2_t"},
  };
  // This is a half-precision Arm CPU kind, so the f16 shapes can select a multiply by element. The
  // clang side is given -march=armv8.2-a+fp16 to match.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target =
      createTarget(ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV8A_HALFFP);
  Module *M = zelto_BeginModule(Ctx, "vfmul");
  zelto_SetTargetMachineForModule(M, Target.get());
  std::string Source = "#include <arm_neon.h>\n";
  std::vector<std::string> Names;
  for (const auto &Shape : Shapes)
    for (unsigned Lane = 0; Lane < parseType(Shape.B).count(); ++Lane) {
      // Names look like "vmulq_laneq_f32_3". The same suffix after "row_" and "acle_" pairs each
      // built function with its clang reference.
      std::string Name = Shape.Acle + std::string("_") + std::to_string(Lane);
      // The result type is A, as for the ACLE intrinsic. Patterns stays empty because this test
      // compares instruction lists instead.
      RowShape Row = {"emulated.vfmul.lane",
                      {Shape.A, Shape.B},
                      int32_t(Lane),
                      Shape.A,
                      {}};
      ASSERT_NE(buildRow(*M, Row, "row_" + Name), nullptr) << Name;
      // This emits a one-line wrapper per lane, such as "float32x4_t
      // acle_vmulq_laneq_f32_3(float32x4_t a, float32x4_t b) { return vmulq_laneq_f32(a, b, 3);
      // }". A separate wrapper is needed for each lane because the intrinsic's lane argument must
      // be a constant.
      Source += std::string(Shape.A) + " acle_" + Name + "(" + Shape.A +
                " a, " + Shape.B + " b) { return " + Shape.Acle + "(a, b, " +
                std::to_string(Lane) + "); }\n";
      Names.push_back(Name);
    }
  std::string Rows = finishedObject(Target.get(), M, "rows.o");
  zelto_DestroyContext(Ctx);
  // The ACLE wrappers are compiled for aarch64-linux-gnu with fp16, so every half-precision
  // intrinsic is available.
  std::string Acle =
      compile("acle", Source, "aarch64-linux-gnu", {"-march=armv8.2-a+fp16"});
  std::string RowCode =
      tool("llvm-objdump", {"-d", "--no-show-raw-insn", Rows});
  std::string AcleCode =
      tool("llvm-objdump", {"-d", "--no-show-raw-insn", Acle});
  for (const std::string &Name : Names) {
    SCOPED_TRACE(Name);
    // Clang's body must itself be exactly one fmul. Otherwise a change in the reference could let
    // a row pass by matching something other than a multiply by element.
    std::vector<std::string> Want = bodyInstructions(AcleCode, "acle_" + Name);
    ASSERT_EQ(Want.size(), 1u);
    EXPECT_TRUE(StringRef(Want[0]).starts_with("fmul\t"));
    // The comparison is exact on each text, including registers and the lane suffix, so a row
    // using another lane or a duplicate-then-multiply sequence fails.
    EXPECT_EQ(bodyInstructions(RowCode, "row_" + Name), Want);
  }
  // This pins one result independently of clang's output: vmul_laneq_f64 with lane 1 multiplies d0
  // by the second double of v1 and returns the result in d0.
  EXPECT_EQ(bodyInstructions(RowCode, "row_vmul_laneq_f64_1"),
            std::vector<std::string>{"fmul\td0, d0, v1.d[1]"});
}
