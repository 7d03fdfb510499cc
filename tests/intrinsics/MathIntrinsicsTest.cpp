/*
 * Tests the zelto_Intrinsic_* exports. Each export emits a call to a declaration named
 * "zelto.intrinsic.<name>.<id>", followed by one mangle per operand. A table gives each export's
 * id, operand count, result kind and a wrapper that returns its CallInst. The first test runs
 * every row over seven operand types and checks name, signature, metadata, flags and memory
 * effects. Later tests pin the type mangles, the reuse of a declaration, result types of
 * reductions, how a declaration already in the module is used or refused, and the fatal errors.
 * Every test emits into the body of void f(), which SetUp opens and TearDown closes.
 */
#include "MathIntrinsics.h"
#include "BodyFixture.h"
#include "TargetTags.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Support/ModRef.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace llvm;

namespace {

using Emit = std::function<CallInst *(BodyBuilder *, ArrayRef<Value *>)>;

// Adapts a one-operand export to the Emit shape. cast<> requires the export's result to be the
// call itself, so an export that returned any other value would stop the test here.
Emit unary(Value *(*Fn)(BodyBuilder *, Value *)) {
  return [Fn](BodyBuilder *B, ArrayRef<Value *> Ops) {
    return cast<CallInst>(Fn(B, Ops[0]));
  };
}
// Same for two operands, which are passed in order.
Emit binary(Value *(*Fn)(BodyBuilder *, Value *, Value *)) {
  return [Fn](BodyBuilder *B, ArrayRef<Value *> Ops) {
    return cast<CallInst>(Fn(B, Ops[0], Ops[1]));
  };
}
Emit ternary(Value *(*Fn)(BodyBuilder *, Value *, Value *, Value *)) {
  return [Fn](BodyBuilder *B, ArrayRef<Value *> Ops) {
    return cast<CallInst>(Fn(B, Ops[0], Ops[1], Ops[2]));
  };
}
// sincos returns nothing: its call is the last instruction emitted.
Emit sinCos(void (*Fn)(BodyBuilder *, Value *, Value *, Value *)) {
  return [Fn](BodyBuilder *B, ArrayRef<Value *> Ops) {
    Fn(B, Ops[0], Ops[1], Ops[2]);
    // back() is the block's last instruction. If sincos emitted anything after its call, the cast
    // would fail.
    return cast<CallInst>(&B->GetInsertBlock()->back());
  };
}

// Result type of an export, as checked in the first test: First is the first operand's type,
// Element is that type's element type (a scalar is its own element), Int32 is i32 and Void is
// void.
enum class Result { First, Element, Int32, Void };

struct MathExport {
  const char *Name;
  // The number expected in the declaration name, right after Name.
  int Id;
  // Operand count. For sincos and compress some of these operands are addresses, not values.
  unsigned Operands;
  Result Kind;
  Emit Call;
};

// One row per export, in id order. Ids 41 and 43 have no row, so the 67 rows cover ids 1 to 69.
// The vector is static and is built once for all tests.
const std::vector<MathExport> &mathExports() {
  static const std::vector<MathExport> Exports = {
      {"dot", 1, 2, Result::Element, binary(zelto_Intrinsic_dot)},
      {"acos", 2, 1, Result::First, unary(zelto_Intrinsic_acos)},
      {"acosh", 3, 1, Result::First, unary(zelto_Intrinsic_acosh)},
      {"asin", 4, 1, Result::First, unary(zelto_Intrinsic_asin)},
      {"asinh", 5, 1, Result::First, unary(zelto_Intrinsic_asinh)},
      {"atan2", 6, 2, Result::First, binary(zelto_Intrinsic_atan2)},
      {"atan", 7, 1, Result::First, unary(zelto_Intrinsic_atan)},
      {"atanh", 8, 1, Result::First, unary(zelto_Intrinsic_atanh)},
      {"cbrt", 9, 1, Result::First, unary(zelto_Intrinsic_cbrt)},
      {"cos", 10, 1, Result::First, unary(zelto_Intrinsic_cos)},
      {"cosh", 11, 1, Result::First, unary(zelto_Intrinsic_cosh)},
      {"cospi", 12, 1, Result::First, unary(zelto_Intrinsic_cospi)},
      {"erfc", 13, 1, Result::First, unary(zelto_Intrinsic_erfc)},
      {"erf", 14, 1, Result::First, unary(zelto_Intrinsic_erf)},
      {"exp10", 15, 1, Result::First, unary(zelto_Intrinsic_exp10)},
      {"exp2", 16, 1, Result::First, unary(zelto_Intrinsic_exp2)},
      {"exp", 17, 1, Result::First, unary(zelto_Intrinsic_exp)},
      {"expm1", 18, 1, Result::First, unary(zelto_Intrinsic_expm1)},
      {"fdim", 19, 2, Result::First, binary(zelto_Intrinsic_fdim)},
      {"fmod", 20, 2, Result::First, binary(zelto_Intrinsic_fmod)},
      {"frfrexp", 21, 1, Result::First, unary(zelto_Intrinsic_frfrexp)},
      {"hypot", 22, 2, Result::First, binary(zelto_Intrinsic_hypot)},
      {"ldexp", 23, 2, Result::First, binary(zelto_Intrinsic_ldexp)},
      {"lgamma", 24, 1, Result::First, unary(zelto_Intrinsic_lgamma)},
      {"log10", 25, 1, Result::First, unary(zelto_Intrinsic_log10)},
      {"log1p", 26, 1, Result::First, unary(zelto_Intrinsic_log1p)},
      {"log", 27, 1, Result::First, unary(zelto_Intrinsic_log)},
      {"nextafter", 28, 2, Result::First, binary(zelto_Intrinsic_nextafter)},
      {"pow", 29, 2, Result::First, binary(zelto_Intrinsic_pow)},
      {"sin", 30, 1, Result::First, unary(zelto_Intrinsic_sin)},
      {"sincos", 31, 3, Result::Void, sinCos(zelto_Intrinsic_sincos)},
      {"compress", 32, 3, Result::Int32, ternary(zelto_Intrinsic_compress)},
      {"popcount", 33, 1, Result::First, unary(zelto_Intrinsic_popcount)},
      {"lzcnt", 34, 1, Result::First, unary(zelto_Intrinsic_lzcnt)},
      {"tzcnt", 35, 1, Result::First, unary(zelto_Intrinsic_tzcnt)},
      {"sinh", 36, 1, Result::First, unary(zelto_Intrinsic_sinh)},
      {"sinpi", 37, 1, Result::First, unary(zelto_Intrinsic_sinpi)},
      {"tan", 38, 1, Result::First, unary(zelto_Intrinsic_tan)},
      {"tanh", 39, 1, Result::First, unary(zelto_Intrinsic_tanh)},
      {"tgamma", 40, 1, Result::First, unary(zelto_Intrinsic_tgamma)},
      {"ilogb", 42, 1, Result::Int32, unary(zelto_Intrinsic_ilogb)},
      {"sqrt", 44, 1, Result::First, unary(zelto_Intrinsic_sqrt)},
      {"fma", 45, 3, Result::First, ternary(zelto_Intrinsic_fma)},
      {"floor", 46, 1, Result::First, unary(zelto_Intrinsic_floor)},
      {"ceil", 47, 1, Result::First, unary(zelto_Intrinsic_ceil)},
      {"trunc", 48, 1, Result::First, unary(zelto_Intrinsic_trunc)},
      {"round", 49, 1, Result::First, unary(zelto_Intrinsic_round)},
      {"rint", 50, 1, Result::First, unary(zelto_Intrinsic_rint)},
      {"copysign", 51, 2, Result::First, binary(zelto_Intrinsic_copysign)},
      {"sign", 52, 1, Result::First, unary(zelto_Intrinsic_sign)},
      {"max", 53, 2, Result::First, binary(zelto_Intrinsic_max)},
      {"maxnum", 54, 2, Result::First, binary(zelto_Intrinsic_maxnum)},
      {"maxUnsigned", 55, 2, Result::First,
       binary(zelto_Intrinsic_maxUnsigned)},
      {"min", 56, 2, Result::First, binary(zelto_Intrinsic_min)},
      {"minnum", 57, 2, Result::First, binary(zelto_Intrinsic_minnum)},
      {"minUnsigned", 58, 2, Result::First,
       binary(zelto_Intrinsic_minUnsigned)},
      {"abs", 59, 1, Result::First, unary(zelto_Intrinsic_abs)},
      {"cmax", 60, 1, Result::Element, unary(zelto_Intrinsic_cmax)},
      {"cmaxUnsigned", 61, 1, Result::Element,
       unary(zelto_Intrinsic_cmaxUnsigned)},
      {"cmin", 62, 1, Result::Element, unary(zelto_Intrinsic_cmin)},
      {"cminUnsigned", 63, 1, Result::Element,
       unary(zelto_Intrinsic_cminUnsigned)},
      {"csum", 64, 1, Result::Element, unary(zelto_Intrinsic_csum)},
      {"bitmask", 65, 1, Result::Int32, unary(zelto_Intrinsic_bitmask)},
      {"any", 66, 1, Result::Int32, unary(zelto_Intrinsic_any)},
      {"all", 67, 1, Result::Int32, unary(zelto_Intrinsic_all)},
      {"log2", 68, 1, Result::First, unary(zelto_Intrinsic_log2)},
      {"mad", 69, 3, Result::First, ternary(zelto_Intrinsic_mad)},
  };
  return Exports;
}

class MathIntrinsicsTest : public BodyFixture {
protected:
  // Tests emit through B into f's body. TearDown adds the only return, so a test must not end the
  // block itself.
  void SetUp() override {
    BodyFixture::SetUp();
    F = declare("f", voidTy(), {});
    B = zelto_BeginFunctionBody(F, 0);
  }
  void TearDown() override {
    B->CreateRetVoid();
    zelto_EndFunctionBody(B);
    BodyFixture::TearDown();
  }

