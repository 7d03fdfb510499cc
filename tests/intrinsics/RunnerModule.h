#ifndef ZELTO_TESTS_INTRINSICS_RUNNERMODULE_H
#define ZELTO_TESTS_INTRINSICS_RUNNERMODULE_H

#include "target/JitFixture.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Instructions.h"

#include <cstring>
#include <string>
#include <vector>

using RunnerOperation = llvm::function_ref<llvm::Value *(
    BodyBuilder *, llvm::ArrayRef<llvm::Value *>)>;

// Adds to M the runner void name(void *out, const void *a, const void *b,
// const void *c), whose body applies Op, built through the exports, to the
// operands read from memory; a pointer operand is passed on as it is.
inline void addRunner(llvm::Module &M, const std::string &Name,
                      llvm::ArrayRef<llvm::Type *> Operands,
                      RunnerOperation Op) {
  llvm::LLVMContext &Ctx = M.getContext();
  llvm::Type *Ptr = llvm::PointerType::getUnqual(Ctx);
  auto *Ty = llvm::FunctionType::get(llvm::Type::getVoidTy(Ctx),
                                     {Ptr, Ptr, Ptr, Ptr}, false);
  auto *F =
      llvm::Function::Create(Ty, llvm::GlobalValue::ExternalLinkage, Name, M);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  std::vector<llvm::Value *> Args;
  for (size_t I = 0; I < Operands.size(); ++I)
    Args.push_back(Operands[I]->isPointerTy()
                       ? static_cast<llvm::Value *>(F->getArg(I + 1))
                       : zelto_Load(B, Operands[I], F->getArg(I + 1), 1, false,
                                    false, false, false));
  zelto_Store(B, F->getArg(0), Op(B, Args), 1, false);
  zelto_Return(B, nullptr);
  zelto_EndFunctionBody(B);
}

// A module of a JIT harness whose functions each run one operation built
// through the exports (see addRunner).
class RunnerModule {
public:
  using Runner = void(void *Out, const void *A, const void *B, const void *C);
  using Operation = RunnerOperation;

  explicit RunnerModule(int32_t CpuKind, int32_t FloatMode = 0,
                        int32_t MathPrecision = 0)
      : Harness(CpuKind, 2, FloatMode, MathPrecision),
        M(Harness.newModule("runners")) {}

  llvm::LLVMContext &ctx() { return M->getContext(); }
  llvm::Type *f16() { return llvm::Type::getHalfTy(ctx()); }
  llvm::Type *f32() { return llvm::Type::getFloatTy(ctx()); }
  llvm::Type *f64() { return llvm::Type::getDoubleTy(ctx()); }
  llvm::Type *i1() { return llvm::Type::getInt1Ty(ctx()); }
  llvm::Type *iN(unsigned Bits) { return llvm::Type::getIntNTy(ctx(), Bits); }
  llvm::Type *ptr() { return llvm::PointerType::getUnqual(ctx()); }
  static llvm::Type *vec(llvm::Type *T, unsigned Lanes) {
    return llvm::FixedVectorType::get(T, Lanes);
  }

  void add(const std::string &Name, llvm::ArrayRef<llvm::Type *> Operands,
           Operation Op) {
    addRunner(*M, Name, Operands, Op);
  }

  // Finalises the module with the harness's record and hands it to the JIT,
  // which verifies it first.
  void finish() {
    zelto_FinalizeModule(M, Harness.Record);
    Harness.add(M);
  }

  // The declarations of M whose name starts with Prefix.
  std::vector<llvm::Function *> declarations(llvm::StringRef Prefix) {
    std::vector<llvm::Function *> Found;
    for (llvm::Function &F : *M)
      if (F.isDeclaration() && F.getName().starts_with(Prefix))
        Found.push_back(&F);
    return Found;
  }

  // The callees left in M that are not LLVM intrinsics.
  std::vector<std::string> calledFunctions() {
    std::vector<std::string> Names;
    for (llvm::Function &F : *M)
      for (llvm::BasicBlock &BB : F)
        for (llvm::Instruction &I : BB)
          if (auto *Call = llvm::dyn_cast<llvm::CallBase>(&I))
            if (llvm::Function *Callee = Call->getCalledFunction();
                !Callee || !Callee->isIntrinsic())
              Names.push_back(Callee ? Callee->getName().str() : "indirect");
    return Names;
  }

  Runner *get(const char *Name) {
    Runner *R = Harness.compile<Runner>(M, Name);
    EXPECT_NE(R, nullptr) << Name;
    return R;
  }

  JitHarness Harness;
  llvm::Module *M;
};

// Bit equality, with any two NaNs equal.
inline bool sameFloat(double A, double B) {
  if (A != A || B != B)
    return A != A && B != B;
  uint64_t X, Y;
  std::memcpy(&X, &A, 8);
  std::memcpy(&Y, &B, 8);
  return X == Y;
}

inline bool sameFloat(float A, float B) {
  if (A != A || B != B)
    return A != A && B != B;
  uint32_t X, Y;
  std::memcpy(&X, &A, 4);
  std::memcpy(&Y, &B, 4);
  return X == Y;
}

#endif
