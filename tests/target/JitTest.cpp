// The in-process JIT, checked by running what it compiles: against clang's
// code for the same C, against host functions it calls back, and against the
// debugger.

#include "ClangOracle.h"
#include "JitFixture.h"
#include "OutputCapture.h"
#include "ProcessMappings.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/Target/TargetMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <malloc.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

using Kernel = int64_t(int64_t);

// Name is both the C function in Source that the oracle compiles and the function that Build fills
// in the JIT module, so the two results are looked up under one symbol.
struct KernelCase {
  const char *Name;
  // Every case shares KernelSources, so a single oracle over that text serves all cases.
  const char *Source;
  // Builds the body of "int64_t Name(int64_t x)" and gives its result.
  std::function<Value *(BodyBuilder *, Module &)> Build;
};

// Each C function here is the clang reference for the kernel case of the same name. All of them
// take and return int64_t, so every compiled result fits the Kernel type.
const char *const KernelSources = R"(
#include <math.h>
#include <stdint.h>
int64_t poly(int64_t x) { return x * x * 3 - 7 * x + 11; }
int64_t mix(int64_t v) {
  uint32_t x = (uint32_t)v;
  x ^= x >> 16; x *= 0x7feb352dU; x ^= x >> 15; x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
int64_t sumsq(int64_t n) {
  int64_t s = 0;
  for (int64_t i = 0; i < n; ++i)
    s = (s + i * i) ^ (s >> 3);
  return s;
}
int64_t hyp(int64_t x) {
  double d = (double)x;
  return (int64_t)(sqrt(d * d + 2.0) * 1000.0);
}
)";

// Lets kernel bodies write signed 64-bit literals inline, as int64(C, 7).
Constant *int64(LLVMContext &C, int64_t Value) {
  return zelto_ConstantInt(Type::getInt64Ty(C), Value);
}

// Takes uint32_t, so multipliers above INT32_MAX, such as the second one in mix, pass without a
// narrowing conversion.
Constant *int32(LLVMContext &C, uint32_t Value) {
  return zelto_ConstantUInt(Type::getInt32Ty(C), Value);
}

// A direct call, emitted through the call exports.
Value *callFunction(BodyBuilder *B, FunctionCallee Callee,
                    ArrayRef<Value *> Args = {}) {
  // Callee must hold a Function, since cast<> accepts nothing else. Arguments are appended in
  // order before EndCall gives the call's value; callers of void routines ignore it.
  ZeltoCallBuilder *Call =
      zelto_BeginCall(B, cast<Function>(Callee.getCallee()), ZELTO_TAIL_NONE);
  for (Value *Arg : Args)
    zelto_AddCallArgument(B, Call, Arg);
  return zelto_EndCall(B, Call);
}

// Fresh lambdas are made on each call, and each harness module gets its own emission of the four
// bodies.
std::vector<KernelCase> kernelCases() {
  return {
      {"poly", KernelSources,
       [](BodyBuilder *B, Module &M) {
         LLVMContext &C = M.getContext();
         Value *X = zelto_LoadArgument(B, 0);
         // Computes (x*x)*3 - 7*x + 11 in the C's order; for x = 2 that is 12 - 14 + 11 = 9.
         Value *Square =
             zelto_Mul(B, zelto_Mul(B, X, X, false), int64(C, 3), false);
         return zelto_Add(
             B,
             zelto_Sub(B, Square, zelto_Mul(B, int64(C, 7), X, false), false),
             int64(C, 11), false);
       }},
      {"mix", KernelSources,
       [](BodyBuilder *B, Module &M) {
         LLVMContext &C = M.getContext();
         Type *I32 = Type::getInt32Ty(C);
         // Truncating the argument to 32 bits first makes every later shift and multiply wrap at
         // 32 bits, as the C's uint32_t does.
         Value *X = zelto_ConvertTo(B, zelto_LoadArgument(B, 0), 1, I32, 0);
         // One x ^= x >> Shift step of the C. The shift amount is an i32 constant to match the
         // operand's width.
         auto XorShift = [&](Value *V, uint32_t Shift) {
           return zelto_Xor(B, V, zelto_ShiftRight(B, V, int32(C, Shift), 0));
         };
         X = zelto_Mul(B, XorShift(X, 16), int32(C, 0x7feb352d), false);
         X = zelto_Mul(B, XorShift(X, 15), int32(C, 0x846ca68b), false);
         // Widens the 32-bit result back to the i64 return type, as the C's return of a uint32_t
         // does.
         return zelto_ConvertTo(B, XorShift(X, 16), 0, Type::getInt64Ty(C), 0);
       }},
      {"sumsq", KernelSources,
       [](BodyBuilder *B, Module &M) {
         LLVMContext &C = M.getContext();
         Type *I64 = Type::getInt64Ty(C);
         // s and i live in stack slots, so the loop reloads and stores them on each pass instead
         // of carrying values between blocks.
         AllocaInst *S = zelto_CreateLocalVariable(B, I64, "s", 0);
         AllocaInst *I = zelto_CreateLocalVariable(B, I64, "i", 0);
         zelto_StoreLocal(B, S, int64(C, 0));
         zelto_StoreLocal(B, I, int64(C, 0));
         BasicBlock *Loop = zelto_CreateLabel(B, "loop");
         BasicBlock *Done = zelto_CreateLabel(B, "done");
         Value *N = zelto_LoadArgument(B, 0);
         // The C for loop becomes a guarded do-while: the entry test n > 0 skips to Done, and the
         // bottom test repeats. For n = 0 the result is the initial 0. For n = 2 the first pass
         // stores 0 and the second stores (0 + 1) ^ (0 >> 3) = 1.
         zelto_GotoIfElse(B, zelto_CompareGreaterThan(B, N, int64(C, 0), false),
                          Loop, Done);
         zelto_EmitLabel(B, Loop);
         Value *Sum = zelto_LoadLocal(B, S);
         Value *Index = zelto_LoadLocal(B, I);
         Value *Mixed =
             zelto_Add(B, Sum, zelto_Mul(B, Index, Index, false), false);
         // The shift reads Sum, the value loaded before this pass's store, as s >> 3 reads the old
         // s in the C. Its flag is 1 here, where the C shifts a signed value, and 0 in mix, where
         // the C shifts an unsigned one.
         zelto_StoreLocal(
             B, S,
             zelto_Xor(B, Mixed, zelto_ShiftRight(B, Sum, int64(C, 3), 1)));
         // Next is both stored and compared, so the loop test uses the incremented index, as ++i
         // followed by i < n does.
         Value *Next = zelto_Add(B, Index, int64(C, 1), false);
         zelto_StoreLocal(B, I, Next);
         zelto_GotoIfElse(B, zelto_CompareLessThan(B, Next, N, false), Loop,
                          Done);
         zelto_EmitLabel(B, Done);
         return zelto_LoadLocal(B, S);
       }},
      {"hyp", KernelSources,
       [](BodyBuilder *B, Module &M) {
         LLVMContext &C = M.getContext();
         // The downcast is needed because the float-constant export takes the custom context type.
         // It holds only if the module's context was created as one.
         auto &Ctx = static_cast<ZeltoCustomContext &>(C);
         Type *F64 = Type::getDoubleTy(C);
         Value *D = zelto_ConvertTo(B, zelto_LoadArgument(B, 0), 1, F64, 1);
         Value *Sum = zelto_Add(B, zelto_Mul(B, D, D, false),
                                zelto_ConstantFloat64(&Ctx, 2.0), false);
         // sqrt is only declared in the module being built, so the JIT must resolve that external
         // by name when it compiles, as ProcessFunctionsResolveByName checks for cbrt.
         ZeltoFunctionDeclBuilder *Decl =
             zelto_BeginFunction(&M, F64, false, "sqrt");
         zelto_AddFunctionParameter(Decl, F64, "x", false, ZELTO_EXTENSION_NONE,
                                    ZELTO_PASS_PLAIN);
         ZeltoCallBuilder *Call =
             zelto_BeginCall(B, zelto_EndFunction(Decl), ZELTO_TAIL_NONE);
         zelto_AddCallArgument(B, Call, Sum);
         Value *Root = zelto_EndCall(B, Call);
         // Scales by 1000 before converting back, so the truncation keeps three decimals: x = 1
         // gives sqrt(3) * 1000 = 1732.05..., which becomes 1732.
         return zelto_ConvertTo(
             B, zelto_Mul(B, Root, zelto_ConstantFloat64(&Ctx, 1000.0), false),
             1, Type::getInt64Ty(C), 1);
       }},
  };
}

