/*
 * Tests a table of emulation rows and a builder that emits a call to an intrinsic or function
 * given by name. The table tests compare `EmulationHandlerTable` with a golden copy in order. They
 * check that names and the parallel `EmulationRowHashes` are unique, that the Arm Neon rows form
 * one block and that nine rows share routines. They also check how `getRowCpuKind` follows the
 * target machine bound to a module. The `byName` tests build a function body per case and check
 * that each request is either emitted as a call in the entry block or refused with no new
 * declaration or instruction. Further tests run JIT-compiled calls against clang-compiled
 * `immintrin.h` code, and check how Arm Neon names resolve through the module's triple.
 */
#include "BodyFixture.h"
#include "ByName.h"
#include "ClangOracle.h"
#include "CpuKind.h"
#include "EmulationTable.h"
#include "HostCpu.h"
#include "target/JitFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// The module as text parses back into a fresh context, verifies, and llc 22
// compiles it for its own triple.
void expectRoundTripsThroughLlc(const Module &M,
                                const std::string &Flags = "") {
  // The module is printed and reparsed in a separate context, so the checks below see only what
  // the textual IR carries; anything that cannot be written out and read back fails here rather
  // than inside llc.
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  LLVMContext Fresh;
  SMDiagnostic Error;
  std::unique_ptr<Module> Parsed = parseAssemblyString(Text, Error, Fresh);
  // In a void helper ASSERT_TRUE returns from this helper only, not from the calling test; the
  // message carries the parser's error and the whole text.
  ASSERT_TRUE(Parsed) << Error.getMessage().str() << "\n" << Text;
  std::string Problems;
  raw_string_ostream ProblemStream(Problems);
  // verifyModule returns true when the module is broken, hence EXPECT_FALSE; its diagnostics are
  // collected into Problems for the failure message.
  EXPECT_FALSE(verifyModule(*Parsed, &ProblemStream)) << Problems;
  ScratchDir Scratch;
  std::string Input = Scratch.write("module.ll", Text);
  // Output goes to /dev/null because only success matters, and 2>&1 puts llc's diagnostics into
  // R.Output. Flags must enable any target feature the module's intrinsics need, such as
  // "-mattr=+bmi2" for the 64-bit pdep call.
  CommandResult R = runCommand(LLVM_TOOLS_DIR "/llc -O2 " + Flags +
                               " -o /dev/null " + Input + " 2>&1");
  EXPECT_TRUE(R.Succeeded) << R.Output;
}

