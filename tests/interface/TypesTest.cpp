/*
 * Checks the interface's type helpers against LLVM's own types: builtin codes, derived and pair
 * types, element queries, struct bodies with their per-name metadata records, dumping, and the
 * fatal errors for bad input. The fixture's helpers build a struct with calls in a fixed order
 * (create, begin body, add each member, end body) and read a struct's record back from the
 * module's named metadata. The last test has clang compile matching C declarations for several
 * targets. It copies clang's triple and data layout into a module built through the interface,
 * then compares sizes, alignments and member offsets.
 */
#include "ModuleFixture.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace llvm;

namespace {

class TypesTest : public ModuleFixture {
protected:
  // Maps a builtin type code to a type in the fixture's context. A code outside the table ends the
  // process, as a death test below expects.
  Type *builtin(int32_t Code) { return zelto_GetBuiltinType(Ctx, Code); }

  // Builds a named struct through the interface from (type, tag) members.
  StructType *makeStruct(Module *Owner, const char *Name, bool Flag,
                         const std::vector<std::pair<Type *, int32_t>> &Members,
                         bool Packed = false) {
    // The flag given here becomes the first value of the struct's record. Every member is named
    // "m", so members differ only by type and tag. The body stays opaque until the end call sets
    // it with the Packed choice.
    StructType *S = zelto_CreateStruct(Owner, Name, Flag);
    StructBodyBuilder *Builder = zelto_BeginStructBody(Owner, S, 0);
    for (const auto &[Member, Tag] : Members)
      zelto_AddStructMember(Builder, Member, "m", Tag);
    zelto_EndStructBody(Builder, Packed);
    return S;
  }

  // The values of the alias record "vzaa.<Name>" of Owner, zero-extended.
  static std::optional<std::vector<uint64_t>> record(Module &Owner,
                                                     StringRef Name) {
    // Returns nullopt when the module has no node of that name, so a missing record stays distinct
    // from an empty one. Each entry must be a uniqued tuple with one integer operand. Zero
    // extension reads an i2 tag of -1 back as 3.
    NamedMDNode *Node = Owner.getNamedMetadata(("vzaa." + Name).str());
    if (!Node)
      return std::nullopt;
    std::vector<uint64_t> Values;
    for (MDNode *Entry : Node->operands()) {
      EXPECT_EQ(Entry->getNumOperands(), 1u);
      EXPECT_FALSE(Entry->isDistinct());
      auto *Value = mdconst::dyn_extract<ConstantInt>(Entry->getOperand(0));
      // A non-integer entry is reported as a failure, and the whole record is then treated as
      // absent.
      if (!Value) {
        ADD_FAILURE() << "record entry is not a constant integer";
        return std::nullopt;
      }
      Values.push_back(Value->getZExtValue());
    }
    return Values;
  }

  // Returns the textual IR of the fixture's module M, so tests can search it for how types and
  // metadata print.
  std::string printedModule() {
    std::string Text;
    raw_string_ostream OS(Text);
    M->print(OS, nullptr);
    return Text;
  }
};

} // namespace

TEST_F(TypesTest, BuiltinCodesNameTheirTypes) {
  // Codes 0 to 18 in order. LLVM uniques integer types by width alone, so codes 2, 5 and 9 all
  // compare equal to i8.
  const struct {
    int32_t Code;
    Type *Expected;
  } Cases[] = {
      {0, Type::getVoidTy(*Ctx)},    {1, Type::getInt1Ty(*Ctx)},
      {2, Type::getInt8Ty(*Ctx)},    {3, Type::getInt16Ty(*Ctx)},
      {4, Type::getInt32Ty(*Ctx)},   {5, Type::getInt8Ty(*Ctx)},
      {6, Type::getInt16Ty(*Ctx)},   {7, Type::getInt32Ty(*Ctx)},
      {8, Type::getInt64Ty(*Ctx)},   {9, Type::getInt8Ty(*Ctx)},
      {10, Type::getInt16Ty(*Ctx)},  {11, Type::getInt32Ty(*Ctx)},
      {12, Type::getInt64Ty(*Ctx)},  {13, Type::getFloatTy(*Ctx)},
      {14, Type::getDoubleTy(*Ctx)}, {15, Type::getMetadataTy(*Ctx)},
      {16, Type::getHalfTy(*Ctx)},   {17, PointerType::get(*Ctx, 0)},
      {18, Type::getInt128Ty(*Ctx)},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Code);
    // Pointer equality is enough here because LLVM uniques these types within one context.
    EXPECT_EQ(builtin(Case.Code), Case.Expected);
  }
}