// Covers zero, small values, negatives and magnitudes up to about 1e8. hyp squares its input in
// double, so -99999999 still gives a finite value near 1e16.
const int64_t KernelInputs[] = {0,     1,        2,         7,      -3,
                                100,   1000,     65537,     -4242,  123456,
                                99991, 10000000, -99999999, 3000000};

// Inputs that keep the loop kernel short.
bool fitsKernel(const char *Name, int64_t Input) {
  // Only sumsq is limited, since it runs n passes. The filter drops its negative inputs and those
  // over 100000, such as 3000000 and 10000000. Every other kernel takes all inputs.
  return StringRef(Name) != "sumsq" || (Input >= 0 && Input <= 100000);
}

// Builds all four kernels into one module per CPU kind, compiles each by name and compares it with
// clang's build of the same C on every input that fitsKernel allows.
TEST(JitTest, KernelsGiveClangsResultsForEveryRunnableCpuKind) {
  ClangOracle Oracle(KernelSources);
  int32_t HostKind = zelto_GetTargetCpuFromHost();
  for (int32_t Kind : {ZELTO_CPU_AUTO, ZELTO_CPU_X64_SSE2, ZELTO_CPU_X64_SSE4,
                       ZELTO_CPU_AVX, ZELTO_CPU_AVX2}) {
    // Kinds are compared as numbers, so any kind above the host's is skipped; its code might use
    // instructions this processor lacks.
    if (Kind > HostKind)
      continue;
    JitHarness H(Kind);
    ASSERT_NE(H.Jit, nullptr);
    Module *M = H.newModule("kernels");
    Type *I64 = Type::getInt64Ty(*H.Ctx);
    for (const KernelCase &Case : kernelCases()) {
      // beginFunction starts an int64_t(int64_t) body under the case's name, and the Value that
      // the case builds becomes the return.
      BodyBuilder *B = beginFunction(*M, Case.Name, I64, {I64});
      zelto_Return(B, Case.Build(B, *M));
      zelto_EndFunctionBody(B);
    }
    // All bodies are finished before the module is added, and every compile comes after the add.
    H.add(M);
    for (const KernelCase &Case : kernelCases()) {
      SCOPED_TRACE(testing::Message()
                   << "CPU kind " << Kind << ", kernel " << Case.Name);
      Kernel *Jitted = H.compile<Kernel>(M, Case.Name);
      Kernel *Expected = Oracle.get<Kernel>(Case.Name);
      ASSERT_NE(Jitted, nullptr);
      ASSERT_NE(Expected, nullptr);
      for (int64_t Input : KernelInputs)
        if (fitsKernel(Case.Name, Input))
          EXPECT_EQ(Jitted(Input), Expected(Input)) << "input " << Input;
    }
  }
}

// A kind one step above the host's is refused: CreateJIT gives null instead of an engine.
TEST(JitTest, KindAboveTheHostGivesNoJit) {
  int32_t HostKind = zelto_GetTargetCpuFromHost();
  // AVX2 is the highest kind listed, so there is no kind above it to try.
  if (HostKind == ZELTO_CPU_AVX2)
    GTEST_SKIP() << "this processor runs every x86-64 kind";
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  ZeltoTargetMachine *Record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, nullptr, HostKind + 1, true,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  EXPECT_EQ(zelto_CreateJIT(Ctx, Record), nullptr);
  // The record keeps its machine.
  zelto_DestroyTargetMachine(Record);
  zelto_DestroyContext(Ctx);
}

// A record's machine serves one engine, which frees it with the record: a
// second JIT over the record, or destroying it under its JIT, would free it
// twice.
TEST(JitDeathTest, RecordOfALiveJitServesNoOtherUse) {
  // The harness already holds a JIT built over H.Record, so both calls below act on a record that
  // is in use.
  JitHarness H;
  ASSERT_NE(H.Jit, nullptr);
  EXPECT_DEATH(zelto_CreateJIT(H.Ctx, H.Record),
               "LLVM ERROR: zelto_CreateJIT: the record's target machine was "
               "already given to a JIT\\.\n");
  EXPECT_DEATH(zelto_DestroyTargetMachine(H.Record),
               "LLVM ERROR: zelto_DestroyTargetMachine: the record belongs to "
               "a JIT, which frees it\\.\n");
}

// Host functions that JIT code reaches through pointer globals.
int64_t HostCalls = 0;
// Counts its calls, so tests can tell that JIT code went through the host. For (8, 5) it gives 8 *
// 5 + 1 = 41.
int64_t hostScale(int64_t Value, int64_t Factor) {
  ++HostCalls;
  return Value * Factor + 1;
}