  // An opaque value of type T, so that nothing folds.
  Value *valueOf(Type *T) {
    // Each call makes a new local, so two calls give two distinct values.
    return B->CreateLoad(T, zelto_CreateLocalVariable(B, T, "", 0));
  }

  Function *F = nullptr;
  BodyBuilder *B = nullptr;
};

} // namespace

TEST_F(MathIntrinsicsTest, EveryExportNamesItsDeclarationExactly) {
  // The table must keep 67 rows. A row added or removed without changing this count stops the
  // test.
  ASSERT_EQ(mathExports().size(), 67u);
  Type *V4F32 = FixedVectorType::get(f32(), 4);
  Type *V8I16 = FixedVectorType::get(Type::getInt16Ty(*Ctx), 8);
  // The scalable <vscale x 2 x i64> mangles as "v2i64", exactly like a fixed <2 x i64>. Adding a
  // fixed <2 x i64> here would give the same names with another type, which is fatal (see
  // ANameWithAnotherTypeIsRefused).
  Type *NxV2I64 = ScalableVectorType::get(i64(), 2);
  const struct {
    Type *Ty;
    const char *Mangle;
  } Types[] = {{f32(), "f32"},
               {Type::getDoubleTy(*Ctx), "f64"},
               {V4F32, "v4f32"},
               {V8I16, "v8i16"},
               {i64(), "i64"},
               {NxV2I64, "v2i64"},
               {Type::getHalfTy(*Ctx), "f16"}};
  // Every export is applied to every type, including integers and half. Only the shape of the
  // declaration and the call is checked, not the arithmetic.
  for (const auto &TypeCase : Types) {
    for (const MathExport &Export : mathExports()) {
      SCOPED_TRACE(std::string(Export.Name) + " " + TypeCase.Mangle);
      Type *T = TypeCase.Ty;
      // Refused at the request (below).
      if (T->isHalfTy() && std::string(Export.Name) == "nextafter")
        continue;
      std::vector<Value *> Operands;
      // For example, sin on <4 x float> expects "zelto.intrinsic.sin.30.v4f32". sincos on float
      // expects "zelto.intrinsic.sincos.31.f32.ptr0.ptr0", and compress expects the value mangle,
      // then "ptr0", then the value mangle again.
      std::string Expected = std::string("zelto.intrinsic.") + Export.Name +
                             "." + std::to_string(Export.Id);
      for (unsigned I = 0; I < Export.Operands; ++I) {
        // sincos takes two addresses and compress one, after the values.
        bool IsAddress = (Export.Kind == Result::Void && I > 0) ||
                         (std::string(Export.Name) == "compress" && I == 1);
        // valueOf(ptr()) is a pointer in address space 0, so it mangles as "ptr0".
        Operands.push_back(IsAddress ? valueOf(ptr()) : valueOf(T));
        Expected += std::string(".") + (IsAddress ? "ptr0" : TypeCase.Mangle);
      }
      CallInst *Call = Export.Call(B, Operands);
      Function *Decl = Call->getCalledFunction();
      ASSERT_TRUE(Decl);
      EXPECT_EQ(Decl->getName(), Expected);
      EXPECT_TRUE(Decl->isDeclaration());
      // A declaration the export creates carries TargetMetaName metadata with no operands. A
      // declaration already in the module does not receive it (see the host tests below).
      EXPECT_TRUE(Decl->getMetadata(TargetMetaName));
      EXPECT_EQ(Decl->getMetadata(TargetMetaName)->getNumOperands(), 0u);
      EXPECT_FALSE(Decl->isVarArg());
      // Parameters match the operands one to one, and the call passes each operand unchanged, with
      // no conversion or cast in between.
      EXPECT_EQ(Decl->arg_size(), Operands.size());
      for (unsigned I = 0; I < Operands.size(); ++I) {
        EXPECT_EQ(Decl->getArg(I)->getType(), Operands[I]->getType());
        EXPECT_EQ(Call->getArgOperand(I), Operands[I]);
      }
      // Element kind on <8 x i16> gives i16. On a scalar, the scalar type itself is used.
      Type *Element =
          T->isVectorTy() ? cast<VectorType>(T)->getElementType() : T;
      Type *ExpectedResult = Export.Kind == Result::First     ? T
                             : Export.Kind == Result::Element ? Element
                             : Export.Kind == Result::Int32   ? i32()
                                                              : voidTy();
      EXPECT_EQ(Decl->getReturnType(), ExpectedResult);
      EXPECT_EQ(Call->getType(), ExpectedResult);
      // The call is unnamed, with no fast-math flags and no fpmath metadata, so an export adds no
      // relaxation of its own.
      EXPECT_FALSE(Call->hasName());
      EXPECT_FALSE(isa<FPMathOperator>(Call) && Call->getFastMathFlags().any());
      EXPECT_FALSE(Call->getMetadata(LLVMContext::MD_fpmath));
      std::string Name = Export.Name;
      // compress may read and write any memory. sincos only writes through its pointer arguments.
      // Every other declaration accesses no memory.
      MemoryEffects Effects = Name == "compress" ? MemoryEffects::unknown()
                              : Name == "sincos"
                                  ? MemoryEffects::argMemOnly(ModRefInfo::Mod)
                                  : MemoryEffects::none();
      EXPECT_EQ(Decl->getMemoryEffects(), Effects);
    }
  }
}