TEST_F(TypesTest, BuiltinTypesBelongToTheGivenContext) {
  // A second context shows that the type comes from the context passed in, not from the fixture's.
  ZeltoCustomContext *Other = zelto_CreateContext();
  for (int32_t Code :
       {ZELTO_TYPE_BOOL, ZELTO_TYPE_DOUBLE, ZELTO_TYPE_POINTER}) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(&zelto_GetBuiltinType(Other, Code)->getContext(),
              static_cast<LLVMContext *>(Other));
  }
  zelto_DestroyContext(Other);
}

TEST(TypesDeathTest, BuiltinCodeOutsideTheTableIsFatal) {
  // These values lie just past the table, below zero, and at both int32 limits. Each one must
  // reach the fatal error, with the code printed in decimal.
  for (int32_t Code : {19, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(Code);
    // Each death statement runs in a child process, so it makes its own context and needs no
    // fixture.
    EXPECT_DEATH(
        {
          ZeltoCustomContext *Ctx = zelto_CreateContext();
          zelto_GetBuiltinType(Ctx, Code);
        },
        "LLVM ERROR: Unknown builtin type code " + std::to_string(Code) + "\n");
  }
}

TEST_F(TypesTest, DerivedTypes) {
  Type *I32 = builtin(ZELTO_TYPE_UINT32), *F32 = builtin(ZELTO_TYPE_FLOAT),
       *I8 = builtin(ZELTO_TYPE_INT8);

  // The pointee type is dropped: any pointer comes back as the opaque pointer of address space 0.
  EXPECT_EQ(zelto_NewPointerType(F32), PointerType::get(*Ctx, 0));

  Type *Array = zelto_NewArrayType(I32, 7);
  EXPECT_EQ(Array, ArrayType::get(I32, 7));

  Type *Vector = zelto_NewVectorType(F32, 4);
  EXPECT_EQ(Vector, FixedVectorType::get(F32, 4));

  // A null parameter array with count zero yields a non-variadic function type with no parameters.
  auto *NoParams = cast<FunctionType>(zelto_NewFunctionType(I32, nullptr, 0));
  EXPECT_EQ(NoParams->getReturnType(), I32);
  EXPECT_EQ(NoParams->getNumParams(), 0u);
  EXPECT_FALSE(NoParams->isVarArg());

  Type *Params[] = {I8, Vector, Array};
  auto *Fn = cast<FunctionType>(
      zelto_NewFunctionType(builtin(ZELTO_TYPE_VOID), Params, 3));
  // Equality with a directly built type shows the parameters are kept in order and no variadic
  // flag is set.
  EXPECT_EQ(Fn, FunctionType::get(builtin(ZELTO_TYPE_VOID), Params, false));

  // Pair types are literal packed structs, which LLVM uniques by their element list. The same two
  // types give the same pointer, and swapping them gives a different type.
  auto *Pair = cast<StructType>(zelto_CreatePairType(I32, I8));
  EXPECT_TRUE(Pair->isLiteral());
  EXPECT_TRUE(Pair->isPacked());
  EXPECT_EQ(Pair->elements(), ArrayRef<Type *>({I32, I8}));
  EXPECT_EQ(zelto_CreatePairType(I32, I8), Pair);
  EXPECT_NE(zelto_CreatePairType(I8, I32), Pair);
}

TEST_F(TypesTest, ElementQueries) {
  Type *I8 = builtin(ZELTO_TYPE_INT8), *I32 = builtin(ZELTO_TYPE_UINT32),
       *F64 = builtin(ZELTO_TYPE_DOUBLE);
  // The struct's tags play no part in these queries; only its member types matter.
  Type *Struct = makeStruct(M, "Elements", false, {{F64, 0}, {I8, 0}});
  // Expected element type for each kind. Arrays and vectors, scalable ones included, give their
  // element. A function gives its return type, and a struct or pair gives its first member. An
  // integer, a pointer or a body-less struct gives null.
  const struct {
    const char *What;
    Type *T;
    Type *Element;
  } Elements[] = {
      {"array", zelto_NewArrayType(I32, 3), I32},
      {"vector", zelto_NewVectorType(F64, 2), F64},
      {"scalable vector", ScalableVectorType::get(I8, 16), I8},
      {"function", zelto_NewFunctionType(F64, &I32, 1), F64},
      {"struct", Struct, F64},
      {"pair", zelto_CreatePairType(I8, I32), I8},
      {"integer", I32, nullptr},
      {"pointer", builtin(ZELTO_TYPE_POINTER), nullptr},
      {"opaque struct", zelto_CreateStruct(M, "Opaque", false), nullptr},
  };
  for (const auto &Case : Elements) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(zelto_GetArrayElementType(Case.T), Case.Element);
  }

  // Counts are read from fixed arrays and fixed vectors alike; sixteen i8 lanes give 16.
  EXPECT_EQ(zelto_GetArrayElementCount(zelto_NewArrayType(I32, 3)), 3u);
  EXPECT_EQ(zelto_GetArrayElementCount(zelto_NewVectorType(I8, 16)), 16u);
  // An array's 64-bit count keeps its low 32 bits.
  EXPECT_EQ(zelto_GetArrayElementCount(ArrayType::get(I8, (1ull << 32) + 5)),
            5u);

  // Fixed and scalable vectors both count as vectors; an array of the same shape and a scalar do
  // not.
  EXPECT_TRUE(zelto_IsVectorType(zelto_NewVectorType(I8, 16)));
  EXPECT_TRUE(zelto_IsVectorType(ScalableVectorType::get(I8, 16)));
  EXPECT_FALSE(zelto_IsVectorType(zelto_NewArrayType(I8, 16)));
  EXPECT_FALSE(zelto_IsVectorType(F64));
}

