/*
 * Tests the memory rows: plain and non-temporal stores and loads, and the AVX2 gathers. Fixture
 * tests inspect the IR each request builds. begin() declares a fresh function and collects its
 * arguments, request() passes them to the by-name entry that matches their count, and end()
 * returns and closes the body. One test compiles a gather with llc for CPUs without AVX2 to show
 * that vgather is still emitted. The MemoryCases table then sends stores, loads and gathers to the
 * differential harness. Its gather cases keep their indices within ±400 lanes of a base in the
 * middle of the arena, and its streaming cases use only aligned offsets.
 */
#include "BodyFixture.h"
#include "intrinsics/X86Harness.h"
#include "target/OutputCapture.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;

namespace {

// Builds memory rows in fresh functions and reads the resulting loads, stores and intrinsic calls.
class X86MemoryAccessTest : public BodyFixture {
protected:
  // A body taking Params whose entry block holds what the request built.
  BodyBuilder *begin(std::vector<Type *> Params, std::vector<Value *> &Args) {
    // Named by function count so that each call declares a new function.
    Function *F =
        declare(("f" + std::to_string(M->size())).c_str(), voidTy(), Params);
    // The caller must pass the builder to end() once the request is checked.
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    for (Argument &A : F->args())
      Args.push_back(&A);
    return B;
  }

  void end(BodyBuilder *B) {
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }

  // The plain rows take one or two operands, and every other count goes to the four-operand entry
  // that the masked gathers use. The trailing zeros and null are passed unchanged to every entry.
  Value *request(BodyBuilder *B, const char *Name, std::vector<Value *> &Args,
                 int32_t Imm) {
    switch (Args.size()) {
    case 1:
      return zelto_Intrinsic_byname1(B, Name, Args[0], Imm, 0, 0, nullptr);
    case 2:
      return zelto_Intrinsic_byname2(B, Name, Args[0], Args[1], Imm, 0, 0,
                                     nullptr);
    default:
      return zelto_Intrinsic_byname4(B, Name, Args[0], Args[1], Args[2],
                                     Args[3], Imm, 0, 0, nullptr);
    }
  }

  // Inside the fixture this member hides the free vec of X86Harness.h, so here it takes an LLVM
  // element type rather than an X86Lane.
  Type *vec(Type *Element, unsigned Lanes) {
    return FixedVectorType::get(Element, Lanes);
  }
};

} // namespace

