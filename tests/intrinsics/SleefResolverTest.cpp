// The SLEEF variant each declaration resolves to, read from the clone's name
// (two ISAs can give the same bits, so only the name shows the choice), and
// what the resolver leaves on the declaration.

#include "SleefResolver.h"
#include "EmbeddedModules.h"
#include "RunnerModule.h"
#include "ZeltoCustomContext.h"
#include "ZeltoTargetMachine.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <sleef.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Tests the resolver that turns a math declaration into a call to a SLEEF function. Each test
// binds a fresh module to a target record built from a Record and declares an LLVM intrinsic or a
// zelto.intrinsic name. It then runs resolveSleefFunction and inspects the clone named "zelto."
// plus the SLEEF name, the rewritten declaration and the verifier's verdict. Table rows cover
// which variant is chosen, declines, and misses; the misses run in a death test because the
// resolver aborts with an LLVM error. The wrapper tests at the end compile the resolved module
// through RunnerModule, run it, and compare every lane with SLEEF called directly from C, fed in
// chunks of its own vector width.
struct Record {
  int32_t Platform, CpuKind, FloatMode, MathPrecision;
};

// Wraps the raw target machine so the returned record owns it. Only the four Record fields and the
// JIT flag vary in this file; every other argument is the same for all tests.
TargetRecord createRecord(const Record &R, bool Jit = false) {
  return TargetRecord(zelto_CreateTargetMachine(R.Platform, nullptr, R.CpuKind,
                                                Jit, -1, R.MathPrecision, 2,
                                                R.FloatMode, 0, false));
}

// A module bound to one record, with a declaration made from a type text:
// "v4f32" or "f64" for one operand, "v2f64,v2f64" for two.
class SleefResolverTest : public testing::Test {
protected:
  // Each test gets its own context; M stays null until bind is called.
  void SetUp() override { Ctx = zelto_CreateContext(); }
  // The module is destroyed before the context that owns its types. M is still null when a test
  // never called bind, so the check is needed.
  void TearDown() override {
    if (M)
      zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
  }

  // Table tests call this once per row. The previous module is destroyed first, so each row starts
  // from an empty module; the decline check M->size() == 1 relies on that. Target is replaced
  // together with the module, so it always describes the module the resolver is given.
  void bind(const Record &R, bool Jit = false) {
    if (M)
      zelto_DestroyModule(M);
    Target = createRecord(R, Jit);
    M = zelto_BeginModule(Ctx, "sleef");
    zelto_SetTargetMachineForModule(M, Target.get());
  }

  // Takes the element from the suffix and the lane count from a leading "v". Float is the
  // fallback, so an unrecognised suffix becomes f32. Example: "v8f16" ends with f16, then "v" is
  // consumed and 8 is read, giving <8 x half>. "i32" has no "v", Lanes stays 0, and the scalar i32
  // is returned.
  Type *parseType(StringRef Text) {
    Type *Element = Type::getFloatTy(*Ctx);
    if (Text.ends_with("f64"))
      Element = Type::getDoubleTy(*Ctx);
    else if (Text.ends_with("f16"))
      Element = Type::getHalfTy(*Ctx);
    else if (Text.ends_with("i32"))
      Element = Type::getInt32Ty(*Ctx);
    // Zero lanes means scalar; FixedVectorType is only built for a non-zero count.
    unsigned Lanes = 0;
    // consumeInteger stops at the first non-digit, so "v4f32" yields 4 and leaves "f32" behind.
    if (Text.consume_front("v"))
      Text.consumeInteger(10, Lanes);
    return Lanes ? FixedVectorType::get(Element, Lanes) : Element;
  }

  // An LLVM intrinsic when Name is one ("llvm.sin"), else a declaration of
  // that name returning the first operand's type.
  Function *declare(StringRef Name, StringRef Types) {
    // One type text per operand: "v4f32,v4i32" gives a float vector and an i32 vector.
    SmallVector<StringRef, 2> Texts;
    Types.split(Texts, ',');
    SmallVector<Type *, 2> Params;
    for (StringRef T : Texts)
      Params.push_back(parseType(T));
    // Only real LLVM intrinsic names such as "llvm.sin" match here. "ldexpf" and the
    // zelto.intrinsic names return not_intrinsic and fall through to a plain declaration.
    Intrinsic::ID IID = Intrinsic::lookupIntrinsicID(Name);
    if (IID != Intrinsic::not_intrinsic) {
      // The intrinsics used here are overloaded on the first operand's type only, except ldexp,
      // which is also overloaded on its exponent type. The declaration's name gets the mangled
      // suffix, for example llvm.sin.v4f32.
      SmallVector<Type *, 2> Overloads = {Params[0]};
      if (IID == Intrinsic::ldexp)
        Overloads.push_back(Params[1]);
      return Intrinsic::getOrInsertDeclaration(M, IID, Overloads);
    }
    // A plain name returns the first operand's type and takes every parsed operand in order, so
    // "ldexpf" with "f32,i32" becomes float(float, i32).
    return Function::Create(FunctionType::get(Params[0], Params, false),
                            GlobalValue::ExternalLinkage, Name, M);
  }

