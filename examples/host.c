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

static void keepGlobalType(void *userData, ZeltoModule *module,
                           ZeltoGlobalVariable *global) {
  (void)module;
  *(ZeltoType **)userData = zelto_GetFunctionType(global);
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

  /* Function declarations: an imported native routine that takes the table in
   * a register, and an exported cold entry point. The table's own type stands
   * in for parameter and result types. */
  ZeltoType *bytes = NULL;
  zelto_ForEachModuleGlobal(module, &bytes, keepGlobalType);
  ZeltoFunctionDeclBuilder *decl =
      zelto_BeginFunction(module, bytes, false, "checksum");
  zelto_AddFunctionParameter(decl, bytes, "table", true, 0, 3);
  zelto_AddInt64MetadataToFunction(decl, 1);
  ZeltoFunction *checksum = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(checksum, 4);
  zelto_SetFunctionLibraryAndName(checksum, "libchecksum", "checksum_v2");
  decl = zelto_BeginFunction(module, bytes, false, "entry");
  zelto_AddFunctionParameter(decl, bytes, "seed", false, 0, 0);
  ZeltoFunction *entry = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(entry, 0);
  zelto_SetFunctionAttribute(entry, 8);

  int count = 0;
  zelto_ForEachModuleGlobal(module, &count, listGlobal);
  printf("Module 'example' holds %d global variables:\n", count);
  fflush(stdout);
  zelto_DumpModule(module);

  zelto_DestroyModule(module);
  zelto_DestroyContext(context);
  return 0;
}
