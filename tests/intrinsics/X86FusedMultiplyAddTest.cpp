#include "BodyFixture.h"
#include "CpuKind.h"
#include "FileCheckIR.h"
#include "intrinsics/X86Harness.h"
#include "target/JitFixture.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

using namespace llvm;

namespace {

class X86FusedMultiplyAddTest : public BodyFixture {};

// Builds each row on its operand type as a function of that name in M.
void buildRows(Module &M, ArrayRef<std::pair<const char *, Type *>> Rows) {
  for (auto [Row, Ty] : Rows) {
    bool Unary = StringRef(Row) == "emulated.sqrt.ss";
    SmallVector<Type *, 3> Params(Unary ? 1 : 3, Ty);
    Function *F = Function::Create(FunctionType::get(Ty, Params, false),
                                   GlobalValue::ExternalLinkage, Row, M);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    Value *V =
        Unary ? zelto_Intrinsic_byname1(B, Row, F->getArg(0), -1, 0, 0, nullptr)
              : zelto_Intrinsic_byname3(B, Row, F->getArg(0), F->getArg(1),
                                        F->getArg(2), -1, 0, 0, nullptr);
    ASSERT_NE(V, nullptr) << Row;
    B->CreateRet(V);
    zelto_EndFunctionBody(B);
  }
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(M, &OS)) << Errors;
}

} // namespace

// The order of emission, the negated operands and the llvm.fma declaration
// of each shape on a kind with FMA, which the differential cannot see.
TEST_F(X86FusedMultiplyAddTest, EmitsOneFmaPerResultInOrder) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AVX2);
  zelto_SetTargetMachineForModule(M, Target.get());
  Type *V8F32 = FixedVectorType::get(f32(), 8);
  Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 2);
  buildRows(*M, {{"emulated.fnmsub", V8F32},
                 {"emulated.fnmsub.scalar", V2F64},
                 {"emulated.fmaddsub", V8F32},
                 {"emulated.sqrt.ss", V2F64}});
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: @emulated.fnmsub(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[NA:%.*]] = fneg <8 x float> %0
CHECK-NEXT:    [[NC:%.*]] = fneg <8 x float> %2
CHECK-NEXT:    [[R:%.*]] = call <8 x float> @llvm.fma.v8f32(<8 x float> [[NA]], <8 x float> %1, <8 x float> [[NC]])
CHECK-NEXT:    ret <8 x float> [[R]]
CHECK-LABEL: @emulated.fnmsub.scalar(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = extractelement <2 x double> %0, i64 0
CHECK-NEXT:    [[NA:%.*]] = fneg double [[A]]
CHECK-NEXT:    [[B:%.*]] = extractelement <2 x double> %1, i64 0
CHECK-NEXT:    [[C:%.*]] = extractelement <2 x double> %2, i64 0
CHECK-NEXT:    [[NC:%.*]] = fneg double [[C]]
CHECK-NEXT:    [[R:%.*]] = call double @llvm.fma.f64(double [[NA]], double [[B]], double [[NC]])
CHECK-NEXT:    [[V:%.*]] = insertelement <2 x double> %0, double [[R]], i64 0
CHECK-NEXT:    ret <2 x double> [[V]]
CHECK-LABEL: @emulated.fmaddsub(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[R1:%.*]] = call <8 x float> @llvm.fma.v8f32(<8 x float> %0, <8 x float> %1, <8 x float> %2)
CHECK-NEXT:    [[NC:%.*]] = fneg <8 x float> %2
CHECK-NEXT:    [[R2:%.*]] = call <8 x float> @llvm.fma.v8f32(<8 x float> %0, <8 x float> %1, <8 x float> [[NC]])
CHECK-NEXT:    [[J:%.*]] = shufflevector <8 x float> [[R1]], <8 x float> [[R2]], <8 x i32> <i32 8, i32 1, i32 10, i32 3, i32 12, i32 5, i32 14, i32 7>
CHECK-NEXT:    ret <8 x float> [[J]]
CHECK-LABEL: @emulated.sqrt.ss(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = extractelement <2 x double> %0, i64 0
CHECK-NEXT:    [[R:%.*]] = call double @llvm.sqrt.f64(double [[A]])
CHECK-NEXT:    insertelement <2 x double> %0, double [[R]], i64 0
)"));
}