  // verifyModule returns true when the module is broken; its messages are collected so the failure
  // shows them.
  void expectValid() {
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
  }

  // Created in SetUp and destroyed in TearDown, after the module.
  ZeltoCustomContext *Ctx = nullptr;
  // Null until the first bind; replaced on every bind.
  Module *M = nullptr;
  // Owns the target machine that the current module points to, so it must outlive M; bind replaces
  // both together.
  TargetRecord Target;
};

// One row gives a target, a declaration and its operand types. It expects either a clone named
// after Sleef or a decline.
struct NameRow {
  Record Target;
  const char *Declaration;
  const char *Types;
  // The SLEEF function the clone is named after; null when declined.
  const char *Sleef;
};

// Platform 2 is x86-64 or Arm Linux by CPU kind; 0 is Windows, 7 WebAssembly.
const NameRow NameRows[] = {
    // The design's own examples.
    {{2, 6, 0, 1}, "llvm.sin", "v8f32", "Sleef_sinf8_u10avx2"},
    {{0, 3, 2, 0},
     "zelto.intrinsic.atan2.6.v4f64.v4f64",
     "v4f64,v4f64",
     "Sleef_cinz_atan2d2_u35sse2"},
    {{2, 3, 0, 0}, "zelto.intrinsic.sin.30.f32", "f32", "Sleef_sinf_u35"},
    {{2, 10, 0, 0}, "llvm.maxnum", "v4f32,v4f32", "Sleef_fmaxf4_neon"},
    {{2, 9, 0, 0}, "llvm.maxnum", "v4f32,v4f32", nullptr},
    {{2, 12, 0, 0}, "llvm.minnum", "v2f64,v2f64", nullptr},
    {{2, 4, 0, 3}, "llvm.cos", "v4f32", "Sleef_fastcosf4_u3500sse4"},
    {{2, 4, 2, 3}, "llvm.cos", "v4f32", "Sleef_cinz_cosf4_u35sse4"},
    {{2, 1, 0, 0},
     "zelto.intrinsic.sinpi.37.v4f32",
     "v4f32",
     "Sleef_sinpif4_u05sse2"},
    {{2, 1, 0, 0},
     "zelto.intrinsic.erfc.13.v2f64",
     "v2f64",
     "Sleef_erfcd2_u15sse2"},
    {{2, 3, 0, 0},
     "zelto.intrinsic.sin.30.v3f32",
     "v3f32",
     "Sleef_sinf4_u35sse2"},
    {{2, 3, 0, 0},
     "zelto.intrinsic.sin.30.v3f64",
     "v3f64",
     "Sleef_sind2_u35sse2"},
    {{2, 8, 0, 0}, "zelto.intrinsic.sin.30.v4f64", "v4f64", "Sleef_sin_u35"},
    // WebAssembly never takes the deterministic variants.
    {{7, 7, 2, 0}, "zelto.intrinsic.sin.30.f32", "f32", "Sleef_sinf1_u35purec"},
    {{2, 3, 2, 0},
     "zelto.intrinsic.sin.30.f32",
     "f32",
     "Sleef_cinz_sinf1_u35purec"},
    {{2, 3, 2, 0},
     "zelto.intrinsic.fmod.20.f64",
     "f64,f64",
     "Sleef_cinz_fmodd1_purec"},
    {{2, 3, 0, 0},
     "zelto.intrinsic.fmod.20.v4f32",
     "v4f32,v4f32",
     "Sleef_fmodf4_sse2"},
    // The cross-target rows: x86-64 SSE4.2 and AVX2, AArch64, ARMv7.
    {{2, 4, 0, 0}, "llvm.sin", "v4f32", "Sleef_sinf4_u35sse4"},
    {{2, 4, 0, 0}, "llvm.sin", "v2f64", "Sleef_sind2_u35sse4"},
    {{2, 4, 0, 0}, "llvm.pow", "v4f32,v4f32", "Sleef_powf4_u10sse4"},
    {{2, 4, 0, 0},
     "zelto.intrinsic.atan2.6.v2f64",
     "v2f64,v2f64",
     "Sleef_atan2d2_u35sse4"},
    {{2, 4, 0, 3}, "llvm.sin", "v4f32", "Sleef_fastsinf4_u3500sse4"},
    {{2, 4, 0, 3}, "llvm.pow", "v4f32,v4f32", "Sleef_fastpowf4_u3500sse4"},
    {{2, 4, 0, 3}, "llvm.sin", "v2f64", "Sleef_sind2_u35sse4"},
    {{2, 4, 0, 3},
     "zelto.intrinsic.atan2.6.v4f32",
     "v4f32,v4f32",
     "Sleef_atan2f4_u35sse4"},
    {{2, 4, 2, 3}, "llvm.sin", "v4f32", "Sleef_cinz_sinf4_u35sse4"},
    {{2, 4, 2, 0}, "llvm.pow", "v2f64,v2f64", "Sleef_cinz_powd2_u10sse4"},
    {{2, 6, 0, 0}, "llvm.sin", "v4f32", "Sleef_sinf4_u35avx2128"},
    {{2, 6, 0, 0}, "llvm.sin", "v8f32", "Sleef_sinf8_u35avx2"},
    {{2, 6, 2, 0}, "llvm.sin", "v4f32", "Sleef_cinz_sinf4_u35sse4"},
    {{2, 6, 2, 0}, "llvm.sin", "v8f32", "Sleef_cinz_sinf8_u35avx"},
    {{2, 9, 0, 0}, "llvm.sin", "v4f32", "Sleef_sinf4_u35advsimd"},
    {{2, 9, 2, 0}, "llvm.sin", "v4f32", "Sleef_cinz_sinf4_u35advsimdnofma"},
    {{2, 9, 2, 0},
     "zelto.intrinsic.atan2.6.v2f64",
     "v2f64,v2f64",
     "Sleef_cinz_atan2d2_u35advsimdnofma"},
    {{2, 8, 0, 0}, "llvm.sin", "v4f32", "Sleef_sinf4_u35neon"},
    {{2, 8, 2, 3}, "llvm.pow", "v4f32,v4f32", "Sleef_cinz_powf4_u10neon"},
    {{2, 8, 0, 0}, "llvm.sin", "v2f64", "Sleef_sin_u35"},
    {{2, 8, 0, 0}, "llvm.pow", "v2f64,v2f64", "Sleef_pow_u10"},
    {{2, 9, 0, 1}, "llvm.sin", "v8f32", "Sleef_sinf4_u10advsimd"},
    {{2, 12, 0, 0}, "llvm.sin", "v4f64", "Sleef_sind2_u35advsimd"},
    // Vector ldexp and ilogb go lane by lane through the scalar functions.
    {{2, 4, 0, 0}, "llvm.ldexp", "v4f32,v4i32", "Sleef_ldexpf"},
    {{2, 4, 2, 0},
     "zelto.intrinsic.ldexp.23.v2f64",
     "v2f64,v2i32",
     "Sleef_cinz_ldexpd1_purec"},
    {{2, 4, 0, 0}, "ldexpf", "f32,i32", "Sleef_ldexpf"},
    // Declined: LLVM's intrinsics and nextafter on half, ids SLEEF does not
    // serve.
    {{2, 4, 0, 0}, "llvm.sin", "f16", nullptr},
    {{2, 4, 0, 0}, "llvm.sin", "v8f16", nullptr},
    {{2, 4, 0, 0}, "zelto.intrinsic.nextafter.28.f16.f16", "f16,f16", nullptr},
    {{2, 4, 0, 0}, "zelto.intrinsic.floor.46.f32", "f32", nullptr},
    {{2, 4, 0, 0}, "llvm.sqrt", "f32", nullptr},
    {{2, 4, 0, 0}, "ldexp", "f64,i32", nullptr},
};