TEST_F(MathIntrinsicsTest, TypesMangleByTheirKind) {
  // A named struct mangles by its name, not by its fields.
  StructType *Vec3 = StructType::create(*Ctx, {f32(), f32(), f32()}, "Vec3");
  Type *X86Fp80 = Type::getX86_FP80Ty(*Ctx);
  const struct {
    Type *Ty;
    const char *Mangle;
  } Cases[] = {
      {Type::getInt1Ty(*Ctx), "i1"},
      {Type::getIntNTy(*Ctx, 7), "i7"},
      {Type::getInt128Ty(*Ctx), "i128"},
      {Type::getHalfTy(*Ctx), "f16"},
      {Type::getBFloatTy(*Ctx), "bf16"},
      {X86Fp80, "f80"},
      {Type::getFP128Ty(*Ctx), "f128"},
      {Type::getPPC_FP128Ty(*Ctx), "ppcf128"},
      {ptr(), "ptr0"},
      {PointerType::get(*Ctx, 3), "ptr3"},
      {ArrayType::get(f32(), 4), "a4f32"},
      {ArrayType::get(FixedVectorType::get(i32(), 4), 2), "a2v4i32"},
      {StructType::get(*Ctx, {f32(), i32()}), "sl_f32i32s"},
      {StructType::get(*Ctx), "sl_s"},
      {StructType::get(*Ctx,
                       {StructType::get(*Ctx, ArrayRef<Type *>{i8()}), ptr()}),
       "sl_sl_i8sptr0s"},
      {Vec3, "s_Vec3s"},
      {FunctionType::get(i32(), {f32()}, true), "f_i32f32varargf"},
      {FunctionType::get(voidTy(), {}, false), "f_isVoidf"},
      {FixedVectorType::get(f32(), 4), "v4f32"},
      {ScalableVectorType::get(f32(), 4), "v4f32"},
      {FixedVectorType::get(ptr(), 2), "v2ptr0"},
      {voidTy(), "isVoid"},
  };
  // Mangles follow the type's kind. Integers are iN. Floats use their width, except bf16 and
  // ppcf128. Pointers are ptr plus their address space. Arrays are a, count, then element. Literal
  // structs are "sl_", fields, then "s", and named structs are "s_", name, then "s". Functions are
  // "f_", result, parameters, "vararg" if variadic, then "f". Vectors are v, lanes, then element,
  // for fixed and scalable alike. For example, {{i8}, ptr} gives "sl_" + "sl_i8s" + "ptr0" + "s".
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Mangle);
    EXPECT_EQ(mangleIntrinsicType(Case.Ty), Case.Mangle);
  }
}

