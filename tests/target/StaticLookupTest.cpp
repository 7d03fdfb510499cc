// The lookup of a statically linked image: JIT-compiled and checked against a
// map of the exported names, emitted and linked into a shared library and a
// static program that find every function through it, read back as IR for its
// shape, and built twice for its determinism.

#include "JitFixture.h"
#include "LinkFixture.h"
#include "TargetRecord.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

using LookupFunction = void *(const char *);
using ValueFunction = int32_t();

// The entry point's name; each inner lookup function is named by this text followed by the prefix
// it handles, which innerLookups strips off to recover that prefix.
constexpr const char *LookupName = "StaticZeltoStaticMethodLookup";

// Defines int32_t Name(void) { return Value; } through the interface.
Function *define(Module *M, const std::string &Name, int32_t Value,
                 int32_t Linkage = ZELTO_LINKAGE_EXPORTED) {
  // The module's context is cast to the custom context, so define is only meant for modules begun
  // from a ZeltoCustomContext.
  auto *Ctx = static_cast<ZeltoCustomContext *>(&M->getContext());
  // The 32-bit builtin is the return type and Value's bit pattern is returned as is, so the hidden
  // functions' -1 comes back unchanged through int32_t.
  Type *I32 = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_UINT32);
  Function *F =
      zelto_EndFunction(zelto_BeginFunction(M, I32, false, Name.c_str()));
  // Exported by default, so the name enters the lookup tree; tests pass an internal or external
  // linkage to keep a function out of it.
  zelto_SetFunctionLinkage(F, Linkage);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  zelto_Return(B, zelto_ConstantInt(I32, Value));
  zelto_EndFunctionBody(B);
  return F;
}

// The vector is taken by value so callers can pass brace lists; the module order is handed on
// unchanged, and Destination may itself be among the modules.
void modify(std::vector<Module *> Modules, Module *Destination) {
  zelto_ModifyModuleForStaticLinkage(
      Modules.data(), static_cast<int32_t>(Modules.size()), Destination);
}

void expectValid(const Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  // The verifier's messages are written into Errors and attached to the failed expectation.
  EXPECT_FALSE(verifyModule(M, &OS)) << Errors;
}

std::string printable(StringRef Name) {
  std::string Text;
  raw_string_ostream OS(Text);
  // Hex escapes keep names with bytes from 0x7f up readable in failure messages and traces.
  OS.write_escaped(Name, /*UseHexEscapes=*/true);
  return Text;
}

// The prefixes shared by at least two names: exactly the inner nodes of the
// tree, each of which gets its own lookup function.
std::set<std::string> sharedPrefixes(const std::set<std::string> &Names) {
  // Counts every prefix of length 1 to the full size over all names. For {"ab", "ac"} this gives
  // a:2, ab:1 and ac:1, so only "a" is shared. For {"foo", "foobar"} "foo" counts twice, so a name
  // that is a prefix of another is shared too.
  std::map<std::string, int> Counts;
  for (const std::string &Name : Names)
    for (size_t Length = 1; Length <= Name.size(); ++Length)
      ++Counts[Name.substr(0, Length)];
  std::set<std::string> Shared;
  for (const auto &[Prefix, Count] : Counts)
    if (Count > 1)
      Shared.insert(Prefix);
  return Shared;
}

// The prefixes of the inner lookup functions in M.
std::set<std::string> innerLookups(const Module &M) {
  std::set<std::string> Prefixes;
  for (const Function &F : M) {
    StringRef Name = F.getName();
    // The bare entry point leaves an empty rest after the strip and is skipped, so only inner
    // functions are collected. Each must be internal and use the fast calling convention, and a
    // failure names its prefix.
    if (Name.consume_front(LookupName) && !Name.empty()) {
      EXPECT_TRUE(F.hasInternalLinkage()) << printable(Name);
      EXPECT_EQ(F.getCallingConv(), CallingConv::Fast) << printable(Name);
      Prefixes.insert(Name.str());
    }
  }
  return Prefixes;
}

std::set<std::string> blockNames(const Function &F) {
  std::set<std::string> Names;
  for (const BasicBlock &Block : F)
    Names.insert(Block.getName().str());
  return Names;
}

// The module that defined an export and the value its function returns, so a lookup can be checked
// by address against the owner's own function and then by result.
struct ExportRecord {
  Module *Owner;
  int32_t Value;
};
using ExportMap = std::map<std::string, ExportRecord>;

} // namespace

