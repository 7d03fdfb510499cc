/* A small host front end: drives the library in the order of a real compile
 * and prints what it built. */
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void onFatalError(const char *reason) {
  fprintf(stderr, "zelto-host: fatal: %s\n", reason);
}

static void listGlobal(void *userData, ZeltoModule *module,
                       ZeltoGlobalVariable *global) {
  (void)module;
  (void)global;
  ++*(int *)userData;
}

/* Output gathered in memory, as a host keeps objects before linking them. */
typedef struct {
  char *bytes;
  size_t length;
} Buffer;

static void appendBytes(void *userData, const char *bytes, size_t length) {
  Buffer *buffer = userData;
  char *grown = realloc(buffer->bytes, buffer->length + length + 1);
  if (!grown)
    abort();
  buffer->bytes = grown;
  memcpy(buffer->bytes + buffer->length, bytes, length);
  buffer->length += length;
  buffer->bytes[buffer->length] = 0;
}

static void rewriteBytes(void *userData, const char *bytes, size_t length,
                         uint64_t offset) {
  Buffer *buffer = userData;
  memcpy(buffer->bytes + offset, bytes, length);
}

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "zelto-host: %.*s\n", (int)length, text);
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

  /* Types: a struct of a float vector, an int and a pointer, and an imported
   * array of them. */
  ZeltoType *i32 = zelto_GetBuiltinType(context, 11);
  ZeltoType *float4 = zelto_NewVectorType(zelto_GetBuiltinType(context, 13), 4);
  ZeltoStructType *particle = zelto_CreateStruct(module, "Particle", false);
  ZeltoStructBodyBuilder *body = zelto_BeginStructBody(module, particle, 0);
  zelto_AddStructMember(body, float4, "position", 0);
  zelto_AddStructMember(body, i32, "id", 0);
  zelto_AddStructMember(body, zelto_NewPointerType(i32), "next", 1);
  zelto_EndStructBody(body, false);
  ZeltoType *particles = zelto_NewArrayType(particle, 8);
  zelto_CreateGlobalVariable(module, particles, "particles", false, NULL, false,
                             0);
  printf("Particle takes %u bytes\n", zelto_TypeAllocSize(module, particle));

  /* Function declarations: an imported native checksum routine that takes the
   * table in a register, and an exported cold entry point. */
  ZeltoType *i64 = zelto_GetBuiltinType(context, 12);
  ZeltoType *ptr = zelto_GetBuiltinType(context, 17);
  ZeltoFunctionDeclBuilder *decl =
      zelto_BeginFunction(module, i32, false, "checksum");
  zelto_AddFunctionParameter(decl, ptr, "table", true, 0, 3);
  zelto_AddFunctionParameter(decl, i64, "length", false, 0, 0);
  zelto_AddInt64MetadataToFunction(decl, 1);
  ZeltoFunction *checksum = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(checksum, 4);
  zelto_SetFunctionLibraryAndName(checksum, "libchecksum", "checksum_v2");
  decl = zelto_BeginFunction(module, i32, false, "entry");
  zelto_AddFunctionParameter(decl, i32, "seed", false, 1, 0);
  ZeltoFunction *entry = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(entry, 0);
  zelto_SetFunctionAttribute(entry, 8);

  int count = 0;
  zelto_ForEachModuleGlobal(module, &count, listGlobal);
  printf("Module 'example' holds %d global variables:\n", count);
  fflush(stdout);
  zelto_DumpModule(module);

  if (zelto_VerifyModule(module, NULL, printMessage))
    return 1;

  /* Target machines: this processor ahead of time, then Android on AArch64
   * and WebAssembly. Each gets the module as an object file. */
  printf("Host CPU kind: %d\n", zelto_GetTargetCpuFromHost());
  static const char *const targetNames[] = {"x86-64 Linux", "AArch64 Android",
                                            "wasm32"};
  ZeltoTargetMachine *targets[] = {
      zelto_CreateTargetMachine(2, NULL, 0, false, 0, 0, 2, 0, 0, false),
      zelto_CreateTargetMachine(9, NULL, 9, false, 0, 0, 2, 0, 1, false),
      zelto_CreateTargetMachine(7, NULL, 7, false, 3, 0, 2, 0, 0, false)};
  for (size_t i = 0; i < sizeof targets / sizeof *targets; ++i) {
    Buffer object = {NULL, 0};
    zelto_WriteModuleObjectToMemory(targets[i], module, &object, appendBytes,
                                    rewriteBytes);
    printf("Object for %s: %zu bytes\n", targetNames[i], object.length);
    free(object.bytes);
  }

  /* Assembly for this processor: the last object write bound the module to
   * WebAssembly, so bind it back by writing the host object again. */
  Buffer scratch = {NULL, 0};
  zelto_WriteModuleObjectToMemory(targets[0], module, &scratch, appendBytes,
                                  rewriteBytes);
  free(scratch.bytes);
  Buffer assembly = {NULL, 0};
  zelto_PrintModuleAssembly(targets[0], false, module, &assembly, appendBytes);
  printf("Assembly for x86-64 Linux:\n%s", assembly.bytes);
  free(assembly.bytes);

  /* Bitcode out and back in. */
  Buffer bitcode = {NULL, 0};
  zelto_WriteModule(module, &bitcode, appendBytes);
  ZeltoModule *copy = zelto_ReadModule(context, bitcode.bytes, bitcode.length,
                                       NULL, printMessage);
  printf("Bitcode of %zu bytes reads back %s\n", bitcode.length,
         copy && !zelto_VerifyModule(copy, NULL, printMessage) ? "valid"
                                                               : "broken");
  free(bitcode.bytes);
  if (copy)
    zelto_DestroyModule(copy);

  for (size_t i = 0; i < sizeof targets / sizeof *targets; ++i)
    zelto_DestroyTargetMachine(targets[i]);

  zelto_DestroyModule(module);
  zelto_DestroyContext(context);
  return 0;
}