// The first two rows are the design's own examples; decline rows check that the module is left
// unchanged.
TEST_F(SleefResolverTest, NameTable) {
  for (const NameRow &Row : NameRows) {
    // Failures come from inside a loop, so the trace names the row by declaration, types, kind,
    // float mode and precision.
    SCOPED_TRACE(std::string(Row.Declaration) + " " + Row.Types + " on kind " +
                 std::to_string(Row.Target.CpuKind) + ", float mode " +
                 std::to_string(Row.Target.FloatMode) + ", precision " +
                 std::to_string(Row.Target.MathPrecision));
    bind(Row.Target);
    Function *F = declare(Row.Declaration, Row.Types);
    // The last argument is false, meaning this is not the finalisation run, so ids that wait for a
    // later pass are served here too.
    bool Resolved = resolveSleefFunction(F, Target.get(), false);
    EXPECT_EQ(Resolved, Row.Sleef != nullptr);
    // A decline must leave the declaration as a bodiless declaration and add no function; the
    // fresh module holds just that one.
    if (!Row.Sleef) {
      EXPECT_TRUE(F->isDeclaration());
      EXPECT_EQ(M->size(), 1u);
      continue;
    }
    // The clone is looked up by the prefixed SLEEF name. Being a definition rather than a
    // declaration shows that the body was copied into the test's module.
    Function *Clone = M->getFunction(std::string("zelto.") + Row.Sleef);
    ASSERT_NE(Clone, nullptr);
    EXPECT_FALSE(Clone->isDeclaration());
    expectValid();
  }
}