TEST_F(TypesTest, TypeOfValue) {
  Type *I16 = builtin(ZELTO_TYPE_UINT16);
  // The global holds an i16 initialised to 3. The global itself is a pointer value, so its type is
  // the opaque pointer, while its initializer keeps i16.
  GlobalVariable *GV = zelto_CreateGlobalVariable(
      M, I16, "g", false, ConstantInt::get(I16, 3), false, 0);
  EXPECT_EQ(zelto_GetTypeOfValue(GV), PointerType::get(*Ctx, 0));
  EXPECT_EQ(zelto_GetTypeOfValue(GV->getInitializer()), I16);
}

TEST_F(TypesTest, StructRecordHoldsTheFlagThenOneTagPerMember) {
  Type *I32 = builtin(ZELTO_TYPE_UINT32);
  // Flag true and tags 0, 1, 2, 3, 5 and -1 give the record 1, 0, 1, 2, 3, 1, 3. The flag comes
  // first, then each tag cut to two bits, so 5 becomes 1 and -1 becomes 3.
  StructType *S =
      makeStruct(M, "S", true,
                 {{I32, 0}, {I32, 1}, {I32, 2}, {I32, 3}, {I32, 5}, {I32, -1}});
  EXPECT_EQ(S->getName(), "S");
  EXPECT_EQ(record(*M, "S"), std::vector<uint64_t>({1, 0, 1, 2, 3, 1, 3}));
  // The flag entry is typed i1 and every tag entry i2, which is why only a tag's low two bits
  // survive.
  NamedMDNode *Node = M->getNamedMetadata("vzaa.S");
  EXPECT_TRUE(mdconst::extract<ConstantInt>(Node->getOperand(0)->getOperand(0))
                  ->getType()
                  ->isIntegerTy(1));
  for (unsigned I = 1; I < Node->getNumOperands(); ++I)
    EXPECT_TRUE(
        mdconst::extract<ConstantInt>(Node->getOperand(I)->getOperand(0))
            ->getType()
            ->isIntegerTy(2));

  // Uniqued tuples: equal tags share one node; LLVM prints i2 2 as -2.
  std::string Text = printedModule();
  // Tags 1 and 5 both become i2 1 and share node !2. Tags 3 and -1 both become i2 -1 and share !4.
  EXPECT_NE(Text.find("!vzaa.S = !{!0, !1, !2, !3, !4, !2, !4}"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("!0 = !{i1 true}"), std::string::npos) << Text;
  EXPECT_NE(Text.find("!3 = !{i2 -2}"), std::string::npos) << Text;

  // A struct with no members still gets a record, holding only its flag, 0 here.
  StructType *F = makeStruct(M, "F", false, {});
  EXPECT_EQ(record(*M, F->getName()), std::vector<uint64_t>({0}));
}

TEST_F(TypesTest, TakenNameGetsASuffixAndItsOwnRecord) {
  Type *I8 = builtin(ZELTO_TYPE_INT8);
  // Records are keyed by the name the struct actually gets. The first struct takes "S", and the
  // second gets a suffixed name from LLVM. The record under "S" therefore holds only the first
  // struct's flag and tag.
  StructType *First = makeStruct(M, "S", true, {{I8, 1}});
  StructType *Second = makeStruct(M, "S", false, {{I8, 2}, {I8, 3}});
  EXPECT_EQ(First->getName(), "S");
  EXPECT_NE(Second->getName(), "S");
  EXPECT_TRUE(Second->getName().starts_with("S"));
  EXPECT_EQ(record(*M, "S"), std::vector<uint64_t>({1, 1}));
  EXPECT_EQ(record(*M, Second->getName()), std::vector<uint64_t>({0, 2, 3}));
}

TEST_F(TypesTest, BodyHoldsTheMembersInCallOrder) {
  Type *I8 = builtin(ZELTO_TYPE_INT8), *I64 = builtin(ZELTO_TYPE_UINT64),
       *Ptr = builtin(ZELTO_TYPE_POINTER);
  Type *Vec = zelto_NewVectorType(builtin(ZELTO_TYPE_FLOAT), 4);
  const struct {
    const char *Name;
    bool Packed;
    std::vector<Type *> Members;
  } Cases[] = {
      {"Plain", false, {I8, I64, Ptr, Vec}},
      {"Packed", true, {I8, I64}},
      {"Empty", false, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case starts from a named struct that has no body yet.
    StructType *S = zelto_CreateStruct(M, Case.Name, false);
    EXPECT_TRUE(S->isOpaque());
    StructBodyBuilder *Builder = zelto_BeginStructBody(M, S, 1234);
    for (Type *Member : Case.Members) {
      zelto_AddStructMember(Builder, Member, "member", 0);
      EXPECT_TRUE(S->isOpaque()); // until the end call
    }
    // Only this call sets the body, with the members in the order they were added and with the
    // packed choice given here.
    zelto_EndStructBody(Builder, Case.Packed);
    EXPECT_FALSE(S->isOpaque());
    EXPECT_FALSE(S->isLiteral());
    EXPECT_EQ(S->isPacked(), Case.Packed);
    EXPECT_EQ(S->elements(), ArrayRef<Type *>(Case.Members));
    // A variable of the type must pass the verifier with the rest of M.
    zelto_CreateGlobalVariable(M, S, Case.Name, false,
                               Constant::getNullValue(S), false, 0);
  }
  std::string Text = printedModule();
  // An empty body prints as {} and a packed one in angle brackets, which shows that both bodies
  // were set rather than left opaque.
  EXPECT_NE(Text.find("%Empty = type {}"), std::string::npos) << Text;
  EXPECT_NE(Text.find("%Packed = type <{ i8, i64 }>"), std::string::npos)
      << Text;
}

TEST_F(TypesTest, UnnamedStructsLeaveNoRecord) {
  // One shared "vzaa." would give every unnamed struct the flags and tags of
  // the others.
  Type *I32 = builtin(ZELTO_TYPE_UINT32);
  // A null name and an empty name both give unnamed struct types. Both get bodies, and neither
  // writes any record.
  StructType *A = makeStruct(M, nullptr, true, {{I32, 1}, {I32, 2}});
  StructType *B = makeStruct(M, "", false, {{I32, 3}});
  for (StructType *S : {A, B}) {
    EXPECT_FALSE(S->hasName());
    EXPECT_FALSE(S->isOpaque());
  }
  EXPECT_NE(A, B);
  EXPECT_EQ(B->elements(), ArrayRef<Type *>({I32}));
  EXPECT_EQ(record(*M, ""), std::nullopt);
  // The module holds no named metadata at all, not only none under the bare prefix.
  EXPECT_TRUE(M->named_metadata_empty());
}

TEST_F(TypesTest, StructOfAnotherModuleGetsItsBodyWithoutTags) {
  Module *Other = zelto_BeginModule(Ctx, "other");
  Type *I32 = builtin(ZELTO_TYPE_UINT32);
  StructType *S = zelto_CreateStruct(Other, "Foreign", true);
  // The body is begun against M, but S belongs to Other. The body is still set, yet no tags land
  // in either module. Other's record keeps only the flag written at creation.
  StructBodyBuilder *Builder = zelto_BeginStructBody(M, S, 0);
  zelto_AddStructMember(Builder, I32, "x", 1);
  zelto_AddStructMember(Builder, I32, "y", 2);
  zelto_EndStructBody(Builder, false);
  EXPECT_EQ(S->elements(), ArrayRef<Type *>({I32, I32}));
  EXPECT_TRUE(M->named_metadata_empty());
  EXPECT_EQ(record(*Other, "Foreign"), std::vector<uint64_t>({1}));
  zelto_DestroyModule(Other);
}

TEST_F(TypesTest, RenamedStructGetsItsBodyWithoutTags) {
  Type *I32 = builtin(ZELTO_TYPE_UINT32);
  StructType *S = zelto_CreateStruct(M, "Before", true);
  // The rename falls between creation and body. The record stays under the creation name with the
  // flag only, and the tags are not written.
  S->setName("After");
  StructBodyBuilder *Builder = zelto_BeginStructBody(M, S, 0);
  zelto_AddStructMember(Builder, I32, "x", 1);
  zelto_EndStructBody(Builder, false);
  EXPECT_EQ(S->elements(), ArrayRef<Type *>({I32}));
  EXPECT_EQ(record(*M, "Before"), std::vector<uint64_t>({1}));
  EXPECT_EQ(record(*M, "After"), std::nullopt);
}

TEST_F(TypesTest, NameFreedByARenameStartsAFreshRecord) {
  Type *I32 = builtin(ZELTO_TYPE_UINT32);
  // Old's record under "Node" holds 1, 2, 2. Once the rename frees the name, the new struct's
  // record must hold only its own flag 0 and tag 1, with none of the old entries.
  StructType *Old = makeStruct(M, "Node", true, {{I32, 2}, {I32, 2}});
  Old->setName("OldNode");
  StructType *New = makeStruct(M, "Node", false, {{I32, 1}});
  EXPECT_EQ(New->getName(), "Node");
  EXPECT_EQ(record(*M, "Node"), std::vector<uint64_t>({0, 1}));
}

TEST_F(TypesTest, InterleavedBodiesKeepTheirOwnRecords) {
  Type *I8 = builtin(ZELTO_TYPE_INT8);
  StructType *A = zelto_CreateStruct(M, "A", true);
  StructType *B = zelto_CreateStruct(M, "B", false);
  // Both builders are open at once and their calls alternate. Each must append only to its own
  // struct's record, and ending B before A must not disturb A's body or tags.
  StructBodyBuilder *BuildA = zelto_BeginStructBody(M, A, 0);
  StructBodyBuilder *BuildB = zelto_BeginStructBody(M, B, 0);
  zelto_AddStructMember(BuildA, I8, "a0", 1);
  zelto_AddStructMember(BuildB, I8, "b0", 2);
  zelto_AddStructMember(BuildA, I8, "a1", 3);
  zelto_EndStructBody(BuildB, false);
  zelto_EndStructBody(BuildA, true);
  EXPECT_EQ(record(*M, "A"), std::vector<uint64_t>({1, 1, 3}));
  EXPECT_EQ(record(*M, "B"), std::vector<uint64_t>({0, 2}));
}

TEST_F(TypesTest, DumpPrintsANamedStructWithItsBody) {
  StructType *S = makeStruct(
      M, "Point", false,
      {{builtin(ZELTO_TYPE_UINT32), 0}, {builtin(ZELTO_TYPE_FLOAT), 0}});
  const struct {
    Type *T;
    const char *Expected;
  } Cases[] = {
      {S, "%Point = type { i32, float }\n"},
      {zelto_NewArrayType(S, 2), "[2 x %Point]\n"},
      {zelto_CreatePairType(builtin(ZELTO_TYPE_BOOL), builtin(ZELTO_TYPE_HALF)),
       "<{ i1, half }>\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Expected);
    // zelto_DumpType writes to stderr, so stderr is captured around each call. A named struct
    // prints its full definition but prints by name inside an array, and a pair prints as a packed
    // literal.
    testing::internal::CaptureStderr();
    zelto_DumpType(Case.T);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Case.Expected);
  }
}

TEST(TypesDeathTest, ElementCountOfATypeWithoutElementsIsFatal) {
  // There is no count to read from an integer, a pointer or a struct.
  for (int32_t Code : {ZELTO_TYPE_UINT32, ZELTO_TYPE_POINTER}) {
    SCOPED_TRACE(Code);
    EXPECT_DEATH(
        {
          ZeltoCustomContext *Ctx = zelto_CreateContext();
          zelto_GetArrayElementCount(zelto_GetBuiltinType(Ctx, Code));
        },
        "LLVM ERROR: zelto_GetArrayElementCount needs an array or a vector "
        "type\n");
  }
  EXPECT_DEATH(
      {
        ZeltoCustomContext *Ctx = zelto_CreateContext();
        Type *I32 = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_UINT32);
        zelto_GetArrayElementCount(zelto_CreatePairType(I32, I32));
      },
      "LLVM ERROR: zelto_GetArrayElementCount needs an array or a vector "
      "type\n");
}

TEST(TypesDeathTest, AllocSizeOfAScalableTypeIsFatal) {
  // Asking for the allocation size of a scalable vector reaches LLVM's own fatal error. The
  // parentheses are escaped because EXPECT_DEATH matches a regular expression.
  EXPECT_DEATH(
      {
        ZeltoCustomContext *Ctx = zelto_CreateContext();
        Module *M = zelto_BeginModule(Ctx, "scalable");
        zelto_TypeAllocSize(
            M, ScalableVectorType::get(
                   zelto_GetBuiltinType(Ctx, ZELTO_TYPE_UINT32), 4));
      },
      "LLVM ERROR: Cannot implicitly convert a scalable size to a "
      "fixed-width size in `TypeSize::operator ScalarTy\\(\\)`");
}

namespace {

// A type built through the interface and the same type spelt in C, whose
// struct members are named m0, m1, ...
struct LayoutCase {
  // Used in the typedef name T_<Name> and in the size, align and offset globals of the C source,
  // and as the built struct's name.
  const char *Name;
  // The C spelling of the type. For member-less cases, an array suffix is moved behind the typedef
  // name.
  const char *CType;
  // The number of members whose offsets are compared; zero for types that are not structs.
  unsigned Members;
  // A case with either flag set is left out on targets whose matching LayoutTarget flag is false.
  bool NeedsInt128, NeedsHalf;
  // Builds the type in the given context and module. The last argument holds the types built by
  // earlier cases, in table order.
  std::function<Type *(ZeltoCustomContext *, Module *, ArrayRef<Type *>)> Build;
};

// Shorthand for a builtin type in the given context.
Type *member(ZeltoCustomContext *Ctx, int32_t Code) {
  return zelto_GetBuiltinType(Ctx, Code);
}

Type *buildStruct(Module *M, const char *Name, ArrayRef<Type *> Members,
                  bool Packed = false) {
  // Every member gets tag 1 and the flag is false. These values reach only the record, not the
  // layout compared below.
  StructType *S = zelto_CreateStruct(M, Name, false);
  StructBodyBuilder *Builder = zelto_BeginStructBody(M, S, 0);
  for (Type *Member : Members)
    zelto_AddStructMember(Builder, Member, "m", 1);
  zelto_EndStructBody(Builder, Packed);
  return S;
}

// Order matters: the nested case reads Earlier[0], so char_double must stay the first entry.
const LayoutCase LayoutCases[] = {
    {"char_double", "struct { char m0; double m1; }", 2, false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(
           M, "char_double",
           {member(C, ZELTO_TYPE_UINT8), member(C, ZELTO_TYPE_DOUBLE)});
     }},
    {"char_int", "struct { char m0; int m1; }", 2, false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(
           M, "char_int",
           {member(C, ZELTO_TYPE_SINT8), member(C, ZELTO_TYPE_UINT32)});
     }},
    {"short_llong_char", "struct { short m0; long long m1; char m2; }", 3,
     false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(M, "short_llong_char",
                          {member(C, ZELTO_TYPE_UINT16),
                           member(C, ZELTO_TYPE_UINT64),
                           member(C, ZELTO_TYPE_UINT8)});
     }},
    {"packed", "struct __attribute__((packed)) { char m0; int m1; short m2; }",
     3, false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       // The final true makes the struct packed, matching __attribute__((packed)) in the C
       // spelling, so the members sit at offsets 0, 1 and 5.
       return buildStruct(M, "packed",
                          {member(C, ZELTO_TYPE_INT8),
                           member(C, ZELTO_TYPE_INT32),
                           member(C, ZELTO_TYPE_INT16)},
                          true);
     }},
    {"float_vector", "struct { float m0; v4sf m1; }", 2, false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(
           M, "float_vector",
           {member(C, ZELTO_TYPE_FLOAT),
            zelto_NewVectorType(member(C, ZELTO_TYPE_FLOAT), 4)});
     }},
    {"array_pointer", "struct { char m0; short m1[3]; void *m2; }", 3, false,
     false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(M, "array_pointer",
                          {member(C, ZELTO_TYPE_UINT8),
                           zelto_NewArrayType(member(C, ZELTO_TYPE_UINT16), 3),
                           zelto_NewPointerType(member(C, ZELTO_TYPE_UINT8))});
     }},
    {"nested", "struct { char m0; T_char_double m1; }", 2, false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *> Earlier) {
       // Earlier[0] is the char_double struct built by the first case, matching T_char_double in
       // the C source.
       return buildStruct(M, "nested",
                          {member(C, ZELTO_TYPE_UINT8), Earlier[0]});
     }},
    {"empty_array", "struct { int m0; char m1[0]; }", 2, false, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(M, "empty_array",
                          {member(C, ZELTO_TYPE_UINT32),
                           zelto_NewArrayType(member(C, ZELTO_TYPE_UINT8), 0)});
     }},
    {"pair", "struct __attribute__((packed)) { int m0; char m1; }", 2, false,
     false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       // The packed literal pair is compared against a packed C struct of an int followed by a
       // char.
       return zelto_CreatePairType(member(C, ZELTO_TYPE_UINT32),
                                   member(C, ZELTO_TYPE_UINT8));
     }},
    {"double", "double", 0, false, false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return member(C, ZELTO_TYPE_DOUBLE);
     }},
    {"llong", "long long", 0, false, false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return member(C, ZELTO_TYPE_SINT64);
     }},
    {"pointer", "void *", 0, false, false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return member(C, ZELTO_TYPE_POINTER);
     }},
    {"v4sf", "v4sf", 0, false, false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return zelto_NewVectorType(member(C, ZELTO_TYPE_FLOAT), 4);
     }},
    {"bool_array", "_Bool[3]", 0, false, false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return zelto_NewArrayType(member(C, ZELTO_TYPE_INT8), 3);
     }},
    {"half", "_Float16", 0, false, true,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return member(C, ZELTO_TYPE_HALF);
     }},
    {"int128", "__int128", 0, true, false,
     [](ZeltoCustomContext *C, Module *, ArrayRef<Type *>) {
       return member(C, ZELTO_TYPE_INT128);
     }},
    {"char_int128", "struct { char m0; __int128 m1; }", 2, true, false,
     [](ZeltoCustomContext *C, Module *M, ArrayRef<Type *>) {
       return buildStruct(
           M, "char_int128",
           {member(C, ZELTO_TYPE_INT8), member(C, ZELTO_TYPE_INT128)});
     }},
};

