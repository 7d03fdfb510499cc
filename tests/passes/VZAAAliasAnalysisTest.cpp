/*
 * Builds one textual module per set of tag records and asks the VZAAAliasAnalysisProvider result
 * about pairs of named values in its functions. In the module, debug info describes S and T, the
 * type map binds %S and %T to those debug structs, and the !vzaa.S node carries a flag and three
 * member tags. A parameterised suite checks each pair in both orders against an expected answer.
 * Module-level tests compare every pointer pair with LLVM's basic analysis, check loop-carried
 * queries, and reuse one provider across modules and contexts to exercise caching and
 * invalidation.
 */
#include "VZAAAliasAnalysis.h"
#include "passes/AliasFixture.h"

#include "llvm/IR/InstIterator.h"

#include <cctype>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// The front end's records of S { T *a, *b, *c; } and T { int x, y; T *next; }:
// the flag of S, then the tags of a, b and c.
struct Records {
  // Flag is printed as an i1 and each tag as an i2 through tag(), so tags are meant to be 0 to 3.
  int Flag, A, B, C;
};

// Worked example: tag(1) gives "!{i2 1}", and tag(3) gives "!{i2 -1}".
std::string tag(int Value) {
  // Tags are 2-bit integers: tags 2 and 3 print as -2 and -1.
  return "!{i2 " + std::to_string(Value >= 2 ? Value - 4 : Value) + "}";
}