TEST_F(MathIntrinsicsTest, NamesJoinPrefixIdAndMangles) {
  // The prefix is taken as given: a dot and the decimal id follow it, then a dot before each
  // mangle. With no types, the name ends at the id.
  EXPECT_EQ(buildIntrinsicName("zelto.intrinsic.x", 0, {}),
            "zelto.intrinsic.x.0");
  EXPECT_EQ(
      buildIntrinsicName("zelto.intrinsic.mad", 69, {f32(), f32(), f32()}),
      "zelto.intrinsic.mad.69.f32.f32.f32");
  EXPECT_EQ(buildIntrinsicName("p", 1000, {ptr(), i32()}), "p.1000.ptr0.i32");
  // These enumerator values match the ids in the export table, including the gaps around 42 and
  // 44.
  EXPECT_EQ(static_cast<int32_t>(MathIntrinsicId::Dot), 1);
  EXPECT_EQ(static_cast<int32_t>(MathIntrinsicId::Ilogb), 42);
  EXPECT_EQ(static_cast<int32_t>(MathIntrinsicId::Sqrt), 44);
  EXPECT_EQ(static_cast<int32_t>(MathIntrinsicId::Mad), 69);
}

TEST_F(MathIntrinsicsTest, OneDeclarationPerDistinctName) {
  Value *X = valueOf(f32());
  Value *V = valueOf(FixedVectorType::get(f32(), 4));
  CallInst *First = cast<CallInst>(zelto_Intrinsic_sin(B, X));
  CallInst *Second = cast<CallInst>(zelto_Intrinsic_sin(B, X));
  CallInst *Vector = cast<CallInst>(zelto_Intrinsic_sin(B, V));
  EXPECT_NE(First, Second);
  EXPECT_EQ(First->getCalledFunction(), Second->getCalledFunction());
  EXPECT_EQ(First->getCalledFunction()->getName(),
            "zelto.intrinsic.sin.30.f32");
  EXPECT_EQ(Vector->getCalledFunction()->getName(),
            "zelto.intrinsic.sin.30.v4f32");
  // Both f32 calls use one declaration, which therefore has two uses. The <4 x float> call gets
  // its own declaration.
  EXPECT_EQ(First->getCalledFunction()->getNumUses(), 2u);
  unsigned Declarations = 0;
  // Counting by prefix shows that no renamed duplicate declaration was made next to the two
  // expected ones.
  for (Function &Fn : *M)
    Declarations += Fn.getName().starts_with("zelto.intrinsic.sin.");
  EXPECT_EQ(Declarations, 2u);
}