// "int64_t Name(int64_t x) { return (*PointerName)(x, 5); }" over a new
// pointer global.
void buildCallThroughPointer(Module &M, const char *Name,
                             const char *PointerName, bool Constant) {
  LLVMContext &C = M.getContext();
  Type *I64 = Type::getInt64Ty(C);
  PointerType *Ptr = PointerType::getUnqual(C);
  // The global starts null with external linkage, so registering a host function can write an
  // address into it later. With Constant true it is read-only, and ConstantPointerGlobalIsFatal
  // expects binding it to die.
  auto *Pointer =
      new GlobalVariable(M, Ptr, Constant, GlobalValue::ExternalLinkage,
                         ConstantPointerNull::get(Ptr), PointerName);
  BodyBuilder *B = beginFunction(M, Name, I64, {I64});
  // The callee is loaded on every call, so a binding made after the compile still reaches code
  // that was compiled earlier.
  Value *Callee = zelto_Load(B, Ptr, Pointer, 0, false, false, false, false);
  // The call has type i64(i64, i64), matching hostScale, and its second argument is the fixed 5.
  ZeltoCallBuilder *Call = zelto_BeginIndirectCall(
      B, Callee, FunctionType::get(I64, {I64, I64}, false), ZELTO_TAIL_NONE);
  zelto_AddCallArgument(B, Call, zelto_LoadArgument(B, 0));
  zelto_AddCallArgument(B, Call, int64(C, 5));
  zelto_Return(B, zelto_EndCall(B, Call));
  zelto_EndFunctionBody(B);
}

TEST(JitTest, HostFunctionIsCalledThroughItsPointerGlobal) {
  JitHarness H;
  Module *M = H.newModule("callback");
  buildCallThroughPointer(*M, "callHost", "hostScale_Ptr", false);
  H.add(M);
  // The name "hostScale" fills the global "hostScale_Ptr", the name with _Ptr appended, as every
  // pairing in these tests has it.
  zelto_JITRegisterExternalFunction(H.Jit, nullptr, "hostScale",
                                    reinterpret_cast<void *>(&hostScale));
  Kernel *CallHost = H.compile<Kernel>(M, "callHost");
  ASSERT_NE(CallHost, nullptr);
  HostCalls = 0;
  // 8 * 5 + 1 = 41 and -2 * 5 + 1 = -9, and HostCalls counts each call once.
  EXPECT_EQ(CallHost(8), 41);
  EXPECT_EQ(CallHost(-2), -9);
  EXPECT_EQ(HostCalls, 2);
}

TEST(JitTest, HostFunctionCanBeBoundAfterTheCompile) {
  JitHarness H;
  Module *M = H.newModule("late");
  buildCallThroughPointer(*M, "callHost", "hostScale_Ptr", false);
  H.add(M);
  // The compile comes before the binding, so the global is still null at this point.
  Kernel *CallHost = H.compile<Kernel>(M, "callHost");
  ASSERT_NE(CallHost, nullptr);
  zelto_JITRegisterExternalFunction(H.Jit, nullptr, "hostScale",
                                    reinterpret_cast<void *>(&hostScale));
  // 1 * 5 + 1 = 6 shows that the load at call time sees the late address.
  EXPECT_EQ(CallHost(1), 6);
}

TEST(JitTest, ExternalFunctionWithoutPointerGlobalIsIgnored) {
  JitHarness H;
  Module *M = H.newModule("nothing");
  buildCallThroughPointer(*M, "callHost", "hostScale_Ptr", false);
  H.add(M);
  // A module that only declares a pointer global does not define it.
  Module *Declaring = H.newModule("declaring");
  // The null initializer leaves this global a declaration, with no definition to fill.
  new GlobalVariable(*Declaring, PointerType::getUnqual(*H.Ctx), false,
                     GlobalValue::ExternalLinkage, nullptr, "otherHost_Ptr");
  H.add(Declaring);
  // None of these names has a pointer global that a module defines, and no
  // symbol of the process may stand in for one.
  for (const char *Name :
       {"noSuchHostFunction", "memset", "hostScale_Ptr", "otherHost"})
    zelto_JITRegisterExternalFunction(H.Jit, nullptr, Name,
                                      reinterpret_cast<void *>(&hostScale));
  // Binding the real name last shows that the ignored names left the module intact: 2 * 5 + 1 =
  // 11.
  zelto_JITRegisterExternalFunction(H.Jit, nullptr, "hostScale",
                                    reinterpret_cast<void *>(&hostScale));
  Kernel *CallHost = H.compile<Kernel>(M, "callHost");
  ASSERT_NE(CallHost, nullptr);
  EXPECT_EQ(CallHost(2), 11);
}

// The fatal error comes from the binding itself, before any call is made.
TEST(JitDeathTest, ConstantPointerGlobalIsFatal) {
  EXPECT_DEATH(
      {
        JitHarness H;
        Module *M = H.newModule("constant");
        buildCallThroughPointer(*M, "callHost", "hostScale_Ptr", true);
        H.add(M);
        zelto_JITRegisterExternalFunction(H.Jit, nullptr, "hostScale",
                                          reinterpret_cast<void *>(&hostScale));
      },
      "LLVM ERROR: The pointer global hostScale_Ptr is constant and cannot "
      "take the host's address");
}

// Calls cross modules by symbol name: User only declares twice, and Lib defines it.
TEST(JitTest, FunctionsCallAcrossModules) {
  JitHarness H;
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  Module *Lib = H.newModule("lib");
  BodyBuilder *B = beginFunction(*Lib, "twice", I64, {I64});
  Value *X = zelto_LoadArgument(B, 0);
  zelto_Return(B, zelto_Add(B, X, X, false));
  zelto_EndFunctionBody(B);

  Module *User = H.newModule("user");
  Function *Twice =
      Function::Create(FunctionType::get(I64, {I64}, false),
                       GlobalValue::ExternalLinkage, "twice", User);
  B = beginFunction(*User, "quad", I64, {I64});
  // quad is twice(twice(x)) + 1, so 10 gives 40 + 1 = 41.
  Value *Quadrupled = callFunction(
      B, Twice, {callFunction(B, Twice, {zelto_LoadArgument(B, 0)})});
  zelto_Return(B, zelto_Add(B, Quadrupled, int64(*H.Ctx, 1), false));
  zelto_EndFunctionBody(B);
  H.add(Lib);
  H.add(User);
  Kernel *Quad = H.compile<Kernel>(User, "quad");
  ASSERT_NE(Quad, nullptr);
  EXPECT_EQ(Quad(10), 41);

  // A module registered after a compile is compiled by the next one.
  Module *Late = H.newModule("late");
  // Late declares quad without a body, so the next compile must take in Late and resolve quad to
  // User's definition, which is already compiled.
  Function *QuadDecl =
      Function::Create(FunctionType::get(I64, {I64}, false),
                       GlobalValue::ExternalLinkage, "quad", Late);
  B = beginFunction(*Late, "octo", I64, {I64});
  zelto_Return(B, callFunction(B, QuadDecl, {zelto_LoadArgument(B, 0)}));
  zelto_EndFunctionBody(B);
  H.add(Late);
  Kernel *Octo = H.compile<Kernel>(Late, "octo");
  ASSERT_NE(Octo, nullptr);
  // quad(3) is 12 + 1 = 13.
  EXPECT_EQ(Octo(3), 13);
}