// The destination and the other modules in one JIT, which checks the lookup
// it compiles against a map of what was exported.
class StaticLookupTest : public testing::Test {
protected:
  void SetUp() override { restart(); }

  // A fresh JIT, context and destination; the earlier ones are freed.
  void restart() {
    // Exports is cleared first because defineExport derives each value from its size. Replacing H
    // frees the previous JIT together with its modules. A failed ASSERT here ends only restart,
    // not the test.
    Exports.clear();
    H = std::make_unique<JitHarness>();
    ASSERT_NE(H->Jit, nullptr);
    Destination = H->newModule("destination");
  }

  Module *newModule(const char *Name) { return H->newModule(Name); }

  void defineExport(Module *M, const std::string &Name) {
    // The value is 100 plus the number already exported, so the first export returns 100 and the
    // second 101. Distinct values make a wrong address show up as a wrong result.
    int32_t Value = static_cast<int32_t>(Exports.size()) + 100;
    define(M, Name, Value);
    Exports[Name] = {M, Value};
  }

  // Verifies and registers every module, then compiles the lookup.
  LookupFunction *compileLookup(const std::vector<Module *> &Others) {
    // The other modules are registered first and the destination last; the lookup is then compiled
    // from the destination under LookupName.
    for (Module *M : Others)
      H->add(M);
    H->add(Destination);
    return H->compile<LookupFunction>(Destination, LookupName);
  }

  // Each query finds exactly the function exported under its name.
  void expectLookups(LookupFunction *Lookup,
                     const std::set<std::string> &Queries) {
    ASSERT_NE(Lookup, nullptr);
    for (const std::string &Query : Queries) {
      SCOPED_TRACE("lookup of \"" + printable(Query) + "\"");
      void *Found = Lookup(Query.c_str());
      auto It = Exports.find(Query);
      // A query that is not an export must give null, and that includes prefixes, extensions and
      // the hidden functions.
      if (It == Exports.end()) {
        EXPECT_EQ(Found, nullptr);
        continue;
      }
      // The owner's function is compiled under the query name to get the JIT's own address for it.
      // The lookup must return exactly that address, and calling it must give the recorded value.
      auto *Own = H->compile<ValueFunction>(It->second.Owner, Query.c_str());
      ASSERT_NE(Own, nullptr);
      EXPECT_EQ(Found, reinterpret_cast<void *>(Own));
      // Skips the call when the lookup returned null, since the address comparison above has
      // already reported that.
      if (Found)
        EXPECT_EQ(reinterpret_cast<ValueFunction *>(Found)(), It->second.Value);
    }
  }

  // H owns the JIT and the context; Destination is a module inside H, and Exports maps each
  // exported name to its owner and value.
  std::unique_ptr<JitHarness> H;
  Module *Destination = nullptr;
  ExportMap Exports;
};

// The parameter is the random seed, so each instance reproduces one fixed name set.
class StaticLookupRandomTest : public StaticLookupTest,
                               public testing::WithParamInterface<unsigned> {};