// The table as it is written in the design: (name, operand count) by row.
const struct {
  // Compared by content with EXPECT_STREQ, so the table may hold its own copies of the strings.
  const char *Name;
  // Operands a row takes: zero for the two undefined rows, four for each mask gather and at most
  // three elsewhere.
  int32_t Argc;
} GoldenRows[] = {
    {"generic_add_ps", 2},
    {"generic_sub_ps", 2},
    {"generic_mul_ps", 2},
    {"generic_div_ps", 2},
    {"generic_sqrt_ps", 1},
    {"generic_and_pi", 2},
    {"generic_andnot_pi", 2},
    {"generic_or_pi", 2},
    {"generic_xor_pi", 2},
    {"generic_shufflevector_split", 2},
    {"generic_shufflevector_1", 1},
    {"generic_shufflevector_1_256", 1},
    {"generic_blend", 2},
    {"generic_blend_half_lane", 2},
    {"emulated.shufflehi.epi16", 1},
    {"emulated.shufflelo.epi16", 1},
    {"emulated.shufflehi.epi16.256", 1},
    {"emulated.shufflelo.epi16.256", 1},
    {"generic_unpackhi", 2},
    {"generic_unpacklo", 2},
    {"generic_movehl", 2},
    {"generic_movelh", 2},
    {"generic_add_pi", 2},
    {"generic_sub_pi", 2},
    {"generic_mul_pi", 2},
    {"generic_sdiv_pi", 2},
    {"generic_udiv_pi", 2},
    {"emulated.avg_epu", 2},
    {"generic_min_pi", 2},
    {"generic_min_upi", 2},
    {"generic_max_pi", 2},
    {"generic_max_upi", 2},
    {"generic_slli_128", 1},
    {"generic_srli_128", 1},
    {"generic_slli_256", 1},
    {"generic_srli_256", 1},
    {"generic_slli", 1},
    {"generic_srai", 1},
    {"generic_srli", 1},
    {"emulated.x86.sse2.pmulu.dq", 2},
    {"generic_cmpeq_pi", 2},
    {"generic_cmpgt_pi", 2},
    {"emulated.cvtsi32.pd", 1},
    {"emulated.cvtsi.sd", 2},
    {"emulated.cvtsi.ps", 1},
    {"generic_extract", 1},
    {"generic_insert", 2},
    {"wrapped.cmp.sd", 2},
    {"generic_fcmp", 2},
    {"generic_iabs", 1},
    {"emulated.alignr.epi8", 2},
    {"emulated.alignr.epi8.256", 2},
    {"generic_sext", 1},
    {"generic_zext", 1},
    {"generic_sext_expand", 1},
    {"generic_zext_expand", 1},
    {"emulated.mul.epi32", 2},
    {"generic_store", 2},
    {"generic_load_int4", 1},
    {"generic_load_int8", 1},
    {"emulated.mm256_shuffle_pd", 2},
    {"emulated.mm256_shuffle_ps", 2},
    {"generic_movemask", 1},
    {"emulated.pi_to_double", 1},
    {"emulated.pi_to_float", 1},
    {"emulated.permute_pd", 1},
    {"emulated.vcopy.lane", 2},
    {"emulated.vdup.lane", 1},
    {"emulated.vcvth.h2s.n", 1},
    {"emulated.vcvth.h2u.n", 1},
    {"emulated.vcvth.s2h.n", 1},
    {"emulated.vcvth.u2h.n", 1},
    {"emulated.vcvth.h2u", 1},
    {"emulated.vext", 2},
    {"emulated.vsra", 2},
    {"emulated.vrsrad.n", 2},
    {"emulated.vursrad.n", 2},
    {"emulated.vsli.scalar.n", 2},
    {"emulated.vsri.scalar.n", 2},
    {"emulated.vfma.lane", 3},
    {"emulated.vfmas.lane", 3},
    {"emulated.vfms.lane", 3},
    {"emulated.vfmss.lane", 3},
    {"emulated.vmul.lane", 2},
    {"emulated.vmuls.lane", 2},
    {"emulated.vfmul.lane", 2},
    {"emulated.vmull.lane", 2},
    {"emulated.vumull.lane", 2},
    {"emulated.vmulx.lane", 2},
    {"emulated.vmulxs.lane", 2},
    {"emulated.vqdmulh.lane", 2},
    {"emulated.vqdmulh.lane.scalar", 2},
    {"emulated.vqdmulhs.lane", 2},
    {"emulated.vqrdmulh.lane", 2},
    {"emulated.vqrdmulh.lane.scalar", 2},
    {"emulated.vqrdmulhs.lane", 2},
    {"emulated.vqdmull.lane", 2},
    {"emulated.vqdmulls.lane", 2},
    {"emulated.vqdmullh.lane", 2},
    {"emulated.vqdmull.high.lane", 2},
    {"emulated.vmull.high.lane", 2},
    {"emulated.vumull.high.lane", 2},
    {"emulated.vmla.lane", 3},
    {"emulated.vmlal.lane", 3},
    {"emulated.vumlal.lane", 3},
    {"emulated.vqdmlal.lane", 3},
    {"emulated.vqdmlals.lane", 3},
    {"emulated.vqdmlalh.lane", 3},
    {"emulated.vqdmlsl.lane", 3},
    {"emulated.vqdmlsls.lane", 3},
    {"emulated.vqdmlslh.lane", 3},
    {"emulated.vqrdmlah.lane", 3},
    {"emulated.vqrdmlahs.lane", 3},
    {"emulated.vqrdmlahh.lane", 3},
    {"emulated.vqrdmlsh.lane", 3},
    {"emulated.vqrdmlshs.lane", 3},
    {"emulated.vqrdmlshh.lane", 3},
    {"emulated.vqdmlal.high.lane", 3},
    {"emulated.vqdmlsl.high.lane", 3},
    {"emulated.vmlal.high.lane", 3},
    {"emulated.vumlal.high.lane", 3},
    {"emulated.vfmla.lane", 3},
    {"emulated.vmls.lane", 3},
    {"emulated.vmlsl.lane", 3},
    {"emulated.vumlsl.lane", 3},
    {"emulated.vmlsl.high.lane", 3},
    {"emulated.vumlsl.high.lane", 3},
    {"emulated.vfmls.lane", 3},
    {"emulated.vlsra", 2},
    {"emulated.vshrn", 1},
    {"emulated.vshll", 1},
    {"emulated.vshll.high", 1},
    {"emulated.vqshl.scalar.n", 1},
    {"emulated.vuqshl.scalar.n", 1},
    {"emulated.vqshlu.scalar.n", 1},
    {"emulated.vushll", 1},
    {"emulated.vushll.high", 1},
    {"emulated.vshrn.high", 2},
    {"emulated.vrshrn.high", 2},
    {"emulated.vqshrn.high", 2},
    {"emulated.vqshrn.scalar.n", 1},
    {"emulated.vqshrun.high", 2},
    {"emulated.vqshrun.scalar.n", 1},
    {"emulated.vqrshrn.high", 2},
    {"emulated.vqrshrn.scalar.n", 1},
    {"emulated.vqrshrun.high", 2},
    {"emulated.vqrshrun.scalar.n", 1},
    {"emulated.vuqshrn.high", 2},
    {"emulated.vuqshrn.scalar.n", 1},
    {"emulated.vuqrshrn.high", 2},
    {"emulated.vuqrshrn.scalar.n", 1},
    {"emulated.vqshlu.n", 1},
    {"emulated.sdot.lane", 3},
    {"emulated.udot.lane", 3},
    {"emulated.mm256_permute_pd", 1},
    {"emulated.mm256_permute2f128_ps", 2},
    {"emulated.broadcast_f", 1},
    {"emulated.broadcast_f64", 1},
    {"emulated.broadcast_ps", 1},
    {"emulated.insertf128_ps", 2},
    {"emulated.mm256_movehdup_ps", 1},
    {"emulated.mm256_moveldup_ps", 1},
    {"emulated.mm256_movedup_pd", 1},
    {"emulated.mm256_unpackhi_pd", 2},
    {"emulated.mm256_unpacklo_pd", 2},
    {"emulated.mm256_unpackhi_ps", 2},
    {"emulated.mm256_unpacklo_ps", 2},
    {"emulated.mm256_castps128_ps256", 1},
    {"emulated.mm256_castpd128_pd256", 1},
    {"emulated.mm256_castsi128_si256", 1},
    {"emulated.undefined_ps", 0},
    {"emulated.mm256_undefined_ps", 0},
    {"emulated.mm256_zextps128_ps256", 1},
    {"emulated.mm256_insert_epi32", 2},
    {"emulated.mm256_insert_epi8", 2},
    {"emulated.mm256_insert_epi16", 2},
    {"emulated.mm256_insert_epi64", 2},
    {"emulated.mm256_extract_epi32", 1},
    {"emulated.mm256_extract_epi64", 1},
    {"emulated.mm256_extract_epi8", 1},
    {"emulated.mm256_extract_epi16", 1},
    {"emulated.x86.avx2.pmulu.dq", 2},
    {"emulated.mm256_unpackhi_epi8", 2},
    {"emulated.mm256_unpackhi_epi16", 2},
    {"emulated.mm256_unpackhi_epi32", 2},
    {"emulated.mm256_unpackhi_epi64", 2},
    {"emulated.mm256_unpacklo_epi8", 2},
    {"emulated.mm256_unpacklo_epi16", 2},
    {"emulated.mm256_unpacklo_epi32", 2},
    {"emulated.mm256_unpacklo_epi64", 2},
    {"generic_broadcast0", 1},
    {"generic_broadcast0_expand", 1},
    {"gather_i32_f32_128", 2},
    {"gather_i32_f32_256", 2},
    {"gather_i32_f64_128", 2},
    {"gather_i32_f64_256", 2},
    {"gather_i32_i32_128", 2},
    {"gather_i32_i32_256", 2},
    {"gather_i32_i64_128", 2},
    {"gather_i32_i64_256", 2},
    {"gather_i64_f32_128", 2},
    {"gather_i64_f32_256", 2},
    {"gather_i64_f64_128", 2},
    {"gather_i64_f64_256", 2},
    {"gather_i64_i32_128", 2},
    {"gather_i64_i32_256", 2},
    {"gather_i64_i64_128", 2},
    {"gather_i64_i64_256", 2},
    {"mask_gather_i32_f32_128", 4},
    {"mask_gather_i32_f32_256", 4},
    {"mask_gather_i32_f64_128", 4},
    {"mask_gather_i32_f64_256", 4},
    {"mask_gather_i32_i32_128", 4},
    {"mask_gather_i32_i32_256", 4},
    {"mask_gather_i32_i64_128", 4},
    {"mask_gather_i32_i64_256", 4},
    {"mask_gather_i64_f32_128", 4},
    {"mask_gather_i64_f32_256", 4},
    {"mask_gather_i64_f64_128", 4},
    {"mask_gather_i64_f64_256", 4},
    {"mask_gather_i64_i32_128", 4},
    {"mask_gather_i64_i32_256", 4},
    {"mask_gather_i64_i64_128", 4},
    {"mask_gather_i64_i64_256", 4},
    {"generic_splat", 1},
    {"emulated.fmadd.scalar", 3},
    {"emulated.fmaddsub", 3},
    {"emulated.fmsub", 3},
    {"emulated.fmsub.scalar", 3},
    {"emulated.fmsubadd", 3},
    {"emulated.fnmadd", 3},
    {"emulated.fnmadd.scalar", 3},
    {"emulated.fnmsub", 3},
    {"emulated.fnmsub.scalar", 3},
    {"emulated.vcvtph2ps.128", 1},
    {"emulated.vcvtph2ps.256", 1},
    {"emulated.bextr", 3},
    {"emulated.tzcnt", 1},
    {"emulated.mulx", 3},
    {"emulated.sqrt.ss", 1},
};

} // namespace

