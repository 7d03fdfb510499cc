/*
 * Tests the declaration half of the zelto interface. zelto_BeginFunction opens a
 * FunctionDeclBuilder, parameters are added one by one, and the modifier calls change the most
 * recently added parameter. zelto_EndFunction creates the Function with parameter attributes, a
 * per-parameter alias-flag list, and optional range and index metadata. It also covers lookup by
 * name, type queries, renaming, linkage and body deletion, and dumping. Results are checked on
 * printed IR with FileCheck patterns or by reading metadata, and misuse through death tests.
 */
#include "DamagedModules.h"
#include "FileCheckIR.h"
#include "ModuleFixture.h"
#include "TargetTags.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Metadata.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

class FunctionDeclsTest : public ModuleFixture {
protected:
  Type *i32() { return Type::getInt32Ty(*Ctx); }
  Type *i64() { return Type::getInt64Ty(*Ctx); }
  Type *ptr() { return PointerType::get(*Ctx, 0); }
  Type *voidTy() { return Type::getVoidTy(*Ctx); }

  // A declaration with one parameter of the given passing kind.
  Function *declareOne(Type *Ty, bool NoAlias, int32_t Extension,
                       int32_t PassingKind, Type *Pointee = nullptr) {
    // Every declaration is named f, so callers that loop erase it before the next.
    FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "f");
    zelto_AddFunctionParameter(B, Ty, "p", NoAlias, Extension, PassingKind);
    // Only the by-value and struct-return kinds need a pointee type.
    if (Pointee)
      zelto_AddPointeeTypeToLastParameter(B, Pointee);
    return zelto_EndFunction(B);
  }

  // Reads the alias-flag node, one i1 per parameter in order, true where NoAlias was passed; the
  // node must be present.
  static std::vector<bool> noAliasFlags(const Function &F) {
    std::vector<bool> Flags;
    for (const MDOperand &Op : F.getMetadata("vzaa.")->operands())
      Flags.push_back(mdconst::extract<ConstantInt>(Op)->isOne());
    return Flags;
  }
};

} // namespace

// The struct-return pointer gains nonnull, captures(none) and dereferenceable(16) from its
// pointee's size; only buf gets noalias, matching the flags false, false, true, and no range or
// index metadata is written because none was added.
TEST_F(FunctionDeclsTest, ParametersGetTheirAttributesAndAliasFlags) {
  StructType *Pair = StructType::get(i64(), i64());
  FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "f");
  zelto_AddFunctionParameter(B, i32(), "n", false, ZELTO_EXTENSION_SIGN,
                             ZELTO_PASS_PLAIN);
  // LLVM takes sret on the first or second parameter only.
  zelto_AddFunctionParameter(B, ptr(), "out", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_STRUCT_RETURN);
  zelto_AddPointeeTypeToLastParameter(B, Pair);
  zelto_AddFunctionParameter(B, ptr(), "buf", true, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  Function *F = zelto_EndFunction(B);

  EXPECT_TRUE(F->isDeclaration());
  EXPECT_EQ(F->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_EQ(F->getCallingConv(), CallingConv::C);
  EXPECT_FALSE(F->isVarArg());
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: declare !vzaa. [[VZAA:![0-9]+]] void @f(i32 signext, ptr nonnull sret({ i64, i64 }) captures(none) dereferenceable(16), ptr noalias){{$}}
CHECK-NOT: vamel.zelto.function.assumption
CHECK-NOT: zelto.index.meta
CHECK: [[VZAA]] = !{i1 false, i1 false, i1 true}
)"));
  EXPECT_EQ(F->getArg(0)->getName(), "n");
  EXPECT_EQ(F->getArg(1)->getName(), "out");
  EXPECT_EQ(F->getArg(2)->getName(), "buf");
}

// The flag list records noalias for any parameter, but the attribute is placed only on pointers.
TEST_F(FunctionDeclsTest, NoAliasFlagOnANonPointerIsRecordedButNotAnAttribute) {
  Function *F = declareOne(i32(), true, ZELTO_EXTENSION_NONE, ZELTO_PASS_PLAIN);
  EXPECT_FALSE(F->getArg(0)->hasNoAliasAttr());
  EXPECT_EQ(noAliasFlags(*F), std::vector<bool>{true});
}

