// The early memory optimisations, executed: the original and the rewritten
// function run on the same inputs must leave the same bytes behind.

#include "JitRunner.h"
#include "OwnPasses.h"
#include "PassFixture.h"
#include "target/LinkFixture.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/ValueSymbolTable.h"
#include "llvm/Support/Program.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Each case defines @f(ptr %d, ptr %s, ptr %t), which the run calls with t
// eight bytes into s. The types have no padding, whose bytes a block copy
// carries and a store of the value leaves alone.
const char *const Preamble = R"(
%T32 = type { [31 x i8], i8 }
%T33 = type { [32 x i8], i8 }
%T64 = type { [4 x i64], { i64, i32, i32 }, [3 x i32], i32 }
define void @clobber(ptr %p) noinline {
  %q = getelementptr i8, ptr %p, i64 32
  store i64 99, ptr %q
  ret void
}
)";

// Rewritten means that after the pass @f no longer loads or stores any whole struct or array.
struct RewriteCase {
  const char *Name;
  const char *Body;
  bool Rewritten;
};

// The 33-byte copy is rewritten but the 32-byte one is not, so the size cut-off lies between them.
// @clobber writes at offset 32, which is exactly field {1, 0} of %T64, so a field read after it
// must keep the load. %t is s plus 8 at run time, so a store through it changes the source.
// Volatile accesses stay, and so do loads or copies past the end of their slot's lifetime. A zero
// aggregate store is kept, while a constant array store is rewritten.
const RewriteCase RewriteCases[] = {
    {"33-byte struct copy", R"(
  %v = load %T33, ptr %s, align 1
  store %T33 %v, ptr %d, align 1
)",
     true},
    {"32-byte struct copy", R"(
  %v = load %T32, ptr %s, align 1
  store %T32 %v, ptr %d, align 1
)",
     false},
    {"fields of a 64-byte load", R"(
  %v = load %T64, ptr %s, align 8
  %x = extractvalue %T64 %v, 1, 0
  %y = extractvalue %T64 %v, 2, 1
  store i64 %x, ptr %d
  %d8 = getelementptr i8, ptr %d, i64 8
  store i32 %y, ptr %d8
)",
     true},
    {"field read after a call that writes", R"(
  %v = load %T64, ptr %s, align 8
  call void @clobber(ptr %s)
  %x = extractvalue %T64 %v, 1, 0
  store i64 %x, ptr %d
)",
     false},
    {"copy past a store to a distinct slot", R"(
  %a = alloca i64
  %v = load %T64, ptr %s, align 8
  store i64 5, ptr %a
  store %T64 %v, ptr %d, align 8
  %r = load i64, ptr %a
  %d64 = getelementptr i8, ptr %d, i64 64
  store i64 %r, ptr %d64
)",
     true},
    {"copy past a store through an argument", R"(
  %v = load %T64, ptr %s, align 8
  store i64 5, ptr %t
  store %T64 %v, ptr %d, align 8
)",
     false},
    {"copy past a memset of a distinct slot", R"(
  %a = alloca [64 x i8]
  %v = load %T64, ptr %s, align 8
  call void @llvm.memset.p0.i64(ptr %a, i8 1, i64 64, i1 false)
  store %T64 %v, ptr %d, align 8
)",
     true},
    {"volatile load", R"(
  %v = load volatile %T64, ptr %s, align 8
  %x = extractvalue %T64 %v, 1, 0
  store i64 %x, ptr %d
  store %T64 %v, ptr %d, align 8
)",
     false},
    {"volatile store", R"(
  %v = load %T64, ptr %s, align 8
  store volatile %T64 %v, ptr %d, align 8
)",
     false},
    {"field read after its slot's life ended", R"(
  %tmp = alloca %T64
  call void @llvm.lifetime.start.p0(ptr %tmp)
  call void @llvm.memcpy.p0.p0.i64(ptr %tmp, ptr %s, i64 64, i1 false)
  %v = load %T64, ptr %tmp, align 8
  call void @llvm.lifetime.end.p0(ptr %tmp)
  %x = extractvalue %T64 %v, 1, 0
  store i64 %x, ptr %d
)",
     false},
    {"copy after its slot's life ended", R"(
  %tmp = alloca %T64
  call void @llvm.lifetime.start.p0(ptr %tmp)
  call void @llvm.memcpy.p0.p0.i64(ptr %tmp, ptr %s, i64 64, i1 false)
  %v = load %T64, ptr %tmp, align 8
  call void @llvm.lifetime.end.p0(ptr %tmp)
  store %T64 %v, ptr %d, align 8
)",
     false},
    {"copy into a slot whose life starts after the load", R"(
  %tmp = alloca %T64
  %v = load %T64, ptr %s, align 8
  call void @llvm.lifetime.start.p0(ptr %tmp)
  store %T64 %v, ptr %tmp, align 8
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %tmp, i64 64, i1 false)
  call void @llvm.lifetime.end.p0(ptr %tmp)
)",
     true},
    {"field read and copy past another slot's life", R"(
  %a = alloca [64 x i8]
  %v = load %T64, ptr %s, align 8
  call void @llvm.lifetime.start.p0(ptr %a)
  call void @llvm.lifetime.end.p0(ptr %a)
  %x = extractvalue %T64 %v, 1, 0
  store %T64 %v, ptr %d, align 8
  %d64 = getelementptr i8, ptr %d, i64 64
  store i64 %x, ptr %d64
)",
     true},
    {"constant array", R"(
  store [40 x i8] c"0123456789abcdefghijklmnopqrstuvwxyzABCD", ptr %d, align 4
)",
     true},
    {"zero aggregate", R"(
  store %T64 zeroinitializer, ptr %d, align 8
)",
     false},
};