// Row by row, in order: name, operand count, a non-null routine, and a stored hash equal to the
// hash of that row's name, so the hash array cannot drift out of step with the names.
TEST(EmulationTableTest, RowsAreTheDesignsInItsOrder) {
  // ASSERT so that the loop never reads past GoldenRows when the two counts differ.
  ASSERT_EQ(std::size(GoldenRows), NumEmulationRows);
  for (unsigned I = 0; I < NumEmulationRows; ++I) {
    // Traces the row index, so a failure reports which row is out of place.
    SCOPED_TRACE(I);
    EXPECT_STREQ(EmulationHandlerTable[I].Name, GoldenRows[I].Name);
    EXPECT_EQ(EmulationHandlerTable[I].Argc, GoldenRows[I].Argc);
    EXPECT_NE(EmulationHandlerTable[I].Routine, nullptr);
    EXPECT_EQ(EmulationRowHashes[I],
              EmulationNameHash(EmulationHandlerTable[I].Name));
  }
}

TEST(EmulationTableTest, NamesAndHashesAreUnique) {
  std::set<std::string> Names;
  std::set<uint32_t> Hashes;
  // Set sizes equal to the row count mean no repeated name and no two rows with the same hash, so
  // each stored hash picks out exactly one row.
  for (unsigned I = 0; I < NumEmulationRows; ++I) {
    Names.insert(EmulationHandlerTable[I].Name);
    Hashes.insert(EmulationRowHashes[I]);
  }
  EXPECT_EQ(Names.size(), NumEmulationRows);
  EXPECT_EQ(Hashes.size(), NumEmulationRows);
  // Pinned outputs for fixed inputs catch a change to the hash function itself, which the per-row
  // check above would miss if the stored hashes were regenerated with it.
  EXPECT_EQ(EmulationNameHash("abc"), 129086859u);
  EXPECT_EQ(EmulationNameHash(""), 3589u);
}

// Rows 66 to 153 are the Arm Neon ones and nothing else is.
TEST(EmulationTableTest, ArmNeonRowsAreContiguous) {
  // With the golden rows that range is 88 rows, from emulated.vcopy.lane through
  // emulated.udot.lane.
  for (unsigned I = 0; I < NumEmulationRows; ++I) {
    StringRef Name = EmulationHandlerTable[I].Name;
    // && binds tighter than ||, so this is (prefix "emulated.v" and not "emulated.vcvtph") or one
    // of the two dot rows. For example, "emulated.vcvtph2ps.128" starts with "emulated.v" but is
    // excluded, while "emulated.sdot.lane" is included by name.
    bool Arm = Name.starts_with("emulated.v") &&
                   !Name.starts_with("emulated.vcvtph") ||
               Name == "emulated.sdot.lane" || Name == "emulated.udot.lane";
    EXPECT_EQ(Arm, I >= 66 && I <= 153) << I << " " << Name.str();
  }
}