TEST_F(MathIntrinsicsTest, ReductionsAndMasksGiveTheirResultTypes) {
  Type *V3F32 = FixedVectorType::get(f32(), 3);
  Type *V4I32 = FixedVectorType::get(i32(), 4);
  Value *A = valueOf(V3F32), *C = valueOf(V3F32);
  // dot of two <3 x float> returns float, and its name mangles both operands.
  auto *Dot = cast<CallInst>(zelto_Intrinsic_dot(B, A, C));
  EXPECT_EQ(Dot->getType(), f32());
  EXPECT_EQ(Dot->getCalledFunction()->getName(),
            "zelto.intrinsic.dot.1.v3f32.v3f32");
  EXPECT_EQ(zelto_Intrinsic_csum(B, valueOf(V4I32))->getType(), i32());
  // csum on a scalar returns that scalar's type, since a scalar is its own element.
  EXPECT_EQ(zelto_Intrinsic_csum(B, valueOf(i32()))->getType(), i32());
  auto *All = cast<CallInst>(zelto_Intrinsic_all(B, valueOf(V4I32)));
  EXPECT_EQ(All->getType(), i32());
  EXPECT_EQ(All->getCalledFunction()->getName(),
            "zelto.intrinsic.all.67.v4i32");
  auto *Cmax = cast<CallInst>(zelto_Intrinsic_cmaxUnsigned(
      B, valueOf(FixedVectorType::get(Type::getInt16Ty(*Ctx), 8))));
  EXPECT_EQ(Cmax->getType(), Type::getInt16Ty(*Ctx));
  EXPECT_EQ(Cmax->getCalledFunction()->getName(),
            "zelto.intrinsic.cmaxUnsigned.61.v8i16");
  // The bit-counting exports return their operand's type, here i64.
  for (auto *Fn :
       {zelto_Intrinsic_popcount, zelto_Intrinsic_lzcnt, zelto_Intrinsic_tzcnt})
    EXPECT_EQ(Fn(B, valueOf(i64()))->getType(), i64());
  auto *Ldexp =
      cast<CallInst>(zelto_Intrinsic_ldexp(B, valueOf(f32()), valueOf(i32())));
  // ldexp mangles each operand by its own type, float then i32.
  EXPECT_EQ(Ldexp->getCalledFunction()->getName(),
            "zelto.intrinsic.ldexp.23.f32.i32");
  EXPECT_EQ(Ldexp->getType(), f32());
}