// Below 1 the access is unaligned and plain; from 1 on it keeps the ABI
// alignment and is marked non-temporal, whatever the positive value.
TEST_F(X86MemoryAccessTest, AccessModeChoosesAlignmentAndNontemporal) {
  // The expected alignment is 1 for an unaligned access and otherwise the ABI alignment of the
  // accessed type: 16 for <4 x float> and 32 for <4 x i64> or <8 x i32>.
  Type *V4F32 = vec(f32(), 4);
  const struct {
    const char *Name;
    int32_t Imm;
    Type *Accessed;
    uint64_t Alignment;
    bool Nontemporal;
  } Cases[] = {
      {"generic_store", 0, V4F32, 1, false},
      {"generic_store", -1, V4F32, 1, false},
      {"generic_store", 1, V4F32, 16, true},
      {"generic_store", 5, vec(i64(), 4), 32, true},
      {"generic_load_int4", 0, vec(i32(), 4), 1, false},
      {"generic_load_int4", 1, vec(i32(), 4), 16, true},
      {"generic_load_int8", -1, vec(i32(), 8), 1, false},
      {"generic_load_int8", 5, vec(i32(), 8), 32, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name) + " " + std::to_string(Case.Imm));
    // The row name alone decides the operands: a store takes a pointer and a value, and a load
    // takes only the pointer.
    bool Store = std::string(Case.Name) == "generic_store";
    std::vector<Value *> Args;
    BodyBuilder *B = begin(Store ? std::vector<Type *>{ptr(), Case.Accessed}
                                 : std::vector<Type *>{ptr()},
                           Args);
    // The request's return value must be the access instruction itself.
    auto *Access =
        dyn_cast_or_null<Instruction>(request(B, Case.Name, Args, Case.Imm));
    ASSERT_NE(Access, nullptr);
    Align Alignment = Store ? cast<StoreInst>(Access)->getAlign()
                            : cast<LoadInst>(Access)->getAlign();
    EXPECT_EQ(Alignment.value(), Case.Alignment);
    // The access must use the whole vector type, not a byte view of it.
    EXPECT_EQ(getLoadStoreType(Access), Case.Accessed);
    // The address is the first argument unchanged, with no offset or cast.
    EXPECT_EQ(getLoadStorePointerOperand(Access), Args[0]);
    // Neither mode makes the access volatile.
    EXPECT_FALSE(Store ? cast<StoreInst>(Access)->isVolatile()
                       : cast<LoadInst>(Access)->isVolatile());
    // LLVM marks a non-temporal access with a metadata node holding a single i32 1, and the checks
    // below confirm exactly that form.
    MDNode *Node = Access->getMetadata(LLVMContext::MD_nontemporal);
    EXPECT_EQ(Node != nullptr, Case.Nontemporal);
    if (Node) {
      ASSERT_EQ(Node->getNumOperands(), 1u);
      auto *One = mdconst::dyn_extract<ConstantInt>(Node->getOperand(0));
      ASSERT_NE(One, nullptr);
      EXPECT_EQ(One->getBitWidth(), 32u);
      EXPECT_EQ(One->getZExtValue(), 1u);
    }
    // Stores the loaded value back through the pointer, which gives the load a use before the body
    // closes.
    if (!Store)
      B->CreateStore(Access, Args[0]);
    end(B);
  }
}

// The unmasked rows read every lane into a zero source; the masked rows pass
// the host's operands through; the scale is the last operand, an i8.
TEST_F(X86MemoryAccessTest, GathersCallTheirIntrinsic) {
  Type *F64 = Type::getDoubleTy(*Ctx);
  std::vector<Value *> Args;
  // Four 64-bit indices address four 32-bit elements, so the result must narrow to <4 x i32>.
  BodyBuilder *B = begin({ptr(), vec(i64(), 4)}, Args);
  auto *Narrowing = dyn_cast_or_null<IntrinsicInst>(
      request(B, "gather_i64_i32_256", Args, 4));
  ASSERT_NE(Narrowing, nullptr);
  EXPECT_EQ(Narrowing->getIntrinsicID(), Intrinsic::x86_avx2_gather_q_d_256);
  EXPECT_EQ(Narrowing->getType(), vec(i32(), 4));
  end(B);

  Args.clear();
  // A 128-bit double gather has two lanes, and it reads only the low two of its four i32 indices.
  B = begin({ptr(), vec(i32(), 4)}, Args);
  auto *Unmasked = dyn_cast_or_null<IntrinsicInst>(
      request(B, "gather_i32_f64_128", Args, 8));
  ASSERT_NE(Unmasked, nullptr);
  EXPECT_EQ(Unmasked->getIntrinsicID(), Intrinsic::x86_avx2_gather_d_pd);
  // The unmasked form starts from a zero source and enables every lane through an all-ones mask
  // bit pattern, so every lane is read.
  EXPECT_EQ(Unmasked->getArgOperand(0), Constant::getNullValue(vec(F64, 2)));
  EXPECT_EQ(Unmasked->getArgOperand(1), Args[0]);
  EXPECT_EQ(Unmasked->getArgOperand(2), Args[1]);
  auto *Mask = dyn_cast<Constant>(Unmasked->getArgOperand(3));
  ASSERT_NE(Mask, nullptr);
  auto *MaskLane = dyn_cast_or_null<ConstantFP>(Mask->getSplatValue());
  ASSERT_NE(MaskLane, nullptr);
  EXPECT_TRUE(MaskLane->getValueAPF().bitcastToAPInt().isAllOnes());
  // Scale 8 is an immediate the row accepts, and it must reach the intrinsic as an i8.
  auto *Scale = cast<ConstantInt>(Unmasked->getArgOperand(4));
  EXPECT_EQ(Scale->getBitWidth(), 8u);
  EXPECT_EQ(Scale->getZExtValue(), 8u);
  end(B);

  Args.clear();
  // Source, base, index and mask come from the host in the intrinsic's own order.
  B = begin({vec(i32(), 4), ptr(), vec(i32(), 4), vec(i32(), 4)}, Args);
  auto *Masked = dyn_cast_or_null<IntrinsicInst>(
      request(B, "mask_gather_i32_i32_128", Args, 2));
  ASSERT_NE(Masked, nullptr);
  EXPECT_EQ(Masked->getIntrinsicID(), Intrinsic::x86_avx2_gather_d_d);
  ASSERT_EQ(Masked->arg_size(), 5u);
  for (unsigned I = 0; I < 4; ++I)
    EXPECT_EQ(Masked->getArgOperand(I), Args[I]) << I;
  // The immediate 2 becomes the scale, the fifth operand.
  EXPECT_EQ(cast<ConstantInt>(Masked->getArgOperand(4))->getZExtValue(), 2u);
  end(B);
}