// Lookup is confined to the named module. two exists only in Second, so asking First for it gives
// address 0, as does a name defined nowhere.
TEST(JitTest, FunctionMissingFromTheGivenModuleGivesZero) {
  JitHarness H;
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  Module *First = H.newModule("first");
  BodyBuilder *B = beginFunction(*First, "one", I64, {I64});
  zelto_Return(B, int64(*H.Ctx, 1));
  zelto_EndFunctionBody(B);
  Module *Second = H.newModule("second");
  B = beginFunction(*Second, "two", I64, {I64});
  zelto_Return(B, int64(*H.Ctx, 2));
  zelto_EndFunctionBody(B);
  H.add(First);
  H.add(Second);
  EXPECT_EQ(zelto_JITCompileFunction(H.Jit, First, "two", nullptr), 0u);
  EXPECT_EQ(zelto_JITCompileFunction(H.Jit, First, "absent", nullptr), 0u);
  Kernel *Two = H.compile<Kernel>(Second, "two");
  ASSERT_NE(Two, nullptr);
  EXPECT_EQ(Two(0), 2);
}

TEST(JitTest, LinkOnceODRCopiesInTwoModulesStayApart) {
  JitHarness H;
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  Module *Modules[2];
  // Both modules define a hidden linkonce_odr helper under the same name but with different
  // bodies, returning 100 and 101, which that linkage would let one copy stand for both.
  for (int64_t Index : {0, 1}) {
    Module *M = H.newModule(Index ? "b" : "a");
    Function *Helper =
        Function::Create(FunctionType::get(I64, {}, false),
                         GlobalValue::LinkOnceODRLinkage, "helper", M);
    Helper->setVisibility(GlobalValue::HiddenVisibility);
    BodyBuilder *B = zelto_BeginFunctionBody(Helper, 0);
    zelto_Return(B, int64(*H.Ctx, 100 + Index));
    zelto_EndFunctionBody(B);
    // Keeps the helper out of its caller, so each entry makes a real call to its own module's
    // copy; inlined copies could not show whether the symbols clashed.
    Helper->addFnAttr(Attribute::NoInline);
    B = beginFunction(*M, Index ? "entryB" : "entryA", I64, {I64});
    zelto_Return(B, callFunction(B, Helper));
    zelto_EndFunctionBody(B);
    H.add(M);
    // After registration the helper is internal, default-visibility and dso_local, so each copy is
    // private to its module.
    EXPECT_TRUE(Helper->hasInternalLinkage());
    EXPECT_EQ(Helper->getVisibility(), GlobalValue::DefaultVisibility);
    EXPECT_TRUE(Helper->isDSOLocal());
    Modules[Index] = M;
  }
  Kernel *A = H.compile<Kernel>(Modules[0], "entryA");
  Kernel *B = H.compile<Kernel>(Modules[1], "entryB");
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  // Each entry reaches its own copy: 100 from a and 101 from b.
  EXPECT_EQ(A(0), 100);
  EXPECT_EQ(B(0), 101);
}

// Only linkonce_odr is rewritten on registration; linkonce, weak_odr and external functions keep
// their linkage.
TEST(JitTest, RegistrationKeepsOtherLinkages) {
  JitHarness H;
  Module *M = H.newModule("linkages");
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  const GlobalValue::LinkageTypes Kept[] = {GlobalValue::LinkOnceAnyLinkage,
                                            GlobalValue::WeakODRLinkage,
                                            GlobalValue::ExternalLinkage};
  std::vector<Function *> Functions;
  for (GlobalValue::LinkageTypes Linkage : Kept) {
    Function *F = Function::Create(FunctionType::get(I64, {}, false), Linkage,
                                   "f" + std::to_string(Functions.size()), M);
    BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    zelto_Return(B, int64(*H.Ctx, 7));
    zelto_EndFunctionBody(B);
    Functions.push_back(F);
  }
  H.add(M);
  for (size_t I = 0; I < Functions.size(); ++I)
    EXPECT_EQ(Functions[I]->getLinkage(), Kept[I]);
  // The module also carries the engine's own triple and layout now.
  EXPECT_EQ(M->getTargetTriple(), H.Record->targetMachine->getTargetTriple());
}