// On kinds without FMA the NaN that x86 gives, the first NaN of a, b, c with
// its quiet bit set, is selected after the call, from the operands as they
// were before negation.
TEST_F(X86FusedMultiplyAddTest, KindsWithoutFmaSelectTheFirstNaNOperand) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  Type *V4F32 = FixedVectorType::get(f32(), 4);
  Type *V2F64 = FixedVectorType::get(Type::getDoubleTy(*Ctx), 2);
  buildRows(*M, {{"emulated.fnmsub", V4F32}, {"emulated.fmsub.scalar", V2F64}});
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK-LABEL: @emulated.fnmsub(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[NA:%.*]] = fneg <4 x float> %0
CHECK-NEXT:    [[NC:%.*]] = fneg <4 x float> %2
CHECK-NEXT:    [[R:%.*]] = call <4 x float> @llvm.fma.v4f32(<4 x float> [[NA]], <4 x float> %1, <4 x float> [[NC]])
CHECK-NEXT:    [[UA:%.*]] = fcmp uno <4 x float> %0, %0
CHECK-NEXT:    [[AB:%.*]] = select <4 x i1> [[UA]], <4 x float> %0, <4 x float> %1
CHECK-NEXT:    [[UAB:%.*]] = fcmp uno <4 x float> [[AB]], [[AB]]
CHECK-NEXT:    [[ABC:%.*]] = select <4 x i1> [[UAB]], <4 x float> [[AB]], <4 x float> %2
CHECK-NEXT:    [[ANY:%.*]] = fcmp uno <4 x float> [[ABC]], [[ABC]]
CHECK-NEXT:    [[BITS:%.*]] = bitcast <4 x float> [[ABC]] to <4 x i32>
CHECK-NEXT:    [[QUIET:%.*]] = or <4 x i32> [[BITS]], splat (i32 4194304)
CHECK-NEXT:    [[Q:%.*]] = bitcast <4 x i32> [[QUIET]] to <4 x float>
CHECK-NEXT:    [[V:%.*]] = select <4 x i1> [[ANY]], <4 x float> [[Q]], <4 x float> [[R]]
CHECK-NEXT:    ret <4 x float> [[V]]
CHECK-LABEL: @emulated.fmsub.scalar(
CHECK-NEXT:  entry:
CHECK-NEXT:    [[A:%.*]] = extractelement <2 x double> %0, i64 0
CHECK-NEXT:    [[B:%.*]] = extractelement <2 x double> %1, i64 0
CHECK-NEXT:    [[C:%.*]] = extractelement <2 x double> %2, i64 0
CHECK-NEXT:    [[NC:%.*]] = fneg double [[C]]
CHECK-NEXT:    [[R:%.*]] = call double @llvm.fma.f64(double [[A]], double [[B]], double [[NC]])
CHECK-NEXT:    [[UA:%.*]] = fcmp uno double [[A]], [[A]]
CHECK-NEXT:    [[AB:%.*]] = select i1 [[UA]], double [[A]], double [[B]]
CHECK-NEXT:    [[UAB:%.*]] = fcmp uno double [[AB]], [[AB]]
CHECK-NEXT:    [[ABC:%.*]] = select i1 [[UAB]], double [[AB]], double [[C]]
CHECK-NEXT:    [[ANY:%.*]] = fcmp uno double [[ABC]], [[ABC]]
CHECK-NEXT:    [[BITS:%.*]] = bitcast double [[ABC]] to i64
CHECK-NEXT:    [[QUIET:%.*]] = or i64 [[BITS]], 2251799813685248
CHECK-NEXT:    [[Q:%.*]] = bitcast i64 [[QUIET]] to double
CHECK-NEXT:    [[S:%.*]] = select i1 [[ANY]], double [[Q]], double [[R]]
CHECK-NEXT:    [[V:%.*]] = insertelement <2 x double> %0, double [[S]], i64 0
CHECK-NEXT:    ret <2 x double> [[V]]
)"));
}