// A scale x86 cannot encode, or operands the intrinsic does not take, are
// refused before anything is built.
TEST_F(X86MemoryAccessTest, GatherRefusalsLeaveTheModuleUnchanged) {
  Type *V4I32 = vec(i32(), 4);
  // Scales 3, 0, -1 and 16 are outside the 1, 2, 4 and 8 that x86 encodes, and 3 is also tried on
  // the masked row. Eight indices cannot feed a four-lane gather, and the base must be a pointer
  // in address space 0. A float gather's source and mask must be float vectors, not i32 ones.
  const struct {
    const char *Name;
    std::vector<Type *> Params;
    int32_t Imm;
  } Cases[] = {
      {"gather_i32_f32_128", {ptr(), V4I32}, 3},
      {"gather_i32_f32_128", {ptr(), V4I32}, 0},
      {"gather_i32_f32_128", {ptr(), V4I32}, -1},
      {"gather_i32_f32_128", {ptr(), V4I32}, 16},
      {"mask_gather_i32_i32_128", {V4I32, ptr(), V4I32, V4I32}, 3},
      {"gather_i32_f32_128", {ptr(), vec(i32(), 8)}, 4},
      {"gather_i32_f32_128", {PointerType::get(*Ctx, 1), V4I32}, 4},
      {"mask_gather_i32_f32_128", {V4I32, ptr(), V4I32, V4I32}, 4},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name) + " " + std::to_string(Case.Imm));
    std::vector<Value *> Args;
    BodyBuilder *B = begin(Case.Params, Args);
    // Recording the function count catches an intrinsic declared before the refusal, because a
    // declaration would add a function to M.
    size_t Functions = M->size();
    EXPECT_EQ(request(B, Case.Name, Args, Case.Imm), nullptr);
    EXPECT_EQ(M->size(), Functions);
    // The entry block must stay empty, so the refusal left no instruction behind.
    EXPECT_TRUE(B->GetInsertBlock()->empty());
    end(B);
  }
}