// Whether F loads or stores a whole struct or array.
bool accessesAggregates(Function &F) {
  // Only loads and stores are looked at. Memcpy or memmove calls do not count, so a store turned
  // into a block copy makes this false.
  return any_of(instructions(F), [](Instruction &I) {
    Type *Ty = nullptr;
    if (auto *Load = dyn_cast<LoadInst>(&I))
      Ty = Load->getType();
    else if (auto *Store = dyn_cast<StoreInst>(&I))
      Ty = Store->getValueOperand()->getType();
    return Ty && (Ty->isStructTy() || Ty->isArrayTy());
  });
}

class EarlyMemOptsPassTest : public PassFixture {
protected:
  void optimize() { run("function(zelto-early-mem-opts)"); }
};

using Kernel = void(uint8_t *, uint8_t *, uint8_t *);

// The destination and source bytes after Fn ran on one fixed input.
std::vector<uint8_t> runOnInput(Kernel *Fn) {
  // The seed is fixed, so the original and the rewritten function start from identical bytes. d
  // sits at 0 and s at 256, and t is s plus 8. The whole 512-byte buffer is returned, so writes
  // into s, and d's stores up to offset 72, are both compared.
  std::vector<uint8_t> Memory(512);
  std::mt19937 Random(114);
  for (uint8_t &Byte : Memory)
    Byte = static_cast<uint8_t>(Random());
  uint8_t *Destination = Memory.data(), *Source = Memory.data() + 256;
  Fn(Destination, Source, Source + 8);
  return Memory;
}

TEST_F(EarlyMemOptsPassTest, RewritesKeepWhatTheFunctionWrites) {
  for (const RewriteCase &Case : RewriteCases) {
    SCOPED_TRACE(Case.Name);
    parse(std::string(Preamble) + "define void @f(ptr %d, ptr %s, ptr %t) {\n" +
          Case.Body + "  ret void\n}\n");
    // The module is bound to the host before cloning, so the original and the optimised copy share
    // one target.
    bindModuleToHost(*M);
    // The clone is taken before optimize(), so Before runs the unrewritten body.
    std::unique_ptr<Module> Original = CloneModule(*M);
    optimize();
    Function &F = *M->getFunction("f");
    EXPECT_EQ(!accessesAggregates(F), Case.Rewritten);

    // Both modules are compiled and each runs on the same input. Any byte difference, including in
    // padding-free struct fields or in s, fails the case.
    JitRunner Before(*Original), After(*M);
    std::vector<uint8_t> Want = runOnInput(Before.get<Kernel>("f"));
    EXPECT_EQ(runOnInput(After.get<Kernel>("f")), Want);
  }
}