// Nine rows reuse another row's routine, leaving 231 routines.
TEST(EmulationTableTest, SharedRoutinesAreShared) {
  // Linear search by name; an unknown name records a failure and yields null, so a pair of two
  // unknown names cannot pass silently even though null equals null.
  auto routineOf = [](StringRef Name) -> EmulationHandler {
    for (const EmulationRow &Row : EmulationHandlerTable)
      if (Name == Row.Name)
        return Row.Routine;
    ADD_FAILURE() << Name.str();
    return nullptr;
  };
  // The cast row appears in two pairs, so those three rows share one routine; counting each extra
  // row once gives nine.
  const char *Pairs[][2] = {
      {"emulated.x86.sse2.pmulu.dq", "emulated.x86.avx2.pmulu.dq"},
      {"emulated.mm256_unpackhi_pd", "emulated.mm256_unpackhi_epi64"},
      {"emulated.mm256_unpacklo_pd", "emulated.mm256_unpacklo_epi64"},
      {"emulated.mm256_unpackhi_ps", "emulated.mm256_unpackhi_epi32"},
      {"emulated.mm256_unpacklo_ps", "emulated.mm256_unpacklo_epi32"},
      {"emulated.mm256_insert_epi32", "emulated.mm256_insert_epi64"},
      {"emulated.mm256_insert_epi8", "emulated.mm256_insert_epi16"},
      {"emulated.mm256_castps128_ps256", "emulated.mm256_castpd128_pd256"},
      {"emulated.mm256_castps128_ps256", "emulated.mm256_castsi128_si256"},
  };
  for (auto &Pair : Pairs)
    EXPECT_EQ(routineOf(Pair[0]), routineOf(Pair[1])) << Pair[1];
  // Distinct routine pointers: the 240 golden rows less the nine that reuse another row's routine
  // give 231, provided every other routine is distinct.
  DenseSet<EmulationHandler> Routines;
  for (const EmulationRow &Row : EmulationHandlerTable)
    Routines.insert(Row.Routine);
  EXPECT_EQ(Routines.size(), 231u);
}

// Rows choose their form by the kind the module was bound to; "auto" is the
// host's kind only where it gives the machine the host's instruction sets.
TEST(EmulationTableTest, RowCpuKindIsTheBoundKindOrTheHosts) {
  // Expected is the kind getRowCpuKind must report for a module bound to a target made from
  // Platform, CpuKind and Jit.
  const struct {
    int32_t Platform, CpuKind;
    bool Jit;
    int32_t Expected;
  } Cases[] = {
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, false, ZELTO_CPU_X64_SSE4},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2, false, ZELTO_CPU_AVX2},
      {ZELTO_PLATFORM_LINUX_GENERIC, ZELTO_CPU_ARMV8A, false, ZELTO_CPU_ARMV8A},
      {ZELTO_PLATFORM_WEBASSEMBLY, ZELTO_CPU_WASM32, false, ZELTO_CPU_WASM32},
      // Ahead of time, Linux's "auto" is x64_sse4; Windows's featureless
      // platform keeps "auto" with no instruction set beyond SSE2.
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO, false, ZELTO_CPU_X64_SSE4},
      {ZELTO_PLATFORM_WINDOWS_FASTCC, ZELTO_CPU_AUTO, false, ZELTO_CPU_AUTO},
      {ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO, true, getHostCpuKind()},
  };
  // A module with no target machine bound reports the "auto" kind.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  Module *Unbound = zelto_BeginModule(Ctx, "unbound");
  // This checks the unbound case before any target exists, so nothing from a later case can leak
  // into it.
  EXPECT_EQ(getRowCpuKind(*Unbound), ZELTO_CPU_AUTO);
  zelto_DestroyModule(Unbound);
  for (const auto &Case : Cases) {
    SCOPED_TRACE("platform " + std::to_string(Case.Platform) + " kind " +
                 std::to_string(Case.CpuKind) + (Case.Jit ? " JIT" : ""));
    TargetRecord Target =
        createTarget(Case.Platform, Case.CpuKind, 0, Case.Jit);
    Module *M = zelto_BeginModule(Ctx, "bound");
    // Binding the target machine is what getRowCpuKind reads; each case uses a fresh module so no
    // earlier binding carries over.
    zelto_SetTargetMachineForModule(M, Target.get());
    EXPECT_EQ(getRowCpuKind(*M), Case.Expected);
    zelto_DestroyModule(M);
  }
  zelto_DestroyContext(Ctx);
}

namespace {

// Adds nothing to BodyFixture; it gives the by-name tests that fixture's context, module and
// helpers under their own suite name.
class IntrinsicByNameTest : public BodyFixture {};

} // namespace