// Every function reaches p->a and p->b (as ra and rb) from its own root; f
// also reaches members through c, a second argument and a second load.
std::string typedModule(const Records &R) {
  // Emits the shared tail of a function body: ra and rb are loaded from offsets 0 and 8 of Root,
  // and pa and pb are loaded from the same offsets of %p. Every function therefore also has a
  // control pair rooted at its argument. The body is then closed with ret.
  auto members = [](const char *Root) {
    std::string X = Root;
    return "  %ra = load ptr, ptr " + X +
           "\n  %rbq = getelementptr inbounds i8, ptr " + X +
           ", i64 8\n  %rb = load ptr, ptr %rbq\n"
           "  %pa = load ptr, ptr %p\n"
           "  %pbq = getelementptr inbounds i8, ptr %p, i64 8\n"
           "  %pb = load ptr, ptr %pbq\n  ret i32 0\n}\n";
  };
  // f's subprogram type gives both arguments the type S*, and @gs's debug type is S* as well.
  // shifted's type !18 lists only one parameter for two arguments. noSubprogram and fromCall carry
  // no !dbg, while make's subprogram returns S*. The records land in !40 (the flag) and !41 to !43
  // (the tags of a, b and c).
  return R"(
%S = type { ptr, ptr, ptr }
%T = type { i32, i32, ptr }
@gs = global ptr null, !dbg !50

define i32 @f(ptr %p, ptr %q) !dbg !17 {
  %pa = load ptr, ptr %p
  %pbq = getelementptr inbounds i8, ptr %p, i64 8
  %pb = load ptr, ptr %pbq
  %pcq = getelementptr inbounds i8, ptr %p, i64 16
  %pc = load ptr, ptr %pcq
  %pcnq = getelementptr inbounds i8, ptr %pc, i64 8
  %pcn = load ptr, ptr %pcnq
  %pay = getelementptr inbounds i8, ptr %pa, i64 4
  %pby = getelementptr inbounds i8, ptr %pb, i64 4
  %pcny = getelementptr inbounds i8, ptr %pcn, i64 4
  %pa2 = load ptr, ptr %p
  %qbq = getelementptr inbounds i8, ptr %q, i64 8
  %qb = load ptr, ptr %qbq
  %qby = getelementptr inbounds i8, ptr %qb, i64 4
  %g = load ptr, ptr @gs
  %ga = load ptr, ptr %g
  %gbq = getelementptr inbounds i8, ptr %g, i64 8
  %gb = load ptr, ptr %gbq
  %gbnq = getelementptr inbounds i8, ptr %gb, i64 8
  %gbn = load ptr, ptr %gbnq
  ret i32 0
}

define i32 @viaSelect(ptr %p, ptr %q) !dbg !22 {
  %c = icmp eq ptr %p, %q
  %r = select i1 %c, ptr %p, ptr %q
)" + members("%r") +
         R"(
define i32 @viaPhi(ptr %p, ptr %q) !dbg !23 {
entry:
  %c = icmp eq ptr %p, %q
  br i1 %c, label %then, label %join
then:
  br label %join
join:
  %r = phi ptr [ %p, %entry ], [ %q, %then ]
)" + members("%r") +
         R"(
define i32 @viaAlloca(ptr %p, ptr %q) !dbg !24 {
  %r = alloca %S
)" + members("%r") +
         R"(
define i32 @variableIndex(ptr %p, ptr %q) !dbg !25 {
  %i = ptrtoint ptr %q to i64
  %r = getelementptr i8, ptr %p, i64 %i
)" + members("%r") +
         R"(
define i32 @noSubprogram(ptr %p, ptr %q) {
)" + members("%p") +
         R"(
define i32 @shifted(ptr %hidden, ptr %p) !dbg !26 {
)" + members("%p") +
         R"(
define ptr @make() !dbg !21 {
  ret ptr null
}

define i32 @fromCall(ptr %p) {
  %r = call ptr @make()
)" + members("%r") +
         R"(
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!1}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !2, emissionKind: FullDebug, globals: !52)
!1 = !{i32 2, !"Debug Info Version", i32 3}
!2 = !DIFile(filename: "t.c", directory: "/")
!3 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!4 = !DICompositeType(tag: DW_TAG_structure_type, name: "S", file: !2, size: 192, elements: !5)
!5 = !{!6, !7, !8}
!6 = !DIDerivedType(tag: DW_TAG_member, name: "a", scope: !4, file: !2, baseType: !9, size: 64)
!7 = !DIDerivedType(tag: DW_TAG_member, name: "b", scope: !4, file: !2, baseType: !9, size: 64, offset: 64)
!8 = !DIDerivedType(tag: DW_TAG_member, name: "c", scope: !4, file: !2, baseType: !9, size: 64, offset: 128)
!9 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !10, size: 64)
!10 = !DICompositeType(tag: DW_TAG_structure_type, name: "T", file: !2, size: 128, elements: !11)
!11 = !{!12, !13, !14}
!12 = !DIDerivedType(tag: DW_TAG_member, name: "x", scope: !10, file: !2, baseType: !3, size: 32)
!13 = !DIDerivedType(tag: DW_TAG_member, name: "y", scope: !10, file: !2, baseType: !3, size: 32, offset: 32)
!14 = !DIDerivedType(tag: DW_TAG_member, name: "next", scope: !10, file: !2, baseType: !9, size: 64, offset: 64)
!15 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !4, size: 64)
!16 = !DISubroutineType(types: !{!3, !15, !15})
!17 = distinct !DISubprogram(name: "f", scope: !2, file: !2, type: !16, unit: !0, spFlags: DISPFlagDefinition)
!18 = !DISubroutineType(types: !{!3, !15})
!20 = !DISubroutineType(types: !{!15})
!21 = distinct !DISubprogram(name: "make", scope: !2, file: !2, type: !20, unit: !0, spFlags: DISPFlagDefinition)
!22 = distinct !DISubprogram(name: "viaSelect", scope: !2, file: !2, type: !16, unit: !0, spFlags: DISPFlagDefinition)
!23 = distinct !DISubprogram(name: "viaPhi", scope: !2, file: !2, type: !16, unit: !0, spFlags: DISPFlagDefinition)
!24 = distinct !DISubprogram(name: "viaAlloca", scope: !2, file: !2, type: !16, unit: !0, spFlags: DISPFlagDefinition)
!25 = distinct !DISubprogram(name: "variableIndex", scope: !2, file: !2, type: !16, unit: !0, spFlags: DISPFlagDefinition)
!26 = distinct !DISubprogram(name: "shifted", scope: !2, file: !2, type: !18, unit: !0, spFlags: DISPFlagDefinition)
!50 = !DIGlobalVariableExpression(var: !51, expr: !DIExpression())
!51 = distinct !DIGlobalVariable(name: "gs", scope: !0, file: !2, type: !15, isDefinition: true)
!52 = !{!50}
!zelto.typemap = !{!30, !31}
!30 = !{%S zeroinitializer, !4}
!31 = !{%T zeroinitializer, !10}
!vzaa.S = !{!40, !41, !42, !43}
!40 = !{i1 )" +
         std::to_string(R.Flag) + "}\n!41 = " + tag(R.A) +
         "\n!42 = " + tag(R.B) + "\n!43 = " + tag(R.C) + "\n";
}