// Raw numbers exercise the mapping: extension 1 gives signext and 2 zeroext; passing kind 1 gives
// byval, 2 sret, 3 inreg and 4 a nonnull pointer; unknown values such as 99 or extension 3 add
// nothing.
TEST_F(FunctionDeclsTest, PassingKindsAndExtensions) {
  const struct {
    const char *Name;
    bool Pointer;
    int32_t Extension, PassingKind;
    Type *Pointee;
    const char *Expected; // the parameter list of the declaration
  } Cases[] = {
      {"by value", true, 0, 1, i64(),
       "ptr nonnull byval(i64) captures(none) dereferenceable(8)"},
      {"struct return", true, 0, 2, ArrayType::get(i32(), 3),
       "ptr nonnull sret([3 x i32]) captures(none) dereferenceable(12)"},
      {"zero-sized by value", true, 0, 1, StructType::get(*Ctx),
       "ptr nonnull byval({}) captures(none)"},
      {"in register", false, 0, 3, nullptr, "i32 inreg"},
      {"non-null pointer", true, 0, 4, nullptr, "ptr nonnull captures(none)"},
      {"plain", true, 0, 0, nullptr, "ptr"},
      {"unknown kind", true, 0, 99, nullptr, "ptr"},
      {"sign extended", false, 1, 0, nullptr, "i32 signext"},
      {"zero extended", false, 2, 0, nullptr, "i32 zeroext"},
      {"unknown extension", false, 3, 0, nullptr, "i32"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Function *F = declareOne(Case.Pointer ? ptr() : i32(), false,
                             Case.Extension, Case.PassingKind, Case.Pointee);
    std::string Text = printed(*F);
    // Wrapping the expected text in parentheses requires it to be the whole parameter list of the
    // single parameter.
    EXPECT_NE(Text.find(std::string("(") + Case.Expected + ")"),
              std::string::npos)
        << Text;
    // Erased so the next case can reuse the name f.
    F->eraseFromParent();
  }
}

// A variadic function with no parameters still gets an empty alias-flag node, but no range or
// index metadata; the index count is 0 and position 0 reads as -1.
TEST_F(FunctionDeclsTest, FunctionWithoutArgumentsCarriesOnlyAnEmptyAliasList) {
  FunctionDeclBuilder *B = zelto_BeginFunction(M, i32(), true, "g");
  Function *F = zelto_EndFunction(B);
  MDNode *Flags = F->getMetadata("vzaa.");
  ASSERT_NE(Flags, nullptr);
  EXPECT_EQ(Flags->getNumOperands(), 0u);
  EXPECT_EQ(F->getMetadata("vamel.zelto.function.assumption"), nullptr);
  EXPECT_EQ(F->getMetadata("zelto.index.meta"), nullptr);
  EXPECT_EQ(zelto_GetMetaCount(F), 0u);
  EXPECT_EQ(zelto_GetMetaIndex(F, 0), -1);
}

// Kind 1 writes i1 true and kind 0 i1 false; parameter b contributes an empty tuple, and i8 200
// prints as -56 because the printer shows integers as signed.
TEST_F(FunctionDeclsTest, RangesBecomeOneAssumptionOperandPerParameter) {
  IntegerType *I8 = Type::getInt8Ty(*Ctx);
  FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "f");
  zelto_AddFunctionParameter(B, i32(), "a", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddIntRangeAssumptionToLastParameter(
      B, 1, ConstantInt::getSigned(i32(), -4), ConstantInt::get(i32(), 10));
  zelto_AddFunctionParameter(B, i64(), "b", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddFunctionParameter(B, I8, "c", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddIntRangeAssumptionToLastParameter(B, 0, ConstantInt::get(I8, 1),
                                             ConstantInt::get(I8, 200));
  zelto_EndFunction(B);
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: declare !vamel.zelto.function.assumption [[RANGES:![0-9]+]] !vzaa. {{![0-9]+}} void @f(
CHECK-DAG: [[RANGES]] = !{[[A:![0-9]+]], [[NONE:![0-9]+]], [[C:![0-9]+]]}
CHECK-DAG: [[A]] = !{i32 -4, i32 10, i1 true}
CHECK-DAG: [[NONE]] = !{}
CHECK-DAG: [[C]] = !{i8 1, i8 -56, i1 false}
)"));
}

// An index of -1 writes no metadata at all; 7 gives a one-operand node, and any position past its
// end reads as -1.
TEST_F(FunctionDeclsTest, IndexMetadataIsWrittenAndReadBack) {
  FunctionDeclBuilder *None = zelto_BeginFunction(M, voidTy(), false, "none");
  zelto_AddInt64MetadataToFunction(None, -1);
  EXPECT_EQ(zelto_EndFunction(None)->getMetadata("zelto.index.meta"), nullptr);

  FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "seven");
  zelto_AddInt64MetadataToFunction(B, 7);
  Function *F = zelto_EndFunction(B);
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: declare !vzaa. {{![0-9]+}} !zelto.index.meta [[INDEX:![0-9]+]] void @seven()
CHECK: [[INDEX]] = !{i64 7}
)"));
  EXPECT_EQ(zelto_GetMetaCount(F), 1u);
  EXPECT_EQ(zelto_GetMetaIndex(F, 0), 7);
  EXPECT_EQ(zelto_GetMetaIndex(F, 1), -1);
}

TEST_F(FunctionDeclsTest, IndexOperandsOfAnyWidthAreSignExtendedOrTruncated) {
  // Other stages write the index list with more operands and other widths.
  Function *F = Function::Create(FunctionType::get(voidTy(), false),
                                 GlobalValue::ExternalLinkage, "f", M);
  IntegerType *I128 = Type::getIntNTy(*Ctx, 128);
  APInt Wide = (APInt(128, 1) << 100) | APInt(128, 0xfffffffffffffffeULL);
  Metadata *Ops[] = {
      ValueAsMetadata::getConstant(
          ConstantInt::get(Type::getInt8Ty(*Ctx), 200)),
      ValueAsMetadata::getConstant(ConstantInt::get(i32(), 5)),
      ValueAsMetadata::getConstant(ConstantInt::get(I128, Wide)),
      nullptr,
      MDString::get(*Ctx, "text"),
  };
  F->setMetadata("zelto.index.meta", MDNode::get(*Ctx, Ops));
  // The count covers every operand, including those that are not integers.
  EXPECT_EQ(zelto_GetMetaCount(F), 5u);
  // i8 200 sign-extends to -56; the i128 value is truncated to its low 64 bits,
  // 0xfffffffffffffffe, which is -2; the null operand, the string and position 5 past the count
  // all read as -1.
  const int64_t Expected[] = {-56, 5, -2, -1, -1, -1};
  for (uint32_t Position = 0; Position < 6; ++Position) {
    SCOPED_TRACE(Position);
    EXPECT_EQ(zelto_GetMetaIndex(F, Position), Expected[Position]);
  }
}

TEST_F(FunctionDeclsTest, NamesAndAddressSpaceComeFromTheBuilderAndModule) {
  // The P1 data layout sets the program address space to 1, which new functions take.
  M->setDataLayout("P1");
  FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "");
  zelto_AddFunctionParameter(B, i32(), "", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  Function *F = zelto_EndFunction(B);
  EXPECT_FALSE(F->hasName());
  EXPECT_FALSE(F->getArg(0)->hasName());
  EXPECT_EQ(F->getAddressSpace(), 1u);
}

// Android triples, with or without an API level suffix, get synchronous unwind tables; other
// triples and the empty triple get none.
TEST_F(FunctionDeclsTest, AndroidFunctionsGetSynchronousUnwindTables) {
  const struct {
    const char *Triple;
    UWTableKind Expected;
  } Cases[] = {{"aarch64-unknown-linux-android", UWTableKind::Sync},
               {"i686-unknown-linux-android21", UWTableKind::Sync},
               {"x86_64-pc-windows-msvc", UWTableKind::None},
               {"", UWTableKind::None}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Triple);
    M->setTargetTriple(Triple(Case.Triple));
    Function *F =
        zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, "f"));
    EXPECT_EQ(F->getUWTableKind(), Case.Expected);
    F->eraseFromParent();
  }
}

