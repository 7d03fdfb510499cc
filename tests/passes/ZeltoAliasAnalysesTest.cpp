/*
 * Checks three alias analyses against one IR corpus, and checks how the alias chain is registered
 * at each optimisation level. The soundness test pairs every pointer a corpus function names with
 * every other one, at a four-byte size and at an unbounded size. Each analysis must never answer
 * NoAlias where LLVM's basic analysis reports must or partial alias. The table test asks the stack
 * and return-noalias analyses about chosen pairs, in both orders, and expects exact answers. The
 * registration test records which chain analyses run at each level, then checks the answer on a
 * pointer chain too deep for the basic analysis.
 */
#include "ZeltoAliasAnalyses.h"
#include "OptimizationAnalyses.h"
#include "VZAAAliasAnalysis.h"
#include "passes/AliasFixture.h"
#include "passes/PassFixture.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"

#include <string>
#include <vector>

using namespace llvm;

namespace {

// Pointers from every origin the two analyses tell apart, and the ways a
// stack slot or a noalias result escapes or is reloaded.
const char *const Corpus = R"(
@G = global i32 0
@H = global [4 x i32] zeroinitializer

declare void @take(ptr)
declare void @use(ptr readnone)
declare void @read(ptr) memory(read)
declare ptr @id(ptr) memory(none)
declare noalias ptr @malloc(i64)
declare i32 @__gxx_personality_v0(...)

define i32 @slot(ptr %a) {
  %s = alloca [4 x i32]
  %s1 = getelementptr [4 x i32], ptr %s, i64 0, i64 1
  %a1 = getelementptr i32, ptr %a, i64 1
  %h1 = getelementptr [4 x i32], ptr @H, i64 0, i64 1
  store i32 1, ptr %s1
  store i32 2, ptr %a1
  store i32 3, ptr %h1
  %v = load i32, ptr %s
  ret i32 %v
}

define i32 @readnoneParam(ptr %a) {
  %s = alloca i32
  call void @use(ptr %s)
  store i32 1, ptr %a
  %v = load i32, ptr %s
  ret i32 %v
}

define i32 @readOnlyCall(ptr %a) {
  %s = alloca i32
  call void @read(ptr %s)
  store i32 1, ptr %a
  %v = load i32, ptr %s
  ret i32 %v
}

define i32 @capturingCall(ptr %a) {
  %s = alloca i32
  call void @take(ptr %s)
  store i32 1, ptr %a
  %v = load i32, ptr %s
  ret i32 %v
}

define i32 @returnedByPureCall(ptr %a, ptr %out) {
  %s = alloca i32
  %r = call ptr @id(ptr %s)
  store ptr %r, ptr %out
  store i32 1, ptr %a
  %v = load i32, ptr %s
  ret i32 %v
}

define i32 @storedSlot(ptr %a) {
  %s = alloca i32
  store ptr %s, ptr %a
  %v = load i32, ptr %s
  ret i32 %v
}

define i32 @reloaded(ptr %a) {
  %slot = alloca ptr
  store ptr %a, ptr %slot
  %p = load ptr, ptr %slot
  store i32 1, ptr %a
  store i32 2, ptr %p
  %v = load i32, ptr %a
  ret i32 %v
}

define i32 @globalItself(ptr %a) {
  store i32 1, ptr @G
  store i32 2, ptr %a
  %v = load i32, ptr @G
  ret i32 %v
}

define i32 @fresh(ptr %a) {
  %m = call noalias ptr @malloc(i64 8)
  %m1 = getelementptr i32, ptr %m, i64 1
  store i32 1, ptr %m1
  store i32 2, ptr %a
  %q = load ptr, ptr %m
  %v = load i32, ptr %m1
  ret i32 %v
}

define i32 @freshStored(ptr %a, ptr %out) {
  %m = call noalias ptr @malloc(i64 8)
  store ptr %m, ptr %out
  store i32 2, ptr %a
  %v = load i32, ptr %m
  ret i32 %v
}

define ptr @freshReturned(ptr %a) {
  %m = call noalias ptr @malloc(i64 8)
  store i32 2, ptr %a
  store i32 1, ptr %m
  ret ptr %m
}

define i32 @freshInvoked(ptr %a) personality ptr @__gxx_personality_v0 {
  %m = invoke noalias ptr @malloc(i64 8) to label %ok unwind label %bad
ok:
  store i32 2, ptr %a
  %v = load i32, ptr %m
  ret i32 %v
bad:
  %l = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %l
}

define i32 @sameObject(ptr %a, i64 %i) {
  %s = alloca [8 x i32]
  %m = call noalias ptr @malloc(i64 32)
  %si = getelementptr [8 x i32], ptr %s, i64 0, i64 %i
  %s2 = getelementptr [8 x i32], ptr %s, i64 0, i64 2
  %mi = getelementptr i32, ptr %m, i64 %i
  %m0 = getelementptr i32, ptr %m, i64 0
  %ai = getelementptr i32, ptr %a, i64 %i
  store i32 1, ptr %si
  store i32 2, ptr %mi
  store i32 3, ptr %ai
  %v = load i32, ptr %s2
  %w = load i32, ptr %m0
  %x = load i32, ptr %a
  %r = add i32 %v, %w
  %t = add i32 %r, %x
  ret i32 %t
}
)";