// Names over bytes on both sides of 0x80, where a signed and an unsigned
// byte order disagree, with shared prefixes, one-byte names and names that
// are prefixes of others.
TEST_P(StaticLookupRandomTest, AgreesWithAMapOfTheExports) {
  std::mt19937 Rng(GetParam());
  // Mixes ASCII with bytes at and above 0x80, including the neighbours 0x7f and 0x80, so that a
  // signed and an unsigned byte order put names differently.
  const std::string Alphabet = "ab_Z\x7f\x80\xc3\xff";
  // Pick(Count) is uniform over 0 to Count - 1, so Count must be positive.
  auto Pick = [&](size_t Count) {
    return std::uniform_int_distribution<size_t>(0, Count - 1)(Rng);
  };
  auto RandomText = [&](size_t Length) {
    std::string Text;
    for (size_t I = 0; I < Length; ++I)
      Text += Alphabet[Pick(Alphabet.size())];
    return Text;
  };

  std::set<std::string> Names;
  // Between 10 and 59 distinct names are wanted.
  size_t Wanted = 10 + Pick(50);
  while (Names.size() < Wanted) {
    // Kinds 0 and 1 give a one-byte name; kinds 2 to 5 extend an existing name by 1 to 3 bytes,
    // which makes prefix pairs; kinds 6 to 9 give fresh text of 1 to 6 bytes, with kind 9 adding a
    // long common prefix. While Names is still empty, kinds 2 to 5 fall through to fresh text. A
    // duplicate insert leaves the size unchanged, so the loop simply keeps drawing.
    size_t Kind = Pick(10);
    if (Kind < 2)
      Names.insert(RandomText(1));
    else if (Kind < 6 && !Names.empty())
      Names.insert(*std::next(Names.begin(), Pick(Names.size())) +
                   RandomText(1 + Pick(3)));
    else
      Names.insert((Kind == 9 ? "_ZN4zelto" : "") + RandomText(1 + Pick(6)));
  }

  // One to three other modules; the destination exports too.
  std::vector<Module *> Others;
  size_t OtherCount = 1 + Pick(3);
  for (size_t I = 0; I < OtherCount; ++I)
    Others.push_back(newModule(("other" + std::to_string(I)).c_str()));
  // The destination is added to the candidate owners, so exports are spread over it as well as the
  // other modules.
  std::vector<Module *> Owners = Others;
  Owners.push_back(Destination);
  for (const std::string &Name : Names)
    defineExport(Owners[Pick(Owners.size())], Name);
  // Functions under other names that the lookup must not find.
  std::set<std::string> Hidden;
  // Non-exported functions named "hidden" plus the linkage number; they are never added to
  // Exports, so their lookup must give null.
  for (int32_t Linkage :
       {ZELTO_LINKAGE_INTERNAL_FAST_3, ZELTO_LINKAGE_EXTERNAL}) {
    std::string Name = "hidden" + std::to_string(Linkage);
    define(Owners[Pick(Owners.size())], Name, -1, Linkage);
    Hidden.insert(Name);
  }

  std::vector<Module *> Given = Others;
  // The destination is placed at a random position among the given modules, so no particular order
  // is relied on.
  Given.insert(Given.begin() + Pick(Given.size() + 1), Destination);
  modify(Given, Destination);
  // Each prefix shared by at least two names must get exactly one inner lookup function.
  EXPECT_EQ(innerLookups(*Destination), sharedPrefixes(Names));

  // Every prefix of each name, including the empty string, is queried, along with the name
  // extended by an ASCII byte and by 0x80.
  std::set<std::string> Queries = Hidden;
  for (const std::string &Name : Names) {
    for (size_t Length = 0; Length <= Name.size(); ++Length)
      Queries.insert(Name.substr(0, Length));
    Queries.insert(Name + "x");
    Queries.insert(Name + "\x80");
    std::string Changed = Name;
    // The last byte is bumped by one, with 0xff wrapping to 'a'. For example, "ab" becomes "ac",
    // which may itself be an export and then must be found.
    Changed.back() = Changed.back() == '\xff' ? 'a' : Changed.back() + 1;
    Queries.insert(Changed);
  }
  // Adds 200 random strings of length 0 to 7; any that happen to be exports are checked as
  // exports.
  for (int I = 0; I < 200; ++I)
    Queries.insert(RandomText(Pick(8)));
  expectLookups(compileLookup(Others), Queries);
}

// Seeds 1 to 12, because the range excludes its end.
INSTANTIATE_TEST_SUITE_P(Seeds, StaticLookupRandomTest,
                         testing::Range(1u, 13u));