// Name feeds SCOPED_TRACE-style test naming, Tags selects the module text, Function names where A
// and B are looked up, and Expected must hold for both query orders.
struct TypedCase {
  const char *Name;
  Records Tags;
  const char *Function;
  const char *A;
  const char *B;
  AliasResult Expected;
};

// No and May are shorthands for the expected answers in the case table below.
constexpr AliasResult No = AliasResult::NoAlias, May = AliasResult::MayAlias;
// Worked example: DisjointThree tags a with 3, b with 1 and c with 3, so tag(3) prints as i2 -1 in
// !41 and !43. Prefix sets only the flag and leaves every tag at 0.
constexpr Records Untagged{0, 0, 0, 0}, Disjoint{0, 1, 1, 1},
    Followed{0, 2, 2, 2}, OneUntagged{0, 0, 1, 1}, Prefix{1, 0, 0, 0},
    DisjointThree{0, 3, 1, 3};

// Pairs differ in one thing at a time. For example, "through c, not followed" and "through c,
// followed" change only the tags from 1 to 2, and the answer turns from May to No. The "other
// offset" variant pairs pcn, at offset 0 of its T, with pay, at offset 4.
const TypedCase TypedCases[] = {
    {"a->y, b->y untagged", Untagged, "f", "pay", "pby", May},
    {"a->y, b->y tagged", Disjoint, "f", "pay", "pby", No},
    {"a->y, b->y followed", Followed, "f", "pay", "pby", No},
    {"a, b tagged", Disjoint, "f", "pa", "pb", No},
    {"an untagged member against a tagged one", OneUntagged, "f", "pa", "pb",
     May},
    {"through c, not followed", Disjoint, "f", "pcny", "pay", May},
    // Tag 3 promises what tag 1 does.
    {"a->y, b->y tagged 3 and 1", DisjointThree, "f", "pay", "pby", No},
    {"through c tagged 3, not followed", DisjointThree, "f", "pcny", "pay",
     May},
    {"through c, followed", Followed, "f", "pcny", "pay", No},
    {"through c, followed, other offset", Followed, "f", "pcn", "pay", May},
    {"identical paths", Followed, "f", "pa", "pa2", May},
    {"the same pointer", Followed, "f", "pa", "pa", May},
    {"two arguments", Followed, "f", "pay", "qby", May},
    {"the member slots", Followed, "f", "p", "pbq", May},
    {"prefix, flag clear", Disjoint, "f", "p", "pa", May},
    {"prefix-disjoint struct", Prefix, "f", "p", "pb", No},
    {"prefix-disjoint struct, other offset", Prefix, "f", "p", "pby", May},
    {"a global's storage", Followed, "f", "ga", "gb", No},
    {"a global's storage, one level down", Prefix, "f", "g", "gbn", May},
    {"select root", Followed, "viaSelect", "ra", "rb", May},
    {"select root, control", Followed, "viaSelect", "pa", "pb", No},
    {"phi root", Followed, "viaPhi", "ra", "rb", May},
    {"phi root, control", Followed, "viaPhi", "pa", "pb", No},
    {"alloca root", Followed, "viaAlloca", "ra", "rb", May},
    {"variable index", Followed, "variableIndex", "ra", "rb", May},
    {"variable index, control", Followed, "variableIndex", "pa", "pb", No},
    {"no subprogram", Followed, "noSubprogram", "pa", "pb", May},
    {"type array without the hidden argument", Followed, "shifted", "pa", "pb",
     May},
    {"call root", Followed, "fromCall", "ra", "rb", No},
};

class VZAAAliasAnalysisTest : public AliasFixture,
                              public testing::WithParamInterface<TypedCase> {
protected:
  // Fetches the provider result through FAM, which caches it per function, and hands it with both
  // locations to the fixture's alone helper.
  AliasResult typed(Function &F, const MemoryLocation &A,
                    const MemoryLocation &B) {
    return alone(FAM.getResult<VZAAAliasAnalysisProvider>(F), A, B);
  }
};

