/*
 * Tests of zelto_FinalizeModule and resolveDeclarations, built on ModuleFixture's shared Ctx and
 * M. Each test sets a target machine on a module, builds bodies through IRBuilder or the zelto
 * exports, and finalises. It then checks fast-math flags, function attributes, assembly produced
 * by the legacy code generator, or the order in which resolver callbacks were offered
 * declarations. Resolver callbacks report into the file-level Offers and OfferedTarget, which the
 * order test clears and then reads. The death tests show that emitting, registering or optimising
 * a module that skipped finalisation, or skipped optimisation after it, aborts with a message
 * naming the leftover declaration.
 */
#include "Finalize.h"
#include "CpuKind.h"
#include "FileCheckIR.h"
#include "ModuleFixture.h"
#include "target/OutputCapture.h"
#include "target/TargetRecord.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/LegacyPassManager.h"
#include "llvm/IR/Operator.h"
#include "llvm/Object/ObjectFile.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <string>
#include <vector>

using namespace llvm;

namespace {

// Adds helpers for building externally linked functions in any module. define leaves an empty
// entry block that the caller must terminate before verifyModule. declare leaves the function
// bodiless.
class FinalizeTest : public ModuleFixture {
protected:
  Function *define(Module &Into, const char *Name, Type *Result,
                   ArrayRef<Type *> Params = {}) {
    Function *F = Function::Create(FunctionType::get(Result, Params, false),
                                   GlobalValue::ExternalLinkage, Name, &Into);
    BasicBlock::Create(*Ctx, "entry", F);
    return F;
  }
  Function *declare(Module &Into, const char *Name, Type *Result,
                    ArrayRef<Type *> Params = {}) {
    return Function::Create(FunctionType::get(Result, Params, false),
                            GlobalValue::ExternalLinkage, Name, &Into);
  }

  Type *f32() { return Type::getFloatTy(*Ctx); }
  Type *i32() { return Type::getInt32Ty(*Ctx); }
  Type *voidTy() { return Type::getVoidTy(*Ctx); }
};

// The flags the float body is built with (nnan and arcp). Untouched instructions must still carry
// exactly these after finalisation.
FastMathFlags hostFlags() {
  FastMathFlags Flags;
  Flags.setNoNaNs();
  Flags.setAllowReciprocal();
  return Flags;
}

// setFast turns on every fast-math flag, which prints as "fast".
FastMathFlags allFlags() {
  FastMathFlags Flags;
  Flags.setFast();
  return Flags;
}

// Flags are compared through their printed form so that a failed EXPECT_EQ shows readable flag
// names.
std::string text(FastMathFlags Flags) {
  std::string Text;
  raw_string_ostream OS(Text);
  Flags.print(OS);
  return Text;
}

// The function "floats" with one instruction of each float kind, all built
// with the host's flags; returns them by name.
struct FloatBody {
  // Governed holds the instructions whose flags finalisation sets from the float mode. Untouched
  // holds those that keep hostFlags in every mode.
  std::vector<std::pair<std::string, Instruction *>> Governed, Untouched;
};

FloatBody buildFloatBody(Module &M) {
  LLVMContext &Ctx = M.getContext();
  Type *F32 = Type::getFloatTy(Ctx);
  Type *V4F32 = FixedVectorType::get(F32, 4);
  Type *Pair = StructType::get(F32, F32);
  FunctionType *Ty =
      FunctionType::get(Type::getVoidTy(Ctx), {F32, F32, V4F32}, false);
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage, "floats", M);
  IRBuilder<> B(BasicBlock::Create(Ctx, "entry", F));
  // Set before anything is built, so every float instruction below starts with nnan arcp; the
  // Untouched checks depend on this.
  B.setFastMathFlags(hostFlags());
  Value *A = F->getArg(0), *X = F->getArg(1), *V = F->getArg(2);
  // Declares the callee with parameter types taken from the arguments, so one lambda serves
  // scalar, vector and aggregate results.
  auto callOf = [&](const char *Name, Type *Result, ArrayRef<Value *> Args) {
    SmallVector<Type *, 2> Params;
    for (Value *Arg : Args)
      Params.push_back(Arg->getType());
    FunctionCallee Callee =
        M.getOrInsertFunction(Name, FunctionType::get(Result, Params, false));
    return cast<Instruction>(B.CreateCall(Callee, Args));
  };
  // The operands are function arguments rather than constants, so the builder creates real
  // instructions and the cast holds.
  auto I = [](Value *Built) { return cast<Instruction>(Built); };