TEST_F(StaticLookupTest, FixedCasesFindExactlyTheExportedNames) {
  struct Case {
    const char *Title;
    std::vector<std::string> Names;
    std::set<std::string> Queries;
  };
  const Case Cases[] = {
      {"one-byte name", {"f"}, {"f", "fx", "", "g", "ff", "f\x80"}},
      {"a name and its extension",
       {"foo", "foobar"},
       {"foo", "foobar", "fo", "foob", "fooba", "foobarx", "foox", "foo\x80"}},
      {"the rest checked past its end", {"abc"}, {"abc", "abcz", "ab", "abd"}},
      {"the switch matched the last byte",
       {"ab", "ac"},
       {"ab", "ac", "abz", "acz", "a", "ad", "ab\x80"}},
      {"signed byte groups",
       {"\x7f", "\x80", "\xff", "a\x80", "a\x7f", "a"},
       {"\x7f", "\x80", "\xff", "a\x80", "a\x7f", "a", "\x81", "a\xfe"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Title);
    // Each case starts from a fresh JIT, so its exports, values and destination do not carry over
    // from the previous case.
    restart();
    Module *Other = newModule("other");
    for (const std::string &Name : C.Names)
      defineExport(Other, Name);
    modify({Other}, Destination);
    std::set<std::string> Names(C.Names.begin(), C.Names.end());
    EXPECT_EQ(innerLookups(*Destination), sharedPrefixes(Names));
    expectLookups(compileLookup({Other}), C.Queries);
  }
}

// At "foo" the zero byte ends foo without a rest check, and the byte b leads
// to foobar, whose rest "ar" the rest checker compares.
TEST_F(StaticLookupTest, NameAndItsExtensionSplitAtTheZeroByte) {
  Module *Other = newModule("other");
  defineExport(Other, "foo");
  defineExport(Other, "foobar");
  modify({Other}, Destination);
  expectValid(*Destination);

  // The inner function for "foo", the prefix shared by both names.
  Function *Split = Destination->getFunction(std::string(LookupName) + "foo");
  ASSERT_NE(Split, nullptr);
  EXPECT_EQ(blockNames(*Split),
            (std::set<std::string>{"entry", "casefoo", "casefoob", "default"}));
  // Keeps the last switch it finds; the expectations below assume there is only one.
  SwitchInst *Switch = nullptr;
  for (BasicBlock &Block : *Split)
    if (auto *S = dyn_cast<SwitchInst>(Block.getTerminator()))
      Switch = S;
  ASSERT_NE(Switch, nullptr);
  std::map<int64_t, std::string> Cases;
  // Case values are read sign-extended, matching the signed byte order of the cases; 0 ends "foo"
  // and 'b' continues towards "foobar".
  for (auto Case : Switch->cases())
    Cases[Case.getCaseValue()->getSExtValue()] =
        Case.getCaseSuccessor()->getName().str();
  EXPECT_EQ(Cases, (std::map<int64_t, std::string>{{0, "casefoo"},
                                                   {'b', "casefoob"}}));
  EXPECT_EQ(Switch->getDefaultDest()->getName(), "default");

  std::vector<const CallInst *> RestChecks;
  for (BasicBlock &Block : *Split)
    for (Instruction &I : Block)
      if (auto *Call = dyn_cast<CallInst>(&I))
        if (Call->getCalledFunction()->getName() == "ValidateRemaingHash") {
          EXPECT_EQ(Block.getName(), "casefoob");
          RestChecks.push_back(Call);
        }
  ASSERT_EQ(RestChecks.size(), 1u);
  const CallInst *Check = RestChecks[0];
  // The second argument is 2, the length of the rest "ar".
  EXPECT_EQ(cast<ConstantInt>(Check->getArgOperand(1))->getZExtValue(), 2u);
  auto *Rest =
      cast<GlobalVariable>(Check->getArgOperand(2)->stripPointerCasts());
  EXPECT_TRUE(Rest->getName().starts_with("hash_"));
  // The initializer is "ar" followed by its terminating zero byte, hence the length 3.
  EXPECT_EQ(cast<ConstantDataArray>(Rest->getInitializer())->getAsString(),
            StringRef("ar", 3));
  // The last argument is the function returned when the rest matches.
  EXPECT_EQ(Check->getArgOperand(3), Destination->getFunction("foobar"));

  Function *Checker = Destination->getFunction("ValidateRemaingHash");
  ASSERT_NE(Checker, nullptr);
  EXPECT_TRUE(Checker->hasInternalLinkage());
  EXPECT_EQ(blockNames(*Checker),
            (std::set<std::string>{"entry", "compchar", "incptrs", "endmatched",
                                   "isterm", "end"}));
  // "fooba", "foobaz" and "foobarr" must fail in the rest check, while "foob" fails at the end of
  // the name.
  expectLookups(compileLookup({Other}),
                {"foo", "foobar", "fooba", "foobaz", "foobarr", "foob"});
}

// Cases follow the signed byte on every host (plain char is unsigned on
// AArch64), so 0x80 comes first and 0x7f last.
TEST_F(StaticLookupTest, CasesAreInSignedByteOrder) {
  Module *Other = newModule("other");
  for (const char *Name : {"a", "\x7f", "\x80"})
    defineExport(Other, Name);
  modify({Other}, Destination);
  std::vector<std::string> Cases;
  // Collects the case blocks in function order. Read as a signed byte, 0x80 is -128, 'a' is 97 and
  // 0x7f is 127, which gives the expected order.
  for (const BasicBlock &Block : *Destination->getFunction(LookupName))
    if (Block.getName().starts_with("case"))
      Cases.push_back(Block.getName().str());
  EXPECT_EQ(Cases, (std::vector<std::string>{"case\x80", "casea", "case\x7f"}));
  expectLookups(compileLookup({Other}), {"a", "\x7f", "\x80", "\x81"});
}

// One inner function per byte of a shared prefix, not per branching point.
TEST_F(StaticLookupTest, SharedPrefixGivesOneInnerLookupPerByte) {
  Module *Other = newModule("other");
  // The three names share the 17-byte prefix "_ZN4zelto6engine4" and then differ at their next
  // byte (i, q, r). Every prefix of length 1 to 17 is therefore shared, giving 17 inner functions.
  std::set<std::string> Names = {"_ZN4zelto6engine4initEv",
                                 "_ZN4zelto6engine4quitEv",
                                 "_ZN4zelto6engine4runEv"};
  for (const std::string &Name : Names)
    defineExport(Other, Name);
  modify({Other}, Destination);
  std::set<std::string> Inner = innerLookups(*Destination);
  EXPECT_EQ(Inner.size(), 17u);
  EXPECT_EQ(Inner, sharedPrefixes(Names));
  std::set<std::string> Queries = Names;
  // The shared prefix itself is not an export and must give null.
  Queries.insert("_ZN4zelto6engine4");
  Queries.insert("_ZN4zelto6engine4runEvx");
  expectLookups(compileLookup({Other}), Queries);
}

// The lookup exists and is exported even with nothing to find.
TEST_F(StaticLookupTest, NoExportsGiveALookupThatFindsNothing) {
  for (bool GiveDestination : {false, true}) {
    SCOPED_TRACE(GiveDestination ? "destination exporting nothing"
                                 : "no modules");
    restart();
    // The internal function leaves the destination non-empty while still exporting nothing.
    define(Destination, "internalOnly", 1, ZELTO_LINKAGE_INTERNAL_FAST_3);
    if (GiveDestination)
      modify({Destination}, Destination);
    else
      zelto_ModifyModuleForStaticLinkage(nullptr, 0, Destination);

    Function *Lookup = Destination->getFunction(LookupName);
    ASSERT_NE(Lookup, nullptr);
    EXPECT_TRUE(Lookup->hasExternalLinkage());
    EXPECT_TRUE(Lookup->hasDLLExportStorageClass());
    // The rest checker is created even when no lookup ever calls it.
    EXPECT_NE(Destination->getFunction("ValidateRemaingHash"), nullptr);
    EXPECT_TRUE(innerLookups(*Destination).empty());
    // No initialiser to rename: nothing is made up.
    EXPECT_EQ(Destination->getFunction("Staticzelto_initialize"), nullptr);
    // The lookup's own name is queried too; the entry point is not part of its own tree.
    expectLookups(compileLookup({}), {"", "internalOnly", "a", LookupName});
  }
}

// Internal, merely external, declared-only and unnamed functions stay out of
// the tree and are not declared in the destination.
TEST_F(StaticLookupTest, OnlyNamedExportedDefinitionsEnterTheTree) {
  Module *Other = newModule("other");
  defineExport(Other, "shown");
  define(Other, "internal", 1, ZELTO_LINKAGE_INTERNAL_FAST_3);
  define(Other, "plain", 2, ZELTO_LINKAGE_EXTERNAL);
  // An exported function with an empty name, which must stay out of the tree.
  define(Other, "", 3, ZELTO_LINKAGE_EXPORTED);
  // Declared and exported but given no body, so it must not be entered either.
  Function *Declared = zelto_EndFunction(zelto_BeginFunction(
      Other, zelto_GetBuiltinType(H->Ctx, ZELTO_TYPE_UINT32), false,
      "declared"));
  zelto_SetFunctionLinkage(Declared, ZELTO_LINKAGE_EXPORTED);
  modify({Other}, Destination);

  for (const char *Name : {"internal", "plain", "declared"})
    EXPECT_EQ(Destination->getFunction(Name), nullptr) << Name;
  // No unnamed function may be declared in the destination.
  for (const Function &F : *Destination)
    EXPECT_TRUE(F.hasName());
  expectLookups(compileLookup({Other}),
                {"shown", "internal", "plain", "declared", ""});
}

// The initialiser keeps its body under its new name, which is never looked
// up; a module given twice counts once.
TEST_F(StaticLookupTest, InitializerIsRenamedAndLeftOutOfTheTree) {
  // The initializer is defined with exported linkage and returns 7, yet it must still be kept out
  // of the tree.
  define(Destination, "zelto.initialize", 7, ZELTO_LINKAGE_EXPORTED);
  defineExport(Destination, "run");
  // The destination is given twice; counting it twice would add "run" twice.
  modify({Destination, Destination}, Destination);
  EXPECT_EQ(Destination->getFunction("zelto.initialize"), nullptr);
  Function *Initializer = Destination->getFunction("Staticzelto_initialize");
  ASSERT_NE(Initializer, nullptr);
  EXPECT_FALSE(Initializer->isDeclaration());
  // Neither the old nor the new initializer name is in Exports, so both lookups must give null.
  expectLookups(compileLookup({}),
                {"run", "zelto.initialize", "Staticzelto_initialize"});
  auto *Initialize =
      H->compile<ValueFunction>(Destination, "Staticzelto_initialize");
  ASSERT_NE(Initialize, nullptr);
  EXPECT_EQ(Initialize(), 7);
}

// A local function of the destination named like another module's export
// moves out of the way: the lookup gives the export, callers keep the local.
TEST_F(StaticLookupTest, LocalNamesakeInTheDestinationIsRenamed) {
  // An internal "twin" in the destination, with an exported caller whose body returns the result
  // of calling it.
  Function *Local =
      define(Destination, "twin", 1, ZELTO_LINKAGE_INTERNAL_FAST_3);
  Function *Caller = zelto_EndFunction(zelto_BeginFunction(
      Destination, zelto_GetBuiltinType(H->Ctx, ZELTO_TYPE_UINT32), false,
      "callsLocal"));
  zelto_SetFunctionLinkage(Caller, ZELTO_LINKAGE_EXPORTED);
  BodyBuilder *B = zelto_BeginFunctionBody(Caller, 0);
  zelto_Return(B, zelto_EndCall(B, zelto_BeginCall(B, Local, ZELTO_TAIL_NONE)));
  zelto_EndFunctionBody(B);
  // Added by hand because its value is Local's 1, not a value from defineExport.
  Exports["callsLocal"] = {Destination, 1};
  Module *Other = newModule("other");
  defineExport(Other, "twin");

  modify({Other, Destination}, Destination);
  // The local function is renamed with a ".local" suffix, and "twin" in the destination becomes a
  // declaration of the other module's export. That export returns 101, because Exports already
  // held one entry when it was defined.
  EXPECT_EQ(Local->getName(), "twin.local");
  Function *Declaration = Destination->getFunction("twin");
  ASSERT_NE(Declaration, nullptr);
  EXPECT_TRUE(Declaration->isDeclaration());
  expectLookups(compileLookup({Other}), {"twin", "callsLocal", "twin.local"});
}

// The same modules give the same IR in any order, and the same object.
TEST(StaticLookupDeterminismTest, OutputDependsOnlyOnTheNames) {
  // Each build uses its own context, target and modules, so nothing is shared between the runs
  // that are compared.
  auto Build = [](bool Reversed, std::string *Object) {
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO);
    std::vector<Module *> Modules;
    for (const char *Name : {"destination", "first", "second"}) {
      Modules.push_back(zelto_BeginModule(Ctx, Name));
      zelto_SetTargetMachineForModule(Modules.back(), Target.get());
    }
    const char *const Names[] = {"a", "\x80x", "\x7fy", "ab",   "abc",
                                 "b", "bz",    "_Z1fv", "_Z1gv"};
    int32_t Value = 0;
    // Names are handed out round-robin, with values 0 to 8: "a" goes to the destination, "\x80x"
    // to first, "\x7fy" to second, and so on.
    for (const char *Name : Names)
      define(Modules[Value % 3], Name, Value), ++Value;
    std::vector<Module *> Given = Modules;
    if (Reversed)
      std::reverse(Given.begin(), Given.end());
    modify(Given, Modules[0]);
    expectValid(*Modules[0]);
    std::string Text;
    raw_string_ostream OS(Text);
    Modules[0]->print(OS, nullptr);
    CapturedOutput Bytes;
    zelto_WriteModuleObjectToMemory(Target.get(), Modules[0], &Bytes,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    *Object = Bytes.Bytes;
    // Every module is destroyed before the context that owns it.
    for (Module *M : Modules)
      zelto_DestroyModule(M);
    zelto_DestroyContext(Ctx);
    return Text;
  };
  std::string FirstObject, SecondObject, ReversedObject;
  std::string First = Build(false, &FirstObject);
  EXPECT_EQ(Build(false, &SecondObject), First);
  EXPECT_EQ(Build(true, &ReversedObject), First);
  // The object must be non-empty so that the equal comparisons below mean something.
  EXPECT_FALSE(FirstObject.empty());
  EXPECT_EQ(SecondObject, FirstObject);
  EXPECT_EQ(ReversedObject, FirstObject);
}

// Emitted ahead of time and linked: the lookup gives each function's own
// address in a loaded library and in a static program.
class StaticLookupImageTest : public LinkFixture {
protected:
  void SetUp() override {
    Ctx = zelto_CreateContext();
    Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO);
  }
  // Only the context is destroyed here, because emit destroys each module after writing it.
  void TearDown() override { zelto_DestroyContext(Ctx); }

  Module *newModule(const char *Name) {
    Module *M = zelto_BeginModule(Ctx, Name);
    zelto_SetTargetMachineForModule(M, Target.get());
    return M;
  }

  // Finalised, verified and written to the scratch directory.
  std::string emit(Module *M) {
    // The module is finalised before verification, and its object is written to a file named after
    // the module; the module is destroyed afterwards, so each one is emitted once.
    zelto_FinalizeModule(M, Target.get());
    expectValid(*M);
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target.get(), M, &Object,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    std::string Path = writeFile((M->getName() + ".o").str(), Object.Bytes);
    zelto_DestroyModule(M);
    return Path;
  }

  // The image's objects: exports split over the destination and another
  // module, the names sharing prefixes.
  std::vector<std::string> buildObjects() {
    Module *Destination = newModule("destination");
    Module *Other = newModule("other");
    for (size_t I = 0; I < Names.size(); ++I)
      define(I % 2 ? Other : Destination, Names[I], int32_t(I) + 1);
    // The internal helper must not be findable through the lookup.
    define(Other, "helper", 99, ZELTO_LINKAGE_INTERNAL_FAST_3);
    modify({Destination, Other}, Destination);
    return {emit(Destination), emit(Other)};
  }

  ZeltoCustomContext *Ctx = nullptr;
  TargetRecord Target;
  // "r", "run", "runAll" and "reset" share prefixes, and "r" and "run" are also prefixes of other
  // names; the two mangled names share a long prefix.
  const std::vector<std::string> Names = {"run",
                                          "runAll",
                                          "r",
                                          "reset",
                                          "\xc3\xa9t\xc3\xa9",
                                          "_ZN4zelto4stepEv",
                                          "_ZN4zelto4stopEv",
                                          "stop"};
};