// Deferred ids wait for the Sleef Injection pass; the others are served at
// finalisation too.
TEST_F(SleefResolverTest, FinalisationLeavesDeferredIds) {
  // Kind 4 clones carry the sse4 suffix, as the expected cbrt name shows.
  bind({2, 4, 0, 0});
  Function *Sin = declare("zelto.intrinsic.sin.30.v4f32", "v4f32");
  Function *Cbrt = declare("zelto.intrinsic.cbrt.9.v4f32", "v4f32");
  // At finalisation, sin.30 is refused: the call returns false and the declaration keeps no body.
  // cbrt.9 on the same record and module is still resolved.
  EXPECT_FALSE(resolveSleefFunction(Sin, Target.get(), true));
  EXPECT_TRUE(Sin->isDeclaration());
  EXPECT_TRUE(resolveSleefFunction(Cbrt, Target.get(), true));
  EXPECT_NE(M->getFunction("zelto.Sleef_cbrtf4_u35sse4"), nullptr);
  expectValid();
}

// A half request widens its half operands, calls the float request of the
// same width (resolved in its turn) and rounds the result back.
TEST_F(SleefResolverTest, HalfRequestsCallTheFloatRequest) {
  // Each half declaration is paired with the float request name that its wrapper is expected to
  // call.
  const struct {
    const char *Declaration, *Types, *FloatRequest;
  } Rows[] = {
      {"zelto.intrinsic.tan.38.f16", "f16", "zelto.intrinsic.tan.38.f32"},
      {"zelto.intrinsic.atan2.6.v8f16.v8f16", "v8f16,v8f16",
       "zelto.intrinsic.atan2.6.v8f32.v8f32"},
      {"zelto.intrinsic.ldexp.23.v4f16.v4i32", "v4f16,v4i32",
       "zelto.intrinsic.ldexp.23.v4f32.v4i32"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Declaration);
    bind({2, 4, 0, 0});
    Function *F = declare(Row.Declaration, Row.Types);
    // The half declaration becomes an internal, always-inline wrapper, so it folds into its
    // callers.
    EXPECT_TRUE(resolveSleefFunction(F, Target.get(), false));
    EXPECT_TRUE(F->hasInternalLinkage());
    EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline));
    Function *Float = M->getFunction(Row.FloatRequest);
    ASSERT_NE(Float, nullptr);
    // The float request is left as a declaration that does not access memory, for the resolver to
    // serve in its own turn. It must have exactly one use, the call inside the wrapper.
    EXPECT_TRUE(Float->isDeclaration());
    EXPECT_TRUE(Float->doesNotAccessMemory());
    ASSERT_EQ(Float->getNumUses(), 1u);
    auto *Call = cast<CallInst>(Float->user_back());
    EXPECT_EQ(Call->getFunction(), F);
    // Call arguments are matched to wrapper parameters by position. Half parameters must arrive
    // through an fpext, while others, such as the i32 exponents of ldexp, are passed through
    // unchanged.
    for (Use &Operand : Call->args()) {
      Value *Argument = F->getArg(Operand.getOperandNo());
      if (Argument->getType()->getScalarType()->isHalfTy())
        EXPECT_EQ(cast<FPExtInst>(Operand.get())->getOperand(0), Argument);
      else
        EXPECT_EQ(Operand.get(), Argument);
    }
    // The wrapper's block returns an fptrunc of the call, so the float result is rounded back to
    // half.
    auto *Ret = cast<ReturnInst>(F->getEntryBlock().getTerminator());
    EXPECT_EQ(cast<FPTruncInst>(Ret->getReturnValue())->getOperand(0), Call);
    // The float request is served as any other.
    EXPECT_TRUE(resolveSleefFunction(Float, Target.get(), false));
    expectValid();
  }
}

TEST_F(SleefResolverTest, OneClonePerModuleAndFunction) {
  // Kind 3 with precision 1 selects the u10 SSE2 sine, as the clone name below shows.
  bind({2, 3, 0, 1});
  Function *A = declare("llvm.sin", "v4f32");
  Function *B = declare("zelto.intrinsic.sin.30.v4f32", "v4f32");
  ASSERT_TRUE(resolveSleefFunction(A, Target.get(), false));
  // The count taken after the first resolution must not grow: the second request targets the same
  // SLEEF function and has to reuse its clone.
  size_t Functions = M->size();
  ASSERT_TRUE(resolveSleefFunction(B, Target.get(), false));
  EXPECT_EQ(M->size(), Functions);
  Function *Clone = M->getFunction("zelto.Sleef_sinf4_u10sse2");
  ASSERT_NE(Clone, nullptr);
  // Both wrappers must call that one clone, and with the clone's own calling convention; a call
  // whose convention differs from the callee's is undefined behaviour in LLVM IR.
  for (Function *F : {A, B}) {
    SCOPED_TRACE(F->getName().str());
    bool CallsClone = false;
    for (Instruction &I : F->getEntryBlock())
      if (auto *Call = dyn_cast<CallInst>(&I))
        CallsClone |= Call->getCalledFunction() == Clone &&
                      Call->getCallingConv() == Clone->getCallingConv();
    EXPECT_TRUE(CallsClone);
  }
  expectValid();
}