// Each move is rendered as "source align to destination align length". For example, the %T64 load
// at align 8 stored at align 16 becomes "s 8 to d 16 64". Constant arrays are read from new
// private constant globals with a source alignment of 1.
TEST_F(EarlyMemOptsPassTest, CopiesTakeTheirSourceAndAlignment) {
  parse(std::string(Preamble) + R"(
define void @f(ptr %d, ptr %s) {
  %v = load %T64, ptr %s, align 8
  store %T64 %v, ptr %d, align 16
  store [40 x i8] c"0123456789abcdefghijklmnopqrstuvwxyzABCD", ptr %d, align 4
  store [40 x i8] c"ABCD0123456789abcdefghijklmnopqrstuvwxyz", ptr %s, align 2
  ret void
}
)");
  optimize();
  std::vector<std::string> Copies;
  for (Instruction &I : instructions(*M->getFunction("f"))) {
    // Every instruction other than the return must be a memmove, so the aggregate load must be
    // gone too.
    if (isa<ReturnInst>(I))
      continue;
    auto *Move = dyn_cast<MemMoveInst>(&I);
    ASSERT_NE(Move, nullptr);
    Copies.push_back(
        (Move->getSource()->getName() + " " +
         Twine(Move->getSourceAlign()->value()) + " to " +
         Move->getDest()->getName() + " " +
         Twine(Move->getDestAlign()->value()) + " " +
         Twine(cast<ConstantInt>(Move->getLength())->getZExtValue()))
            .str());
  }
  EXPECT_EQ(Copies, (std::vector<std::string>{"s 8 to d 16 64",
                                              "__big_const0 1 to d 4 40",
                                              "__big_const1 1 to s 2 40"}));
  for (const char *Name : {"__big_const0", "__big_const1"}) {
    GlobalVariable *G = M->getNamedGlobal(Name);
    ASSERT_NE(G, nullptr);
    EXPECT_TRUE(G->isConstant() && G->hasPrivateLinkage());
  }
  // The second global's own alignment must be 2, the alignment of the store that wrote it.
  EXPECT_EQ(M->getNamedGlobal("__big_const1")->getAlign(), Align(2));
}