TEST_F(MathIntrinsicsTest, AHostDeclarationOfTheSameTypeIsUsedAsItIs) {
  // The signature matches exactly what the export would declare, so the export takes the host's
  // function as it is.
  FunctionType *Ty = FunctionType::get(f32(), {f32()}, false);
  Function *Host = Function::Create(Ty, GlobalValue::ExternalLinkage,
                                    "zelto.intrinsic.cbrt.9.f32", M);
  auto *Call = cast<CallInst>(zelto_Intrinsic_cbrt(B, valueOf(f32())));
  EXPECT_EQ(Call->getCalledFunction(), Host);
  // The host declaration receives no target metadata, yet the export still marks it as not
  // accessing memory.
  EXPECT_FALSE(Host->getMetadata(TargetMetaName));
  EXPECT_TRUE(Host->doesNotAccessMemory());
}

// The host's own declaration governs the call wherever the operands can be
// passed to it, whatever it returns.
TEST_F(MathIntrinsicsTest,
       AHostDeclarationOfAnotherResultOrVarargsIsCalledAsItIs) {
  Type *F64 = Type::getDoubleTy(*Ctx);
  // Wider returns double and Variadic takes a float plus varargs. Each can still be called with
  // one float.
  Function *Wider = Function::Create(FunctionType::get(F64, {f32()}, false),
                                     GlobalValue::ExternalLinkage,
                                     "zelto.intrinsic.cbrt.9.f32", M);
  Function *Variadic = Function::Create(FunctionType::get(f32(), {f32()}, true),
                                        GlobalValue::ExternalLinkage,
                                        "zelto.intrinsic.floor.46.f32", M);
  auto *CbrtCall = cast<CallInst>(zelto_Intrinsic_cbrt(B, valueOf(f32())));
  auto *FloorCall = cast<CallInst>(zelto_Intrinsic_floor(B, valueOf(f32())));
  // Each call takes the host declaration's type: the cbrt call yields double and the floor call
  // uses the variadic function type.
  EXPECT_EQ(CbrtCall->getCalledFunction(), Wider);
  EXPECT_EQ(CbrtCall->getType(), F64);
  EXPECT_EQ(FloorCall->getCalledFunction(), Variadic);
  EXPECT_EQ(FloorCall->getFunctionType(), Variadic->getFunctionType());
  EXPECT_TRUE(Wider->doesNotAccessMemory());
  EXPECT_TRUE(Variadic->doesNotAccessMemory());
}