TEST_F(FunctionDeclsTest, DeclarationErrorsAreFatal) {
  // Each modifier needs a parameter to attach to; calling one right after Begin is fatal.
  EXPECT_DEATH(zelto_AddPointeeTypeToLastParameter(
                   zelto_BeginFunction(M, voidTy(), false, "f"), i32()),
               "LLVM ERROR: zelto_AddPointeeTypeToLastParameter: the function "
               "'f' has no parameter yet.");
  EXPECT_DEATH(zelto_AddIntRangeAssumptionToLastParameter(
                   zelto_BeginFunction(M, voidTy(), false, "g"),
                   ZELTO_RANGE_UNSIGNED, nullptr, nullptr),
               "LLVM ERROR: zelto_AddIntRangeAssumptionToLastParameter: the "
               "function 'g' has no parameter yet.");
  // By-value and struct-return parameters need a pointee type by the time the declaration ends.
  EXPECT_DEATH(
      declareOne(ptr(), false, ZELTO_EXTENSION_NONE, ZELTO_PASS_BY_VALUE),
      "LLVM ERROR: zelto_EndFunction: parameter 'p' is passed by "
      "value or as struct return but has no pointee type.");
  // The scalable pointee fails when its byte size is taken for dereferenceable.
  EXPECT_DEATH(declareOne(ptr(), false, ZELTO_EXTENSION_NONE,
                          ZELTO_PASS_STRUCT_RETURN,
                          ScalableVectorType::get(i32(), 4)),
               "LLVM ERROR: Cannot implicitly convert a scalable size to a "
               "fixed-width size in `TypeSize::operator ScalarTy\\(\\)`");
}