  FloatBody Body;
  Body.Governed = {
      {"fadd", I(B.CreateFAdd(A, X))},
      {"fsub", I(B.CreateFSub(V, V))},
      {"fmul", I(B.CreateFMul(A, X))},
      {"fdiv", I(B.CreateFDiv(A, X))},
      {"frem", I(B.CreateFRem(A, X))},
      {"fcmp", I(B.CreateFCmpOLT(A, X))},
      {"fcmp vector", I(B.CreateFCmpUNO(V, V))},
      {"float call", callOf("scale", F32, {A})},
      {"vector call", callOf("scale4", V4F32, {V})},
      {"intrinsic call", I(B.CreateBinaryIntrinsic(Intrinsic::maxnum, A, X))},
  };
  // Finalisation leaves these three at hostFlags whatever the mode; the fast-mode FileCheck shows
  // fneg and the pair call still printing nnan arcp.
  Body.Untouched = {
      {"fneg", I(B.CreateFNeg(A))},
      {"select", I(B.CreateSelect(B.getTrue(), A, X))},
      {"aggregate call", callOf("pair", Pair, {A})},
  };
  // An i32 and a void call, which the mode test requires never to become float math operators.
  callOf("count", Type::getInt32Ty(Ctx), {A});
  callOf("sink", Type::getVoidTy(Ctx), {A});
  B.CreateRetVoid();
  return Body;
}

// Mode 0 or 1 keeps the host flags, 2 clears them, 3 sets all of them, and 4, 7 and -1 clear them.
// For example, under mode 3 the fadd built with nnan arcp must print fast afterwards.
TEST_F(FinalizeTest, FloatModeSetsOrClearsFastMathFlags) {
  struct Case {
    int32_t FloatMode;
    FastMathFlags Expected;
  } Cases[] = {{0, hostFlags()},     {1, hostFlags()},     {2, FastMathFlags()},
               {3, allFlags()},      {4, FastMathFlags()}, {7, FastMathFlags()},
               {-1, FastMathFlags()}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "float mode " << C.FloatMode);
    // The float mode is part of the target record, so each mode needs its own target.
    TargetRecord Target =
        createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4, C.FloatMode);
    // A stack module in the shared Ctx, destroyed at the end of each iteration, so no flags carry
    // over between modes.
    Module Built("floats", *Ctx);
    zelto_SetTargetMachineForModule(&Built, Target.get());
    FloatBody Body = buildFloatBody(Built);
    zelto_FinalizeModule(&Built, Target.get());
    for (auto &[Name, Inst] : Body.Governed) {
      SCOPED_TRACE(Name);
      EXPECT_EQ(text(Inst->getFastMathFlags()), text(C.Expected))
          << printed(*Inst);
    }
    for (auto &[Name, Inst] : Body.Untouched) {
      SCOPED_TRACE(Name);
      EXPECT_EQ(text(Inst->getFastMathFlags()), text(hostFlags()))
          << printed(*Inst);
    }
    // Checks every i32 or void result, including the count and sink calls and the return.
    for (Instruction &Inst : instructions(Built.getFunction("floats")))
      if (Inst.getType()->isIntegerTy(32) || Inst.getType()->isVoidTy())
        EXPECT_FALSE(isa<FPMathOperator>(Inst)) << printed(Inst);
    EXPECT_FALSE(verifyModule(Built, &errs()));
  }
}