// The hazard the header warns of: code generation for a CPU without AVX2
// still emits vgather, which faults there, instead of refusing.
TEST_F(X86MemoryAccessTest, GathersEmitVgatherWhateverTheCpu) {
  std::vector<Value *> Args;
  // The third pointer receives the gathered value, so the compiled function has something to emit.
  BodyBuilder *B = begin({ptr(), vec(i32(), 4), ptr()}, Args);
  // Only base and index go to the row; the third argument is kept for the store.
  std::vector<Value *> Operands = {Args[0], Args[1]};
  Value *Gathered = request(B, "gather_i32_f32_128", Operands, 4);
  ASSERT_NE(Gathered, nullptr);
  B->CreateAlignedStore(Gathered, Args[2], Align(1));
  end(B);
  std::string Text;
  raw_string_ostream OS(Text);
  // The whole module is printed as textual IR so that llc can compile it on its own.
  M->print(OS, nullptr);
  ScratchDir Scratch;
  std::string Input = Scratch.write("gather.ll", Text);
  // Neither attribute set includes AVX2: +avx adds AVX without AVX2, and +sse4.2 stops below AVX.
  for (const char *Attributes : {"+avx", "+sse4.2"}) {
    SCOPED_TRACE(Attributes);
    // Merging stderr into the output lets a failure message appear in the assertion's report.
    CommandResult R =
        runCommand(LLVM_TOOLS_DIR "/llc -O2 -mattr=" + std::string(Attributes) +
                   " -o - " + Input + " 2>&1");
    ASSERT_TRUE(R.Succeeded) << R.Output;
    // Success means llc still selected vgatherdps for a CPU that cannot run it.
    EXPECT_NE(R.Output.find("vgatherdps"), std::string::npos) << R.Output;
  }
}

namespace {

// Indices within ±400 lanes, so that with any scale and the base in the
// middle of the arena every lane stays inside it; negative ones included.
template <typename Index, unsigned Lanes, unsigned Operand>
void boundIndices(std::vector<uint8_t *> &Operands) {
  // The operand is the index vector's bytes, read here as Lanes indices of type Index.
  auto *Indices = reinterpret_cast<Index *>(Operands[Operand]);
  // C++ remainder keeps the dividend's sign, so the result lies in -400 to 400; for example, -1000
  // % 401 is -198. From base 4096, 400 lanes at scale 8 reach 3200 bytes either side.
  for (unsigned I = 0; I < Lanes; ++I)
    Indices[I] %= 401;
}

// Every immediate from 1 to 255, each of which selects the non-temporal mode.
std::vector<int32_t> positiveBytes() {
  std::vector<int32_t> Imms;
  for (int32_t Imm = 1; Imm < 256; ++Imm)
    Imms.push_back(Imm);
  return Imms;
}

// The four scales that x86 encodes, used as the gathers' immediate domain.
const std::vector<int32_t> Scales = {1, 2, 4, 8};
// The gathers' base: the middle of the arena.
const std::vector<size_t> MidArena = {4096};
// The gathers serve the AVX2 kind only: SSE kinds cannot even compile the
// 256-bit ones.
constexpr int32_t AVX2Kind = 6;

// Streaming accesses fault unless aligned to their size: aligned offsets
// only, the last ending at the guard page.
const std::vector<size_t> Aligned16 = {0, 48, 4096, 8192 - 16};
// Each offset is a multiple of 32, and 8192 - 32 makes the last access end exactly at offset 8192.
const std::vector<size_t> Aligned32 = {0, 96, 4096, 8192 - 32};

// Expands to two cases, an unmasked gather and a masked gather. The unmasked gather's operands are
// a memory base and an index vector. The masked gather's are source, base, index and mask, so its
// indices are operand 2 instead of 1. Index and result lane counts differ where widths differ:
// i32_f64_128 takes four indices for two doubles, and i64_f32_128 takes two indices for four
// floats. The oracle is joined from string literals. For example, i32_f32_128 gives SPS(out,
// _mm_i32gather_ps((const float *)in0, LSI(in1), IMM)), with IMM as the scale.
#define GATHER_CASES(Suffix, Element, Index, IndexLanes, ResultLanes,          \
                     IndexBits, Unmasked, Masked, CType, LoadV, LoadI, Store)  \
  {"gather_" Suffix,                                                           \
   {mem(Element, ResultLanes), vec(Index, IndexLanes)},                        \
   vec(Element, ResultLanes),                                                  \
   Scales,                                                                     \
   Store "(out, " Unmasked "((const " CType " *)in0, " LoadI "(in1), IMM))",   \
   X86Isa::Avx2,                                                               \
   X86Compare::Bits,                                                           \
   false,                                                                      \
   boundIndices<IndexBits, IndexLanes, 1>,                                     \
   MidArena,                                                                   \
   AVX2Kind},                                                                  \
  {                                                                            \
    "mask_gather_" Suffix,                                                     \
        {vec(Element, ResultLanes), mem(Element, ResultLanes),                 \
         vec(Index, IndexLanes), vec(Element, ResultLanes)},                   \
        vec(Element, ResultLanes), Scales,                                     \
        Store "(out, " Masked "(" LoadV "(in0), (const " CType                 \
              " *)in1, " LoadI "(in2), " LoadV "(in3), IMM))",                 \
        X86Isa::Avx2, X86Compare::Bits, false,                                 \
        boundIndices<IndexBits, IndexLanes, 2>, MidArena, AVX2Kind             \
  }