// Lookup returns only functions: a global variable's name, like an unknown one, yields null.
TEST_F(FunctionDeclsTest, FindsFunctionsButNotVariablesByName) {
  Function *F =
      zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, "fn"));
  new GlobalVariable(*M, i32(), false, GlobalValue::ExternalLinkage, nullptr,
                     "var");
  EXPECT_EQ(zelto_FindFunctionByName(M, "fn"), F);
  EXPECT_EQ(zelto_FindFunctionByName(M, "var"), nullptr);
  EXPECT_EQ(zelto_FindFunctionByName(M, "missing"), nullptr);
}

TEST_F(FunctionDeclsTest, AnswersQuestionsAboutTypes) {
  FunctionDeclBuilder *B = zelto_BeginFunction(M, i64(), false, "f");
  zelto_AddFunctionParameter(B, i32(), "a", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  zelto_AddFunctionParameter(B, ptr(), "b", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  Function *F = zelto_EndFunction(B);
  Function *V = zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, "v"));
  auto *GV = new GlobalVariable(*M, i32(), false, GlobalValue::ExternalLinkage,
                                nullptr, "g");

  auto *Ty = cast<FunctionType>(zelto_GetFunctionType(F));
  EXPECT_EQ(Ty, FunctionType::get(i64(), {i32(), ptr()}, false));
  EXPECT_EQ(zelto_GetFunctionTypeParameterCount(Ty), 2u);
  // For a global variable the query returns its value type, here i32.
  EXPECT_EQ(zelto_GetFunctionType(GV), i32());
  EXPECT_FALSE(zelto_IsFunctionWithVoidReturnType(F));
  EXPECT_TRUE(zelto_IsFunctionWithVoidReturnType(V));
}

// After renaming, the old name no longer finds the function; an empty name leaves it unnamed.
TEST_F(FunctionDeclsTest, RenamesAndUnnamesFunctions) {
  Function *F = zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, "a"));
  zelto_SetFunctionName(F, "b");
  EXPECT_EQ(F->getName(), "b");
  EXPECT_EQ(zelto_FindFunctionByName(M, "a"), nullptr);
  zelto_SetFunctionName(F, "");
  EXPECT_FALSE(F->hasName());
}

// The second call replaces the first pair entirely, and a null entry name is recorded as an empty
// string.
TEST_F(FunctionDeclsTest, LibraryAndEntryNameKeepTheLastPair) {
  Function *F = zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, "f"));
  zelto_SetFunctionLibraryAndName(F, "user32", "MessageBoxW");
  zelto_SetFunctionLibraryAndName(F, "kernel32", nullptr);
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: declare !vzaa. {{![0-9]+}} !pinvokeInfo [[INFO:![0-9]+]] void @f()
CHECK: [[INFO]] = !{!"kernel32", !""}
CHECK-NOT: user32
)"));
}