// The CHECK lines must match in order. Comparisons and vector calls print fast, fneg and the
// aggregate call keep nnan arcp, and the i32 call has no flags at all.
TEST_F(FinalizeTest, FastModePrintsFastOnComparisonsAndVectorCalls) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4,
                                     ZELTO_FLOAT_MODE_FAST);
  zelto_SetTargetMachineForModule(M, Target.get());
  buildFloatBody(*M);
  zelto_FinalizeModule(M, Target.get());
  EXPECT_TRUE(fileCheck(printed(*M), R"(
CHECK: fadd fast float
CHECK: fcmp fast olt float
CHECK: fcmp fast uno <4 x float>
CHECK: call fast <4 x float> @scale4(
CHECK: call fast float @llvm.maxnum.f32(
CHECK: fneg nnan arcp float
CHECK: call nnan arcp { float, float } @pair(
CHECK: call i32 @count(
)"));
}

TEST_F(FinalizeTest, DefinitionsGetFramePointerAndMacOSNoJumpTables) {
  for (int32_t Platform :
       {ZELTO_PLATFORM_WINDOWS, ZELTO_PLATFORM_MACOS, ZELTO_PLATFORM_LINUX,
        ZELTO_PLATFORM_ANDROID, ZELTO_PLATFORM_WEBASSEMBLY,
        ZELTO_PLATFORM_ANDROID_AARCH64}) {
    SCOPED_TRACE(testing::Message() << "platform " << Platform);
    // WebAssembly uses wasm32, Android AArch64 uses ARMv8-A, Android uses ARMv7-A, and every other
    // platform uses x86-64 SSE4.
    int32_t CpuKind = Platform == ZELTO_PLATFORM_WEBASSEMBLY ? ZELTO_CPU_WASM32
                      : Platform == ZELTO_PLATFORM_ANDROID_AARCH64
                          ? ZELTO_CPU_ARMV8A
                      : Platform == ZELTO_PLATFORM_ANDROID ? ZELTO_CPU_ARMV7A
                                                           : ZELTO_CPU_X64_SSE4;
    TargetRecord Target = createTarget(Platform, CpuKind);
    Module Built("attributes", *Ctx);
    zelto_SetTargetMachineForModule(&Built, Target.get());
    Function *Defined = define(Built, "defined", voidTy());
    ReturnInst::Create(*Ctx, &Defined->getEntryBlock());
    Function *Host = define(Built, "host", voidTy());
    ReturnInst::Create(*Ctx, &Host->getEntryBlock());
    // Host starts with frame-pointer "none", so the check below proves that finalisation
    // overwrites an existing value with "all".
    Host->addFnAttr("frame-pointer", "none");
    Function *Declared = declare(Built, "declared", voidTy());

    zelto_FinalizeModule(&Built, Target.get());
    for (Function *F : {Defined, Host}) {
      SCOPED_TRACE(F->getName().str());
      EXPECT_EQ(F->getFnAttribute("frame-pointer").getValueAsString(), "all");
      EXPECT_EQ(F->hasFnAttribute("no-jump-tables"),
                Platform == ZELTO_PLATFORM_MACOS);
      if (Platform == ZELTO_PLATFORM_MACOS)
        EXPECT_EQ(F->getFnAttribute("no-jump-tables").getValueAsString(),
                  "true");
    }
    // Only definitions receive the attributes; a declaration keeps neither.
    EXPECT_FALSE(Declared->hasFnAttribute("frame-pointer"));
    EXPECT_FALSE(Declared->hasFnAttribute("no-jump-tables"));
    EXPECT_FALSE(verifyModule(Built, &errs()));
  }
}

// Runs the legacy code-generation pipeline into a string. addPassesToEmitFile returns true when
// the target cannot emit, hence EXPECT_FALSE. PM.run lowers M itself, so each module is emitted
// only once.
std::string emitAssembly(Module &M, TargetMachine &TM) {
  SmallString<4096> Text;
  raw_svector_ostream OS(Text);
  legacy::PassManager PM;
  EXPECT_FALSE(
      TM.addPassesToEmitFile(PM, OS, nullptr, CodeGenFileType::AssemblyFile));
  PM.run(M);
  return std::string(Text);
}

// A leaf function needs no frame; code generation keeps one only when asked.
TEST_F(FinalizeTest, GeneratedLeafCodeKeepsTheFramePointer) {
  // increment is a leaf. After finalisation its prologue must still push and set up rbp, while the
  // clone taken before finalisation mentions rbp nowhere before ret.
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  BodyBuilder *B =
      zelto_BeginFunctionBody(declare(*M, "increment", i32(), {i32()}), 0);
  zelto_Return(B, zelto_Add(B, zelto_LoadArgument(B, 0),
                            zelto_ConstantInt(i32(), 1), false));
  zelto_EndFunctionBody(B);
  // Cloned before finalisation, so the baseline has the same body but none of the attributes that
  // finalisation adds.
  std::unique_ptr<Module> Unfinalized = CloneModule(*M);

  zelto_FinalizeModule(M, Target.get());
  EXPECT_TRUE(fileCheck(emitAssembly(*M, *Target->targetMachine), R"(
CHECK-LABEL: increment:
CHECK: push rbp
CHECK: mov rbp, rsp
)"));
  EXPECT_TRUE(fileCheck(emitAssembly(*Unfinalized, *Target->targetMachine), R"(
CHECK-LABEL: increment:
CHECK-NOT: rbp
CHECK: ret
)"));
}

// A dense switch over cases 0 to 7 with distinct arms. The unfinalised clone must show an LJTI
// jump-table label, which proves the absence of that label after finalisation comes from the macOS
// attribute.
TEST_F(FinalizeTest, MacOSSwitchesCompileWithoutJumpTables) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_MACOS, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  Function *Sink = declare(*M, "sink", voidTy(), {i32()});
  BodyBuilder *B =
      zelto_BeginFunctionBody(declare(*M, "dispatch", voidTy(), {i32()}), 0);
  BasicBlock *Done = zelto_CreateLabel(B, "done");
  SwitchInst *Switch = zelto_CreateSwitch(B, zelto_LoadArgument(B, 0), Done, 8);
  for (int Case = 0; Case < 8; ++Case) {
    BasicBlock *Arm = zelto_CreateLabel(B, "case");
    zelto_AddSwitchCase(B, Switch,
                        cast<ConstantInt>(zelto_ConstantInt(i32(), Case)), Arm);
    zelto_EmitLabel(B, Arm);
    // Each arm calls sink with its own constant (5, 42, 79 and so on), so the arms cannot be
    // merged together.
    ZeltoCallBuilder *Call = zelto_BeginCall(B, Sink, ZELTO_TAIL_NONE);
    zelto_AddCallArgument(B, Call, zelto_ConstantInt(i32(), Case * 37 + 5));
    zelto_EndCall(B, Call);
    zelto_Goto(B, Done);
  }
  zelto_EmitLabel(B, Done);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
  std::unique_ptr<Module> Unfinalized = CloneModule(*M);

  zelto_FinalizeModule(M, Target.get());
  std::string Finalized = emitAssembly(*M, *Target->targetMachine);
  EXPECT_EQ(Finalized.find("LJTI"), std::string::npos) << Finalized;
  std::string Plain = emitAssembly(*Unfinalized, *Target->targetMachine);
  EXPECT_NE(Plain.find("LJTI"), std::string::npos) << Plain;
}

// Test resolvers record what they are offered; the "give" ones give a body.
std::vector<std::string> Offers;
// The target most recently passed to any resolver; the order test compares it with the target it
// finalised for.
const ZeltoTargetMachine *OfferedTarget;

// A lone ret void, which is enough to turn a declaration into a definition.
void giveBody(Function *F) {
  IRBuilder<> B(BasicBlock::Create(F->getContext(), "entry", F));
  B.CreateRetVoid();
}

// Logs "resolver name" into Offers and declines by returning false. It also checks that the offer
// came from finalisation and concerned a declaration.
bool record(const char *Resolver, Function *F, const ZeltoTargetMachine *T,
            bool FromFinalize) {
  Offers.push_back(std::string(Resolver) + " " + F->getName().str());
  OfferedTarget = T;
  EXPECT_TRUE(FromFinalize);
  EXPECT_TRUE(F->isDeclaration());
  return false;
}

bool declines(Function *F, const ZeltoTargetMachine *T, bool FromFinalize) {
  return record("declines", F, T, FromFinalize);
}

// Gives a body to any name starting with "b", which includes the "b.helper" that givesAWithCall
// appends later.
bool givesB(Function *F, const ZeltoTargetMachine *T, bool FromFinalize) {
  record("givesB", F, T, FromFinalize);
  if (!F->getName().starts_with("b"))
    return false;
  giveBody(F);
  return true;
}

// Gives "a" a body that calls a declaration it appends.
bool givesAWithCall(Function *F, const ZeltoTargetMachine *T,
                    bool FromFinalize) {
  // Logged as "givesA", which is the label the expected order uses.
  record("givesA", F, T, FromFinalize);
  if (F->getName() != "a")
    return false;
  Module &M = *F->getParent();
  // The declaration goes at the end of the module's function list, after "c", so it is offered
  // only after every earlier declaration.
  FunctionCallee Helper = M.getOrInsertFunction(
      "b.helper", FunctionType::get(Type::getVoidTy(M.getContext()), false));
  IRBuilder<> B(BasicBlock::Create(F->getContext(), "entry", F));
  B.CreateCall(Helper);
  B.CreateRetVoid();
  return true;
}

TEST_F(FinalizeTest, OffersEachDeclarationInOrderUntilOneGivesABody) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  declare(*M, "a", voidTy());
  ReturnInst::Create(*Ctx, &define(*M, "defined", voidTy())->getEntryBlock());
  declare(*M, "b", voidTy());
  declare(*M, "c", voidTy());
  Offers.clear();
  resolveDeclarations(*M, *Target, {declines, givesB, givesAWithCall});
  // "a" is offered to declines, givesB and givesA, and the offers stop once givesA gives a body.
  // "defined" is skipped. "b" stops at givesB. "c" is declined by all three and stays a
  // declaration. The appended "b.helper" is then offered and is given a body by givesB.
  const std::vector<std::string> Expected = {
      "declines a",        "givesB a",       "givesA a", "declines b",
      "givesB b",          "declines c",     "givesB c", "givesA c",
      "declines b.helper", "givesB b.helper"};
  EXPECT_EQ(Offers, Expected);
  EXPECT_EQ(OfferedTarget, Target.get());
  for (const char *Name : {"a", "b", "b.helper"})
    EXPECT_FALSE(M->getFunction(Name)->isDeclaration()) << Name;
  EXPECT_TRUE(M->getFunction("c")->isDeclaration());
  // Being last in the list shows that b.helper was appended rather than inserted beside "a".
  EXPECT_EQ(std::string(M->getFunctionList().back().getName()), "b.helper");
}

// No resolver serves a plain external function.
TEST_F(FinalizeTest, ForeignDeclarationsStayDeclarations) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  zelto_SetTargetMachineForModule(M, Target.get());
  // A plain external that a definition calls. Finalisation must neither give it a body nor add any
  // function, nor any block to "defined".
  Function *External = declare(*M, "external", voidTy(), {i32()});
  Function *Defined = define(*M, "defined", voidTy());
  IRBuilder<> B(&Defined->getEntryBlock());
  B.CreateCall(External, {B.getInt32(1)});
  B.CreateRetVoid();
  zelto_FinalizeModule(M, Target.get());
  EXPECT_TRUE(External->isDeclaration());
  EXPECT_EQ(M->size(), 2u);
  EXPECT_EQ(Defined->size(), 1u);
}

using UnaryIntrinsic = ZeltoValue *(*)(ZeltoBodyBuilder *, ZeltoValue *);

// Name(x) = Intrinsic(x), over T.
void defineMathCall(Module &M, const char *Name, Type *T,
                    UnaryIntrinsic Intrinsic) {
  // The intrinsic export emits a call to a zelto.intrinsic declaration, as the death test's
  // messages name.
  Function *F = Function::Create(FunctionType::get(T, {T}, false),
                                 GlobalValue::ExternalLinkage, Name, M);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  zelto_Return(B, Intrinsic(B, zelto_LoadArgument(B, 0)));
  zelto_EndFunctionBody(B);
}

// "count" calls popcount, whose body only finalisation gives; "slope" calls
// tan, which finalisation leaves for the optimiser to resolve after
// vectorisation.
void defineMathCalls(Module &M) {
  defineMathCall(M, "count", Type::getInt32Ty(M.getContext()),
                 zelto_Intrinsic_popcount);
  defineMathCall(M, "slope", Type::getDoubleTy(M.getContext()),
                 zelto_Intrinsic_tan);
}

// Collects the named undefined symbols of an object held in memory. Symbols whose flags or name
// cannot be read are skipped. A parse failure is reported and yields an empty list.
std::vector<std::string> undefinedSymbols(StringRef Object) {
  auto File =
      object::ObjectFile::createObjectFile(MemoryBufferRef(Object, "object"));
  EXPECT_TRUE(bool(File)) << toString(File.takeError());
  std::vector<std::string> Names;
  if (!File)
    return Names;
  for (const object::SymbolRef &Symbol : (*File)->symbols()) {
    Expected<uint32_t> Flags = Symbol.getFlags();
    Expected<StringRef> Name = Symbol.getName();
    if (Flags && Name && (*Flags & object::SymbolRef::SF_Undefined) &&
        !Name->empty())
      Names.push_back(Name->str());
  }
  return Names;
}

using FinalizeDeathTest = FinalizeTest;

// Otherwise the object, or the JIT, refers to symbols that nothing defines.
TEST_F(FinalizeDeathTest,
       MathCallsLeftUnresolvedAreNeitherOptimisedNorEmitted) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  // A separate record for the JIT, which must refuse the unfinalised and unoptimised modules just
  // as emission does.
  ZeltoTargetMachine *JitRecord = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_AUTO, true,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *Jit = zelto_CreateJIT(Ctx, JitRecord);
  ASSERT_NE(Jit, nullptr);
  // M was never finalised; Deferred was, and was not optimised.
  zelto_SetTargetMachineForModule(M, Target.get());
  defineMathCall(*M, "count", i32(), zelto_Intrinsic_popcount);
  Module *Deferred = zelto_BeginModule(Ctx, "deferred");
  zelto_SetTargetMachineForModule(Deferred, Target.get());
  defineMathCall(*Deferred, "slope", Type::getDoubleTy(*Ctx),
                 zelto_Intrinsic_tan);
  zelto_FinalizeModule(Deferred, Target.get());
  for (Module *Built : {M, Deferred}) {
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*Built, &OS)) << Errors;
  }
  // The patterns are anchored regular expressions with the dots escaped, and each names the module
  // and its leftover declaration.
  const std::string NeverFinalized =
      "^LLVM ERROR: The module 'test' still declares "
      "zelto\\.intrinsic\\.popcount\\.33\\.i32: finalise it with "
      "zelto_FinalizeModule first\n$";
  const std::string NeverOptimized =
      "^LLVM ERROR: The module 'deferred' still declares "
      "zelto\\.intrinsic\\.tan\\.38\\.f64: finalise it with "
      "zelto_FinalizeModule and optimise it with zelto_OptimizeModule "
      "first\n$";
  // Only M reaches the optimiser; Deferred must stay unoptimised for the emission checks below.
  for (int32_t Level : {0, 2})
    EXPECT_DEATH(zelto_OptimizeModule(M, Target.get(), nullptr, nullptr, Level,
                                      false, 0),
                 NeverFinalized);
  // Writing an object, printing assembly and registering with the JIT each abort, with the
  // never-finalised message for M and the never-optimised message for Deferred.
  for (auto [Built, Text] :
       {std::pair(M, &NeverFinalized), std::pair(Deferred, &NeverOptimized)}) {
    SCOPED_TRACE(Built->getName().str());
    CapturedOutput Out;
    EXPECT_DEATH(zelto_WriteModuleObjectToMemory(Target.get(), Built, &Out,
                                                 CapturedOutput::write,
                                                 CapturedOutput::pwrite),
                 *Text);
    EXPECT_DEATH(zelto_PrintModuleAssembly(Target.get(), false, Built, &Out,
                                           CapturedOutput::write),
                 *Text);
    EXPECT_DEATH(zelto_JITRegisterModule(Jit, Built), *Text);
  }
  // Deferred came from zelto_BeginModule and is destroyed here, while M belongs to the fixture.
  // The deaths ran in child processes and left both modules intact.
  zelto_DestroyModule(Deferred);
  zelto_DestroyJIT(Jit);
}