TEST_F(MathIntrinsicsTest, ANameWithAnotherTypeIsRefused) {
  // The second sqrt mangles to the same "v4f32" name as the first, finds a declaration of another
  // type and stops with this fatal error.
  EXPECT_DEATH(
      {
        zelto_Intrinsic_sqrt(B, valueOf(FixedVectorType::get(f32(), 4)));
        zelto_Intrinsic_sqrt(B, valueOf(ScalableVectorType::get(f32(), 4)));
      },
      "LLVM ERROR: Intrinsic 'zelto.intrinsic.sqrt.44.v4f32' is already "
      "declared with another type");
  // A differing parameter type is refused, even though a differing result type is accepted above.
  EXPECT_DEATH(
      {
        Function::Create(
            FunctionType::get(f32(), {Type::getDoubleTy(*Ctx)}, false),
            GlobalValue::ExternalLinkage, "zelto.intrinsic.floor.46.f32", M);
        zelto_Intrinsic_floor(B, valueOf(f32()));
      },
      "LLVM ERROR: Intrinsic 'zelto.intrinsic.floor.46.f32' is already "
      "declared with another type");
  // An extra fixed parameter is refused, because one operand cannot fill two fixed parameters.
  EXPECT_DEATH(
      {
        Function::Create(FunctionType::get(f32(), {f32(), f32()}, false),
                         GlobalValue::ExternalLinkage,
                         "zelto.intrinsic.trunc.48.f32", M);
        zelto_Intrinsic_trunc(B, valueOf(f32()));
      },
      "LLVM ERROR: Intrinsic 'zelto.intrinsic.trunc.48.f32' is already "
      "declared with another type");
  // A global variable holding the name gives a separate error from a function of the wrong type.
  EXPECT_DEATH(
      {
        new GlobalVariable(*M, i32(), false, GlobalValue::ExternalLinkage,
                           nullptr, "zelto.intrinsic.ceil.47.f32");
        zelto_Intrinsic_ceil(B, valueOf(f32()));
      },
      "LLVM ERROR: Function name 'zelto.intrinsic.ceil.47.f32' is taken by a "
      "global that is not a function");
}

TEST_F(MathIntrinsicsTest, OperandsWithoutAValueTypeNameAreRefused) {
  // A metadata operand has a type the mangler cannot name, so the request stops here.
  EXPECT_DEATH(zelto_Intrinsic_sin(
                   B, MetadataAsValue::get(*Ctx, MDString::get(*Ctx, "x"))),
               "LLVM ERROR: Unsupported type for a math intrinsic operand");
}

// Half requests compute in float; the float neighbour of a half value rounds
// back to it, so nextafter on half is refused where it is asked for.
TEST_F(MathIntrinsicsTest, NextafterOnHalfIsRefused) {
  // Both scalar half and a vector of half are refused.
  for (Type *T :
       {Type::getHalfTy(*Ctx),
        static_cast<Type *>(FixedVectorType::get(Type::getHalfTy(*Ctx), 4))}) {
    EXPECT_DEATH(zelto_Intrinsic_nextafter(B, valueOf(T), valueOf(T)),
                 "LLVM ERROR: Unsupported half-precision operand for "
                 "zelto_Intrinsic_nextafter");
  }
  // EXPECT_DEATH runs its statement in a child process, so this module is unchanged by it. A float
  // nextafter still builds normally afterwards.
  EXPECT_EQ(cast<CallInst>(
                zelto_Intrinsic_nextafter(B, valueOf(f32()), valueOf(f32())))
                ->getCalledFunction()
                ->getName(),
            "zelto.intrinsic.nextafter.28.f32.f32");
}