// Slots outside cycles move to the entry block and leave a lifetime start at
// their old place; slots in a loop, in a cycle entered in two places (no loop
// to LoopInfo) and variable-length ones stay.
TEST_F(EarlyMemOptsPassTest, HoistsFixedSlotsOutsideCycles) {
  parse(R"(
declare void @use(ptr)
define void @f(i1 %c, i64 %n) {
entry:
  br i1 %c, label %top, label %inside
top:
  %node = alloca [16 x i8]
  call void @use(ptr %node)
  br label %inside
inside:
  br i1 %c, label %top, label %then
then:
  %fixed = alloca [16 x i8]
  %variable = alloca i8, i64 %n
  call void @use(ptr %fixed)
  call void @use(ptr %variable)
  br label %loop
loop:
  %inner = alloca i32
  call void @use(ptr %inner)
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)");
  optimize();
  Function &F = *M->getFunction("f");
  // A name missing from the function makes the cast fail, not return an empty block name.
  auto BlockOf = [&](StringRef Name) {
    return cast<Instruction>(F.getValueSymbolTable()->lookup(Name))
        ->getParent()
        ->getName()
        .str();
  };
  EXPECT_EQ(BlockOf("fixed"), "entry");
  EXPECT_EQ(BlockOf("variable"), "then");
  EXPECT_EQ(BlockOf("inner"), "loop");
  EXPECT_EQ(BlockOf("node"), "top");
  // The block is found through %variable, which stays in "then", because %fixed has moved to the
  // entry block.
  BasicBlock *Then =
      cast<Instruction>(F.getValueSymbolTable()->lookup("variable"))
          ->getParent();
  // "then" must now open with the lifetime start left behind for %fixed, in the place where %fixed
  // used to be allocated.
  auto *Start = dyn_cast<LifetimeIntrinsic>(&Then->front());
  ASSERT_NE(Start, nullptr);
  EXPECT_EQ(Start->getIntrinsicID(), Intrinsic::lifetime_start);
  EXPECT_EQ(Start->getArgOperand(0)->getName(), "fixed");
}

// A constant array of 100,000 bytes stored by @fill(ptr %d); byte i is
// (i * 31 + 7) mod 256.
constexpr size_t BigArrayBytes = 100000;

class EarlyMemOptsCopyLimitTest : public LinkFixture {
protected:
  // Each test gets its own context, created here and destroyed after the test. Every module below
  // is parsed in it.
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  // @fill bound to Target, with the early memory optimisations run over it;
  // the caller owns the module.
  Module *optimizedFill(ZeltoTargetMachine *Target) {
    std::unique_ptr<Module> Fill =
        parse("define void @fill(ptr %d) {\n  ret void\n}\n", Target);
    std::vector<uint8_t> Bytes(BigArrayBytes);
    for (size_t I = 0; I < Bytes.size(); ++I)
      Bytes[I] = static_cast<uint8_t>(I * 31 + 7);
    Function &F = *Fill->getFunction("fill");
    // The 100,000-byte constant is stored from code rather than written as IR text. It goes at
    // align 8, just before the entry block's return.
    new StoreInst(ConstantDataArray::get(*Ctx, ArrayRef<uint8_t>(Bytes)),
                  F.getArg(0), false, Align(8),
                  F.getEntryBlock().getTerminator()->getIterator());
    optimize(*Fill, Target);
    // Ownership passes to the caller, which must free the module itself.
    return Fill.release();
  }

  std::unique_ptr<Module> parse(StringRef Text, ZeltoTargetMachine *Target) {
    SMDiagnostic Error;
    std::unique_ptr<Module> Parsed = parseAssemblyString(Text, Error, *Ctx);
    EXPECT_TRUE(Parsed) << Error.getMessage().str();
    // The target is attached before any pass runs, since the copy limit depends on it.
    zelto_SetTargetMachineForModule(Parsed.get(), Target);
    return Parsed;
  }

  void optimize(Module &M, ZeltoTargetMachine *Target) {
    // Only the early memory optimisations run, through a function adaptor. The module is verified
    // afterwards.
    FunctionPassManager FPM;
    addEarlyMemOptsPass(FPM);
    ModulePassManager MPM;
    MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    OptimizationAnalyses Analyses(*Ctx, *Target, 0);
    MPM.run(M, Analyses.moduleAnalyses());
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(M, &OS)) << Errors;
  }

  // Each copy's source global, its size and its offset into the destination.
  static std::vector<std::string> copies(Module &M) {
    std::vector<std::string> Result;
    const DataLayout &DL = M.getDataLayout();
    for (Instruction &I : instructions(*M.getFunction("fill")))
      if (auto *Move = dyn_cast<MemMoveInst>(&I)) {
        APInt Offset(64, 0);
        // Constant in-bounds offsets are stripped off the destination, so a piece written at d
        // plus 65528 reports "at 65528".
        Move->getDest()->stripAndAccumulateInBoundsConstantOffsets(DL, Offset);
        auto *Source = cast<GlobalVariable>(Move->getSource());
        Result.push_back(
            (Source->getName() + " " +
             Twine(
                 DL.getTypeAllocSize(Source->getValueType()).getFixedValue()) +
             " at " + Twine(Offset.getZExtValue()))
                .str());
      }
    return Result;
  }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(EarlyMemOptsCopyLimitTest, X64TakesOneCopy) {
  TargetRecord Target = createTarget(2, 4);
  std::unique_ptr<Module> M(optimizedFill(Target.get()));
  // On x86-64 the whole array is one 100,000-byte copy from a single global at offset 0.
  EXPECT_EQ(copies(*M), std::vector<std::string>{"__big_const0 100000 at 0"});
}

// WebAssembly copies at most 65528 bytes at once: the array goes in two
// pieces, and the linked module run under node writes the whole array.
TEST_F(EarlyMemOptsCopyLimitTest, WasmSplitsTheArrayAndStillWritesIt) {
  TargetRecord Target(
      zelto_CreateTargetMachine(7, nullptr, 7, false, 3, 0, 2, 0, 0, false));
  Module *M = optimizedFill(Target.get());
  // The two pieces, 65528 plus 34472, add up to the full 100000 bytes with no overlap.
  EXPECT_EQ(copies(*M),
            (std::vector<std::string>{"__split_big_const0 65528 at 0",
                                      "__split_big_const1 34472 at 65528"}));

  auto Node = sys::findProgramByName("node");
  if (!Node) {
    // M is a raw pointer, so it must be destroyed by hand before GTEST_SKIP returns from the test.
    zelto_DestroyModule(M);
    GTEST_SKIP() << "node is not installed";
  }
  std::string Wasm = path("fill.wasm");
  LinkResult R =
      link({"zelto", "-flavor", "wasm", "--no-entry", "--export=fill",
            finishedObject(Target.get(), M, "fill.o"), "-o", Wasm});
  ASSERT_EQ(R.Code, 0) << R.Text;
  // The destination lies in pages grown past everything the module placed.
  std::string Script = writeFile("run.js", R"(
const fs = require('fs');
WebAssembly.instantiate(fs.readFileSync(process.argv[2])).then(({instance}) => {
  const {fill, memory} = instance.exports;
  const base = memory.grow(2) * 65536;
  fill(base);
  const bytes = new Uint8Array(memory.buffer, base, 100000);
  const wrong = bytes.findIndex((b, i) => b !== ((i * 31 + 7) & 255));
  console.log(wrong);
});
)");
  std::string Out;
  EXPECT_EQ(run(*Node, {*Node, Script, Wasm}, &Out), 0);
  // "-1" means every byte of the array came out as (i * 31 + 7) mod 256.
  EXPECT_EQ(Out, "-1\n");
}

// A loaded aggregate too large for one WebAssembly copy keeps its store; on
// x86-64 it is one copy.
TEST_F(EarlyMemOptsCopyLimitTest, WasmKeepsALoadedAggregateAboveTheLimit) {
  // 70000 bytes is over the 65528-byte WebAssembly copy limit. So on wasm32 the load stays first,
  // while on x86-64 a memmove takes its place.
  const char *Text = R"(
define void @f(ptr %d, ptr %s) {
  %v = load [70000 x i8], ptr %s
  store [70000 x i8] %v, ptr %d
  ret void
}
)";
  TargetRecord Wasm(
      zelto_CreateTargetMachine(7, nullptr, 7, false, 3, 0, 2, 0, 0, false));
  TargetRecord X64 = createTarget(2, 4);
  for (ZeltoTargetMachine *Target : {Wasm.get(), X64.get()}) {
    bool IsWasm = Target == Wasm.get();
    SCOPED_TRACE(IsWasm ? "wasm32" : "x86-64");
    std::unique_ptr<Module> M = parse(Text, Target);
    optimize(*M, Target);
    Instruction &First = M->getFunction("f")->getEntryBlock().front();
    EXPECT_EQ(isa<LoadInst>(First), IsWasm);
    EXPECT_EQ(isa<MemMoveInst>(First), !IsWasm);
  }
}

} // namespace