// Immediates -1, 0 and INT32_MIN select plain unaligned accesses; INT32_MIN & 255 is 0 in the
// oracle. Positive immediates select streaming accesses and run only at aligned offsets. The
// streaming and gather cases are marked as not folding.
const X86Case MemoryCases[] = {
    {"generic_store",
     {mem(X86Lane::I8, 16), vec(X86Lane::I32, 4)},
     noResult(),
     immediates({-1, 0, INT32_MIN}),
     "_mm_storeu_si128((__m128i *)in0, LSI(in1))"},
    {"generic_store",
     {mem(X86Lane::I8, 16), vec(X86Lane::F32, 4)},
     noResult(),
     immediates({-1, 0}),
     "_mm_storeu_ps((float *)in0, LPS(in1))"},
    {"generic_store",
     {mem(X86Lane::I8, 32), vec(X86Lane::I64, 4)},
     noResult(),
     immediates({-1, 0}),
     "_mm256_storeu_si256((__m256i *)in0, LSI256(in1))"},
    {"generic_store",
     {mem(X86Lane::I8, 16), vec(X86Lane::I32, 4)},
     noResult(),
     positiveBytes(),
     "_mm_stream_si128((__m128i *)in0, LSI(in1))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false,
     nullptr,
     Aligned16},
    {"generic_store",
     {mem(X86Lane::I8, 32), vec(X86Lane::I32, 8)},
     noResult(),
     positiveBytes(),
     "_mm256_stream_si256((__m256i *)in0, LSI256(in1))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false,
     nullptr,
     Aligned32},
    {"generic_load_int4",
     {mem(X86Lane::I32, 4)},
     vec(X86Lane::I32, 4),
     immediates({-1, 0, INT32_MIN}),
     "SSI(out, LSI(in0))"},
    {"generic_load_int4",
     {mem(X86Lane::I32, 4)},
     vec(X86Lane::I32, 4),
     positiveBytes(),
     "SSI(out, _mm_stream_load_si128((__m128i *)in0))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false,
     nullptr,
     Aligned16},
    {"generic_load_int8",
     {mem(X86Lane::I32, 8)},
     vec(X86Lane::I32, 8),
     immediates({-1, 0, INT32_MIN}),
     "SSI256(out, LSI256(in0))"},
    {"generic_load_int8",
     {mem(X86Lane::I32, 8)},
     vec(X86Lane::I32, 8),
     positiveBytes(),
     "SSI256(out, _mm256_stream_load_si256((__m256i *)in0))",
     X86Isa::Avx2,
     X86Compare::Bits,
     false,
     nullptr,
     Aligned32},
    GATHER_CASES("i32_f32_128", X86Lane::F32, X86Lane::I32, 4, 4, int32_t,
                 "_mm_i32gather_ps", "_mm_mask_i32gather_ps", "float", "LPS",
                 "LSI", "SPS"),
    GATHER_CASES("i32_f32_256", X86Lane::F32, X86Lane::I32, 8, 8, int32_t,
                 "_mm256_i32gather_ps", "_mm256_mask_i32gather_ps", "float",
                 "LPS256", "LSI256", "SPS256"),
    GATHER_CASES("i32_f64_128", X86Lane::F64, X86Lane::I32, 4, 2, int32_t,
                 "_mm_i32gather_pd", "_mm_mask_i32gather_pd", "double", "LPD",
                 "LSI", "SPD"),
    GATHER_CASES("i32_f64_256", X86Lane::F64, X86Lane::I32, 4, 4, int32_t,
                 "_mm256_i32gather_pd", "_mm256_mask_i32gather_pd", "double",
                 "LPD256", "LSI", "SPD256"),
    GATHER_CASES("i32_i32_128", X86Lane::I32, X86Lane::I32, 4, 4, int32_t,
                 "_mm_i32gather_epi32", "_mm_mask_i32gather_epi32", "int",
                 "LSI", "LSI", "SSI"),
    GATHER_CASES("i32_i32_256", X86Lane::I32, X86Lane::I32, 8, 8, int32_t,
                 "_mm256_i32gather_epi32", "_mm256_mask_i32gather_epi32", "int",
                 "LSI256", "LSI256", "SSI256"),
    GATHER_CASES("i32_i64_128", X86Lane::I64, X86Lane::I32, 4, 2, int32_t,
                 "_mm_i32gather_epi64", "_mm_mask_i32gather_epi64", "long long",
                 "LSI", "LSI", "SSI"),
    GATHER_CASES("i32_i64_256", X86Lane::I64, X86Lane::I32, 4, 4, int32_t,
                 "_mm256_i32gather_epi64", "_mm256_mask_i32gather_epi64",
                 "long long", "LSI256", "LSI", "SSI256"),
    GATHER_CASES("i64_f32_128", X86Lane::F32, X86Lane::I64, 2, 4, int64_t,
                 "_mm_i64gather_ps", "_mm_mask_i64gather_ps", "float", "LPS",
                 "LSI", "SPS"),
    GATHER_CASES("i64_f32_256", X86Lane::F32, X86Lane::I64, 4, 4, int64_t,
                 "_mm256_i64gather_ps", "_mm256_mask_i64gather_ps", "float",
                 "LPS", "LSI256", "SPS"),
    GATHER_CASES("i64_f64_128", X86Lane::F64, X86Lane::I64, 2, 2, int64_t,
                 "_mm_i64gather_pd", "_mm_mask_i64gather_pd", "double", "LPD",
                 "LSI", "SPD"),
    GATHER_CASES("i64_f64_256", X86Lane::F64, X86Lane::I64, 4, 4, int64_t,
                 "_mm256_i64gather_pd", "_mm256_mask_i64gather_pd", "double",
                 "LPD256", "LSI256", "SPD256"),
    GATHER_CASES("i64_i32_128", X86Lane::I32, X86Lane::I64, 2, 4, int64_t,
                 "_mm_i64gather_epi32", "_mm_mask_i64gather_epi32", "int",
                 "LSI", "LSI", "SSI"),
    GATHER_CASES("i64_i32_256", X86Lane::I32, X86Lane::I64, 4, 4, int64_t,
                 "_mm256_i64gather_epi32", "_mm256_mask_i64gather_epi32", "int",
                 "LSI", "LSI256", "SSI"),
    GATHER_CASES("i64_i64_128", X86Lane::I64, X86Lane::I64, 2, 2, int64_t,
                 "_mm_i64gather_epi64", "_mm_mask_i64gather_epi64", "long long",
                 "LSI", "LSI", "SSI"),
    GATHER_CASES("i64_i64_256", X86Lane::I64, X86Lane::I64, 4, 4, int64_t,
                 "_mm256_i64gather_epi64", "_mm256_mask_i64gather_epi64",
                 "long long", "LSI256", "LSI256", "SSI256"),
};

} // namespace

// Registers the memory table with the coverage test and instantiates its executed and folded
// tests.
X86_ROW_CASES(X86MemoryAccess, MemoryCases);