TEST_F(StaticLookupImageTest, SharedLibraryLookupGivesEachOwnAddress) {
  std::vector<std::string> Objects = buildObjects();
  std::string Library = path("libimage.so");
  // The shared library is linked through the zelto driver using the gnu flavour.
  LinkResult R = link({"zelto", "-flavor", "gnu", "-shared", Objects[0],
                       Objects[1], "-o", Library});
  ASSERT_EQ(R.Code, 0) << R.Text;
  // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here rather than
  // on first call.
  void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  auto *Lookup = reinterpret_cast<LookupFunction *>(dlsym(Handle, LookupName));
  ASSERT_NE(Lookup, nullptr);
  for (size_t I = 0; I < Names.size(); ++I) {
    SCOPED_TRACE(printable(Names[I]));
    // dlsym gives each function's own address in the library, which the lookup must reproduce
    // exactly.
    void *Own = dlsym(Handle, Names[I].c_str());
    ASSERT_NE(Own, nullptr);
    EXPECT_EQ(Lookup(Names[I].c_str()), Own);
    EXPECT_EQ(reinterpret_cast<ValueFunction *>(Own)(), int32_t(I) + 1);
  }
  // The queries cover an internal function, a prefix, a truncation, an extension and the empty
  // name.
  for (const char *Missing : {"helper", "ru", "runAl", "stops", ""})
    EXPECT_EQ(Lookup(Missing), nullptr) << Missing;
  // Only the entry point leaves the image.
  for (std::string Inner :
       {std::string(LookupName) + "r", std::string(LookupName) + "_ZN4zelto4st",
        std::string("ValidateRemaingHash")})
    EXPECT_EQ(dlsym(Handle, Inner.c_str()), nullptr) << Inner;
  dlclose(Handle);
}