TEST_F(SleefResolverTest, FinishesTheDeclaration) {
  bind({2, 4, 0, 0});
  Function *F = declare("llvm.sin", "v4f32");
  // strictfp and hidden visibility are set first, so the test checks that the resolver overrides
  // both.
  F->addFnAttr(Attribute::StrictFP);
  F->setVisibility(GlobalValue::HiddenVisibility);
  ASSERT_TRUE(resolveSleefFunction(F, Target.get(), false));
  // The renamed function is no longer an intrinsic, so it can carry a body.
  EXPECT_EQ(F->getName(), "zelto.llvm.sin.v4f32");
  EXPECT_FALSE(F->isIntrinsic());
  EXPECT_EQ(F->getLinkage(), GlobalValue::InternalLinkage);
  EXPECT_EQ(F->getVisibility(), GlobalValue::DefaultVisibility);
  EXPECT_TRUE(F->isDSOLocal());
  EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline));
  // SLEEF's function is not strictfp, so the wrapper is not either.
  EXPECT_FALSE(F->hasFnAttribute(Attribute::StrictFP));
  Function *Clone = M->getFunction("zelto.Sleef_sinf4_u35sse4");
  ASSERT_NE(Clone, nullptr);
  // linkonce_odr lets copies of the clone from several modules be merged.
  EXPECT_EQ(Clone->getLinkage(), GlobalValue::LinkOnceODRLinkage);
  expectValid();
}

// Where AArch64 lowers a signature differently, its own form is copied.
TEST_F(SleefResolverTest, ArmModulesTakeTheirArchitecturesForm) {
  bind({2, 9, 0, 1});
  // Built by hand because declare() only makes functions that return their first operand's type,
  // and sincos returns void and writes through two pointers.
  Function *F = Function::Create(
      FunctionType::get(Type::getVoidTy(*Ctx),
                        {Type::getFloatTy(*Ctx), PointerType::getUnqual(*Ctx),
                         PointerType::getUnqual(*Ctx)},
                        false),
      GlobalValue::ExternalLinkage, "zelto.intrinsic.sincos.31.f32", M);
  ASSERT_TRUE(resolveSleefFunction(F, Target.get(), false));
  Function *Clone = M->getFunction("zelto.Sleef_sincosf_u10");
  ASSERT_NE(Clone, nullptr);
  // The shared module holds a plain copy and an AArch64-prefixed copy of the SLEEF function. The
  // clone must have the prefixed copy's type.
  Function *ArmForm = Ctx->getSharedModule()->getFunction(
      (SleefAArch64Prefix + "Sleef_sincosf_u10").str());
  ASSERT_NE(ArmForm, nullptr);
  EXPECT_EQ(Clone->getFunctionType(), ArmForm->getFunctionType());
  // The two types must differ, so the check above could not pass by accident.
  EXPECT_NE(Clone->getFunctionType(), Ctx->getSharedModule()
                                          ->getFunction("Sleef_sincosf_u10")
                                          ->getFunctionType());
  expectValid();
}

// A JIT record keeps "auto"; its vectors take the host's instruction sets.
TEST_F(SleefResolverTest, JitRecordsTakeTheHostsIsas) {
  // Kind 0 with a JIT record.
  bind({2, 0, 0, 0}, /*Jit=*/true);
  // The record must keep kind 0 and not be rewritten to the host's kind; only vector resolution
  // consults the host.
  ASSERT_EQ(Target->cpuKind, 0);
  Function *F = declare("llvm.sin", "v4f32");
  ASSERT_TRUE(resolveSleefFunction(F, Target.get(), false));
  // Hosts reporting kinds 4 and 5 expect SSE4 and kind 6 expects the 128-bit AVX2 form. Any other
  // value, including kinds above 6, expects the SSE2 name.
  const char *Expected = "zelto.Sleef_sinf4_u35sse2";
  switch (zelto_GetTargetCpuFromHost()) {
  case 4:
  case 5:
    Expected = "zelto.Sleef_sinf4_u35sse4";
    break;
  case 6:
    Expected = "zelto.Sleef_sinf4_u35avx2128";
    break;
  }
  EXPECT_NE(M->getFunction(Expected), nullptr);
  expectValid();
}

// EXPECT_DEATH matches its message as a regular expression, so each metacharacter gets a backslash
// and the text matches literally: "f(x)" becomes "f\(x\)".
std::string escapeRegex(StringRef Text) {
  std::string Escaped;
  for (char C : Text) {
    if (StringRef("\\^$.|?*+()[]{}").contains(C))
      Escaped += '\\';
    Escaped += C;
  }
  return Escaped;
}

// Tried is the comma-separated candidate list the error message names; it is empty when no
// candidate can be formed.
struct FatalRow {
  Record Target;
  const char *Declaration;
  const char *Types;
  const char *Tried;
};