// Runtime routines that JIT code may call without a module defining them,
// also under the underscored names of Mach-O objects.
TEST(JitTest, RuntimeRoutinesBehaveAsTheCRuntime) {
  // Each platform gets its own harness. Mach-O code is still run in this process, reaching the
  // routines under their underscored names.
  for (int32_t Platform : {ZELTO_PLATFORM_LINUX, ZELTO_PLATFORM_MACOS}) {
    SCOPED_TRACE(testing::Message() << "platform " << Platform);
    bool MachO = Platform == ZELTO_PLATFORM_MACOS;
    JitHarness H(ZELTO_CPU_AUTO, Platform);
    LLVMContext &C = *H.Ctx;
    Module *M = H.newModule("runtime");
    Type *I64 = Type::getInt64Ty(C);
    Type *F32 = Type::getFloatTy(C);
    Type *Ptr = PointerType::getUnqual(C);
    Type *Void = Type::getVoidTy(C);
    // Emits an entry that forwards its three arguments to the named routine. Both routines are
    // declared as ptr(ptr, ptr, i64), so memmove and memcpy share one shape.
    auto copyRoutine = [&](const char *Routine, const char *Entry) {
      FunctionCallee Callee = M->getOrInsertFunction(
          Routine, FunctionType::get(Ptr, {Ptr, Ptr, I64}, false));
      BodyBuilder *B = beginFunction(*M, Entry, Void, {Ptr, Ptr, I64});
      callFunction(B, Callee,
                   {zelto_LoadArgument(B, 0), zelto_LoadArgument(B, 1),
                    zelto_LoadArgument(B, 2)});
      zelto_Return(B, nullptr);
      zelto_EndFunctionBody(B);
    };
    copyRoutine("memmove", "doMemmove");
    copyRoutine("memcpy", "doMemcpy");
    // memset's fill value is an i32, so the byte 0x5a is passed as int32.
    FunctionCallee Memset = M->getOrInsertFunction(
        "memset",
        FunctionType::get(Ptr, {Ptr, Type::getInt32Ty(C), I64}, false));
    BodyBuilder *B = beginFunction(*M, "doMemset", Void, {Ptr, I64});
    callFunction(
        B, Memset,
        {zelto_LoadArgument(B, 0), int32(C, 0x5a), zelto_LoadArgument(B, 1)});
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    // __bzero is declared void(ptr, i64). Names are written unprefixed in the module; the Mach-O
    // object adds the underscore, as the _cbrt message in the death test below shows.
    FunctionCallee Bzero = M->getOrInsertFunction(
        "__bzero", FunctionType::get(Void, {Ptr, I64}, false));
    B = beginFunction(*M, "doBzero", Void, {Ptr, I64});
    callFunction(B, Bzero,
                 {zelto_LoadArgument(B, 0), zelto_LoadArgument(B, 1)});
    zelto_Return(B, nullptr);
    zelto_EndFunctionBody(B);
    // The runtime serves fmodf under its own name only.
    if (!MachO) {
      FunctionCallee Fmodf = M->getOrInsertFunction(
          "fmodf", FunctionType::get(F32, {F32, F32}, false));
      B = beginFunction(*M, "doFmodf", F32, {F32, F32});
      zelto_Return(B, callFunction(B, Fmodf,
                                   {zelto_LoadArgument(B, 0),
                                    zelto_LoadArgument(B, 1)}));
      zelto_EndFunctionBody(B);
    }
    // The module is added once every entry exists, and each compile below asks it for a single
    // entry.
    H.add(M);

    using CopyFn = void(void *, const void *, int64_t);
    for (const char *Entry : {"doMemmove", "doMemcpy"}) {
      SCOPED_TRACE(Entry);
      auto *Copy = H.compile<CopyFn>(M, Entry);
      ASSERT_NE(Copy, nullptr);
      // Overlapping both ways: the result must be memmove's.
      for (int Shift : {3, -3}) {
        char Jitted[32], Expected[32];
        for (int I = 0; I < 32; ++I)
          Jitted[I] = Expected[I] = char('a' + I % 26);
        char *To = Jitted + 8 + Shift;
        Copy(To, Jitted + 8, 12);
        std::memmove(Expected + 8 + Shift, Expected + 8, 12);
        EXPECT_EQ(std::string(Jitted, 32), std::string(Expected, 32));
      }
    }
    char Buffer[16];
    std::memset(Buffer, 1, sizeof(Buffer));
    // From a buffer of ones, five bytes from index 2 become 0x5a, which sets indices 2 to 6.
    H.compile<void(void *, int64_t)>(M, "doMemset")(Buffer + 2, 5);
    EXPECT_EQ(std::string(Buffer, 16),
              std::string("\1\1\x5a\x5a\x5a\x5a\x5a\1\1\1\1\1\1\1\1\1", 16));
    // Zeroing three bytes from index 1 clears indices 1 to 3, overwriting the first two 0x5a bytes
    // and leaving 4 to 6 at 0x5a.
    H.compile<void(void *, int64_t)>(M, "doBzero")(Buffer + 1, 3);
    EXPECT_EQ(std::string(Buffer, 16),
              std::string("\1\0\0\0\x5a\x5a\x5a\1\1\1\1\1\1\1\1\1", 16));
    if (MachO)
      continue;
    // Reached only on Linux, since the Mach-O module holds no doFmodf.
    auto *Mod = H.compile<float(float, float)>(M, "doFmodf");
    ASSERT_NE(Mod, nullptr);
    // The pairs cover a negative dividend, a huge one and a divisor not exact in binary. Each
    // result must equal fmod exactly, since == compares the floats themselves.
    for (auto [X, Y] :
         {std::pair{7.5f, 2.0f}, {-7.5f, 2.0f}, {1e30f, 3.0f}, {0.3f, 0.1f}})
      EXPECT_EQ(Mod(X, Y), std::fmod(X, Y)) << X << " " << Y;
  }
}

// cbrt is neither defined by a module nor, per the runtime test, among the routines the runtime
// serves, so it must come from the process by name.
TEST(JitTest, ProcessFunctionsResolveByName) {
  JitHarness H;
  Module *M = H.newModule("libm");
  Type *F64 = Type::getDoubleTy(*H.Ctx);
  FunctionCallee Cbrt =
      M->getOrInsertFunction("cbrt", FunctionType::get(F64, {F64}, false));
  BodyBuilder *B = beginFunction(*M, "doCbrt", F64, {F64});
  zelto_Return(B, callFunction(B, Cbrt, {zelto_LoadArgument(B, 0)}));
  zelto_EndFunctionBody(B);
  H.add(M);
  auto *Root = H.compile<double(double)>(M, "doCbrt");
  ASSERT_NE(Root, nullptr);
  // 27 is a perfect cube and 2 is not, so the second check compares an inexact result with the
  // host's own cbrt.
  EXPECT_EQ(Root(27.0), std::cbrt(27.0));
  EXPECT_EQ(Root(2.0), std::cbrt(2.0));
}

// Nothing defines zelto_test_nowhere, so the compile ends in LLVM's unresolved-external message
// instead of returning.
TEST(JitDeathTest, UnresolvedExternalIsFatal) {
  EXPECT_DEATH(
      {
        JitHarness H;
        Module *M = H.newModule("unresolved");
        Type *I64 = Type::getInt64Ty(*H.Ctx);
        FunctionCallee Missing = M->getOrInsertFunction(
            "zelto_test_nowhere", FunctionType::get(I64, {}, false));
        BodyBuilder *B = beginFunction(*M, "callsNowhere", I64, {I64});
        zelto_Return(B, callFunction(B, Missing));
        zelto_EndFunctionBody(B);
        H.add(M);
        zelto_JITCompileFunction(H.Jit, M, "callsNowhere", nullptr);
      },
      "LLVM ERROR: Attempt to call to an unresolved external function: "
      "zelto_test_nowhere");
}

// A registered module whose function "badAsm" holds inline assembly that the
// assembler rejects, beside the pointer global "host_Ptr".
Module *registerBadAssembly(JitHarness &H) {
  // The failing function shares its module with callHost's pointer global, so both compiling
  // badAsm and binding "host" reach the same failing code generation.
  Module *M = H.newModule("asm");
  buildCallThroughPointer(*M, "callHost", "host_Ptr", false);
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  BodyBuilder *B = beginFunction(*M, "badAsm", I64, {I64});
  // The inline asm is marked as having side effects, so it stays in the body until the assembler
  // parses its text, which names no instruction.
  B->CreateCall(
      InlineAsm::get(FunctionType::get(Type::getVoidTy(*H.Ctx), false),
                     "not_an_instruction", "", true));
  zelto_Return(B, zelto_LoadArgument(B, 0));
  zelto_EndFunctionBody(B);
  H.add(M);
  return M;
}