// A clang target triple, and whether the C source may use __int128 and _Float16 on it.
struct LayoutTarget {
  const char *Triple;
  bool HasInt128, HasHalf;
};

const LayoutTarget LayoutTargets[] = {
    {"x86_64-pc-windows-msvc", true, true},
    {"x86_64-pc-linux-gnu", true, true},
    {"i686-pc-windows-msvc", false, false},
    {"i686-pc-linux-gnu", false, false},
    {"aarch64-unknown-linux-gnu", true, true},
    {"arm64-apple-macosx", true, true},
    {"armv7-unknown-linux-gnueabihf", false, true},
    {"wasm32-unknown-unknown", true, false},
    {"wasm64-unknown-unknown", true, false},
};

// Builds one C translation unit: a v4sf typedef, then a typedef T_<Name> for each supported case.
// Each case also gets unsigned globals size_<Name>, align_<Name> and off_<Name>_<I>, whose
// initializers clang folds to constants.
std::string layoutSource(const LayoutTarget &Target) {
  std::string Source = "typedef float v4sf __attribute__((vector_size(16)));\n";
  for (const LayoutCase &Case : LayoutCases) {
    // Cases the target lacks are left out entirely, so clang emits no globals for them.
    if ((Case.NeedsInt128 && !Target.HasInt128) ||
        (Case.NeedsHalf && !Target.HasHalf))
      continue;
    std::string Name = Case.Name;
    std::string CType = Case.CType;
    // A C array type needs the declarator around the typedef's name.
    size_t Bracket = CType.find('[');
    // Struct spellings may hold brackets of their own, as array_pointer does, so only member-less
    // cases are split. For "_Bool[3]" the bracket is at index 5, giving "typedef _Bool
    // T_bool_array[3];".
    if (Case.Members || Bracket == std::string::npos)
      Source += "typedef " + CType + " T_" + Name + ";\n";
    else
      Source += "typedef " + CType.substr(0, Bracket) + " T_" + Name +
                CType.substr(Bracket) + ";\n";
    Source += "unsigned size_" + Name + " = sizeof(T_" + Name + ");\n";
    Source += "unsigned align_" + Name + " = _Alignof(T_" + Name + ");\n";
    for (unsigned I = 0; I < Case.Members; ++I)
      Source += "unsigned off_" + Name + "_" + std::to_string(I) +
                " = __builtin_offsetof(T_" + Name + ", m" + std::to_string(I) +
                ");\n";
  }
  return Source;
}