// Both query orders are checked, so an answer that depends on argument order fails.
TEST_P(VZAAAliasAnalysisTest, AnswersFromDisjointMembersOnly) {
  const TypedCase &Case = GetParam();
  // The module is parsed before registration so that the provider's first run sees this case's
  // records.
  parse(typedModule(Case.Tags));
  FAM.registerPass([] { return VZAAAliasAnalysisProvider(); });
  Function &F = *M->getFunction(Case.Function);
  // Locations of unknown size around the pointer mean that no answer can rest on access sizes.
  MemoryLocation A = MemoryLocation::getBeforeOrAfter(value(F, Case.A));
  MemoryLocation B = MemoryLocation::getBeforeOrAfter(value(F, Case.B));
  EXPECT_EQ(typed(F, A, B), Case.Expected);
  EXPECT_EQ(typed(F, B, A), Case.Expected);
}

// Turns each case name into a valid test name by replacing every non-alphanumeric character with
// '_'. For example, "a->y, b->y untagged" becomes "a__y__b__y_untagged".
INSTANTIATE_TEST_SUITE_P(Paths, VZAAAliasAnalysisTest,
                         testing::ValuesIn(TypedCases),
                         [](const testing::TestParamInfo<TypedCase> &Info) {
                           std::string Name;
                           for (const char *C = Info.param.Name; *C; ++C)
                             Name +=
                                 std::isalnum(static_cast<unsigned char>(*C))
                                     ? *C
                                     : '_';
                           return Name;
                         });

class VZAAAliasAnalysisModuleTest : public AliasFixture {};

// Never NoAlias where LLVM's basic analysis sees an overlap, with every
// member tagged and followed.
TEST_F(VZAAAliasAnalysisModuleTest, NeverNoAliasWhereBasicAnalysisSeesOverlap) {
  // The flag is set and every member is tagged 2, the records under which the table expects the
  // most NoAlias answers.
  parse(typedModule({1, 2, 2, 2}));
  FAM.registerPass([] { return VZAAAliasAnalysisProvider(); });
  unsigned NoAliasPairs = 0;
  for (Function &F : *M) {
    if (F.isDeclaration())
      continue;
    // Collects arguments and every pointer-typed instruction of F, so loads, GEPs, selects, phis,
    // allocas and calls all take part.
    std::vector<const Value *> Pointers;
    for (Argument &A : F.args())
      Pointers.push_back(&A);
    for (Instruction &I : instructions(F))
      if (I.getType()->isPointerTy())
        Pointers.push_back(&I);
    // Every ordered pair is tried, including each value with itself, once with a 4-byte size and
    // once with an unknown size.
    for (const Value *A : Pointers)
      for (const Value *B : Pointers)
        for (LocationSize Size :
             {LocationSize::precise(4), LocationSize::beforeOrAfterPointer()}) {
          MemoryLocation LA(A, Size), LB(B, Size);
          AliasResult Own =
              alone(FAM.getResult<VZAAAliasAnalysisProvider>(F), LA, LB);
          // Counting NoAlias answers keeps the test from passing on an analysis that always
          // answers MayAlias.
          NoAliasPairs += Own == AliasResult::NoAlias;
          AliasResult Basic = basic(F, LA, LB);
          // Only MustAlias and PartialAlias from the basic analysis constrain the result, since
          // its MayAlias and NoAlias leave room for either answer.
          if (Basic == AliasResult::MustAlias ||
              Basic == AliasResult::PartialAlias)
            EXPECT_NE(Own, AliasResult::NoAlias)
                << F.getName().str() << ": " << A->getName().str() << ", "
                << B->getName().str();
        }
  }
  EXPECT_GT(NoAliasPairs, 0u);
}

// A loop-carried query sees a call's result as a new object each iteration.
TEST_F(VZAAAliasAnalysisModuleTest, CallRootsAreNotOneObjectAcrossIterations) {
  // In fromCall, ra and rb are loaded from offsets 0 and 8 of the pointer that @make returns.
  parse(typedModule(Followed));
  FAM.registerPass([] { return VZAAAliasAnalysisProvider(); });
  Function &F = *M->getFunction("fromCall");
  VZAAAliasAnalysis &Typed = FAM.getResult<VZAAAliasAnalysisProvider>(F);
  // An AAResults holding only Typed is built here, because the query info objects below need an
  // aggregate to refer to.
  TargetLibraryInfoImpl TLII(M->getTargetTriple());
  TargetLibraryInfo TLI(TLII);
  AAResults AA(TLI);
  AA.addAAResult(Typed);
  MemoryLocation A = MemoryLocation::getBeforeOrAfter(value(F, "ra"));
  MemoryLocation B = MemoryLocation::getBeforeOrAfter(value(F, "rb"));
  // The same pair is asked with default query info and then with MayBeCrossIteration set. Only the
  // second must fall back to MayAlias.
  SimpleAAQueryInfo Once(AA);
  EXPECT_EQ(Typed.alias(A, B, Once, nullptr), AliasResult::NoAlias);
  SimpleAAQueryInfo Across(AA);
  Across.MayBeCrossIteration = true;
  EXPECT_EQ(Typed.alias(A, B, Across, nullptr), AliasResult::MayAlias);
}