// LLVM would end the process with exit(1), out of reach of the host's hook.
TEST(JitDeathTest, CodeGenerationErrorEndsInTheFatalPath) {
  // The ".*" lets any text stand between the LLVM prefix and the assembler's complaint.
  const char *Fatal =
      "LLVM ERROR: .*invalid instruction mnemonic 'not_an_instruction'";
  EXPECT_DEATH(
      {
        JitHarness H;
        Module *M = registerBadAssembly(H);
        zelto_JITCompileFunction(H.Jit, M, "badAsm", nullptr);
      },
      Fatal);
  // Binding a host function compiles the module of its pointer global.
  EXPECT_DEATH(
      {
        JitHarness H;
        registerBadAssembly(H);
        zelto_JITRegisterExternalFunction(H.Jit, nullptr, "host",
                                          reinterpret_cast<void *>(&hostScale));
      },
      Fatal);
}

TEST(JitDeathTest, UnboundModuleIsFatal) {
  // A module that was begun but never bound to a target machine cannot be registered.
  EXPECT_DEATH(
      {
        JitHarness H;
        zelto_JITRegisterModule(H.Jit, zelto_BeginModule(H.Ctx, "unbound"));
      },
      "LLVM ERROR: The specified module must be attached to a TargetMachine "
      "via zelto_SetTargetMachineForModule");
}

// Code bound for another target would be compiled for the JIT's while it
// calls and lays out things for the other.
TEST(JitDeathTest, ModuleBoundToAnotherRecordIsFatalNamingBoth) {
  // Aot is a separate record for the same Linux ELF triple but with CPU kind SSE4, while the
  // harness uses auto. Although the triples match, the kinds differ, so registration dies. The
  // pattern is anchored at both ends, so nothing else may be printed.
  EXPECT_DEATH(
      {
        JitHarness H;
        ZeltoTargetMachine *Aot = zelto_CreateTargetMachine(
            ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_X64_SSE4, false,
            ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
            ZELTO_FLOAT_MODE_STANDARD, 0, false);
        Module *M = zelto_BeginModule(H.Ctx, "ahead");
        zelto_SetTargetMachineForModule(M, Aot);
        zelto_JITRegisterModule(H.Jit, M);
      },
      "^LLVM ERROR: The module 'ahead' was bound to x86_64-pc-linux-elf "
      "\\(CPU kind x64_sse4\\) and cannot be JIT-compiled for "
      "x86_64-pc-linux-elf \\(CPU kind auto\\)\n$");
}

// The mapping that holds the compiled function must be readable and executable but not writable.
TEST(JitTest, CompiledCodeIsNeverWritable) {
  JitHarness H;
  Module *M = H.newModule("pages");
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  BodyBuilder *B = beginFunction(*M, "seven", I64, {I64});
  zelto_Return(B, int64(*H.Ctx, 7));
  zelto_EndFunctionBody(B);
  H.add(M);
  uint64_t Address = zelto_JITCompileFunction(H.Jit, M, "seven", nullptr);
  ASSERT_NE(Address, 0u);
  // "r-xp" is the permission field of the mapping that contains the address: read, no write,
  // execute, private.
  EXPECT_EQ(mappingPermissions(reinterpret_cast<void *>(Address)), "r-xp");
}

// The dump's calls, in order.
std::vector<std::string> DumpLines;
// Appends each callback text as one entry. DumpLines is global and shared across tests, so every
// test clears it before the compile it inspects.
void collectDump(const char *Text) { DumpLines.push_back(Text); }

// The instructions that follow each header, by function name.
std::vector<std::pair<std::string, std::vector<std::string>>>
splitDump(const std::vector<std::string> &Lines) {
  // A line starting with "function " opens an entry keyed by the whole header, including its
  // newline and any "(main)" mark. Other lines are trimmed and filed under the latest header.
  std::vector<std::pair<std::string, std::vector<std::string>>> Functions;
  for (const std::string &Line : Lines) {
    if (StringRef(Line).starts_with("function ")) {
      Functions.push_back({Line, {}});
      continue;
    }
    // A line before any header has nowhere to go, so it is reported as a failure and dropped.
    if (Functions.empty())
      ADD_FAILURE() << "instruction before any header: " << Line;
    else
      Functions.back().second.push_back(StringRef(Line).trim().str());
  }
  return Functions;
}

TEST(JitTest, DumpShowsEveryCompiledFunctionWithTheRequestedOneMarked) {
  JitHarness H;
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  Module *First = H.newModule("first");
  BodyBuilder *B = beginFunction(*First, "addPair", I64, {I64, I64});
  zelto_Return(B, zelto_Add(B, zelto_LoadArgument(B, 0),
                            zelto_LoadArgument(B, 1), false));
  zelto_EndFunctionBody(B);
  B = beginFunction(*First, "negate", I64, {I64});
  zelto_Return(B, zelto_Neg(B, zelto_LoadArgument(B, 0)));
  zelto_EndFunctionBody(B);
  Module *Second = H.newModule("second");
  B = beginFunction(*Second, "answer", I64, {});
  zelto_Return(B, int64(*H.Ctx, 42));
  zelto_EndFunctionBody(B);
  H.add(First);
  H.add(Second);

  DumpLines.clear();
  // negate is requested with the dump callback. addPair, from the same module, is compiled too and
  // appears without the mark.
  ASSERT_NE(zelto_JITCompileFunction(H.Jit, First, "negate", collectDump), 0u);
  auto Dump = splitDump(DumpLines);
  // Only the module that defines the function has been compiled.
  ASSERT_EQ(Dump.size(), 2u);
  EXPECT_EQ(Dump[0].first, "function addPair:\n");
  // The expected text is x86-64 in Intel syntax; addPair becomes a single lea over the two
  // argument registers.
  EXPECT_EQ(Dump[0].second,
            (std::vector<std::string>{"lea\trax, [rdi + rsi]", "ret"}));
  EXPECT_EQ(Dump[1].first, "function negate: (main)\n");
  EXPECT_EQ(Dump[1].second,
            (std::vector<std::string>{"mov\trax, rdi", "neg\trax", "ret"}));

  DumpLines.clear();
  // Compiling from Second dumps all three functions; the mark moves to answer and is gone from
  // negate.
  ASSERT_NE(zelto_JITCompileFunction(H.Jit, Second, "answer", collectDump), 0u);
  Dump = splitDump(DumpLines);
  ASSERT_EQ(Dump.size(), 3u);
  EXPECT_EQ(Dump[0].first, "function addPair:\n");
  EXPECT_EQ(Dump[1].first, "function negate:\n");
  EXPECT_EQ(Dump[2].first, "function answer: (main)\n");
  EXPECT_EQ(Dump[2].second, (std::vector<std::string>{"mov\teax, 42", "ret"}));

  // Without a callback nothing is dumped.
  DumpLines.clear();
  // A compile without a callback still gives the address but adds nothing to DumpLines.
  EXPECT_NE(zelto_JITCompileFunction(H.Jit, Second, "answer", nullptr), 0u);
  EXPECT_TRUE(DumpLines.empty());
}