// Each request either declares what it asks for and calls it with the given
// operand count, or is refused with the module left exactly as it was.
TEST_F(IntrinsicByNameTest, DispatchesOrRefusesWithTheModuleUnchanged) {
  Type *I16 = Type::getInt16Ty(*Ctx);
  Type *V4I32 = FixedVectorType::get(i32(), 4);
  Type *V16I8 = FixedVectorType::get(i8(), 16);
  Type *V8F32 = FixedVectorType::get(f32(), 8);
  // One request to byName and its expected outcome: the declared callee's name, or null for a
  // refusal.
  const struct {
    const char *Name;
    std::vector<Type *> Operands;
    // In these cases an Imm of -1 appends nothing, even with ImmBits set: pause with -1 and 12
    // bits is called with no operands. With 0 and 12 bits, an immediate is appended and pause,
    // which takes none, is refused.
    int32_t Imm;
    // Width of the appended immediate. For fshl on {i32, i32} with Imm 3 and 32 bits the call gets
    // three operands; with 64 bits the third would be i64 and is refused. 65539 does not fit 16
    // bits and 300 does not fit 8, so both are refused.
    int32_t ImmBits;
    // One bit per operand index whose type becomes an overload type. fshl with mask 1 overloads on
    // operand 0 and gives "llvm.fshl.i32"; udot with mask 3 overloads on operands 0 and 1 and
    // gives ".v4i32.v16i8". With mask 0x71 and three operands only bit 0 counts.
    int32_t Mask;
    // An explicit overload type used in place of a mask: fshl with mask 0 is refused without it
    // and accepted with i32.
    Type *Overload;
    const char *Declared; // null: refused
    // Operands on the built call, counting an appended immediate.
    unsigned CallOperands;
  } Cases[] = {
      {"llvm.x86.sse2.pause", {}, -1, 0, 0, nullptr, "llvm.x86.sse2.pause", 0},
      {"llvm.fshl",
       {i32(), i32(), i32()},
       -1,
       0,
       1,
       nullptr,
       "llvm.fshl.i32",
       3},
      {"llvm.fshl", {i32(), i32(), i32()}, -1, 0, 0, i32(), "llvm.fshl.i32", 3},
      // Mask bits at or above the operand count are ignored.
      {"llvm.fshl",
       {i32(), i32(), i32()},
       -1,
       0,
       0x71,
       nullptr,
       "llvm.fshl.i32",
       3},
      {"llvm.fshl", {i32(), i32()}, 3, 32, 1, nullptr, "llvm.fshl.i32", 3},
      {"llvm.fshl", {I16, I16}, 65535, 16, 1, nullptr, "llvm.fshl.i16", 3},
      {"llvm.x86.sse2.pause", {}, -1, 12, 0, nullptr, "llvm.x86.sse2.pause", 0},
      {"llvm.x86.sse2.pause", {}, 0, 12, 0, nullptr, nullptr, 0},
      {"llvm.no.such.intrinsic", {i32()}, -1, 0, 0, nullptr, nullptr, 0},
      {"llvm.", {}, -1, 0, 0, nullptr, nullptr, 0},
      {"generic_add_ps", {V8F32}, -1, 0, 0, nullptr, nullptr, 0},
      {"Generic_add_ps", {V8F32, V8F32}, -1, 0, 0, nullptr, nullptr, 0},
      // Not an Arm Neon name: on this x86 module path 2 would be fatal.
      {"zelto_armneon", {}, -1, 0, 0, nullptr, nullptr, 0},
      {"unknown", {}, -1, 0, 0, nullptr, nullptr, 0},
      // The operand checks: too few and too many overload types, a type the
      // intrinsic rejects, wrong operand count and type, immediate width and
      // an immediate its width cannot hold.
      {"llvm.fshl", {i32(), i32(), i32()}, -1, 0, 0, nullptr, nullptr, 0},
      {"llvm.x86.sse2.pause", {}, -1, 0, 0, i32(), nullptr, 0},
      {"llvm.fshl", {i32(), i32(), i32()}, -1, 0, 3, nullptr, nullptr, 0},
      {"llvm.fshl", {f32(), f32(), f32()}, -1, 0, 1, nullptr, nullptr, 0},
      {"llvm.fshl", {i32(), i32()}, -1, 0, 1, nullptr, nullptr, 0},
      {"llvm.fshl",
       {i32(), i32(), i32(), i32()},
       -1,
       0,
       1,
       nullptr,
       nullptr,
       0},
      {"llvm.fshl", {i32(), i32(), i64()}, -1, 0, 1, nullptr, nullptr, 0},
      {"llvm.fshl", {i32(), i32()}, 3, 64, 1, nullptr, nullptr, 0},
      {"llvm.fshl", {I16, I16}, 65536 + 3, 16, 1, nullptr, nullptr, 0},
      {"llvm.fshl", {i8(), i8()}, 300, 8, 1, nullptr, nullptr, 0},
      // The overload types, not the name's suffix, name the declaration.
      {"llvm.fma.v4f32",
       {V8F32, V8F32, V8F32},
       -1,
       0,
       0,
       V8F32,
       "llvm.fma.v8f32",
       3},
      // Two overload slots.
      {"llvm.aarch64.neon.udot",
       {V4I32, V16I8, V16I8},
       -1,
       0,
       3,
       nullptr,
       "llvm.aarch64.neon.udot.v4i32.v16i8",
       3},
      {"llvm.aarch64.neon.udot",
       {V4I32, V16I8, V16I8},
       -1,
       0,
       1,
       nullptr,
       nullptr,
       0},
  };
  // Each case gets its own function, so a refusal can be measured against the module as it stood
  // just before that call.
  for (auto [Index, Case] : enumerate(Cases)) {
    SCOPED_TRACE(std::to_string(Index) + " " + Case.Name);
    // The function's parameters are the case's operand types, so its arguments serve as the
    // operands.
    Function *F = declare(("case" + std::to_string(Index)).c_str(), voidTy(),
                          Case.Operands);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    std::vector<Value *> Args;
    for (Argument &A : F->args())
      Args.push_back(&A);
    // Snapshot before the call: a refusal must add neither a declaration nor a stray instruction,
    // such as a constant-built cast.
    size_t Functions = M->size();
    size_t Instructions = instructionCount(*M);
    // byName takes Mask before ImmBits, the reverse of the field order in Cases.
    Value *Result = byName(B, Case.Name, Args, Case.Imm, Case.Mask,
                           Case.ImmBits, Case.Overload);
    if (!Case.Declared) {
      EXPECT_EQ(Result, nullptr);
      EXPECT_EQ(M->size(), Functions);
      EXPECT_EQ(instructionCount(*M), Instructions);
    } else {
      // dyn_cast_or_null so that a null or non-call result fails the assertion instead of
      // crashing.
      auto *Call = dyn_cast_or_null<CallInst>(Result);
      ASSERT_NE(Call, nullptr);
      // The declared name comes from the overload types, not from the requested suffix:
      // "llvm.fma.v4f32" with V8F32 declares "llvm.fma.v8f32".
      EXPECT_EQ(Call->getCalledFunction()->getName(), Case.Declared);
      EXPECT_EQ(Call->arg_size(), Case.CallOperands);
      // The call goes where the builder was opened, the function's entry block.
      EXPECT_EQ(Call->getParent(), &F->getEntryBlock());
    }
    // Every body, refused or not, is terminated before it is closed.
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
}

// The immediate reaches the call as a constant of exactly its width; 64 bits
// sign-extend the host's 32-bit value.
TEST_F(IntrinsicByNameTest, ImmediateIsAppendedAtItsWidth) {
  // Expected is the constant's bits read as unsigned at its width. For example, -2 at 8 bits reads
  // as 0xFE, -5 at 32 bits as 0xFFFFFFFB, and -4099 at 64 bits sign-extends to 0xFFFFFFFFFFFFEFFD.
  const struct {
    const char *Name;
    unsigned Bits;
    int32_t Imm;
    uint64_t Expected;
  } Cases[] = {
      {"llvm.fshl", 8, 200, 200},
      {"llvm.fshl", 8, -2, 0xFE},
      {"llvm.fshl", 16, 65535, 0xFFFF},
      {"llvm.fshl", 32, 3, 3},
      {"llvm.fshl", 32, -5, 0xFFFFFFFB},
      {"llvm.x86.bmi.pdep.64", 64, -4099, 0xFFFFFFFFFFFFEFFDull},
  };
  for (auto [Index, Case] : enumerate(Cases)) {
    SCOPED_TRACE(Index);
    Type *Ty = Type::getIntNTy(*Ctx, Case.Bits);
    // fshl takes two values and the immediate as its shift amount; pdep.64 takes one value and the
    // immediate as its mask.
    bool Funnel = StringRef(Case.Name) == "llvm.fshl";
    std::vector<Type *> Params(Funnel ? 2 : 1, Ty);
    // The function returns Ty, so the call's result can be returned directly.
    Function *F = declare(("imm" + std::to_string(Index)).c_str(), Ty, Params);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    std::vector<Value *> Args;
    for (Argument &A : F->args())
      Args.push_back(&A);
    auto *Call = dyn_cast_or_null<CallInst>(
        byName(B, Case.Name, Args, Case.Imm, Funnel ? 1 : 0, Case.Bits));
    ASSERT_NE(Call, nullptr);
    // The immediate is the operand right after the given ones, at index Args.size().
    auto *Immediate = dyn_cast<ConstantInt>(Call->getArgOperand(Args.size()));
    ASSERT_NE(Immediate, nullptr);
    EXPECT_EQ(Immediate->getBitWidth(), Case.Bits);
    // getZExtValue reads the bits unsigned, so this compares the exact bit pattern at the
    // constant's width.
    EXPECT_EQ(Immediate->getZExtValue(), Case.Expected);
    B->CreateRet(Call);
    zelto_EndFunctionBody(B);
  }
  // The whole module, with every case's function in it, must still compile; pdep.64 needs bmi2 in
  // llc.
  expectRoundTripsThroughLlc(*M, "-mattr=+bmi2");
}

namespace {

// One LLVM intrinsic asked for by name, and the immintrin.h expression that
// does the same on this CPU.
struct NativeCase {
  const char *Name;
  unsigned Operands; // loaded from a and b, in that order
  // Builds the operand type in the given context, because the JIT module's context only exists
  // once the test runs.
  Type *(*OperandType)(LLVMContext &);
  int32_t Imm;
  int32_t ImmBits;
  // Same meaning as in the dispatch cases: the bits of operands whose types overload the
  // intrinsic.
  int32_t Mask;
  // Bytes of output compared; at most 32, the size of the result buffers in the test.
  unsigned ResultBytes;
  const char *Oracle; // C statement over a, b and out
};

// Non-type template parameters make each instantiation a plain function matching OperandType's
// pointer type.
template <unsigned Lanes, unsigned Bits> Type *intVector(LLVMContext &C) {
  return FixedVectorType::get(IntegerType::get(C, Bits), Lanes);
}
template <unsigned Lanes> Type *floatVector(LLVMContext &C) {
  return FixedVectorType::get(Type::getFloatTy(C), Lanes);
}
template <unsigned Bits> Type *integer(LLVMContext &C) {
  return IntegerType::get(C, Bits);
}

// The fshl oracle checks a funnel shift by the immediate 5 on 16 bits: x << 5 | y >> 11, since 16
// - 5 = 11. The fma kernel gets its addend appended as a third operand, so it computes x * y + x
// like the oracle.
const NativeCase NativeCases[] = {
    {"llvm.x86.sse2.pmadd.wd", 2, intVector<8, 16>, -1, 0, 0, 16,
     "__m128i r = _mm_madd_epi16(_mm_loadu_si128(a), _mm_loadu_si128(b)); "
     "_mm_storeu_si128(out, r);"},
    {"llvm.x86.avx2.pshuf.b", 2, intVector<32, 8>, -1, 0, 0, 32,
     "__m256i r = _mm256_shuffle_epi8(_mm256_loadu_si256(a), "
     "_mm256_loadu_si256(b)); _mm256_storeu_si256(out, r);"},
    {"llvm.x86.sse42.crc32.32.32", 2, integer<32>, -1, 0, 0, 4,
     "unsigned r = _mm_crc32_u32(*(const unsigned *)a, *(const unsigned *)b); "
     "memcpy(out, &r, 4);"},
    {"llvm.x86.sse41.dpps", 2, floatVector<4>, 0x71, 8, 0, 16,
     "_mm_storeu_ps(out, _mm_dp_ps(_mm_loadu_ps(a), _mm_loadu_ps(b), 0x71));"},
    {"llvm.x86.avx.round.ps.256", 1, floatVector<8>, 1, 32, 0, 32,
     "_mm256_storeu_ps(out, _mm256_round_ps(_mm256_loadu_ps(a), 1));"},
    // The immediate -4099 is the mask 0xFFFFFFFFFFFFEFFD.
    {"llvm.x86.bmi.pdep.64", 1, integer<64>, -4099, 64, 0, 8,
     "unsigned long long r = _pdep_u64(*(const unsigned long long *)a, "
     "(unsigned long long)-4099LL); memcpy(out, &r, 8);"},
    {"llvm.ctpop", 1, integer<64>, -1, 0, 1, 8,
     "unsigned long long r = _mm_popcnt_u64(*(const unsigned long long *)a); "
     "memcpy(out, &r, 8);"},
    {"llvm.fshl", 2, integer<16>, 5, 16, 1, 2,
     "unsigned short x = *(const unsigned short *)a, y = *(const unsigned "
     "short *)b; unsigned short r = (unsigned short)(x << 5 | y >> 11); "
     "memcpy(out, &r, 2);"},
    {"llvm.fma", 2, floatVector<8>, -1, 0, 1, 32,
     "__m256 x = _mm256_loadu_ps(a), y = _mm256_loadu_ps(b); "
     "_mm256_storeu_ps(out, _mm256_fmadd_ps(x, y, x));"},
};

} // namespace

// Each intrinsic asked for by name, JIT-compiled for the AVX2 kind, gives this
// CPU's bits for the same operation compiled by clang from immintrin.h.
TEST(IntrinsicByNameRunTest, LLVMIntrinsicsAgreeWithTheCpu) {
  // Both the JIT kernels and the oracle run these instructions, so a host without them skips
  // rather than faults.
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
      !__builtin_cpu_supports("bmi2"))
    GTEST_SKIP() << "this processor lacks AVX2, FMA or BMI2";
  // One C source with a function o<Index> per case; the target attribute enables the instruction
  // sets on each function without global compiler flags.
  std::string Source = "#include <immintrin.h>\n#include <string.h>\n";
  for (auto [Index, Case] : enumerate(NativeCases))
    Source += "__attribute__((target(\"avx2,fma,bmi2,sse4.2,popcnt\"))) void "
              "o" +
              std::to_string(Index) +
              "(const void *a, const void *b, void *out) { " + Case.Oracle +
              " }\n";
  ClangOracle Oracle(Source);

  JitHarness Jit(/*CpuKind=*/6);
  Module *M = Jit.newModule("byname");
  LLVMContext &C = M->getContext();
  // All three parameters, a, b and out, are opaque pointers, matching the oracle's (const void *,
  // const void *, void *).
  Type *Ptr = PointerType::getUnqual(C);
  for (auto [Index, Case] : enumerate(NativeCases)) {
    // Kernel k<Index> pairs with oracle o<Index> by the same index.
    BodyBuilder *B = beginFunction(*M, ("k" + std::to_string(Index)).c_str(),
                                   Type::getVoidTy(C), {Ptr, Ptr, Ptr});
    Function *F = B->GetInsertBlock()->getParent();
    Type *Ty = Case.OperandType(C);
    std::vector<Value *> Args;
    // Loads use alignment 1 because the inputs are plain uint64_t arrays; cases with one operand
    // leave b unread.
    for (unsigned I = 0; I < Case.Operands; ++I)
      Args.push_back(B->CreateAlignedLoad(Ty, F->getArg(I), Align(1)));
    // fma takes its first operand again as the addend.
    if (StringRef(Case.Name) == "llvm.fma")
      Args.push_back(Args[0]);
    Value *Result =
        byName(B, Case.Name, Args, Case.Imm, Case.Mask, Case.ImmBits);
    ASSERT_NE(Result, nullptr) << Case.Name;
    // Also unaligned, since out is a byte buffer.
    B->CreateAlignedStore(Result, F->getArg(2), Align(1));
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
  // The module must survive printing, reparsing and llc with the same features before it is handed
  // to the JIT.
  expectRoundTripsThroughLlc(*M, "-mattr=+avx2,+fma,+bmi2,+crc32,+popcnt");
  Jit.add(M);

  // Fixed seed, so a failing trial's inputs are the same on every run.
  std::mt19937_64 Random(20261217);
  for (auto [Index, Case] : enumerate(NativeCases)) {
    SCOPED_TRACE(Case.Name);
    using Kernel = void(const void *, const void *, void *);
    auto *Ours = Jit.compile<Kernel>(M, ("k" + std::to_string(Index)).c_str());
    auto *Theirs = Oracle.get<Kernel>("o" + std::to_string(Index));
    ASSERT_TRUE(Ours && Theirs);
    for (int Trial = 0; Trial < 256; ++Trial) {
      // 32 bytes each, enough for the widest operand, a 256-bit vector.
      uint64_t A[4], B[4];
      for (int I = 0; I < 4; ++I) {
        A[I] = Random();
        B[I] = Random();
      }
      // Zeroed so that bytes beyond ResultBytes never differ; for fshl only 2 bytes are compared.
      unsigned char Got[32] = {}, Want[32] = {};
      Ours(A, B, Got);
      Theirs(A, B, Want);
      // ASSERT stops this case at the first trial that differs, reporting its number.
      ASSERT_EQ(std::memcmp(Got, Want, Case.ResultBytes), 0)
          << "trial " << Trial;
    }
  }
}

namespace {

// Arm Neon functions asked for by name in modules of a given triple, with the
// embedded Arm Neon modules as the reference for what is declared.
class ArmNeonByNameTest : public ModuleFixture {
protected:
  // Opens the body of a function taking the parameters of Name's definition
  // in the Arm Neon module of type Kind.
  BodyBuilder *bodyFor(const char *Triple, const char *Name, int32_t Kind,
                       std::vector<Value *> &Args) {
    // byName reads the module's triple when it resolves an Arm Neon name.
    M->setTargetTriple(llvm::Triple(Triple));
    // The reference module's definition is used only for its parameter types, so the kernel's
    // arguments match what the named function takes.
    Function *Definition =
        Ctx->getArmNeonModule(ZeltoCustomContext::ArmNeonModuleType(Kind))
            ->getFunction(Name);
    EXPECT_NE(Definition, nullptr) << Name;
    std::vector<Type *> Params(Definition->getFunctionType()->param_begin(),
                               Definition->getFunctionType()->param_end());
    // The suffix is the module's function count, so kernels in one test get distinct names.
    Function *F = Function::Create(
        FunctionType::get(Type::getVoidTy(*Ctx), Params, false),
        GlobalValue::ExternalLinkage, "kernel" + std::to_string(M->size()), M);
    for (Argument &A : F->args())
      Args.push_back(&A);
    return zelto_BeginFunctionBody(F, 0);
  }
};

} // namespace

// The triple picks the module: armv7 the 32-bit one, where half vectors
// travel as i32 vectors, aarch64 the AArch64 one; "zelto_arm64_" names come
// from the extensions module whatever the architecture.
TEST_F(ArmNeonByNameTest, TripleChoosesTheModule) {
  // Type picks the reference module matching Triple, so the parameter types line up with what
  // byName will declare. Result is the printed return type. <4 x i32> and <8 x half> are both 128
  // bits, since 4 × 32 = 8 × 16.
  const struct {
    const char *Triple;
    const char *Name;
    int32_t Type;
    const char *Result;
  } Cases[] = {
      {"armv7a-unknown-linux-gnueabihf", "zelto_armneon_vld1q_f16", 0,
       "<4 x i32>"},
      {"aarch64-unknown-linux-gnu", "zelto_armneon_vld1q_f16", 1, "<8 x half>"},
      {"armv7a-unknown-linux-gnueabihf", "zelto_arm64_vdot_u32", 2,
       "<2 x i32>"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Triple) + " " + Case.Name);
    std::vector<Value *> Args;
    BodyBuilder *B = bodyFor(Case.Triple, Case.Name, Case.Type, Args);
    // Only name and operands: no immediate and no mask.
    auto *Call = dyn_cast_or_null<CallInst>(byName(B, Case.Name, Args));
    ASSERT_NE(Call, nullptr);
    std::string Result;
    raw_string_ostream(Result) << *Call->getType();
    EXPECT_EQ(Result, Case.Result);
    // The module gets a declaration only, not the body from the reference module.
    Function *Declared = M->getFunction(Case.Name);
    ASSERT_NE(Declared, nullptr);
    EXPECT_TRUE(Declared->isDeclaration());
    EXPECT_EQ(Call->getCalledFunction(), Declared);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    // The next case declares the function afresh.
    Call->getFunction()->eraseFromParent();
    Declared->eraseFromParent();
  }
}

