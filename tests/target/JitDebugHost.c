/* A host that JIT-compiles one kernel through the shared library and calls it,
 * for a debugger to stop in. Prints "kernel(41) = 124". */
#include "zelto.h"

#include <stdio.h>

/* Writes exactly length bytes of text to stderr, so the text need not end in a null byte; no
   newline is added. */
static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

/* int64_t zelto_debug_kernel(int64_t x) { return x * 3 + 1; } */
static void buildKernel(ZeltoCustomContext *context, ZeltoModule *module) {
  /* The unsigned 64-bit builtin stands for the int64_t the caller uses; for x = 41 the body gives
     41 * 3 + 1 = 124, the value main prints. */
  ZeltoType *i64 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64);
  ZeltoFunctionDeclBuilder *decl =
      zelto_BeginFunction(module, i64, false, "zelto_debug_kernel");
  zelto_AddFunctionParameter(decl, i64, "x", false, ZELTO_EXTENSION_NONE,
                             ZELTO_PASS_PLAIN);
  ZeltoFunction *kernel = zelto_EndFunction(decl);
  /* Exported under the name that main later asks the JIT for and that the debugger breaks on. */
  zelto_SetFunctionLinkage(kernel, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(kernel, 0);
  ZeltoValue *tripled =
      zelto_Mul(b, zelto_LoadArgument(b, 0), zelto_ConstantInt(i64, 3), false);
  zelto_Return(b, zelto_Add(b, tripled, zelto_ConstantInt(i64, 1), false));
  zelto_EndFunctionBody(b);
}

int main(void) {
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  if (!jit)
    return 1;
  ZeltoModule *module = zelto_BeginModule(context, "debuggee");
  zelto_SetTargetMachineForModule(module, record);
  buildKernel(context, module);
  /* A nonzero result means verification failed: printMessage writes the messages to stderr and the
     host exits with 1 before registering anything. */
  if (zelto_VerifyModule(module, NULL, printMessage))
    return 1;
  zelto_JITRegisterModule(jit, module);
  /* No disassembly callback is passed, so compiling only returns the entry point. */
  int64_t (*kernel)(int64_t) = (int64_t(*)(int64_t))zelto_JITCompileFunction(
      jit, module, "zelto_debug_kernel", NULL);
  if (!kernel)
    return 1;
  /* The cast makes the argument match %lld whatever type int64_t is on the platform. */
  printf("kernel(41) = %lld\n", (long long)kernel(41));
  zelto_DestroyJIT(jit);
  zelto_DestroyContext(context);
  return 0;
}