TEST(JitTest, DumpMarksTheRequestedFunctionUnderItsObjectName) {
  // Mach-O objects name symbols with a leading underscore.
  JitHarness H(ZELTO_CPU_AUTO, ZELTO_PLATFORM_MACOS);
  ASSERT_NE(H.Jit, nullptr);
  Module *M = H.newModule("macho");
  Type *I64 = Type::getInt64Ty(*H.Ctx);
  BodyBuilder *B = beginFunction(*M, "square", I64, {I64});
  Value *X = zelto_LoadArgument(B, 0);
  zelto_Return(B, zelto_Mul(B, X, X, false));
  zelto_EndFunctionBody(B);
  H.add(M);
  DumpLines.clear();
  // The harness forwards the callback, so the dump covers this compile too.
  Kernel *Square = H.compile<Kernel>(M, "square", collectDump);
  ASSERT_NE(Square, nullptr);
  EXPECT_EQ(Square(-9), 81);
  auto Dump = splitDump(DumpLines);
  ASSERT_EQ(Dump.size(), 1u);
  // The header uses the object's symbol name, underscore included, and still carries the mark.
  EXPECT_EQ(Dump[0].first, "function _square: (main)\n");
  EXPECT_EQ(Dump[0].second.back(), "ret");
}

TEST(JitDeathTest, MachOCodeCannotReachThisProcesssFunctions) {
  // Mach-O code runs here, but its symbols carry an underscore that this
  // Linux process's names lack: the call ends in the fatal path, not a crash.
  EXPECT_DEATH(
      {
        JitHarness H(ZELTO_CPU_AUTO, ZELTO_PLATFORM_MACOS);
        Module *M = H.newModule("macho");
        Type *F64 = Type::getDoubleTy(*H.Ctx);
        FunctionCallee Cbrt = M->getOrInsertFunction(
            "cbrt", FunctionType::get(F64, {F64}, false));
        BodyBuilder *B = beginFunction(*M, "doCbrt", F64, {F64});
        zelto_Return(B, callFunction(B, Cbrt, {zelto_LoadArgument(B, 0)}));
        zelto_EndFunctionBody(B);
        H.add(M);
        zelto_JITCompileFunction(H.Jit, M, "doCbrt", nullptr);
      },
      "LLVM ERROR: Attempt to call to an unresolved external function: _cbrt");
}

} // namespace

namespace {

// The f16c target attribute lets this one function use the conversion instruction without enabling
// it for the whole file; the test calls it only once __builtin_cpu_supports("f16c") holds. The
// half arrives in the low 16 bits, and the widened float's bits are returned.
__attribute__((target("f16c"))) uint32_t widenOnThisCpu(uint64_t Half) {
  float Value = _cvtsh_ss(static_cast<unsigned short>(Half));
  uint32_t Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  return Bits;
}

// Takes a float's bit pattern from the low 32 bits and rounds it to the nearest half. Naming the
// rounding mode in the immediate keeps the result independent of MXCSR.
__attribute__((target("f16c"))) uint16_t narrowOnThisCpu(uint64_t Bits) {
  float Value;
  uint32_t Single = static_cast<uint32_t>(Bits);
  std::memcpy(&Value, &Single, sizeof(Value));
  return _cvtss_sh(Value, _MM_FROUND_TO_NEAREST_INT);
}

// No instruction narrows a double here: the compiler's own conversion, which
// rounds once, is the reference.
uint16_t narrowDouble(uint64_t Bits) {
  // The bits arrive as a uint64_t parsed from the host's hex output and are reinterpreted as a
  // double, not converted.
  double Value;
  std::memcpy(&Value, &Bits, sizeof(Value));
  _Float16 Half = static_cast<_Float16>(Value);
  uint16_t Result;
  std::memcpy(&Result, &Half, sizeof(Result));
  return Result;
}

// Reinterprets by memcpy of sizeof(T) bytes from the start of B. On this little-endian target, a
// uint32_t holding a float's pattern gives that float.
template <typename T, typename Bits> T fromBits(Bits B) {
  T Value;
  std::memcpy(&Value, &B, sizeof(Value));
  return Value;
}

// Chooses the width by sizeof(T): a 4-byte type gives its pattern zero-extended to 64 bits, and
// anything else is copied as 8 bytes. Only float and double are passed here.
template <typename T> uint64_t toBits(T Value) {
  if constexpr (sizeof(T) == 4) {
    uint32_t B;
    std::memcpy(&B, &Value, sizeof(B));
    return B;
  } else {
    uint64_t B;
    std::memcpy(&B, &Value, sizeof(B));
    return B;
  }
}

} // namespace

// Without F16C and FMA, LLVM turns half-precision conversions into libgcc
// calls and fused multiply-adds into fmaf and fma; C math calls with errno
// semantics stay calls. A C host that uses no math and loads the library with
// dlopen has none of these in its process's symbol search. Its results must
// match this processor's own conversions and the C library; the macOS run
// reaches the same routines under their underscored names.
TEST(JitTest, RuntimeRoutinesServeAHostWithoutMathOrLibgcc) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime brings the C math library and "
                  "libgcc_s into the host, which must run without them";