// The lists show the order tried: first at u35 and then at u10, each time the ISA or vector form
// before the ISA-less or scalar form.
const FatalRow FatalRows[] = {
    // ARMv7's SLEEF has no double vectors, and no deterministic scalar is
    // formed for a vector.
    {{2, 8, 2, 0},
     "llvm.sin",
     "v2f64",
     "Sleef_cinz_sin_u35neon, Sleef_cinz_sin_u35, Sleef_cinz_sin_u10neon, "
     "Sleef_cinz_sin_u10"},
    // No ISA for a featureless "auto", and no ISA-less deterministic
    // function.
    {{8, 0, 2, 0},
     "llvm.sin",
     "v4f32",
     "Sleef_cinz_sinf4_u35, Sleef_cinz_sinf_u35, Sleef_cinz_sinf4_u10, "
     "Sleef_cinz_sinf_u10"},
    // Integer vectors have no width.
    {{2, 6, 0, 0}, "zelto.intrinsic.cbrt.9.v4i32", "v4i32", ""},
};

// Each row binds and declares inside the death statement, so the abort happens in the child
// process and the parent's fixture is untouched between rows.
TEST_F(SleefResolverTest, MissingFunctionsAreFatal) {
  for (const FatalRow &Row : FatalRows) {
    SCOPED_TRACE(Row.Tried);
    EXPECT_DEATH(
        {
          bind(Row.Target);
          resolveSleefFunction(declare(Row.Declaration, Row.Types),
                               Target.get(), false);
        },
        "LLVM ERROR: " +
            escapeRegex(std::string("Unable to find sleef function `") +
                        Row.Tried + "`"));
  }
}

// ---- Wrapper shapes, run against SLEEF called from C --------------------

// A SLEEF vector function applied to the input W lanes at a time, the last
// chunk padded with zeros; Chunk reads and writes W lanes.
template <typename T, unsigned W>
std::vector<T> inChunks(const std::vector<T> &In,
                        void (*Chunk)(const T *, T *)) {
  // Both buffers get W extra elements, zero-filled, so the last chunk reads and writes W lanes in
  // bounds. For 3 floats with W = 4, Padded holds 7 and one call covers lanes 0 to 3; lane 3 reads
  // a zero.
  std::vector<T> Padded(In), Out(In.size() + W);
  Padded.resize(In.size() + W);
  for (size_t S = 0; S < In.size(); S += W)
    Chunk(&Padded[S], &Out[S]);
  // Drops the results of the padding lanes.
  Out.resize(In.size());
  return Out;
}

// Unaligned loads and stores, because vector storage gives no 16-byte alignment.
void sinf4(const float *In, float *Out) {
  _mm_storeu_ps(Out, Sleef_sinf4_u35sse4(_mm_loadu_ps(In)));
}
void sind2(const double *In, double *Out) {
  _mm_storeu_pd(Out, Sleef_sind2_u35sse4(_mm_loadu_pd(In)));
}
// sleef.h declares its AVX functions only where AVX is on.
extern "C" __attribute__((target("avx2"))) __m256 Sleef_sinf8_u35avx2(__m256);
// The target attribute compiles this with AVX2 even when the file is not. It is only reached for
// kind 6 rows, which are skipped on hosts below kind 6.
__attribute__((target("avx2"))) void sinf8(const float *In, float *Out) {
  _mm256_storeu_ps(Out, Sleef_sinf8_u35avx2(_mm256_loadu_ps(In)));
}

// Values spread with alternating sign around -7.5: odd lanes add 0.83 × L, even lanes subtract
// 1.079 × L. Lane 1 is -6.67 and lane 2 is -9.658.
std::vector<float> floatInputs(unsigned Lanes) {
  std::vector<float> In;
  for (unsigned L = 0; L < Lanes; ++L)
    In.push_back(-7.5f + 0.83f * float(L) * (L % 2 ? 1.0f : -1.3f));
  return In;
}

// Evenly spaced from -3.25 in steps of 1.37: lane 2 is -0.51.
std::vector<double> doubleInputs(unsigned Lanes) {
  std::vector<double> In;
  for (unsigned L = 0; L < Lanes; ++L)
    In.push_back(-3.25 + 1.37 * double(L));
  return In;
}

// CpuKind is both the record's kind and the minimum host kind needed to run the row. Lanes is the
// declaration's width, and Sleef is the clone expected for it.
struct ShapeRow {
  int32_t CpuKind;
  Intrinsic::ID Function;
  bool Double;
  unsigned Lanes;
  const char *Sleef;
};

// E = 3 on W = 4 (one call, cut), double3 on W = 2 (two chunks joined, cut),
// E = 24 and 32 on W = 8 (the general join and the pairwise one).
const ShapeRow ShapeRows[] = {
    {4, Intrinsic::sin, false, 3, "Sleef_sinf4_u35sse4"},
    {4, Intrinsic::sin, true, 3, "Sleef_sind2_u35sse4"},
    {4, Intrinsic::sin, false, 4, "Sleef_sinf4_u35sse4"},
    {6, Intrinsic::sin, false, 24, "Sleef_sinf8_u35avx2"},
    {6, Intrinsic::sin, false, 32, "Sleef_sinf8_u35avx2"},
    {4, Intrinsic::sin, true, 8, "Sleef_sind2_u35sse4"},
};

