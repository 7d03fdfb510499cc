/* A small host front end: drives the library in the order of a real compile
 * and prints what it built. */
#include "zelto.h"

#include <stdio.h>

static void onFatalError(const char *reason) {
  fprintf(stderr, "zelto-host: fatal: %s\n", reason);
}

static void listGlobal(void *userData, ZeltoModule *module,
                       ZeltoGlobalVariable *global) {
  (void)module;
  (void)global;
  ++*(int *)userData;
}

int main(void) {
  printf("Zelto interface version 0x%x on LLVM %d\n", zelto_GetVersion(),
         zelto_GetLLVMMajorVersion());
  zelto_InstallErrorHandler(onFatalError);

  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoModule *module = zelto_BeginModule(context, "example");

  /* Constant data: a message text and a lookup table. */
  static const uint8_t table[] = {0, 1, 1, 2, 3, 5, 8, 13};
  zelto_CreateGlobalString(module, "message", "hello from zelto");
  zelto_CreateGlobalByteBuffer(module, "fibonacci", table, sizeof table, 0);

  int count = 0;
  zelto_ForEachModuleGlobal(module, &count, listGlobal);
  printf("Module 'example' holds %d global variables:\n", count);
  fflush(stdout);
  zelto_DumpModule(module);

  /* Target machines: this processor ahead of time, then Android on AArch64
   * and WebAssembly. */
  printf("Host CPU kind: %d\n", zelto_GetTargetCpuFromHost());
  ZeltoTargetMachine *targets[] = {
      zelto_CreateTargetMachine(2, NULL, 0, false, 0, 0, 2, 0, 0, false),
      zelto_CreateTargetMachine(9, NULL, 9, false, 0, 0, 2, 0, 1, false),
      zelto_CreateTargetMachine(7, NULL, 7, false, 3, 0, 2, 0, 0, false)};
  for (size_t i = 0; i < sizeof targets / sizeof *targets; ++i)
    zelto_DestroyTargetMachine(targets[i]);

  zelto_DestroyModule(module);
  zelto_DestroyContext(context);
  return 0;
}