TEST_F(StaticLookupImageTest, StaticProgramFindsEveryFunctionThroughLookup) {
  std::vector<std::string> Objects = buildObjects();
  std::string Main = writeFile("main.c", R"(
#include <stdio.h>
void *StaticZeltoStaticMethodLookup(const char *name);
int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    int (*f)(void) = (int (*)(void))StaticZeltoStaticMethodLookup(argv[i]);
    printf("%d\n", f ? f() : 0);
  }
  return 0;
}
)");
  std::string Program = path("image");
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  // The program is linked statically, so it can find the functions only through the lookup, not
  // through a dynamic loader.
  ASSERT_EQ(sys::ExecuteAndWait(Clang, {Clang, "-static", Main, Objects[0],
                                        Objects[1], "-o", Program}),
            0);
  // Args[0] is the program itself; each name then expects its value I + 1 on one line.
  std::vector<StringRef> Args = {Program};
  std::string Expected;
  for (size_t I = 0; I < Names.size(); ++I) {
    Args.push_back(Names[I]);
    Expected += std::to_string(I + 1) + "\n";
  }
  // Each miss prints 0, which no export returns because values start at 1.
  for (const char *Missing : {"helper", "ru", "runAl", "stops"}) {
    Args.push_back(Missing);
    Expected += "0\n";
  }
  std::string Out;
  EXPECT_EQ(run(Program, Args, &Out), 0);
  EXPECT_EQ(Out, Expected);
}