// The fused rows compiled for kind 3 (no FMA: the C library's fma per lane)
// and kind 6 (FMA3) give the same bits over every triple of edge values, NaNs
// included.

namespace {

const char *const FusedRows[] = {
    "emulated.fmsub",        "emulated.fnmadd",
    "emulated.fnmsub",       "emulated.fmaddsub",
    "emulated.fmsubadd",     "emulated.fmadd.scalar",
    "emulated.fmsub.scalar", "emulated.fnmadd.scalar",
    "emulated.fnmsub.scalar"};

// Signed zeros and infinities, quiet, signalling and negative payload NaNs,
// subnormal and normal bounds, 1 and its neighbours, and the operands whose
// fused and unfused results differ.
template <typename T> std::vector<T> fusedEdgeValues() {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  const std::vector<Bits> Patterns =
      sizeof(T) == 4
          ? std::vector<Bits>{0x00000000, 0x80000000, 0x7f800000, 0xff800000,
                              0x7fc00000, 0x7f800001, 0xffc12345, 0x00000001,
                              0x007fffff, 0x00800000, 0x7f7fffff, 0x3f800000,
                              0xbf800000, 0x3f800001, 0x3f7fffff}
          : std::vector<Bits>{Bits(0x0),
                              Bits(0x8000000000000000),
                              Bits(0x7ff0000000000000),
                              Bits(0xfff0000000000000),
                              Bits(0x7ff8000000000000),
                              Bits(0x7ff0000000000001),
                              Bits(0xfff8000012345678),
                              Bits(0x1),
                              Bits(0x000fffffffffffff),
                              Bits(0x0010000000000000),
                              Bits(0x7fefffffffffffff),
                              Bits(0x3ff0000000000000),
                              Bits(0xbff0000000000000),
                              Bits(0x3ff0000000000001),
                              Bits(0x3fefffffffffffff)};
  std::vector<T> Values(Patterns.size());
  std::memcpy(Values.data(), Patterns.data(), Patterns.size() * sizeof(T));
  T E = sizeof(T) == 4 ? T(0x1p-12) : T(0x1p-27);
  Values.insert(Values.end(), {1 + E, 1 - E, -1});
  return Values;
}

// Lane l of In holds triple First + l of Values (wrapping round), operand k
// taking the triple's k-th index digit in base Values.size().
template <typename T, unsigned Lanes>
void fillTriples(const std::vector<T> &Values, size_t First,
                 T (&In)[3][Lanes]) {
  size_t N = Values.size();
  for (unsigned Lane = 0; Lane < Lanes; ++Lane) {
    size_t Triple = (First + Lane) % (N * N * N);
    In[0][Lane] = Values[Triple % N];
    In[1][Lane] = Values[Triple / N % N];
    In[2][Lane] = Values[Triple / N / N];
  }
}

using FusedFn = void(void *, const void *, const void *, const void *);

// void <Prefix><row>(out, a, b, c): out = row(load a, load b, load c) on
// operands of type Ty, one function per row.
void buildFusedRows(Module &M, Type *Ty, const std::string &Prefix) {
  LLVMContext &C = M.getContext();
  Type *Ptr = PointerType::getUnqual(C);
  for (const char *Row : FusedRows) {
    BodyBuilder *B = beginFunction(M, (Prefix + Row).c_str(),
                                   Type::getVoidTy(C), {Ptr, Ptr, Ptr, Ptr});
    Function *F = B->GetInsertBlock()->getParent();
    Value *Operands[3];
    for (unsigned K = 0; K < 3; ++K)
      Operands[K] =
          zelto_Load(B, Ty, F->getArg(K + 1), 1, false, false, false, false);
    Value *Result = zelto_Intrinsic_byname3(B, Row, Operands[0], Operands[1],
                                            Operands[2], -1, 0, 0, nullptr);
    EXPECT_NE(Result, nullptr) << Row;
    zelto_Store(B, F->getArg(0), Result, 1, false);
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
  }
}

// The rows built on VectorOf's type and compiled for the kind; Prefix keeps
// the names of each type's rows apart in one JIT.
std::vector<FusedFn *> compileFusedRows(JitHarness &Jit,
                                        Type *(*VectorOf)(LLVMContext &),
                                        const std::string &Prefix = "") {
  Module *M = Jit.newModule("fused");
  buildFusedRows(*M, VectorOf(M->getContext()), Prefix);
  zelto_FinalizeModule(M, Jit.Record);
  Jit.add(M);
  std::vector<FusedFn *> Functions;
  for (const char *Row : FusedRows)
    Functions.push_back(Jit.compile<FusedFn>(M, (Prefix + Row).c_str()));
  return Functions;
}

template <typename T, unsigned Lanes> void expectKindsThreeAndSixAgree() {
  JitHarness Kind3(3), Kind6(6);
  ASSERT_NE(Kind3.Jit, nullptr);
  if (!Kind6.Jit)
    GTEST_SKIP() << "this host cannot run CPU kind 6";
  auto VectorOf = [](LLVMContext &C) -> Type * {
    return FixedVectorType::get(
        sizeof(T) == 4 ? Type::getFloatTy(C) : Type::getDoubleTy(C), Lanes);
  };
  std::vector<FusedFn *> Without = compileFusedRows(Kind3, VectorOf);
  std::vector<FusedFn *> With = compileFusedRows(Kind6, VectorOf);
  std::vector<T> Values = fusedEdgeValues<T>();
  // Every triple, one per lane 0 (the lane the scalar rows compute), the
  // other lanes from the following triples.
  size_t Count = Values.size() * Values.size() * Values.size();
  for (auto [Index, Row] : enumerate(FusedRows)) {
    SCOPED_TRACE(Row);
    ASSERT_NE(Without[Index], nullptr);
    ASSERT_NE(With[Index], nullptr);
    unsigned Mismatches = 0;
    for (size_t First = 0; First < Count; ++First) {
      T In[3][Lanes];
      fillTriples(Values, First, In);
      T Got3[Lanes], Got6[Lanes];
      Without[Index](Got3, In[0], In[1], In[2]);
      With[Index](Got6, In[0], In[1], In[2]);
      for (unsigned Lane = 0; Lane < Lanes; ++Lane) {
        if (std::memcmp(&Got3[Lane], &Got6[Lane], sizeof(T)) == 0)
          continue;
        if (++Mismatches <= 4)
          ADD_FAILURE() << "triple " << First << " lane " << Lane
                        << " differs between kinds 3 and 6";
      }
    }
    EXPECT_EQ(Mismatches, 0u);
  }
}

} // namespace