// A function of that name already in the module is called as it is: the
// triple, here x86, is never read.
TEST_F(ArmNeonByNameTest, ExistingDeclarationIsCalledOnAnyTriple) {
  // A triple that the fatal-error test shows is rejected when read, so success here shows it is
  // not read.
  M->setTargetTriple(llvm::Triple("x86_64-pc-linux-gnu"));
  Type *V4F32 = FixedVectorType::get(Type::getFloatTy(*Ctx), 4);
  // Declared by the test with a type the operands below fit.
  Function *Own = Function::Create(
      FunctionType::get(V4F32, {V4F32, V4F32}, false),
      GlobalValue::ExternalLinkage, "zelto_armneon_vaddq_f32", M);
  Function *F =
      Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), {V4F32}, false),
                       GlobalValue::ExternalLinkage, "kernel", M);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  Value *Args[] = {F->getArg(0), F->getArg(0)};
  auto *Call =
      dyn_cast_or_null<CallInst>(byName(B, "zelto_armneon_vaddq_f32", Args));
  ASSERT_NE(Call, nullptr);
  EXPECT_EQ(Call->getCalledFunction(), Own);
  // Only the test's declaration and the kernel: nothing new was declared.
  EXPECT_EQ(M->size(), 2u);
  // Operands that do not fit the existing function are refused.
  EXPECT_EQ(byName(B, "zelto_armneon_vaddq_f32", {F->getArg(0)}), nullptr);
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