// Faults end in the fatal path; two exports of one name end there too rather
// than recursing past the end of the names, hence the alarm.
TEST(StaticLookupDeathTest, FaultsNameTheirCause) {
  struct Case {
    const char *Title;
    void (*Build)(Module *Destination, Module *Other);
    const char *Text;
  };
  const Case Cases[] = {
      {"two modules export one name",
       [](Module *Destination, Module *Other) {
         // The same name is exported from both modules.
         define(Destination, "dup", 1);
         define(Other, "dup", 2);
       },
       "two modules export 'dup'\\."},
      {"the destination defines an export's name",
       [](Module *Destination, Module *Other) {
         // An external but non-exported definition in the destination still clashes with the other
         // module's export.
         define(Destination, "clash", 1, ZELTO_LINKAGE_EXTERNAL);
         define(Other, "clash", 2);
       },
       "the destination defines 'clash', which another module exports\\."},
      {"a destination variable has an export's name",
       [](Module *Destination, Module *Other) {
         // A global variable in the destination occupies the export's name in the same way.
         zelto_CreateGlobalVariable(
             Destination,
             zelto_GetBuiltinType(
                 static_cast<ZeltoCustomContext *>(&Destination->getContext()),
                 ZELTO_TYPE_UINT32),
             "clash", false, nullptr, false, 0);
         define(Other, "clash", 2);
       },
       "the destination defines 'clash', which another module exports\\."},
      {"a second lookup",
       [](Module *Destination, Module *Other) {
         define(Other, "once", 1);
         // The lookup is made here once, and the common body below calls modify again on the same
         // destination.
         modify({Other}, Destination);
       },
       "the destination already has 'StaticZeltoStaticMethodLookup'\\."},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Title);
    // Each case runs in a child process, where alarm(30) ends a run that never reaches the fatal
    // path. The expected text is a regex, so its dots are escaped.
    EXPECT_DEATH(
        {
          alarm(30);
          ZeltoCustomContext *Ctx = zelto_CreateContext();
          TargetRecord Target =
              createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_AUTO);
          Module *Destination = zelto_BeginModule(Ctx, "destination");
          Module *Other = zelto_BeginModule(Ctx, "other");
          zelto_SetTargetMachineForModule(Destination, Target.get());
          zelto_SetTargetMachineForModule(Other, Target.get());
          C.Build(Destination, Other);
          modify({Destination, Other}, Destination);
        },
        std::string("LLVM ERROR: zelto_ModifyModuleForStaticLinkage: ") +
            C.Text);
  }
}