// One provider serves functions of two modules in turn, each with its own
// records; a struct renamed in a shared context loses its record's facts.
TEST_F(VZAAAliasAnalysisModuleTest, ProviderSwitchesTablesBetweenModules) {
  parse(typedModule(Disjoint));
  LLVMContext OtherCtx;
  SMDiagnostic Error;
  std::unique_ptr<Module> Untagged =
      parseAssemblyString(typedModule({0, 0, 0, 0}), Error, OtherCtx);
  std::unique_ptr<Module> Renamed =
      parseAssemblyString(typedModule(Disjoint), Error, Ctx);
  ASSERT_TRUE(Untagged && Renamed);
  ASSERT_FALSE(verifyModule(*Untagged, &errs()) ||
               verifyModule(*Renamed, &errs()));
  ASSERT_TRUE(StructType::getTypeByName(Ctx, "S.0"));

  // A single provider is run directly, without FAM, so its tables must follow whichever module the
  // function belongs to.
  VZAAAliasAnalysisProvider Provider;
  auto ask = [&](Module &Owner) {
    Function &F = *Owner.getFunction("f");
    VZAAAliasAnalysis Result = Provider.run(F, FAM);
    return alone(Result, MemoryLocation::getBeforeOrAfter(value(F, "pa")),
                 MemoryLocation::getBeforeOrAfter(value(F, "pb")));
  };
  // The order M, Untagged, M, Renamed shows that going back to M restores NoAlias after another
  // module's tables were loaded.
  EXPECT_EQ(ask(*M), AliasResult::NoAlias);
  EXPECT_EQ(ask(*Untagged), AliasResult::MayAlias);
  EXPECT_EQ(ask(*M), AliasResult::NoAlias);
  EXPECT_EQ(ask(*Renamed), AliasResult::MayAlias);

  // A cached result stays valid in its module; once its tables were rebuilt
  // for another module, invalidation rebuilds them and drops the result.
  FAM.registerPass([] { return VZAAAliasAnalysisProvider(); });
  // With M's tables current, invalidation that preserves nothing still leaves F's cached result in
  // place.
  Function &F = *M->getFunction("f");
  FAM.getResult<VZAAAliasAnalysisProvider>(F);
  FAM.invalidate(F, PreservedAnalyses::none());
  EXPECT_TRUE(FAM.getCachedResult<VZAAAliasAnalysisProvider>(F));
  // Computing a result for Untagged's f switches the shared tables to Untagged's module.
  VZAAAliasAnalysis &Other =
      FAM.getResult<VZAAAliasAnalysisProvider>(*Untagged->getFunction("f"));
  // The tables now belong to another module, so this invalidation removes F's cached result.
  FAM.invalidate(F, PreservedAnalyses::none());
  EXPECT_FALSE(FAM.getCachedResult<VZAAAliasAnalysisProvider>(F));
  // The shared tables now describe M for every result, Other's included.
  Function &UntaggedF = *Untagged->getFunction("f");
  // Other is queried about its own module's f, whose records carry no tags.
  EXPECT_EQ(alone(Other,
                  MemoryLocation::getBeforeOrAfter(value(UntaggedF, "pa")),
                  MemoryLocation::getBeforeOrAfter(value(UntaggedF, "pb"))),
            AliasResult::MayAlias);
  // A fresh result for F is computed against M's disjoint records and answers NoAlias again.
  EXPECT_EQ(alone(FAM.getResult<VZAAAliasAnalysisProvider>(F),
                  MemoryLocation::getBeforeOrAfter(value(F, "pa")),
                  MemoryLocation::getBeforeOrAfter(value(F, "pb"))),
            AliasResult::NoAlias);
}

} // namespace