TEST_F(FinalizeTest, FinalisedModuleIsOptimisedAndEmittedAtEveryLevel) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE4);
  for (int32_t Level : {0, 1, 2, 3}) {
    SCOPED_TRACE(Level);
    Module *Math = zelto_BeginModule(Ctx, "math");
    zelto_SetTargetMachineForModule(Math, Target.get());
    defineMathCalls(*Math);
    zelto_FinalizeModule(Math, Target.get());
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*Math, &OS)) << Errors;
    // The tan call must survive finalisation as a declaration, otherwise this test would not show
    // that optimisation resolves it.
    ASSERT_TRUE(
        Math->getFunction("zelto.intrinsic.tan.38.f64")->isDeclaration());
    zelto_OptimizeModule(Math, Target.get(), nullptr, nullptr, Level, false, 0);
    CapturedOutput Out;
    zelto_WriteModuleObjectToMemory(Target.get(), Math, &Out,
                                    CapturedOutput::write,
                                    CapturedOutput::pwrite);
    // At every level, the object must not leave any zelto.intrinsic symbol undefined.
    for (const std::string &Name : undefinedSymbols(Out.Bytes))
      EXPECT_FALSE(StringRef(Name).starts_with("zelto.intrinsic")) << Name;
    // Each level gets a fresh module in the shared Ctx, so the previous level's declarations
    // cannot carry over.
    zelto_DestroyModule(Math);
  }
}

} // namespace