TEST(X86FusedKindsTest, KindsThreeAndSixGiveTheSameBits) {
  {
    SCOPED_TRACE("<4 x float>");
    expectKindsThreeAndSixAgree<float, 4>();
  }
  {
    SCOPED_TRACE("<4 x double>");
    expectKindsThreeAndSixAgree<double, 4>();
  }
}

namespace {

// The CPU's own FMA3 instruction of each row of FusedRows, in its order,
// through inline assembly in the 213 form, r = a * r + c with r holding b, so
// that the NaN chosen is the CPU's and not that of clang's lowering of the
// intrinsics, which may swap a and b. The scalar forms keep r's upper lanes,
// which the rows take from a.
#define FUSED_CASE(Index, Instruction)                                         \
  case Index:                                                                  \
    __asm__(Instruction " %2, %1, %0" : "+x"(R) : "x"(A), "x"(C));             \
    break

template <typename T>
__attribute__((target("fma"))) void cpuFused(size_t Row, T *Out, const T *In0,
                                             const T *In1, const T *In2) {
  typedef T Vector __attribute__((vector_size(16), aligned(1)));
  Vector A = *reinterpret_cast<const Vector *>(In0);
  Vector B = *reinterpret_cast<const Vector *>(In1);
  Vector C = *reinterpret_cast<const Vector *>(In2);
  Vector R = B;
  switch (Row + (sizeof(T) == 8 ? 9 : 0)) {
    FUSED_CASE(0, "vfmsub213ps");
    FUSED_CASE(1, "vfnmadd213ps");
    FUSED_CASE(2, "vfnmsub213ps");
    FUSED_CASE(3, "vfmaddsub213ps");
    FUSED_CASE(4, "vfmsubadd213ps");
    FUSED_CASE(5, "vfmadd213ss");
    FUSED_CASE(6, "vfmsub213ss");
    FUSED_CASE(7, "vfnmadd213ss");
    FUSED_CASE(8, "vfnmsub213ss");
    FUSED_CASE(9, "vfmsub213pd");
    FUSED_CASE(10, "vfnmadd213pd");
    FUSED_CASE(11, "vfnmsub213pd");
    FUSED_CASE(12, "vfmaddsub213pd");
    FUSED_CASE(13, "vfmsubadd213pd");
    FUSED_CASE(14, "vfmadd213sd");
    FUSED_CASE(15, "vfmsub213sd");
    FUSED_CASE(16, "vfnmadd213sd");
    FUSED_CASE(17, "vfnmsub213sd");
  }
  if (Row >= 5)
    A[0] = R[0];
  else
    A = R;
  *reinterpret_cast<Vector *>(Out) = A;
}

#undef FUSED_CASE

template <typename T> void expectMovedRowsGiveTheCpusBits() {
  constexpr unsigned Lanes = 16 / sizeof(T);
  std::vector<T> Values = fusedEdgeValues<T>();
  size_t Count = Values.size() * Values.size() * Values.size();
  for (auto [SourceKind, Kind] : MovedRowsRoads) {
    SCOPED_TRACE(testing::Message() << "built for kind " << SourceKind
                                    << ", emitted for kind " << Kind);
    JitHarness Jit(Kind);
    Module *M = rowsMovedInto(Jit, SourceKind, [](Module &Source) {
      LLVMContext &C = Source.getContext();
      buildFusedRows(Source,
                     FixedVectorType::get(sizeof(T) == 4 ? Type::getFloatTy(C)
                                                         : Type::getDoubleTy(C),
                                          Lanes),
                     "");
    });
    zelto_FinalizeModule(M, Jit.Record);
    zelto_OptimizeModule(M, Jit.Record, nullptr, nullptr, 2, false, 0);
    Jit.add(M);
    for (auto [Index, Row] : enumerate(FusedRows)) {
      SCOPED_TRACE(Row);
      auto *Subject = Jit.compile<FusedFn>(M, Row);
      ASSERT_NE(Subject, nullptr);
      unsigned Mismatches = 0;
      for (size_t First = 0; First < Count; First += Lanes) {
        T In[3][Lanes];
        fillTriples(Values, First, In);
        T Got[Lanes], Want[Lanes];
        Subject(Got, In[0], In[1], In[2]);
        cpuFused(Index, Want, In[0], In[1], In[2]);
        if (std::memcmp(Got, Want, sizeof Got) != 0 && ++Mismatches <= 4)
          ADD_FAILURE() << "triples from " << First << " differ from the CPU's";
      }
      EXPECT_EQ(Mismatches, 0u);
    }
  }
}

} // namespace

