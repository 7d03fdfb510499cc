// The two conditional-abort passes in the level-2 pipeline: a loop that
// checks every element and aborts on a bad one stays scalar, so the handler
// learns the first bad element.

#include "CpuKind.h"
#include "FileCheckIR.h"
#include "OptimizeFixture.h"
#include "target/JitFixture.h"
#include "target/TargetRecord.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/Target/TargetMachine.h"

#include <csetjmp>
#include <vector>

using namespace llvm;

namespace {

// With UNCHECKED left undefined, each iteration tests x[i] and, on a negative element, calls the
// handler through zelto_abort_Ptr with that element's address and index; __builtin_unreachable
// tells the compiler the call never returns. Prepending "#define UNCHECKED\n" drops the check and
// leaves only the doubling store.
constexpr const char *KernelSource = R"(
void (*zelto_abort_Ptr)(const float *, long);
void kernel(const float *x, float *y, int n) {
  for (int i = 0; i < n; ++i) {
#ifndef UNCHECKED
    if (x[i] < 0) {
      zelto_abort_Ptr(&x[i], i);
      __builtin_unreachable();
    }
#endif
    y[i] = 2 * x[i];
  }
}
)";

using Kernel = void(const float *, float *, int32_t);

// capturingHandler records its two arguments in SeenElement and SeenIndex, then longjmps to
// HandlerExit, so the kernel never resumes after an abort and the test continues after its setjmp.
std::jmp_buf HandlerExit;
const float *SeenElement;
int64_t SeenIndex;
void capturingHandler(const float *Element, int64_t Index) {
  SeenElement = Element;
  SeenIndex = Index;
  std::longjmp(HandlerExit, 1);
}

// Whether any instruction of F makes a vector.
bool makesVectors(Function &F) {
  // Any vector-typed result, whether a vector load, arithmetic or shuffle, counts as
  // vectorisation.
  for (Instruction &I : instructions(F))
    if (I.getType()->isVectorTy())
      return true;
  return false;
}

TEST(ConditionalAbortKernelTest, CheckedLoopStaysScalarAndReportsTheElement) {
  std::string IR = unoptimizedIR(KernelSource);
  ASSERT_FALSE(IR.empty());
  // 45 elements, all at least 1.0 since I % 13 runs from 0 to 12; for example, I = 12 gives 0.5 *
  // 12 + 1 = 7.0, so the clean run never aborts.
  constexpr int32_t Count = 45;
  std::vector<float> X(Count);
  for (int32_t I = 0; I < Count; ++I)
    X[I] = 0.5f * float(I % 13) + 1.0f;
  std::vector<float> Reference(Count), Y(Count);

  // Level 0 runs first and fills Reference, so its comparison holds by construction; level 2
  // writes into Y and must then match level 0's output.
  for (int32_t Level : {0, 2}) {
    SCOPED_TRACE(Level);
    JitHarness Jit(ZELTO_CPU_AVX2);
    if (!Jit.Jit)
      GTEST_SKIP() << "this processor has no AVX2";
    Module *M = readModule(Jit.Ctx, IR);
    ASSERT_NE(M, nullptr);
    optimizeForTarget(M, Jit.Record, Level);
    std::string Text = printed(*M);
    // Only the level-2 pipeline must leave no conditional-abort call between the kernel's label
    // and its ret.
    if (Level == 2)
      EXPECT_TRUE(fileCheck(Text, R"(
CHECK-LABEL: define {{.*}}void @kernel(
CHECK-NOT: call {{.*}}@vamel.zelto.conditional.abort.
CHECK: ret void
)")) << Text;
    EXPECT_FALSE(makesVectors(*M->getFunction("kernel"))) << Text;
    Jit.add(M);
    auto *Run = Jit.compile<Kernel>(M, "kernel");
    ASSERT_TRUE(Run);
    zelto_JITRegisterExternalFunction(
        Jit.Jit, nullptr, "zelto_abort",
        reinterpret_cast<void *>(capturingHandler));

    std::vector<float> &Out = Level == 0 ? Reference : Y;
    Run(X.data(), Out.data(), Count);
    EXPECT_EQ(Out, Reference);

    // Bad covers the first element, two inner ones and the last. A second negative element three
    // places later is added only when it fits: 37 + 3 = 40 gets -2, while 44 + 3 = 47 is past the
    // end. The handler must still name Bad, the earlier one.
    for (int32_t Bad : {0, 9, 37, 44}) {
      SCOPED_TRACE(Bad);
      std::vector<float> Input = X;
      Input[Bad] = -1.0f;
      if (Bad + 3 < Count)
        Input[Bad + 3] = -2.0f;
      // Cleared on each round, so a pointer left from an earlier Bad cannot satisfy the check
      // below.
      SeenElement = nullptr;
      // setjmp returns 0 on the first pass; the handler's longjmp returns 1 and skips the failure,
      // so reaching ADD_FAILURE means Run returned normally.
      if (!setjmp(HandlerExit)) {
        Run(Input.data(), Out.data(), Count);
        ADD_FAILURE() << "the bad element went unnoticed";
      }
      EXPECT_EQ(SeenElement, &Input[Bad]);
      EXPECT_EQ(SeenIndex, Bad);
    }
  }
}

// LLVM on its own leaves the checked loop scalar: opt -O2 with the kind's
// triple, CPU and features, which vectorises the loop once the check is gone.
TEST(ConditionalAbortKernelTest, OptAloneLeavesTheCheckedLoopScalar) {
  // The context owns both modules read in the loop and is destroyed only after they are.
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  TargetRecord Target = createTarget(/*Platform=*/2, ZELTO_CPU_AVX2);
  const TargetMachine &TM = *Target->targetMachine;
  std::string Opt = LLVM_TOOLS_DIR "/opt";
  std::string Triple = "-mtriple=" + TM.getTargetTriple().str();
  std::string Cpu = "-mcpu=" + TM.getTargetCPU().str();
  std::string Features = "-mattr=" + TM.getTargetFeatureString().str();
  struct Case {
    const char *Defines;
    bool Vectorised;
  } Cases[] = {{"", false}, {"#define UNCHECKED\n", true}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Vectorised ? "unchecked" : "checked");
    std::unique_ptr<Module> M(
        readModule(Ctx, unoptimizedIR(C.Defines + std::string(KernelSource))));
    ASSERT_TRUE(M);
    ScratchDir Scratch;
    std::string Input = Scratch.write("kernel.ll", printed(*M));
    std::string Output = Scratch.file("optimised.ll");
    // The target's triple, CPU and features are passed to opt so its vectoriser sees the same
    // machine as the library's build.
    StringRef Args[] = {Opt,  "-O2", Triple, Cpu,  Features,
                        "-S", "-o",  Output, Input};
    ASSERT_EQ(sys::ExecuteAndWait(Opt, Args), 0);
    auto Buffer = MemoryBuffer::getFile(Output);
    ASSERT_TRUE(Buffer);
    std::unique_ptr<Module> Optimised(readModule(Ctx, (*Buffer)->getBuffer()));
    ASSERT_TRUE(Optimised);
    EXPECT_TRUE(isValid(*Optimised));
    Function *Kernel = Optimised->getFunction("kernel");
    ASSERT_NE(Kernel, nullptr);
    EXPECT_EQ(makesVectors(*Kernel), C.Vectorised) << printed(*Kernel);
  }
  zelto_DestroyContext(Ctx);
}

} // namespace