// A wrong operand count is refused before anything is declared.
TEST_F(ArmNeonByNameTest, WrongOperandsDeclareNothing) {
  // Kind 1 with the aarch64 triple, so Args holds the two operands vaddq_f32 takes.
  std::vector<Value *> Args;
  BodyBuilder *B =
      bodyFor("aarch64-unknown-linux-gnu", "zelto_armneon_vaddq_f32", 1, Args);
  size_t Instructions = instructionCount(*M);
  // One operand and then three: both are refused.
  EXPECT_EQ(byName(B, "zelto_armneon_vaddq_f32", {Args[0]}), nullptr);
  EXPECT_EQ(byName(B, "zelto_armneon_vaddq_f32", {Args[0], Args[0], Args[0]}),
            nullptr);
  // No declaration was added, even though the name and the triple are valid.
  EXPECT_EQ(M->getFunction("zelto_armneon_vaddq_f32"), nullptr);
  EXPECT_EQ(instructionCount(*M), Instructions);
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}

// Both an Arm triple this code does not accept and a non-Arm triple are fatal, as is an Arm Neon
// name absent from the module for a valid triple.
TEST_F(ArmNeonByNameTest, UnsupportedTripleOrUnknownNameIsFatal) {
  const struct {
    const char *Triple;
    const char *Name;
    const char *Text;
  } Cases[] = {
      {"thumbv7a-unknown-linux-gnueabihf", "zelto_armneon_vaddq_f32",
       "Unsupported Arm triple: `thumbv7a-unknown-linux-gnueabihf`"},
      {"x86_64-pc-linux-gnu", "zelto_armneon_vaddq_f32",
       "Unsupported Arm triple: `x86_64-pc-linux-gnu`"},
      {"aarch64-unknown-linux-gnu", "zelto_armneon_vnothing_f32",
       "Unable to find Arm Neon function `zelto_armneon_vnothing_f32`"},
  };
  Function *F =
      Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), false),
                       GlobalValue::ExternalLinkage, "kernel", M);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  // All cases share one kernel and builder; EXPECT_DEATH runs the call in a child process, so the
  // parent's module and builder are untouched and only the triple is reset per case.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Triple);
    M->setTargetTriple(llvm::Triple(Case.Triple));
    // Case.Text is matched as a regular expression against the dying process's error output.
    EXPECT_DEATH(byName(B, Case.Name, {}), Case.Text);
  }
  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
}