// The fused rows built for one CPU kind and emitted for another give the
// CPU's FMA3 bits, NaNs included: cloned from a kind-6 module (bare llvm.fma)
// into kind 4 (where llvm.fma is the C library's fma) and the reverse, and
// built before the module was bound.
TEST(X86FusedKindsTest, RowsMovedBetweenKindsGiveTheCpusBits) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    GTEST_SKIP() << "kind 6 and the FMA oracle need AVX2 and FMA";
  {
    SCOPED_TRACE("<4 x float>");
    expectMovedRowsGiveTheCpusBits<float>();
  }
  {
    SCOPED_TRACE("<2 x double>");
    expectMovedRowsGiveTheCpusBits<double>();
  }
}

namespace {

class X86FusedWasmTest : public LinkFixture {};

// 16-byte operands whose every lane holds a NaN in a, b or c (quiet,
// signalling, negative with a payload) beside numbers: all the triples of
// Pool with one, in lanes of Bits.
template <typename Bits>
std::vector<std::array<uint8_t, 16>> nanOperands(ArrayRef<Bits> Pool,
                                                 unsigned Operand) {
  const Bits Infinity =
      sizeof(Bits) == 4 ? Bits(0x7f800000) : Bits(0x7ff0000000000000);
  auto IsNaN = [&](Bits B) { return (B & (~Bits(0) >> 1)) > Infinity; };
  std::vector<std::array<Bits, 3>> Triples;
  for (Bits X : Pool)
    for (Bits Y : Pool)
      for (Bits Z : Pool)
        if (IsNaN(X) || IsNaN(Y) || IsNaN(Z))
          Triples.push_back({X, Y, Z});
  constexpr unsigned Lanes = 16 / sizeof(Bits);
  std::vector<std::array<uint8_t, 16>> Vectors((Triples.size() + Lanes - 1) /
                                               Lanes);
  for (size_t I = 0; I < Vectors.size() * Lanes; ++I)
    std::memcpy(Vectors[I / Lanes].data() + I % Lanes * sizeof(Bits),
                &Triples[I % Triples.size()][Operand], sizeof(Bits));
  return Vectors;
}

} // namespace