// The tag has the kind named by TargetMetaName and no operands.
TEST_F(FunctionDeclsTest, OneDefinitionRenamingTagsTheFunction) {
  Function *F = zelto_EndFunction(zelto_BeginFunction(M, voidTy(), false, "f"));
  zelto_RenameFunctionForOneDefinition(F);
  MDNode *Tag = F->getMetadata(TargetMetaName);
  ASSERT_NE(Tag, nullptr);
  EXPECT_EQ(Tag->getNumOperands(), 0u);
}

// linkonce_odr linkage gives the function a comdat, which deleting the body must drop along with
// the body while resetting linkage to external.
TEST_F(FunctionDeclsTest, DeletingTheBodyLeavesAnExternalDeclaration) {
  Function *F = zelto_EndFunction(zelto_BeginFunction(M, i32(), false, "f"));
  IRBuilder<> IRB(BasicBlock::Create(*Ctx, "entry", F));
  IRB.CreateRet(ConstantInt::get(i32(), 1));
  zelto_SetFunctionLinkage(F, ZELTO_LINKAGE_LINKONCE_ODR);
  ASSERT_NE(F->getComdat(), nullptr);
  zelto_DeleteFunctionBody(F);
  EXPECT_TRUE(F->isDeclaration());
  EXPECT_EQ(F->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_EQ(F->getComdat(), nullptr); // the fixture's verifier checks the rest
}

TEST_F(FunctionDeclsTest, DumpPrintsTheFunctionToStandardError) {
  FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "dumped");
  zelto_AddFunctionParameter(B, i32(), "x", false, ZELTO_EXTENSION_ZERO,
                             ZELTO_PASS_PLAIN);
  Function *F = zelto_EndFunction(B);
  // Captures standard error so the dumped text can be matched.
  testing::internal::CaptureStderr();
  zelto_DumpFunction(F);
  std::string Text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fileCheck(Text, R"(
CHECK: declare !vzaa. !{{[0-9]+}} void @dumped(i32 zeroext)
)"));
}

// LLVM's printer trusts IR that its verifier passes, and looks for the
// function of an address whose block has left it. The text stops there, and
// the crash ends in the fatal path, naming the export, function and module.
TEST_F(FunctionDeclsTest, DumpCrashEndsInTheFatalPath) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process at the fault";
#endif
  // Builds a module the verifier accepts, since verifyModule returns false when it finds no
  // errors.
  DetachedBlockModule Damaged(*Ctx, "damaged");
  EXPECT_FALSE(verifyModule(Damaged.module(), &errs()));
  // The printed text must stop at the blockaddress operand and be followed directly by the fatal
  // message naming the export, function and module.
  EXPECT_DEATH(zelto_DumpFunction(&Damaged.taker()),
               "  ret ptr blockaddress\\(LLVM ERROR: zelto_DumpFunction: The "
               "function 'taker' of the module 'damaged' cannot be printed: "
               "the printer crashed\n$");
}

TEST_F(FunctionDeclsTest, RangeWithOnlyOneBoundIsFatal) {
  // The declaration would otherwise record a null bound.
  for (bool LowOnly : {true, false}) {
    // Tries the low bound alone and the high bound alone; a parameter exists, so the failure is
    // about the single bound.
    SCOPED_TRACE(LowOnly);
    EXPECT_DEATH(
        {
          FunctionDeclBuilder *B = zelto_BeginFunction(M, voidTy(), false, "f");
          zelto_AddFunctionParameter(B, i32(), "n", false, ZELTO_EXTENSION_NONE,
                                     ZELTO_PASS_PLAIN);
          Constant *Bound = ConstantInt::get(i32(), 3);
          zelto_AddIntRangeAssumptionToLastParameter(B, ZELTO_RANGE_SIGNED,
                                                     LowOnly ? Bound : nullptr,
                                                     LowOnly ? nullptr : Bound);
          zelto_EndFunction(B);
        },
        "LLVM ERROR: zelto_AddIntRangeAssumptionToLastParameter: parameter "
        "'n' of 'f' has only one bound.");
  }
}
