/* A host that JIT-compiles one kernel through the shared library and calls it,
 * for a debugger to stop in. Prints "kernel(41) = 124". */
#include "zelto.h"

#include <stdio.h>

enum { TYPE_I64 = 12 };
enum { PLATFORM_LINUX = 2, CPU_AUTO = 0, LINK_EXPORTED = 0 };

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

/* int64_t zelto_debug_kernel(int64_t x) { return x * 3 + 1; } */
static void buildKernel(ZeltoCustomContext *context, ZeltoModule *module) {
  ZeltoType *i64 = zelto_GetBuiltinType(context, TYPE_I64);
  ZeltoFunctionDeclBuilder *decl =
      zelto_BeginFunction(module, i64, false, "zelto_debug_kernel");
  zelto_AddFunctionParameter(decl, i64, "x", false, 0, 0);
  ZeltoFunction *kernel = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(kernel, LINK_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(kernel, 0);
  ZeltoValue *tripled =
      zelto_Mul(b, zelto_LoadArgument(b, 0), zelto_ConstantInt(i64, 3), false);
  zelto_Return(b, zelto_Add(b, tripled, zelto_ConstantInt(i64, 1), false));
  zelto_EndFunctionBody(b);
}

int main(void) {
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      PLATFORM_LINUX, NULL, CPU_AUTO, true, 0, 0, 2, 0, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  if (!jit)
    return 1;
  ZeltoModule *module = zelto_BeginModule(context, "debuggee");
  zelto_SetTargetMachineForModule(module, record);
  buildKernel(context, module);
  if (zelto_VerifyModule(module, NULL, printMessage))
    return 1;
  zelto_JITRegisterModule(jit, module);
  int64_t (*kernel)(int64_t) = (int64_t(*)(int64_t))zelto_JITCompileFunction(
      jit, module, "zelto_debug_kernel", NULL);
  if (!kernel)
    return 1;
  printf("kernel(41) = %lld\n", (long long)kernel(41));
  zelto_DestroyJIT(jit);
  zelto_DestroyContext(context);
  return 0;
}