// On WebAssembly llvm.fma is a call of the C library's fmaf or fma, here an
// import that answers NaN whatever it is given: every lane, each with a NaN
// operand, must take the row's own choice, the bits of kind 6's FMA
// instructions (which the harness holds to the CPU's).
TEST_F(X86FusedWasmTest, WebAssemblyGivesKindSixsNaNs) {
  auto Node = sys::findProgramByName("node");
  if (!Node)
    GTEST_SKIP() << "node is not installed";
  JitHarness Kind6(ZELTO_CPU_AVX2);
  if (!Kind6.Jit)
    GTEST_SKIP() << "this host cannot run CPU kind 6";
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target(zelto_CreateTargetMachine(
      ZELTO_PLATFORM_WEBASSEMBLY, nullptr, ZELTO_CPU_WASM32, false,
      ZELTO_OBJECT_FORMAT_WASM, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false));
  Module *M = zelto_BeginModule(Ctx, "fused");
  zelto_SetTargetMachineForModule(M, Target.get());
  auto FloatsOf = [](LLVMContext &C) -> Type * {
    return FixedVectorType::get(Type::getFloatTy(C), 4);
  };
  auto DoublesOf = [](LLVMContext &C) -> Type * {
    return FixedVectorType::get(Type::getDoubleTy(C), 2);
  };
  buildFusedRows(*M, FloatsOf(*Ctx), "f.");
  buildFusedRows(*M, DoublesOf(*Ctx), "d.");
  std::string Object = finishedObject(Target.get(), M, "fused.o");
  zelto_DestroyContext(Ctx);
  std::string Wasm = path("fused.wasm");
  LinkResult R = link({"zelto", "-flavor", "wasm", "--no-entry", "--export-all",
                       "--allow-undefined", Object, "-o", Wasm});
  ASSERT_EQ(R.Code, 0) << R.Text;

  const uint32_t FloatPool[] = {0x7fc00000, 0x7f800001, 0xffc12345, 0xff800001,
                                0x3f800000, 0x80000000, 0xff800000};
  const uint64_t DoublePool[] = {0x7ff8000000000000, 0x7ff0000000000001,
                                 0xfff8000012345678, 0xfff0000000000001,
                                 0x3ff0000000000000, 0x8000000000000000,
                                 0xfff0000000000000};
  std::vector<std::array<uint8_t, 16>> Operands[2][3];
  for (unsigned K = 0; K < 3; ++K) {
    Operands[0][K] = nanOperands<uint32_t>(FloatPool, K);
    Operands[1][K] = nanOperands<uint64_t>(DoublePool, K);
  }

  std::vector<FusedFn *> Kind6Rows[2] = {
      compileFusedRows(Kind6, FloatsOf, "f."),
      compileFusedRows(Kind6, DoublesOf, "d.")};
  // One call a line: the function and its three operands in hex; node
  // prints the 16 bytes each call stored.
  std::string Calls, Want;
  for (unsigned T = 0; T < 2; ++T)
    for (auto [Index, Row] : enumerate(FusedRows)) {
      ASSERT_NE(Kind6Rows[T][Index], nullptr) << Row;
      for (size_t I = 0; I < Operands[T][0].size(); ++I) {
        Calls += (T ? "d." : "f.") + std::string(Row);
        for (unsigned K = 0; K < 3; ++K)
          Calls += " " + toHex(Operands[T][K][I], /*LowerCase=*/true);
        Calls += "\n";
        uint8_t Out[16];
        Kind6Rows[T][Index](Out, Operands[T][0][I].data(),
                            Operands[T][1][I].data(), Operands[T][2][I].data());
        Want += toHex(Out, /*LowerCase=*/true) + "\n";
      }
    }
  std::string CallsPath = writeFile("calls.txt", Calls);
  std::string Script = writeFile("run.js", R"(
const fs = require('fs');
const calls = fs.readFileSync(process.argv[3], 'utf8').trim().split('\n');
const answerNaN = () => NaN;
const imports = {env: {fmaf: answerNaN, fma: answerNaN}};
WebAssembly.instantiate(fs.readFileSync(process.argv[2]), imports)
    .then(({instance}) => {
  const {memory} = instance.exports;
  const base = memory.grow(1) * 65536;
  const lines = [];
  for (const call of calls) {
    const [name, ...operands] = call.split(' ');
    operands.forEach((hex, k) =>
        new Uint8Array(memory.buffer).set(Buffer.from(hex, 'hex'), base + 16 * k));
    instance.exports[name](base + 48, base, base + 16, base + 32);
    lines.push(Buffer.from(memory.buffer, base + 48, 16).toString('hex'));
  }
  console.log(lines.join('\n'));
});
)");
  std::string Out;
  EXPECT_EQ(run(*Node, {*Node, Script, Wasm, CallsPath}, &Out), 0);
  SmallVector<StringRef, 0> Got, Expected;
  StringRef(Out).split(Got, '\n', -1, false);
  StringRef(Want).split(Expected, '\n', -1, false);
  ASSERT_EQ(Got.size(), Expected.size());
  SmallVector<StringRef, 0> CallLines;
  StringRef(Calls).split(CallLines, '\n', -1, false);
  unsigned Mismatches = 0;
  for (size_t I = 0; I < Got.size(); ++I)
    if (Got[I] != Expected[I] && ++Mismatches <= 4)
      ADD_FAILURE() << CallLines[I].str() << "\n  wasm:   " << Got[I].str()
                    << "\n  kind 6: " << Expected[I].str();
  EXPECT_EQ(Mismatches, 0u);
}