TEST(SleefWrapperTest, ShapesGiveTheBitsOfSleef) {
  for (const ShapeRow &Row : ShapeRows) {
    SCOPED_TRACE(std::string(Row.Sleef) + " over " + std::to_string(Row.Lanes) +
                 " lanes");
    // A host of lower kind cannot run the compiled code, so the row is skipped rather than failed.
    if (zelto_GetTargetCpuFromHost() < Row.CpuKind)
      continue;
    RunnerModule R(Row.CpuKind);
    Type *Element = Row.Double ? R.f64() : R.f32();
    Type *T = RunnerModule::vec(Element, Row.Lanes);
    Function *Decl = Intrinsic::getOrInsertDeclaration(R.M, Row.Function, {T});
    // The run function only calls the intrinsic declaration, so its result is the resolved
    // wrapper's.
    R.add("run", {T}, [&](BodyBuilder *B, ArrayRef<Value *> Args) {
      return B->CreateCall(Decl, Args);
    });
    // Resolution has to happen before finish compiles the module, or the declaration would stay
    // unresolved.
    ASSERT_TRUE(resolveSleefFunction(Decl, R.Harness.Record, false));
    EXPECT_NE(R.M->getFunction(std::string("zelto.") + Row.Sleef), nullptr);
    R.finish();
    RunnerModule::Runner *Run = R.get("run");
    ASSERT_NE(Run, nullptr);
    if (Row.Double) {
      std::vector<double> In = doubleInputs(Row.Lanes), Out(Row.Lanes);
      // The runner takes the output buffer first, then up to three input buffers; unused slots are
      // null.
      Run(Out.data(), In.data(), nullptr, nullptr);
      std::vector<double> Expected = inChunks<double, 2>(In, sind2);
      for (unsigned L = 0; L < Row.Lanes; ++L)
        EXPECT_TRUE(sameFloat(Out[L], Expected[L])) << "lane " << L;
    } else {
      std::vector<float> In = floatInputs(Row.Lanes), Out(Row.Lanes);
      Run(Out.data(), In.data(), nullptr, nullptr);
      // Kind 6 rows are checked against the 8-lane AVX2 function and the others against the 4-lane
      // SSE4 one, matching the clone names in ShapeRows.
      std::vector<float> Expected = Row.CpuKind == 6
                                        ? inChunks<float, 8>(In, sinf8)
                                        : inChunks<float, 4>(In, sinf4);
      for (unsigned L = 0; L < Row.Lanes; ++L)
        EXPECT_TRUE(sameFloat(Out[L], Expected[L])) << "lane " << L;
    }
  }
}

// Vector ldexp and ilogb call the scalar functions lane by lane; both are
// exact, so the C library is their oracle.
TEST(SleefWrapperTest, LdexpAndIlogbGoLaneByLane) {
  // Mode 2 is the one whose table rows name the cinz deterministic variants, so both paths are
  // run.
  for (int32_t FloatMode : {0, 2}) {
    SCOPED_TRACE(FloatMode);
    RunnerModule R(4, FloatMode);
    Type *F4 = RunnerModule::vec(R.f32(), 4),
         *D2 = RunnerModule::vec(R.f64(), 2);
    Type *I4 = RunnerModule::vec(R.iN(32), 4),
         *I2 = RunnerModule::vec(R.iN(32), 2);
    // A mix of forms: ldexp on floats as an LLVM intrinsic, ldexp on doubles and ilogb as
    // zelto.intrinsic names.
    Function *LdexpF =
        Intrinsic::getOrInsertDeclaration(R.M, Intrinsic::ldexp, {F4, I4});
    Function *LdexpD = Function::Create(FunctionType::get(D2, {D2, I2}, false),
                                        GlobalValue::ExternalLinkage,
                                        "zelto.intrinsic.ldexp.23.v2f64", R.M);
    Function *IlogbF = Function::Create(FunctionType::get(I4, {F4}, false),
                                        GlobalValue::ExternalLinkage,
                                        "zelto.intrinsic.ilogb.42.v4f32", R.M);
    R.add("ldexpf", {F4, I4}, [&](BodyBuilder *B, ArrayRef<Value *> Args) {
      return B->CreateCall(LdexpF, Args);
    });
    R.add("ldexp", {D2, I2}, [&](BodyBuilder *B, ArrayRef<Value *> Args) {
      return B->CreateCall(LdexpD, Args);
    });
    R.add("ilogbf", {F4}, [&](BodyBuilder *B, ArrayRef<Value *> Args) {
      return B->CreateCall(IlogbF, Args);
    });
    // All three are resolved before finish compiles the module.
    for (Function *F : {LdexpF, LdexpD, IlogbF})
      ASSERT_TRUE(resolveSleefFunction(F, R.Harness.Record, false));
    R.finish();
    // Lane 2 is subnormal and lane 3 near the top of the float range, with exponents that move
    // both towards ordinary magnitudes.
    const float X[4] = {1.0f, -3.5f, 1e-39f, 7e37f};
    const int32_t N[4] = {3, 5, 20, -130};
    float OutF[4];
    R.get("ldexpf")(OutF, X, N, nullptr);
    for (unsigned L = 0; L < 4; ++L)
      EXPECT_TRUE(sameFloat(OutF[L], std::ldexp(X[L], N[L]))) << L;
    const double XD[2] = {1.0, 1.0};
    const int32_t ND[2] = {3, 5};
    double OutD[2];
    R.get("ldexp")(OutD, XD, ND, nullptr);
    // 1 × 2^3 and 1 × 2^5 are exact, so plain equality is enough.
    EXPECT_EQ(OutD[0], 8.0);
    EXPECT_EQ(OutD[1], 32.0);
    int32_t OutI[4];
    // ilogb reuses X; for 1.0f the oracle gives 0 and for -3.5f it gives 1.
    R.get("ilogbf")(OutI, X, nullptr, nullptr);
    for (unsigned L = 0; L < 4; ++L)
      EXPECT_EQ(OutI[L], std::ilogb(X[L])) << L;
  }
}

