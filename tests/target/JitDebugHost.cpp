// A host that JIT-compiles one kernel and calls it, for a debugger to stop in.
// Prints "kernel(41) = 124".

#include "target/JitFixture.h"

#include <cstdio>

int main() {
  JitHarness H;
  if (!H.Jit)
    return 1;
  llvm::Module *M = H.newModule("debuggee");
  llvm::Type *I64 = llvm::Type::getInt64Ty(*H.Ctx);
  BodyBuilder *B = beginFunction(*M, "zelto_debug_kernel", I64, {I64});
  llvm::Value *X = B->GetInsertBlock()->getParent()->getArg(0);
  B->CreateRet(B->CreateAdd(B->CreateMul(X, B->getInt64(3)), B->getInt64(1)));
  zelto_EndFunctionBody(B);
  H.add(M);
  auto *Kernel = H.compile<int64_t(int64_t)>(M, "zelto_debug_kernel");
  if (!Kernel)
    return 1;
  std::printf("kernel(41) = %lld\n", static_cast<long long>(Kernel(41)));
  return 0;
}