// Every row of the family against FMA3 and SSE on this CPU, on CPU kinds 3
// to 6: kinds without FMA call the C library's fma per lane and must agree.

namespace {

constexpr X86Lane F32 = X86Lane::F32, F64 = X86Lane::F64;

// In the last lane, a = 1 + 2^-12, b = 1 - 2^-12, c = -1 (for doubles
// 2^-27): a * b + c is -2^-24 (-2^-54) rounded once and 0 rounded twice.
template <typename T, unsigned Lanes>
void fusedDiffers(std::vector<uint8_t *> &Operands) {
  T E = std::is_same_v<T, float> ? T(0x1p-12) : T(0x1p-27);
  const T Values[] = {1 + E, 1 - E, -1};
  for (unsigned K = 0; K < 3; ++K)
    std::memcpy(Operands[K] + (Lanes - 1) * sizeof(T), &Values[K], sizeof(T));
}

// Lane 0 of some sets gets the fused-differing operands; the upper lanes of
// b and c hold NaN sentinels that must not reach the result.
template <typename T, unsigned Lanes>
void scalarLanes(std::vector<uint8_t *> &Operands) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  const Bits Sentinel =
      sizeof(T) == 4 ? Bits(0x7fc0dead) : Bits(0x7ff80000deadbeefull);
  for (unsigned K = 1; K < 3; ++K)
    for (unsigned I = 1; I < Lanes; ++I)
      std::memcpy(Operands[K] + I * sizeof(T), &Sentinel, sizeof(T));
  if (Operands[0][0] % 4 == 0) {
    T E = sizeof(T) == 4 ? T(0x1p-12) : T(0x1p-27);
    const T Values[] = {1 + E, 1 - E, -1};
    for (unsigned K = 0; K < 3; ++K)
      std::memcpy(Operands[K], &Values[K], sizeof(T));
  }
}