#endif
  // The references use F16C instructions, so a processor without them has nothing to compare
  // against.
  if (!__builtin_cpu_supports("f16c"))
    GTEST_SKIP() << "this processor has no F16C to compare with";
  for (int Platform : {ZELTO_PLATFORM_LINUX, ZELTO_PLATFORM_MACOS}) {
    SCOPED_TRACE(testing::Message() << "platform " << Platform);
    // Runs the separate host program with the library path and platform number. stderr is merged
    // into stdout, so any stray message shows up below as an unexpected line.
    CommandResult R = runCommand(
        std::string(ZELTO_JIT_RUNTIME_HOST " " ZELTO_LIBRARY_PATH " ") +
        std::to_string(Platform) + " 2>&1");
    ASSERT_TRUE(R.Succeeded) << R.Output;
    std::map<std::string, int> Counts;
    std::istringstream Lines(R.Output);
    // Each line is a name followed by hex fields. For every name but visible, the last field is
    // the JIT's result and the earlier fields are its inputs.
    for (std::string Line; std::getline(Lines, Line);) {
      SCOPED_TRACE(Line);
      std::istringstream Fields(Line);
      std::string Name;
      Fields >> Name;
      std::vector<uint64_t> V;
      for (std::string Hex; Fields >> Hex;)
        V.push_back(std::stoull(Hex, nullptr, 16));
      ++Counts[Name];
      // NaN results match when both are NaN, since their bit patterns can differ; every other
      // result must match bit for bit.
      auto sameDouble = [](uint64_t Got, double Want) {
        return std::isnan(Want) ? std::isnan(fromBits<double>(Got))
                                : Got == toBits(Want);
      };
      // visible must carry exactly two zero fields. The other checks use at(), which throws on a
      // short line instead of reading past the end.
      if (Name == "visible")
        EXPECT_EQ(V, (std::vector<uint64_t>{0, 0}));
      else if (Name == "widen")
        EXPECT_EQ(V.at(1), widenOnThisCpu(V.at(0)));
      else if (Name == "narrow")
        EXPECT_EQ(V.at(1), narrowOnThisCpu(V.at(0)));
      else if (Name == "narrow_double")
        EXPECT_EQ(V.at(1), narrowDouble(V.at(0)));
      else if (Name == "fused")
        EXPECT_EQ(V.at(3),
                  toBits(std::fma(fromBits<float>(uint32_t(V.at(0))),
                                  fromBits<float>(uint32_t(V.at(1))),
                                  fromBits<float>(uint32_t(V.at(2))))));
      else if (Name == "fused_double")
        EXPECT_EQ(V.at(3), toBits(std::fma(fromBits<double>(V.at(0)),
                                           fromBits<double>(V.at(1)),
                                           fromBits<double>(V.at(2)))));
      else if (Name == "root")
        EXPECT_TRUE(sameDouble(V.at(1), std::sqrt(fromBits<double>(V.at(0)))));
      else if (Name == "power")
        EXPECT_TRUE(sameDouble(V.at(2), std::pow(fromBits<double>(V.at(0)),
                                                 fromBits<double>(V.at(1)))));
      else
        ADD_FAILURE() << "unexpected line";
    }
    // Exact counts per name, so a check that ran too often or not at all also fails. root and
    // power lines come only from the Linux run.
    std::map<std::string, int> Expected = {{"visible", 1}, {"widen", 8},
                                           {"narrow", 8},  {"narrow_double", 4},
                                           {"fused", 1},   {"fused_double", 1}};
    if (Platform == ZELTO_PLATFORM_LINUX) {
      Expected["root"] = 3;
      Expected["power"] = 3;
    }
    EXPECT_EQ(Counts, Expected);
  }
}

// The record a JIT is made over is never given back to the host, so
// destroying the JIT frees it: JITs made and destroyed in a row keep the heap
// flat.
TEST(JitTest, DestroyingJitsKeepsTheHeapFlat) {
  // Each cycle makes a context, a record and a JIT, destroys the JIT, which takes the record with
  // it, and then the context. The record is never destroyed directly.
  auto cycle = [] {
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    ZeltoTargetMachine *Record = zelto_CreateTargetMachine(
        ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_AUTO, true,
        ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
        ZELTO_FLOAT_MODE_STANDARD, 0, false);
    zelto_DestroyJIT(zelto_CreateJIT(Ctx, Record));
    zelto_DestroyContext(Ctx);
  };
  // Twenty warm-up cycles let one-time allocations settle before the baseline is read.
  for (int I = 0; I < 20; ++I)
    cycle();
  // uordblks is glibc's count of bytes in chunks currently allocated.
  size_t Before = mallinfo2().uordblks;
  for (int I = 0; I < 1000; ++I)
    cycle();
  // The bound is half the cost of losing every record, so a record leaked per cycle exceeds it,
  // while settled caches stay below it.
  size_t After = mallinfo2().uordblks;
  // 1000 lost records would be about 48 KiB with the allocator's headers;
  // LLVM's own caches settle at a few KiB.
  EXPECT_LT(After, Before + 24 * 1024);
}

// Each thread has its own context and JIT; nothing but the process-wide
// set-up is shared. Every round starts the threads together, so building,
// resolving math through each context's shared module, optimising, compiling
// and running overlap.
TEST(JitTest, JitsOnSeveralThreadsRunAtOnce) {
  // One oracle is built before the threads start, and each worker looks its kernels up in it.
  ClangOracle Oracle(KernelSources);
  constexpr int Threads = 4, Rounds = 3;
  std::atomic<int> Arrived{0};
  std::vector<std::string> Failures(Threads);
  auto work = [&](int T) {
    for (int Round = 0; Round < Rounds; ++Round) {
      // A spinning barrier: every thread starts its round at once.
      ++Arrived;
      // Arrived only grows, so round r waits until (r + 1) * Threads threads have arrived: with
      // four threads, round 0 waits for 4 and round 2 for 12.
      while (Arrived.load() < (Round + 1) * Threads)
        std::this_thread::yield();
      // Each round makes a fresh SSE2 harness, so context and JIT set-up are repeated concurrently
      // in every round.
      JitHarness H(ZELTO_CPU_X64_SSE2);
      Module *M = H.newModule("kernels");
      LLVMContext &C = *H.Ctx;
      Type *I64 = Type::getInt64Ty(C), *F64 = Type::getDoubleTy(C);
      for (const KernelCase &Case : kernelCases()) {
        BodyBuilder *B = beginFunction(*M, Case.Name, I64, {I64});
        zelto_Return(B, Case.Build(B, *M));
        zelto_EndFunctionBody(B);
      }
      BodyBuilder *B = beginFunction(*M, "sine", F64, {F64});
      zelto_Return(B, zelto_Intrinsic_sin(B, zelto_LoadArgument(B, 0)));
      zelto_EndFunctionBody(B);
      // The module is finalized and optimized against the harness record before it is added, so
      // those steps overlap across threads too.
      zelto_FinalizeModule(M, H.Record);
      zelto_OptimizeModule(M, H.Record, nullptr, nullptr, 2, false, 0);
      H.add(M);
      // Results are gathered as text and checked on the main thread after the join; an empty
      // string means every check passed.
      std::ostringstream Out;
      for (const KernelCase &Case : kernelCases()) {
        Kernel *Jitted = H.compile<Kernel>(M, Case.Name);
        Kernel *Expected = Oracle.get<Kernel>(Case.Name);
        for (int64_t Input : KernelInputs)
          if (fitsKernel(Case.Name, Input) && Jitted(Input) != Expected(Input))
            Out << Case.Name << "(" << Input << ") differs; ";
      }
      auto *Sine = H.compile<double(double)>(M, "sine");
      // The tolerance grows with |x|: 1e-15 at 0 and about 1.01e-13 at 100.
      for (double X : {0.0, 0.5, 1.0, 3.0, -2.25, 100.0})
        if (std::fabs(Sine(X) - std::sin(X)) > 1e-15 * (1 + std::fabs(X)))
          Out << "sin(" << X << ") = " << Sine(X) << "; ";
      // Each thread writes only its own slot of a vector sized before the threads start, so the
      // threads never touch the same string.
      Failures[T] += Out.str();
    }
  };
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back(work, T);
  for (std::thread &W : Workers)
    W.join();
  // Runs after every join, so each thread's whole text is complete.
  for (int T = 0; T < Threads; ++T)
    EXPECT_EQ(Failures[T], "") << "thread " << T;
}