// Every pointer a function names: its arguments, its pointer instructions and
// the globals it uses.
std::vector<const Value *> pointersOf(const Function &F) {
  // Arguments come first, then instruction results in program order; a global is pushed once per
  // operand use, so a global used twice appears twice and its pairs are simply asked again.
  std::vector<const Value *> Pointers;
  for (const Argument &A : F.args())
    if (A.getType()->isPointerTy())
      Pointers.push_back(&A);
  for (const Instruction &I : instructions(F)) {
    if (I.getType()->isPointerTy())
      Pointers.push_back(&I);
    // Only direct operands are scanned, so a global reached only inside a constant expression is
    // not collected; @H, used directly by a getelementptr instruction, is.
    for (const Value *Op : I.operands())
      if (isa<GlobalVariable>(Op))
        Pointers.push_back(Op);
  }
  return Pointers;
}

class ZeltoAliasAnalysesTest : public AliasFixture {
protected:
  // Looks the function up by name and dereferences it, so Name must name a function in the parsed
  // module; both locations span an unknown extent before or after the pointer, so no answer can
  // rest on an access size.
  template <typename ResultT>
  AliasResult query(ResultT &R, const char *Name, const char *A,
                    const char *B) {
    Function &F = *M->getFunction(Name);
    return alone(R, MemoryLocation::getBeforeOrAfter(value(F, A)),
                 MemoryLocation::getBeforeOrAfter(value(F, B)));
  }

  // Result never answers NoAlias where LLVM's basic analysis knows the two
  // locations overlap, at either size.
  template <typename ResultT> void expectSoundOver(ResultT &R) {
    // Pairs are ordered and include each pointer with itself, so every pair is asked in both
    // directions and each pointer is asked against itself at both sizes.
    for (Function &F : *M) {
      if (F.isDeclaration())
        continue;
      std::vector<const Value *> Pointers = pointersOf(F);
      for (const Value *A : Pointers)
        for (const Value *B : Pointers)
          for (LocationSize Size : {LocationSize::precise(4),
                                    LocationSize::beforeOrAfterPointer()}) {
            MemoryLocation LA(A, Size), LB(B, Size);
            // Only pairs the basic analysis proves overlapping are checked; a MayAlias or NoAlias
            // from it leaves the analysis under test free to answer anything.
            AliasResult Basic = basic(F, LA, LB);
            if (Basic != AliasResult::MustAlias &&
                Basic != AliasResult::PartialAlias)
              continue;
            // The message names the function and both values; an unnamed value prints an empty
            // name.
            EXPECT_NE(alone(R, LA, LB), AliasResult::NoAlias)
                << F.getName().str() << ": " << A->getName().str() << ", "
                << B->getName().str();
          }
    }
  }
};

// One pair of named values in one corpus function, with the answer each of the two analyses must
// give about it.
struct PairCase {
  const char *Function;
  const char *A;
  const char *B;
  AliasResult Stack;
  AliasResult ReturnNoAlias;
};

TEST_F(ZeltoAliasAnalysesTest, NeverNoAliasWhereBasicAnalysisSeesOverlap) {
  parse(Corpus);
  StackAliasAnalysis Stack;
  ReturnNoAliasAnalysis Return;
  // The typed analysis reads its tables through the shared object, so they are rebuilt from this
  // module before Typed answers any query.
  auto Tables = std::make_shared<VZAAAliasAnalysis::Tables>();
  VZAAAliasAnalysis::rebuildForModule(*Tables, *M);
  VZAAAliasAnalysis Typed(Tables);
  {
    SCOPED_TRACE("stack");
    expectSoundOver(Stack);
  }
  {
    SCOPED_TRACE("return noalias");
    expectSoundOver(Return);
  }
  {
    SCOPED_TRACE("typed");
    expectSoundOver(Typed);
  }
}