// Compiles Source for Triple with clang 22 and parses the IR it emits.
std::unique_ptr<Module> compileWithClang(LLVMContext &Ctx, StringRef Triple,
                                         const std::string &Source) {
  SmallString<128> Input, Output;
  // If either temporary path cannot be made, null is returned before clang runs.
  if (sys::fs::createTemporaryFile("layout", "c", Input) ||
      sys::fs::createTemporaryFile("layout", "ll", Output))
    return nullptr;
  {
    std::error_code EC;
    raw_fd_ostream OS(Input, EC);
    OS << Source;
  }
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  std::string TargetFlag = ("--target=" + Triple).str();
  StringRef Args[] = {Clang,      "-S", "-emit-llvm", "-O0",
                      TargetFlag, "-o", Output,       Input};
  std::string Error;
  // No environment change, no redirects, no memory limit, and a wait of zero, which waits until
  // clang exits. A nonzero status leaves Parsed null.
  int Status = sys::ExecuteAndWait(Clang, Args, std::nullopt, {}, 0, 0, &Error);
  std::unique_ptr<Module> Parsed;
  if (Status == 0) {
    SMDiagnostic Diag;
    // The IR is parsed into the caller's context, which is kept apart from the context that holds
    // the interface's types.
    Parsed = parseAssemblyFile(Output, Diag, Ctx);
    if (!Parsed)
      Diag.print("clang output", errs());
  }
  // Both files are removed whether or not clang and the parser succeeded.
  sys::fs::remove(Input);
  sys::fs::remove(Output);
  return Parsed;
}