// Operands and result of one shape. The rows are calls (llvm.fma, the C
// library's fma, llvm.sqrt) that the constant folder leaves alone.
X86Case fusedCase(const char *Row, unsigned Operands, X86Shape Shape,
                  const char *Oracle,
                  void (*FixInputs)(std::vector<uint8_t *> &) = nullptr) {
  return {Row,
          std::vector<X86Shape>(Operands, Shape),
          Shape,
          noImmediate(),
          Oracle,
          X86Isa::Avx2,
          X86Compare::Bits,
          /*Folds=*/false,
          FixInputs};
}

#define FUSED_ORACLE(Store, Intrinsic, Load)                                   \
  Store "(out, " Intrinsic "(" Load "(in0), " Load "(in1), " Load "(in2)))"

#define FMA_ROW(Row, Op)                                                       \
  fusedCase(Row, 3, vec(F32, 4), FUSED_ORACLE("SPS", "_mm_" Op "_ps", "LPS"),  \
            fusedDiffers<float, 4>),                                           \
      fusedCase(Row, 3, vec(F64, 2),                                           \
                FUSED_ORACLE("SPD", "_mm_" Op "_pd", "LPD"),                   \
                fusedDiffers<double, 2>),                                      \
      fusedCase(Row, 3, vec(F32, 8),                                           \
                FUSED_ORACLE("SPS256", "_mm256_" Op "_ps", "LPS256"),          \
                fusedDiffers<float, 8>),                                       \
      fusedCase(Row, 3, vec(F64, 4),                                           \
                FUSED_ORACLE("SPD256", "_mm256_" Op "_pd", "LPD256"),          \
                fusedDiffers<double, 4>)

#define SCALAR_ROW(Row, Op)                                                    \
  fusedCase(Row, 3, vec(F32, 4), FUSED_ORACLE("SPS", "_mm_" Op "_ss", "LPS"),  \
            scalarLanes<float, 4>),                                            \
      fusedCase(Row, 3, vec(F64, 2),                                           \
                FUSED_ORACLE("SPD", "_mm_" Op "_sd", "LPD"),                   \
                scalarLanes<double, 2>)

const X86Case FusedMultiplyAddCases[] = {
    FMA_ROW("emulated.fmsub", "fmsub"),
    FMA_ROW("emulated.fnmadd", "fnmadd"),
    FMA_ROW("emulated.fnmsub", "fnmsub"),
    FMA_ROW("emulated.fmaddsub", "fmaddsub"),
    FMA_ROW("emulated.fmsubadd", "fmsubadd"),
    SCALAR_ROW("emulated.fmadd.scalar", "fmadd"),
    SCALAR_ROW("emulated.fmsub.scalar", "fmsub"),
    SCALAR_ROW("emulated.fnmadd.scalar", "fnmadd"),
    SCALAR_ROW("emulated.fnmsub.scalar", "fnmsub"),
    fusedCase("emulated.sqrt.ss", 1, vec(F32, 4),
              "SPS(out, _mm_sqrt_ss(LPS(in0)))"),
    fusedCase("emulated.sqrt.ss", 1, vec(F64, 2),
              "SPD(out, _mm_sqrt_sd(LPD(in0), LPD(in0)))"),
};

X86_ROW_CASES(FusedMultiplyAdd, FusedMultiplyAddCases);

} // namespace