// The vector variants return their pair through memory on x86-64, the
// scalar ones as a pair.
TEST(SleefWrapperTest, SinCosStoresBothHalves) {
  RunnerModule R(4);
  Type *F4 = RunnerModule::vec(R.f32(), 4), *F3 = RunnerModule::vec(R.f32(), 3);
  Type *Ptr = R.ptr();
  // Every sincos declaration is void(value, ptr, ptr), writing sine and cosine through the two
  // pointers.
  auto Declare = [&](Type *T, const char *Name) {
    return Function::Create(
        FunctionType::get(Type::getVoidTy(R.ctx()), {T, Ptr, Ptr}, false),
        GlobalValue::ExternalLinkage, Name, R.M);
  };
  Function *Vector = Declare(F4, "zelto.intrinsic.sincos.31.v4f32");
  Function *Three = Declare(F3, "zelto.intrinsic.sincos.31.v3f32");
  Function *Scalar = Declare(R.f32(), "zelto.intrinsic.sincos.31.f32");
  for (auto [Name, F, T] :
       {std::tuple{"vector", Vector, F4}, std::tuple{"three", Three, F3},
        std::tuple{"scalar", Scalar, R.f32()}})
    R.add(Name, {T, Ptr, Ptr}, [&, F = F](BodyBuilder *B, ArrayRef<Value *> A) {
      B->CreateCall(F, A);
      return A[0];
    });
  for (Function *F : {Vector, Three, Scalar})
    ASSERT_TRUE(resolveSleefFunction(F, R.Harness.Record, false));
  Function *Clone = R.M->getFunction("zelto.Sleef_sincosf4_u35sse4");
  ASSERT_NE(Clone, nullptr);
  // The vector clone receives its pair through a struct-return pointer in parameter 0.
  EXPECT_TRUE(Clone->hasParamAttribute(0, Attribute::StructRet));
  R.finish();

  const float X[4] = {0.5f, -2.0f, 100.0f, 1e-3f};
  __m128 V;
  // memcpy moves bytes between the float array and the vector type without type punning.
  std::memcpy(&V, X, 16);
  Sleef___m128_2 Pair = Sleef_sincosf4_u35sse4(V);
  float Sin[4], Cos[4];
  std::memcpy(Sin, &Pair.x, 16);
  std::memcpy(Cos, &Pair.y, 16);
  for (const char *Name : {"vector", "three"}) {
    SCOPED_TRACE(Name);
    float Out[4], S[4] = {}, C[4] = {};
    R.get(Name)(Out, X, S, C);
    // The "three" function writes three lanes, so only those are compared; the first letter of the
    // name picks the count.
    unsigned Lanes = Name[0] == 'v' ? 4 : 3;
    for (unsigned L = 0; L < Lanes; ++L) {
      EXPECT_TRUE(sameFloat(S[L], Sin[L])) << L;
      EXPECT_TRUE(sameFloat(C[L], Cos[L])) << L;
    }
  }
  float Out, S, C;
  R.get("scalar")(&Out, X, &S, &C);
  // The scalar function reads only X[0], so it is compared with SLEEF's scalar sincos on that one
  // value.
  Sleef_float2 ScalarPair = Sleef_sincosf_u35(X[0]);
  EXPECT_TRUE(sameFloat(S, ScalarPair.x));
  EXPECT_TRUE(sameFloat(C, ScalarPair.y));
}

} // namespace