// Reads the folded initializer of one generated global. A missing global is reported and ~0
// returned, so the comparison it feeds fails too without stopping the loop.
uint64_t compiledValue(Module &Compiled, const std::string &Name) {
  GlobalVariable *GV = Compiled.getNamedGlobal(Name);
  if (!GV || !GV->hasInitializer()) {
    ADD_FAILURE() << "clang emitted no " << Name;
    return ~0ull;
  }
  return cast<ConstantInt>(GV->getInitializer())->getZExtValue();
}

} // namespace

TEST_F(TypesTest, LayoutMatchesClangForTheSameCTypes) {
  for (const LayoutTarget &Target : LayoutTargets) {
    SCOPED_TRACE(Target.Triple);
    // Each target gets a fresh context for the parsed clang module, kept apart from the fixture's
    // context.
    LLVMContext ClangCtx;
    std::unique_ptr<Module> Compiled =
        compileWithClang(ClangCtx, Target.Triple, layoutSource(Target));
    // If clang or the parse failed, ASSERT ends the whole test, not only this target.
    ASSERT_NE(Compiled, nullptr);

    Module *Built = zelto_BeginModule(Ctx, Target.Triple);
    // Copying clang's triple and data layout makes the interface compute sizes and alignments
    // under exactly the rules clang used.
    Built->setTargetTriple(Compiled->getTargetTriple());
    Built->setDataLayout(Compiled->getDataLayout());
    std::vector<Type *> Types;
    for (const LayoutCase &Case : LayoutCases) {
      // Every case is built, even those skipped below, so Types keeps one entry per table row and
      // Earlier[0] always means char_double.
      Type *T = Case.Build(Ctx, Built, Types);
      Types.push_back(T);
      if ((Case.NeedsInt128 && !Target.HasInt128) ||
          (Case.NeedsHalf && !Target.HasHalf))
        continue;
      SCOPED_TRACE(Case.Name);
      std::string Name = Case.Name;
      // Size and alignment come from the interface and offsets straight from the data layout. Each
      // is compared with the value clang folded.
      EXPECT_EQ(zelto_TypeAllocSize(Built, T),
                compiledValue(*Compiled, "size_" + Name));
      EXPECT_EQ(zelto_TypeAlignment(Built, T),
                compiledValue(*Compiled, "align_" + Name));
      for (unsigned I = 0; I < Case.Members; ++I)
        EXPECT_EQ(
            Built->getDataLayout()
                .getStructLayout(cast<StructType>(T))
                ->getElementOffset(I),
            compiledValue(*Compiled, "off_" + Name + "_" + std::to_string(I)))
            << "member " << I;
      // A zero-initialised global of each type lets the verifier check the built types as they are
      // used.
      zelto_CreateGlobalVariable(Built, T, Case.Name, false,
                                 Constant::getNullValue(T), false, 0);
    }
    std::string Errors;
    raw_string_ostream OS(Errors);
    // verifyModule returns true when it finds problems, and it writes them into Errors.
    EXPECT_FALSE(verifyModule(*Built, &OS)) << Errors;
    // The module is destroyed per target, so the next target starts from a fresh module.
    zelto_DestroyModule(Built);
  }
}