// Escapes, reloads and globals, each pair asked of both analyses alone.
TEST_F(ZeltoAliasAnalysesTest, ClassesFollowOriginsAndEscapes) {
  parse(Corpus);
  // Read across the table: the stack analysis separates a slot from an argument or global, except
  // in the capturing-call and stored-slot cases, while the return-noalias analysis separates a
  // malloc result from an argument or slot only when that result is neither stored, returned nor
  // produced by an invoke; pairs inside one object are MayAlias for both.
  constexpr AliasResult No = AliasResult::NoAlias, May = AliasResult::MayAlias;
  const PairCase Cases[] = {
      {"slot", "s1", "a1", No, May},
      {"slot", "s", "h1", No, May},
      {"slot", "a1", "h1", May, May},
      {"readnoneParam", "s", "a", No, May},
      {"readOnlyCall", "s", "a", No, May},
      {"capturingCall", "s", "a", May, May},
      // A slot and an argument never meet, whatever the slot's fate.
      {"returnedByPureCall", "s", "a", No, May},
      {"returnedByPureCall", "r", "a", May, May},
      {"storedSlot", "s", "a", May, May},
      // A pointer loaded from a slot may be anything, the argument included.
      {"reloaded", "p", "a", May, May},
      {"reloaded", "slot", "a", No, May},
      // The global may be what the argument points at.
      {"globalItself", "G", "a", May, May},
      {"fresh", "m1", "a", May, No},
      {"fresh", "m", "a", May, No},
      {"fresh", "q", "a", May, May},
      {"freshStored", "m", "a", May, May},
      {"freshReturned", "m", "a", May, May},
      {"freshInvoked", "m", "a", May, May},
      {"sameObject", "si", "s2", May, May},
      {"sameObject", "mi", "m0", May, May},
      {"sameObject", "ai", "a", May, May},
      {"sameObject", "s", "m", May, No},
  };
  StackAliasAnalysis Stack;
  ReturnNoAliasAnalysis Return;
  // Each pair is asked in both orders, and both orders must give the same answer.
  for (const PairCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Function) + ": " + Case.A + ", " + Case.B);
    EXPECT_EQ(query(Stack, Case.Function, Case.A, Case.B), Case.Stack);
    EXPECT_EQ(query(Stack, Case.Function, Case.B, Case.A), Case.Stack);
    EXPECT_EQ(query(Return, Case.Function, Case.A, Case.B), Case.ReturnNoAlias);
    EXPECT_EQ(query(Return, Case.Function, Case.B, Case.A), Case.ReturnNoAlias);
  }
}

// Deeper than LLVM's basic analysis looks: only the stack analysis sees that
// the argument's address cannot reach the slot.
std::string deepChain() {
  // Builds %g0 one byte past %a, then %g1 to %g39 each one byte past the last, so %g39 lies forty
  // bytes past %a after forty getelementptr steps.
  std::string Text = "define i32 @deep(ptr %a) {\n  %s = alloca i32\n"
                     "  %g0 = getelementptr i8, ptr %a, i64 1\n";
  for (int I = 1; I < 40; ++I)
    Text += "  %g" + std::to_string(I) + " = getelementptr i8, ptr %g" +
            std::to_string(I - 1) + ", i64 1\n";
  return Text + "  store i32 1, ptr %s\n  store i32 2, ptr %g39\n"
                "  %v = load i32, ptr %s\n  ret i32 %v\n}\n";
}

class AliasRegistrationTest : public PassFixture {};

// Levels 0 and 1 run BasicAA alone and get MayAlias on the deep pair; every level from 2 up,
// UINT32_MAX included, runs all five in Chain's order and gets NoAlias.
TEST_F(AliasRegistrationTest, LevelTwoAndAboveAskFiveAnalysesInChainOrder) {
  const std::vector<std::string> Chain = {
      "BasicAA", "ScopedNoAliasAA", "VZAAAliasAnalysisProvider",
      "StackAliasAnalysisProvider", "ReturnNoAliasAnalysisProvider"};
  for (uint32_t Level : {0u, 1u, 2u, 3u, 4u, UINT32_MAX}) {
    SCOPED_TRACE(Level);
    parse(deepChain());
    std::vector<std::string> Asked;
    auto Record = [&Asked, &Chain](PassInstrumentationCallbacks &PIC) {
      // The before-analysis callback fires when an analysis is actually computed, so Asked records
      // chain members in the order they run; names outside Chain are ignored.
      PIC.registerBeforeAnalysisCallback([&](StringRef Name, Any) {
        if (std::find(Chain.begin(), Chain.end(), Name.str()) != Chain.end())
          Asked.push_back(Name.str());
      });
    };
    OptimizationAnalyses Analyses(*Ctx, *Target, Level, Record);
    FunctionAnalysisManager &FAM =
        Analyses.moduleAnalyses()
            .getResult<FunctionAnalysisManagerModuleProxy>(*M)
            .getManager();
    Function &F = *M->getFunction("deep");
    // Requesting the AAManager result is what runs the registered alias analyses for this
    // function.
    AAResults &AA = FAM.getResult<AAManager>(F);
    auto *Slot = F.getValueSymbolTable()->lookup("s");
    auto *Deep = F.getValueSymbolTable()->lookup("g39");
    // Both locations are four bytes: the slot %s and the access forty bytes past %a.
    AliasResult Answer =
        AA.alias(MemoryLocation(Slot, 4), MemoryLocation(Deep, 4));
    if (Level < 2) {
      EXPECT_EQ(Asked, std::vector<std::string>{"BasicAA"});
      EXPECT_EQ(Answer, AliasResult::MayAlias);
    } else {
      EXPECT_EQ(Asked, Chain);
      EXPECT_EQ(Answer, AliasResult::NoAlias);
    }
  }
}

} // namespace
