/* A small host front end: drives the library in the order of a real compile
 * and prints what it built. */
#include "kernel.h"
#include "zelto.h"

#include <dlfcn.h>
#include <immintrin.h>
#include <math.h>
#include <setjmp.h>
#include <sleef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void onFatalError(const char *reason) {
  fprintf(stderr, "zelto-host: fatal: %s\n", reason);
}

/* The kernel's input and the answer it must give: twice the sum of the
 * magnitudes. */
static const int32_t kernelData[] = {3, -1, 4, -1, 5, -9, 2, 6};
enum { KERNEL_COUNT = 8, KERNEL_EXPECTED = 62 };
typedef int32_t (*KernelFunction)(const int32_t *, int32_t);
typedef uint32_t (*ControlFunction)(const int32_t *, int32_t);
typedef int32_t (*KernelFunction1)(int32_t);
typedef double (*SineFunction)(void);
typedef void (*SimdRowsFunction)(const float *, const uint8_t *, float *,
                                 uint32_t *);
typedef void (*SimdFunction)(const float *, float, float *);
typedef void (*CheckedFunction)(const int32_t *, int32_t *, int32_t);
typedef void (*SpmdFunction)(float *, const float *, const int32_t *, float *,
                             int32_t);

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
  memcpy(((Buffer *)userData)->bytes + offset, bytes, length);
}

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  printf("%.*s", (int)length, text);
}

/* Disassembled instructions and function names, one a line. */
static void printIndented(const char *text) { printf("  %s\n", text); }

/* The optimiser's diagnostics: the code and location of the library's own,
 * and LLVM's text. */
static void printDiagnostic(void *userData, int32_t code, int32_t severity,
                            const char *location, size_t locationLength,
                            const char *text, size_t textLength) {
  static const char *const severities[] = {[ZELTO_SEVERITY_ERROR] = "error",
                                           [ZELTO_SEVERITY_WARNING] = "warning",
                                           [ZELTO_SEVERITY_REMARK] = "remark"};
  (void)userData;
  printf("Optimiser %s %d at '%.*s':\n%.*s\n",
         severity >= ZELTO_SEVERITY_ERROR && severity <= ZELTO_SEVERITY_REMARK
             ? severities[severity]
             : "diagnostic",
         code, (int)locationLength, location, (int)textLength, text);
}

static bool writeFile(const char *path, const Buffer *buffer) {
  FILE *file = fopen(path, "wb");
  if (!file)
    return false;
  bool written =
      fwrite(buffer->bytes, 1, buffer->length, file) == buffer->length;
  return fclose(file) == 0 && written;
}

static void countGlobal(void *userData, ZeltoModule *module,
                        ZeltoGlobalVariable *global) {
  (void)module;
  (void)global;
  ++*(int *)userData;
}

/* Data, types and declarations of the shape a front end emits. */
static void buildDeclarations(ZeltoCustomContext *context,
                              ZeltoModule *module) {
  static const uint8_t table[] = {0, 1, 1, 2, 3, 5, 8, 13};
  zelto_CreateGlobalString(module, "message", "hello from zelto");
  zelto_CreateGlobalByteBuffer(module, "fibonacci", table, sizeof table, 0);

  /* A struct of a float vector, an int and a pointer; an imported array. */
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *float4 =
      zelto_NewVectorType(zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT), 4);
  ZeltoStructType *particle = zelto_CreateStruct(module, "Particle", false);
  ZeltoStructBodyBuilder *body = zelto_BeginStructBody(module, particle, 0);
  zelto_AddStructMember(body, float4, "position", 0);
  zelto_AddStructMember(body, i32, "id", 0);
  zelto_AddStructMember(body, zelto_NewPointerType(i32), "next", 1);
  zelto_EndStructBody(body, false);
  zelto_CreateGlobalVariable(module, zelto_NewArrayType(particle, 8),
                             "particles", false, NULL, false, 0);
  printf("Particle takes %u bytes\n", zelto_TypeAllocSize(module, particle));

  /* An imported native routine taking the table in a register (no-alias),
   * and an exported cold entry point. */
  ZeltoFunctionDeclBuilder *decl =
      zelto_BeginFunction(module, i32, false, "checksum");
  zelto_AddFunctionParameter(
      decl, zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER), "table", true,
      ZELTO_EXTENSION_NONE, ZELTO_PASS_IN_REGISTER);
  zelto_AddFunctionParameter(
      decl, zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64), "length", false,
      ZELTO_EXTENSION_NONE, ZELTO_PASS_PLAIN);
  zelto_AddInt64MetadataToFunction(decl, 1);
  ZeltoFunction *checksum = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(checksum, ZELTO_LINKAGE_IMPORTED);
  zelto_SetFunctionLibraryAndName(checksum, "libchecksum", "checksum_v2");
  decl = zelto_BeginFunction(module, i32, false, "entry");
  zelto_AddFunctionParameter(decl, i32, "seed", false, ZELTO_EXTENSION_SIGN,
                             ZELTO_PASS_PLAIN);
  ZeltoFunction *entry = zelto_EndFunction(decl);
  zelto_SetFunctionLinkage(entry, ZELTO_LINKAGE_EXPORTED);
  zelto_SetFunctionAttribute(entry, ZELTO_ATTRIBUTE_COLD);
}

/* float length(float x, float y) { return sqrt(x * x + y * y); }
 * The square root is a math intrinsic: a tagged declaration that the
 * intrinsic resolvers give a body. */
static void buildLength(ZeltoCustomContext *context, ZeltoModule *module) {
  ZeltoType *f32 = zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT);
  ZeltoType *params[] = {f32, f32};
  const char *names[] = {"x", "y"};
  ZeltoFunction *length =
      declareFunction(module, f32, "length", params, names, 2);
  zelto_SetFunctionLinkage(length, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(length, 0);
  ZeltoValue *x = zelto_LoadArgument(b, 0), *y = zelto_LoadArgument(b, 1);
  ZeltoValue *sum =
      zelto_Add(b, zelto_Mul(b, x, x, false), zelto_Mul(b, y, y, false), false);
  zelto_Return(b, zelto_Intrinsic_sqrt(b, sum));
  zelto_EndFunctionBody(b);
}

static void verifyOrExit(ZeltoModule *module, const char *name) {
  if (zelto_VerifyModule(module, NULL, printMessage)) {
    fprintf(stderr, "zelto-host: module '%s' is broken\n", name);
    exit(1);
  }
}

/* A module holding the kernel, bound to target right after it is begun (so
 * its declarations follow the target), described to debuggers when asked,
 * finalised once it is complete, then optimised at level 2. A described
 * kernel's source name differs from its export name, and the optimiser keeps
 * only its line tables: the debugger sees the source name while the program
 * still calls "kernel". The AArch64 module also holds add4, which asks for an
 * Arm Neon function by name. */
/* The described kernel's name in its debug information. */
#define KERNEL_SOURCE_NAME "sum_of_doubled_magnitudes"
static ZeltoModule *describedKernelModule(ZeltoCustomContext *context,
                                          ZeltoTargetMachine *target,
                                          const char *name, bool described,
                                          bool withNeonAdd) {
  ZeltoModule *module = zelto_BeginModule(context, name);
  zelto_SetTargetMachineForModule(module, target);
  ZeltoDebugModule *record =
      described ? zelto_CreateDebugModule(module, ZELTO_DEBUG_EMIT, "kernel.cs",
                                          "/src", "zelto example host")
                : NULL;
  buildDescribedKernel(context, module, record, KERNEL_SOURCE_NAME);
  if (record) {
    zelto_FinalizeDebugModule(record, true);
    zelto_DestroyDebugModule(record);
  }
  if (withNeonAdd)
    buildNeonAdd(context, module);
  zelto_FinalizeModule(module, target);
  verifyOrExit(module, name);
  if (withNeonAdd) {
    printf("add4 and the Arm Neon function it asked for, finalised for %s "
           "(on stderr)\n",
           name);
    fflush(stdout);
    zelto_DumpFunction(zelto_FindFunctionByName(module, "add4"));
    zelto_DumpFunction(
        zelto_FindFunctionByName(module, "zelto_armneon_vaddq_f32"));
  }
  zelto_OptimizeModule(module, target, NULL, printDiagnostic, 2, false,
                       described ? ZELTO_STRIP_KEEP_LINE_TABLES : 0);
  verifyOrExit(module, name);
  return module;
}

static ZeltoModule *kernelModule(ZeltoCustomContext *context,
                                 ZeltoTargetMachine *target, const char *name) {
  return describedKernelModule(context, target, name, false, false);
}

/* Clean-up comes last before emission: it puts functions and variables in
 * name order, so the object does not depend on the order they were built in. */
static Buffer writeObject(ZeltoTargetMachine *target, ZeltoModule *module) {
  Buffer object = {NULL, 0};
  zelto_CleanupModule(module, target);
  zelto_WriteModuleObjectToMemory(target, module, &object, appendBytes,
                                  rewriteBytes);
  return object;
}

/* Writes module's object for target as fileName in outputDirectory and says
 * so under function's name; destroys module. */
static int writeObjectFile(ZeltoTargetMachine *target, ZeltoModule *module,
                           const char *outputDirectory, const char *fileName,
                           const char *function) {
  Buffer object = writeObject(target, module);
  zelto_DestroyModule(module);
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", outputDirectory, fileName);
  bool written = writeFile(path, &object);
  free(object.bytes);
  if (!written) {
    fprintf(stderr, "zelto-host: cannot write %s\n", path);
    return 1;
  }
  printf("Object for %s: %s\n", function, path);
  return 0;
}

/* Ahead of time: an object file for this machine, Android on AArch64 and
 * WebAssembly; the host's is kept in hostObject. */
static void compileAheadOfTime(ZeltoCustomContext *context,
                               const char *hostObject) {
  ZeltoTargetMachine *targets[] = {
      zelto_CreateTargetMachine(ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO,
                                false, ZELTO_OBJECT_FORMAT_ELF,
                                ZELTO_MATH_PRECISION_STANDARD, 2,
                                ZELTO_FLOAT_MODE_STANDARD, 0, false),
      zelto_CreateTargetMachine(
          ZELTO_PLATFORM_ANDROID_AARCH64, NULL, ZELTO_CPU_ARMV8A, false,
          ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
          ZELTO_FLOAT_MODE_STANDARD, 1, false),
      zelto_CreateTargetMachine(
          ZELTO_PLATFORM_WEBASSEMBLY, NULL, ZELTO_CPU_WASM32, false,
          ZELTO_OBJECT_FORMAT_WASM, ZELTO_MATH_PRECISION_STANDARD, 2,
          ZELTO_FLOAT_MODE_STANDARD, 0, false)};
  const char *names[] = {"x86-64 Linux", "AArch64 Android", "wasm32"};
  for (size_t t = 0; t < sizeof targets / sizeof *targets; ++t) {
    /* The host's object carries debug information for the linked program. */
    ZeltoModule *module =
        describedKernelModule(context, targets[t], names[t], t == 0, t == 1);
    Buffer object = writeObject(targets[t], module);
    printf("Object for %s: %zu bytes\n", names[t], object.length);
    if (t == 0) {
      printf("External functions of the module for %s:\n", names[t]);
      zelto_GetExternalFunctionsInModule(module, printIndented);
      printf("\nKernel module for %s, optimised:\n", names[t]);
      zelto_PrintModule(module, NULL, printMessage);
      Buffer assembly = {NULL, 0};
      zelto_PrintModuleAssembly(targets[t], false, module, &assembly,
                                appendBytes);
      printf("\nAssembly for %s:\n%s\n", names[t], assembly.bytes);
      free(assembly.bytes);

      Buffer bitcode = {NULL, 0};
      zelto_WriteModule(module, &bitcode, appendBytes);
      ZeltoModule *copy = zelto_ReadModule(context, bitcode.bytes,
                                           bitcode.length, NULL, printMessage);
      printf("Bitcode of %zu bytes reads back %s\n", bitcode.length,
             copy && !zelto_VerifyModule(copy, NULL, printMessage) ? "valid"
                                                                   : "broken");
      if (copy)
        zelto_DestroyModule(copy);
      free(bitcode.bytes);
      if (!writeFile(hostObject, &object)) {
        fprintf(stderr, "zelto-host: cannot write %s\n", hostObject);
        exit(1);
      }
    }
    free(object.bytes);
    zelto_DestroyModule(module);
    zelto_DestroyTargetMachine(targets[t]);
  }
}

/* One source function in modules for two CPU kinds: the kernel built for AVX2
 * is cloned into a module for SSE4, the two modules are checked for a
 * link-once-ODR function that both define (the linker would keep either), and
 * both are emitted. */
static void cloneForAnotherCpu(ZeltoCustomContext *context) {
  ZeltoTargetMachine *avx2 = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AVX2, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoTargetMachine *sse4 = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoModule *source = kernelModule(context, avx2, "kernel.avx2");
  ZeltoModule *copy = zelto_BeginModule(context, "kernel.sse4");
  zelto_SetTargetMachineForModule(copy, sse4);
  ZeltoFunction *kernel = zelto_FindFunctionByName(source, "kernel");
  ZeltoFunction *declaration =
      zelto_CloneFunctionWithoutBodyToModule(kernel, copy);
  zelto_CloneFunctionInto(sse4, declaration, kernel, 1);
  zelto_FinalizeModule(copy, sse4);
  verifyOrExit(copy, "kernel.sse4");
  zelto_OptimizeModule(copy, sse4, NULL, printDiagnostic, 2, false, 0);
  verifyOrExit(copy, "kernel.sse4");
  ZeltoModule *modules[] = {source, copy};
  ZeltoTargetMachine *targets[] = {avx2, sse4};
  const int32_t cpuIds[] = {ZELTO_CPU_AVX2, ZELTO_CPU_X64_SSE4};
  printf("Cross-verification of the avx2 and x64_sse4 modules: %s\n",
         zelto_CrossVerifyModulesForDispatch(modules, cpuIds, 2, NULL,
                                             printMessage)
             ? "conflicts above"
             : "no conflict");
  for (int i = 0; i < 2; ++i) {
    Buffer object = writeObject(targets[i], modules[i]);
    printf("Object for CPU kind %s: %zu bytes\n", i ? "x64_sse4" : "avx2",
           object.length);
    free(object.bytes);
    zelto_DestroyModule(modules[i]);
    zelto_DestroyTargetMachine(targets[i]);
  }
}

/* The host object linked into a shared library by the embedded linker, loaded
 * and called. */
static int linkAndRun(const char *hostObject, const char *library) {
  const char *args[] = {"zelto-host", "-flavor", "gnu",  "-shared",
                        hostObject,   "-o",      library};
  if (zelto_Link(sizeof args / sizeof *args, args, NULL, printMessage) != 0)
    return 1;
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  KernelFunction kernel = handle ? (KernelFunction)dlsym(handle, "kernel") : 0;
  if (!kernel) {
    fprintf(stderr, "zelto-host: %s\n", dlerror());
    return 1;
  }
  int32_t result = kernel(kernelData, KERNEL_COUNT);
  printf("Linked %s: kernel(data) = %d, expected %d\n", library, result,
         KERNEL_EXPECTED);
  dlclose(handle);
  return result != KERNEL_EXPECTED;
}

/* Writes the module's object for target to path and frees the module. */
static bool emitObject(ZeltoTargetMachine *target, ZeltoModule *module,
                       const char *path) {
  Buffer object = {NULL, 0};
  zelto_WriteModuleObjectToMemory(target, module, &object, appendBytes,
                                  rewriteBytes);
  bool written = writeFile(path, &object);
  free(object.bytes);
  zelto_DestroyModule(module);
  return written;
}

/* A statically linked image finds its functions through its own lookup: the
 * kernel and a lookup module linked into one library, where only the lookup
 * is looked up with dlsym. */
static int linkWithStaticLookup(ZeltoCustomContext *context,
                                const char *outputDirectory) {
  char kernelPath[4096], lookupPath[4096], image[4096];
  snprintf(kernelPath, sizeof kernelPath, "%s/kernel-image.o", outputDirectory);
  snprintf(lookupPath, sizeof lookupPath, "%s/lookup.o", outputDirectory);
  snprintf(image, sizeof image, "%s/libimage.so", outputDirectory);
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoModule *kernel = kernelModule(context, target, "kernel.image");
  ZeltoModule *lookup = zelto_BeginModule(context, "lookup");
  zelto_SetTargetMachineForModule(lookup, target);
  zelto_ModifyModuleForStaticLinkage(&kernel, 1, lookup);
  zelto_FinalizeModule(lookup, target);
  verifyOrExit(lookup, "lookup");
  bool written = emitObject(target, kernel, kernelPath) &&
                 emitObject(target, lookup, lookupPath);
  zelto_DestroyTargetMachine(target);
  if (!written)
    return 1;

  const char *args[] = {"zelto-host", "-flavor",  "gnu", "-shared",
                        kernelPath,   lookupPath, "-o",  image};
  if (zelto_Link(sizeof args / sizeof *args, args, NULL, printMessage) != 0)
    return 1;
  void *handle = dlopen(image, RTLD_NOW | RTLD_LOCAL);
  typedef void *(*LookupFunction)(const char *);
  LookupFunction find =
      handle ? (LookupFunction)dlsym(handle, "StaticZeltoStaticMethodLookup")
             : 0;
  KernelFunction kernelFunction = find ? (KernelFunction)find("kernel") : 0;
  if (!kernelFunction) {
    fprintf(stderr, "zelto-host: no kernel through the lookup of %s\n", image);
    return 1;
  }
  int32_t result = kernelFunction(kernelData, KERNEL_COUNT);
  printf("Static lookup in %s: kernel(data) = %d, expected %d; \"twice\" %s\n",
         image, result, KERNEL_EXPECTED, find("twice") ? "found" : "not found");
  dlclose(handle);
  return result != KERNEL_EXPECTED;
}

/* The JIT module's second function, x86-64 only, as C:
 *   unsigned controlAfterScan(const int *data, int n) {
 *     for (int i = 0; likely(i < n); ++i)
 *       prefetch(&data[i + 16]);
 *     return mxcsr();
 *   } */
static void buildControlAfterScan(ZeltoCustomContext *context,
                                  ZeltoModule *module) {
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *params[] = {ptr, i32};
  const char *names[] = {"data", "n"};
  ZeltoFunction *scan =
      declareFunction(module, i32, "controlAfterScan", params, names, 2);
  zelto_SetFunctionLinkage(scan, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(scan, 0);
  ZeltoAllocaInst *i = zelto_CreateLocalVariable(b, i32, "i", 0);
  zelto_StoreLocal(b, i, zelto_ConstantInt(i32, 0));
  ZeltoBasicBlock *loop = zelto_CreateLabel(b, "loop");
  ZeltoBasicBlock *body = zelto_CreateLabel(b, "body");
  ZeltoBasicBlock *done = zelto_CreateLabel(b, "done");
  zelto_EmitLabel(b, loop);
  ZeltoValue *index = zelto_LoadLocal(b, i);
  ZeltoValue *more =
      zelto_CompareLessThan(b, index, zelto_LoadArgument(b, 1), false);
  zelto_GotoIfElse(b, zelto_Intrinsic_likely(b, more), body, done);
  zelto_EmitLabel(b, body);
  ZeltoValue *ahead = zelto_Add(b, index, zelto_ConstantInt(i32, 16), true);
  zelto_Intrinsic_prefetch(
      b, zelto_GetElementAddress(b, i32, zelto_LoadArgument(b, 0), &ahead, 1),
      zelto_ConstantInt(i32, 0), zelto_ConstantInt(i32, 3));
  zelto_StoreLocal(b, i, zelto_Add(b, index, zelto_ConstantInt(i32, 1), true));
  zelto_Goto(b, loop);
  zelto_EmitLabel(b, done);
  zelto_Return(b, zelto_Intrinsic_x86getcsr(b));
  zelto_EndFunctionBody(b);
}

/* The JIT module's second SIMD function: two x86 rows by name, as C
 *   void simdRows(const float *abc, const uint8_t *bytes, float *fused,
 *                 uint32_t *widened) {
 *     for (int i = 0; i < 4; ++i)
 *       fused[i] = fma(abc[i], abc[4 + i], -abc[8 + i]);  // emulated.fmsub
 *     for (int i = 0; i < 4; ++i)
 *       widened[i] = bytes[i];                   // generic_zext with k = 4
 *   } */
static void buildSimdRows(ZeltoCustomContext *context, ZeltoModule *module) {
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *f32x4 =
      zelto_NewVectorType(zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT), 4);
  ZeltoType *i8x16 =
      zelto_NewVectorType(zelto_GetBuiltinType(context, ZELTO_TYPE_UINT8), 16);
  ZeltoType *params[] = {ptr, ptr, ptr, ptr};
  const char *names[] = {"abc", "bytes", "fused", "widened"};
  ZeltoFunction *rows =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_VOID),
                      "simdRows", params, names, 4);
  zelto_SetFunctionLinkage(rows, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(rows, 0);
  ZeltoValue *abc[3];
  for (int i = 0; i < 3; ++i) {
    ZeltoValue *offset = zelto_ConstantInt(
        zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32), 4 * i);
    abc[i] = zelto_Load(b, f32x4,
                        zelto_GetElementAddress(
                            b, zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT),
                            zelto_LoadArgument(b, 0), &offset, 1),
                        4, false, false, false, false);
  }
  zelto_Store(b, zelto_LoadArgument(b, 2),
              zelto_Intrinsic_byname3(b, "emulated.fmsub", abc[0], abc[1],
                                      abc[2], -1, 0, 0, NULL),
              4, false);
  ZeltoValue *bytes = zelto_Load(b, i8x16, zelto_LoadArgument(b, 1), 1, false,
                                 false, false, false);
  zelto_Store(b, zelto_LoadArgument(b, 3),
              zelto_Intrinsic_byname1(b, "generic_zext", bytes, 4, 0, 0, NULL),
              4, false);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
}

/* The JIT module's SIMD step, as C over x86 vector operations:
 *   void simdStep(const float *v, float s, float *out) {
 *     store(out, shuffle(load(v), 0x1B));   // v reversed
 *     store(out + 4, set1(s));              // s in four lanes
 *   } */
static void buildSimdStep(ZeltoCustomContext *context, ZeltoModule *module) {
  ZeltoType *f32 = zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *float4 = zelto_NewVectorType(f32, 4);
  ZeltoType *params[] = {ptr, f32, ptr};
  const char *names[] = {"v", "s", "out"};
  ZeltoFunction *step =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_VOID),
                      "simdStep", params, names, 3);
  zelto_SetFunctionLinkage(step, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(step, 0);
  ZeltoValue *v = zelto_Load(b, float4, zelto_LoadArgument(b, 0), 4, false,
                             false, false, false);
  ZeltoValue *out = zelto_LoadArgument(b, 2);
  zelto_Store(b, out,
              zelto_Intrinsic_byname1(b, "generic_shufflevector_1", v, 0x1B, 0,
                                      0, NULL),
              4, false);
  ZeltoValue *four =
      zelto_ConstantInt(zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64), 4);
  zelto_Store(b, zelto_GetElementAddress(b, f32, out, &four, 1),
              zelto_Intrinsic_byname1(b, "generic_splat",
                                      zelto_LoadArgument(b, 1), 4, 0, 0, NULL),
              4, false);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
}

/* tripledN(x) = helper(x), with the internal helper(x) = 3 * x, in a JIT
 * module of its own optimised at level; at level 2 the helper is inlined and
 * then erased. Returns whether the helper is still in the module. */
static bool buildTripled(ZeltoCustomContext *context, ZeltoJIT *jit,
                         ZeltoTargetMachine *record, int32_t level,
                         ZeltoModule **out) {
  char name[16];
  snprintf(name, sizeof name, "tripled%d", level);
  ZeltoModule *module = zelto_BeginModule(context, name);
  zelto_SetTargetMachineForModule(module, record);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  const char *xName[] = {"x"};
  char helperName[32];
  snprintf(helperName, sizeof helperName, "helper%d", level);
  ZeltoFunction *helper =
      declareFunction(module, i32, helperName, &i32, xName, 1);
  zelto_SetFunctionLinkage(helper, ZELTO_LINKAGE_INTERNAL_FAST);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(helper, 0);
  zelto_Return(b, zelto_Mul(b, zelto_LoadArgument(b, 0),
                            zelto_ConstantInt(i32, 3), true));
  zelto_EndFunctionBody(b);
  ZeltoFunction *tripled = declareFunction(module, i32, name, &i32, xName, 1);
  zelto_SetFunctionLinkage(tripled, ZELTO_LINKAGE_EXPORTED);
  b = zelto_BeginFunctionBody(tripled, 0);
  ZeltoCallBuilder *call = zelto_BeginCall(b, helper, ZELTO_TAIL_NONE);
  zelto_AddCallArgument(b, call, zelto_LoadArgument(b, 0));
  zelto_Return(b, zelto_EndCall(b, call));
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, NULL, printDiagnostic, level, false, 0);
  verifyOrExit(module, name);
  bool helperKept = zelto_FindFunctionByName(module, helperName) != NULL;
  zelto_JITRegisterModule(jit, module);
  *out = module;
  return helperKept;
}

/* sine() = sin(1.6), which level 2 folds with SLEEF's routine: the same bits
 * on every host, where the C library's may differ in the last place. */
static ZeltoModule *buildSine(ZeltoCustomContext *context, ZeltoJIT *jit,
                              ZeltoTargetMachine *record) {
  ZeltoModule *module = zelto_BeginModule(context, "sine");
  zelto_SetTargetMachineForModule(module, record);
  ZeltoType *f64 = zelto_GetBuiltinType(context, ZELTO_TYPE_DOUBLE);
  ZeltoFunction *sine = declareFunction(module, f64, "sine", NULL, NULL, 0);
  zelto_SetFunctionLinkage(sine, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(sine, 0);
  zelto_Return(b, zelto_Intrinsic_sin(b, zelto_ConstantFloat64(context, 1.6)));
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, NULL, printDiagnostic, 2, false, 0);
  verifyOrExit(module, "sine");
  zelto_JITRegisterModule(jit, module);
  return module;
}

static uint64_t doubleBits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

/* checkedDouble(data, out, n) in a JIT module of its own, as C:
 *   for (int i = 0; i < n; ++i) {
 *     if (data[i] < 0)
 *       zelto_abort_Ptr(i, data[i]);  // never returns
 *     out[i] = 2 * data[i];
 *   }
 * At level 2 the check becomes a vectorisable call instead of a branch. */
static ZeltoModule *buildCheckedDouble(ZeltoCustomContext *context,
                                       ZeltoJIT *jit,
                                       ZeltoTargetMachine *record) {
  ZeltoModule *module = zelto_BeginModule(context, "checked");
  zelto_SetTargetMachineForModule(module, record);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *i64 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *voidType = zelto_GetBuiltinType(context, ZELTO_TYPE_VOID);
  ZeltoGlobalVariable *handler = zelto_CreateGlobalVariable(
      module, ptr, "zelto_abort_Ptr", false, zelto_ConstantZero(ptr), false, 8);
  ZeltoType *handlerParams[] = {i64, i64};
  ZeltoType *handlerType = zelto_NewFunctionType(voidType, handlerParams, 2);
  ZeltoType *params[] = {ptr, ptr, i32};
  const char *names[] = {"data", "out", "n"};
  ZeltoFunction *checked =
      declareFunction(module, voidType, "checkedDouble", params, names, 3);
  zelto_SetFunctionLinkage(checked, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(checked, 0);
  ZeltoAllocaInst *i = zelto_CreateLocalVariable(b, i32, "i", 0);
  zelto_StoreLocal(b, i, zelto_ConstantInt(i32, 0));
  ZeltoBasicBlock *loop = zelto_CreateLabel(b, "loop");
  ZeltoBasicBlock *body = zelto_CreateLabel(b, "body");
  ZeltoBasicBlock *fail = zelto_CreateLabel(b, "fail");
  ZeltoBasicBlock *store = zelto_CreateLabel(b, "store");
  ZeltoBasicBlock *done = zelto_CreateLabel(b, "done");
  zelto_Goto(b, loop);
  zelto_EmitLabel(b, loop);
  ZeltoValue *index = zelto_LoadLocal(b, i);
  zelto_GotoIfElse(
      b, zelto_CompareLessThan(b, index, zelto_LoadArgument(b, 2), false), body,
      done);
  zelto_EmitLabel(b, body);
  ZeltoValue *element = zelto_Load(
      b, i32,
      zelto_GetElementAddress(b, i32, zelto_LoadArgument(b, 0), &index, 1), 4,
      false, false, false, false);
  ZeltoValue *wideIndex = zelto_ConvertTo(b, index, 1, i64, 1);
  ZeltoValue *wideElement = zelto_ConvertTo(b, element, 1, i64, 1);
  zelto_GotoIfElse(
      b, zelto_CompareLessThan(b, element, zelto_ConstantInt(i32, 0), false),
      fail, store);
  zelto_EmitLabel(b, fail);
  ZeltoCallBuilder *call = zelto_BeginIndirectCall(
      b, zelto_Load(b, ptr, handler, 8, false, false, false, false),
      handlerType, ZELTO_TAIL_NONE);
  zelto_AddCallArgument(b, call, wideIndex);
  zelto_AddCallArgument(b, call, wideElement);
  zelto_EndCall(b, call);
  zelto_Unreachable(b);
  zelto_EmitLabel(b, store);
  zelto_Store(
      b, zelto_GetElementAddress(b, i32, zelto_LoadArgument(b, 1), &index, 1),
      zelto_Mul(b, element, zelto_ConstantInt(i32, 2), true), 4, false);
  zelto_StoreLocal(b, i, zelto_Add(b, index, zelto_ConstantInt(i32, 1), true));
  zelto_Goto(b, loop);
  zelto_EmitLabel(b, done);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, NULL, printDiagnostic, 2, false, 0);
  verifyOrExit(module, "checked");
  zelto_JITRegisterModule(jit, module);
  return module;
}

/* The abort handler must not return to the compiled code: it long-jumps back
 * into the host. */
static jmp_buf abortExit;
static int64_t abortedIndex, abortedValue;
static void onAbort(int64_t index, int64_t value) {
  abortedIndex = index;
  abortedValue = value;
  longjmp(abortExit, 1);
}

static void showCheckedAbort(ZeltoCustomContext *context, ZeltoJIT *jit,
                             ZeltoTargetMachine *record) {
  ZeltoModule *module = buildCheckedDouble(context, jit, record);
  zelto_JITRegisterExternalFunction(jit, NULL, "zelto_abort", (void *)onAbort);
  CheckedFunction checked =
      (CheckedFunction)(uintptr_t)zelto_JITCompileFunction(
          jit, module, "checkedDouble", NULL);
  int32_t out[KERNEL_COUNT];
  if (!setjmp(abortExit)) {
    checked(kernelData, out, KERNEL_COUNT);
    printf("JIT at level 2: checkedDouble found no negative element\n");
  } else {
    printf("JIT at level 2: checkedDouble aborted at index %lld (value %lld)\n",
           (long long)abortedIndex, (long long)abortedValue);
  }
}

/* The optimiser's own passes at work: inlining and erasing a helper, and
 * folding a constant sine deterministically. */
static void showOwnPasses(ZeltoCustomContext *context, ZeltoJIT *jit,
                          ZeltoTargetMachine *record) {
  for (int32_t level = 0; level <= 2; level += 2) {
    ZeltoModule *module;
    bool helperKept = buildTripled(context, jit, record, level, &module);
    char name[16];
    snprintf(name, sizeof name, "tripled%d", level);
    KernelFunction1 tripled =
        (KernelFunction1)(uintptr_t)zelto_JITCompileFunction(jit, module, name,
                                                             NULL);
    printf("JIT at level %d: %s(14) = %d, helper %s\n", level, name,
           tripled(14), helperKept ? "kept" : "inlined and erased");
  }
  ZeltoModule *module = buildSine(context, jit, record);
  SineFunction sine = (SineFunction)(uintptr_t)zelto_JITCompileFunction(
      jit, module, "sine", NULL);
  printf("JIT at level 2: sin(1.6) folded to 0x%016llx, the C library's "
         "0x%016llx\n",
         (unsigned long long)doubleBits(sine()),
         (unsigned long long)doubleBits(sin(1.6)));
}

/* rotate8(x) rotates x left by 8 bits: the host asks for the LLVM intrinsic
 * "llvm.fshl" by name, with x as both halves, i32 as its overload type (the
 * type of operand 0, mask bit 0) and the shift as a 32-bit immediate. */
static int showIntrinsicByName(ZeltoCustomContext *context, ZeltoJIT *jit,
                               ZeltoTargetMachine *record) {
  ZeltoModule *module = zelto_BeginModule(context, "rotate");
  zelto_SetTargetMachineForModule(module, record);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  const char *xName[] = {"x"};
  ZeltoFunction *rotate =
      declareFunction(module, i32, "rotate8", &i32, xName, 1);
  zelto_SetFunctionLinkage(rotate, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(rotate, 0);
  ZeltoValue *x = zelto_LoadArgument(b, 0);
  zelto_Return(b,
               zelto_Intrinsic_byname2(b, "llvm.fshl", x, x, 8, 1, 32, NULL));
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, record);
  verifyOrExit(module, "rotate");
  printf("\nModule 'rotate' after finalisation:\n");
  zelto_PrintModule(module, NULL, printMessage);
  zelto_OptimizeModule(module, record, NULL, printDiagnostic, 2, false, 0);
  zelto_JITRegisterModule(jit, module);
  KernelFunction1 rotate8 =
      (KernelFunction1)(uintptr_t)zelto_JITCompileFunction(jit, module,
                                                           "rotate8", NULL);
  uint32_t rotated = (uint32_t)rotate8(0x12345678);
  printf("JIT: rotate8(0x12345678) = 0x%08x, expected 0x34567812\n", rotated);
  return rotated != 0x34567812u;
}

/* A module of its own for target, optimised at level 2, holding as C:
 *   struct Block { long long words[8]; };
 *   int copyAndCompare(struct Block *to, const struct Block *from,
 *                      const struct Block *other) {
 *     *to = *from;
 *     return memcmp(to, other, sizeof *to);
 *   }
 * The optimiser gives the 64-byte copy and the comparison code of the
 * module's own: its object refers to neither memcpy nor memcmp. */
static ZeltoModule *copyAndCompareModule(ZeltoCustomContext *context,
                                         ZeltoTargetMachine *target,
                                         const char *name) {
  ZeltoModule *module = zelto_BeginModule(context, name);
  zelto_SetTargetMachineForModule(module, target);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *i64 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoStructType *block = zelto_CreateStruct(module, "Block", false);
  ZeltoStructBodyBuilder *body = zelto_BeginStructBody(module, block, 0);
  zelto_AddStructMember(body, zelto_NewArrayType(i64, 8), "words", 0);
  zelto_EndStructBody(body, false);

  ZeltoType *params[] = {ptr, ptr, ptr};
  const char *names[] = {"to", "from", "other"};
  ZeltoFunction *function =
      declareFunction(module, i32, "copyAndCompare", params, names, 3);
  zelto_SetFunctionLinkage(function, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(function, 0);
  ZeltoValue *to = zelto_LoadArgument(b, 0);
  ZeltoValue *copy = zelto_Load(b, block, zelto_LoadArgument(b, 1), 8, false,
                                false, false, false);
  zelto_Store(b, to, copy, 8, false);
  zelto_Return(b, zelto_Memcmp(b, to, zelto_LoadArgument(b, 2),
                               zelto_ConstantInt(i64, 64)));
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, target);
  verifyOrExit(module, name);
  zelto_OptimizeModule(module, target, NULL, printDiagnostic, 2, false, 0);
  verifyOrExit(module, name);
  return module;
}

/* copyAndCompare's object for x86-64 Linux, written as memory.o. */
static int writeCopyAndCompareObject(ZeltoCustomContext *context,
                                     const char *outputDirectory) {
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  int failed =
      writeObjectFile(target, copyAndCompareModule(context, target, "memory"),
                      outputDirectory, "memory.o", "copyAndCompare");
  zelto_DestroyTargetMachine(target);
  return failed;
}

typedef int32_t (*CopyAndCompareFunction)(int64_t *, const int64_t *,
                                          const int64_t *);

/* copyAndCompare through the JIT: the copy must arrive whole, and a block
 * whose last byte is 0x7f where the copy has 0x80 compares below it. */
static int runCopyAndCompare(ZeltoCustomContext *context, ZeltoJIT *jit,
                             ZeltoTargetMachine *record) {
  ZeltoModule *module = copyAndCompareModule(context, record, "memory.jit");
  zelto_JITRegisterModule(jit, module);
  CopyAndCompareFunction copyAndCompare =
      (CopyAndCompareFunction)(uintptr_t)zelto_JITCompileFunction(
          jit, module, "copyAndCompare", NULL);
  int64_t from[8], to[8] = {0}, other[8];
  for (int i = 0; i < 8; ++i)
    from[i] = (int64_t)0x0101010101010101 * (i + 1);
  ((uint8_t *)from)[63] = 0x80;
  memcpy(other, from, sizeof other);
  int32_t equal = copyAndCompare(to, from, other);
  bool intact = memcmp(to, from, sizeof to) == 0;
  ((uint8_t *)other)[63] = 0x7f;
  int32_t above = copyAndCompare(to, from, other);
  printf("JIT: copyAndCompare copied the block %s; memcmp gives %d against an "
         "equal block, expected 0, and %d against one ending in 0x7f, "
         "expected 1\n",
         intact ? "intact" : "damaged", equal, above);
  return !intact || equal != 0 || above != 1;
}

/* countNegative(data, copy): the negative lanes among data[0..4), found with
 * the x86 compare and sign-mask rows, counted by LLVM's ctpop, and the four
 * lanes stored to copy unaligned (imm 0). Returns whether either differs from
 * the host's. */
static bool showVectorRows(ZeltoCustomContext *context, ZeltoJIT *jit,
                           ZeltoTargetMachine *record) {
  ZeltoModule *module = zelto_BeginModule(context, "lanes");
  zelto_SetTargetMachineForModule(module, record);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *int4 = zelto_NewVectorType(i32, 4);
  ZeltoType *params[] = {ptr, ptr};
  const char *names[] = {"data", "copy"};
  ZeltoFunction *count =
      declareFunction(module, i32, "countNegative", params, names, 2);
  zelto_SetFunctionLinkage(count, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(count, 0);
  ZeltoValue *lanes = zelto_Load(b, int4, zelto_LoadArgument(b, 0), 1, false,
                                 false, false, false);
  ZeltoValue *negative = zelto_Intrinsic_byname2(
      b, "generic_cmpgt_pi", zelto_ConstantZero(int4), lanes, -1, 0, 0, NULL);
  ZeltoValue *signs =
      zelto_Intrinsic_byname1(b, "generic_movemask", negative, -1, 0, 0, NULL);
  zelto_Intrinsic_byname2(b, "generic_store", zelto_LoadArgument(b, 1), lanes,
                          0, 0, 0, NULL);
  zelto_Return(b,
               zelto_Intrinsic_byname1(b, "llvm.ctpop", signs, -1, 1, 0, NULL));
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, record);
  verifyOrExit(module, "lanes");
  zelto_OptimizeModule(module, record, NULL, printDiagnostic, 2, false, 0);
  zelto_JITRegisterModule(jit, module);
  int32_t (*countNegative)(const int32_t *, int32_t *) =
      (int32_t(*)(const int32_t *, int32_t *))(uintptr_t)
          zelto_JITCompileFunction(jit, module, "countNegative", NULL);
  int32_t copy[5] = {0, 0, 0, 0, 0};
  int32_t found = countNegative(kernelData, copy + 1);
  int32_t expected = 0;
  for (int i = 0; i < 4; ++i)
    expected += kernelData[i] < 0;
  printf("JIT: %d negative lanes in (%d, %d, %d, %d), expected %d; stored "
         "(%d, %d, %d, %d)\n",
         found, kernelData[0], kernelData[1], kernelData[2], kernelData[3],
         expected, copy[1], copy[2], copy[3], copy[4]);
  return found != expected || memcmp(copy + 1, kernelData, 4 * sizeof *copy);
}

/* The kernel compiled in process by the JIT, with its disassembly. */
static int jitAndRun(ZeltoCustomContext *context) {
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  if (!jit)
    return 1;
  ZeltoModule *module = kernelModule(context, record, "jit");
  buildControlAfterScan(context, module);
  buildSimdStep(context, module);
  buildSimdRows(context, module);
  verifyOrExit(module, "jit");
  zelto_JITRegisterModule(jit, module);
  printf("\nJIT-compiled code:\n");
  KernelFunction kernel = (KernelFunction)(uintptr_t)zelto_JITCompileFunction(
      jit, module, "kernel", printIndented);
  int32_t result = kernel(kernelData, KERNEL_COUNT);
  printf("JIT: kernel(data) = %d, expected %d\n", result, KERNEL_EXPECTED);
  ControlFunction controlAfterScan =
      (ControlFunction)(uintptr_t)zelto_JITCompileFunction(
          jit, module, "controlAfterScan", NULL);
  printf("JIT: MXCSR read by compiled code 0x%x, by the host 0x%x\n",
         controlAfterScan(kernelData, KERNEL_COUNT), _mm_getcsr());
  SimdFunction simdStep = (SimdFunction)(uintptr_t)zelto_JITCompileFunction(
      jit, module, "simdStep", NULL);
  const float v[4] = {1, 2, 3, 4},
              expected[8] = {4, 3, 2, 1, 2.5f, 2.5f, 2.5f, 2.5f};
  float out[8];
  simdStep(v, 2.5f, out);
  bool simdAgrees = memcmp(out, expected, sizeof out) == 0;
  printf("JIT: SIMD step gives {%g %g %g %g} {%g %g %g %g}, expected "
         "{4 3 2 1} {2.5 2.5 2.5 2.5}\n",
         out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
  SimdRowsFunction simdRows =
      (SimdRowsFunction)(uintptr_t)zelto_JITCompileFunction(jit, module,
                                                            "simdRows", NULL);
  /* (1 + 2^-12)(1 - 2^-12) - 1 is -2^-24 fused and 0 rounded twice. */
  const float abc[12] = {2, 0.5f, 1 + 0x1p-12f, -3, 3, 4, 1 - 0x1p-12f, 2, 1,
                         1, 1,    0.25f};
  const uint8_t bytes[16] = {7, 200, 255, 0, 9, 9, 9, 9};
  float fused[4];
  uint32_t widened[4];
  simdRows(abc, bytes, fused, widened);
  bool rowsRight = true;
  printf("JIT: emulated.fmsub =");
  for (int i = 0; i < 4; ++i) {
    float expected = fmaf(abc[i], abc[4 + i], -abc[8 + i]);
    rowsRight &= fused[i] == expected;
    printf(" %a (expected %a)", fused[i], expected);
  }
  printf("\nJIT: generic_zext k = 4 =");
  for (int i = 0; i < 4; ++i) {
    rowsRight &= widened[i] == bytes[i];
    printf(" %u (expected %u)", widened[i], bytes[i]);
  }
  printf("\n");
  showOwnPasses(context, jit, record);
  showCheckedAbort(context, jit, record);
  int failed = showIntrinsicByName(context, jit, record);
  failed |= runCopyAndCompare(context, jit, record);
  bool lanesDiffer = showVectorRows(context, jit, record);
  zelto_DestroyJIT(jit);
  return failed || result != KERNEL_EXPECTED || !simdAgrees || lanesDiffer ||
         !rowsRight;
}

/* summarise(values, totals, kept), as C over a float4 x = values[0..4):
 *   totals[0] = csum(x);                     // (x0 + x1) + (x2 + x3)
 *   totals[1] = cmax(x);
 *   return compress(x, kept, x > 0);         // the positive lanes, in order
 * Finalisation gives the three math intrinsics their bodies. */
static void buildSummarise(ZeltoCustomContext *context, ZeltoModule *module) {
  ZeltoType *f32 = zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *float4 = zelto_NewVectorType(f32, 4);
  ZeltoType *params[] = {ptr, ptr, ptr};
  const char *names[] = {"values", "totals", "kept"};
  ZeltoFunction *summarise =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32),
                      "summarise", params, names, 3);
  zelto_SetFunctionLinkage(summarise, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(summarise, 0);
  ZeltoValue *x = zelto_Load(b, float4, zelto_LoadArgument(b, 0), 4, false,
                             false, false, false);
  ZeltoValue *totals = zelto_LoadArgument(b, 1);
  zelto_Store(b, totals, zelto_Intrinsic_csum(b, x), 4, false);
  ZeltoValue *one =
      zelto_ConstantInt(zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64), 1);
  zelto_Store(b, zelto_GetElementAddress(b, f32, totals, &one, 1),
              zelto_Intrinsic_cmax(b, x), 4, false);
  ZeltoValue *positive =
      zelto_CompareGreaterThan(b, x, zelto_ConstantZero(float4), false);
  zelto_Return(
      b, zelto_Intrinsic_compress(b, x, zelto_LoadArgument(b, 2), positive));
  zelto_EndFunctionBody(b);
}

typedef int32_t (*SummariseFunction)(const float *, float *, float *);
typedef float (*LengthFunction)(float, float);

/* length and summarise JIT-compiled from one module, finalised and optimised,
 * against the same computed in C. The lanes are chosen so that adding them left to right
 * gives another sum, and compress must leave kept[3] alone. */
static int runLaneSummary(ZeltoCustomContext *context) {
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  if (!jit)
    return 1;
  ZeltoModule *module = zelto_BeginModule(context, "summary");
  zelto_SetTargetMachineForModule(module, record);
  buildLength(context, module);
  buildSummarise(context, module);
  zelto_FinalizeModule(module, record);
  verifyOrExit(module, "summary");
  zelto_OptimizeModule(module, record, NULL, printDiagnostic, 2, false, 0);
  zelto_JITRegisterModule(jit, module);
  LengthFunction length = (LengthFunction)(uintptr_t)zelto_JITCompileFunction(
      jit, module, "length", NULL);
  SummariseFunction summarise =
      (SummariseFunction)(uintptr_t)zelto_JITCompileFunction(jit, module,
                                                             "summarise", NULL);

  float hypotenuse = length(1, 2), expectedLength = sqrtf(1 * 1 + 2 * 2);
  printf("JIT: length(1, 2) = %.9g, expected %.9g\n", hypotenuse,
         expectedLength);
  const float x[4] = {1, 1e8f, -1e8f, 1};
  float totals[2], kept[4] = {-7, -7, -7, -7};
  int32_t count = summarise(x, totals, kept);
  float expectedSum = (x[0] + x[1]) + (x[2] + x[3]);
  float expectedMax = fmaxf(fmaxf(x[0], x[1]), fmaxf(x[2], x[3]));
  float expectedKept[4] = {-7, -7, -7, -7};
  int32_t expectedCount = 0;
  for (int i = 0; i < 4; ++i)
    if (x[i] > 0)
      expectedKept[expectedCount++] = x[i];
  printf("JIT: x = (%g, %g, %g, %g): csum %g, expected %g (left to right "
         "%g); cmax %g, expected %g\n",
         x[0], x[1], x[2], x[3], totals[0], expectedSum,
         ((x[0] + x[1]) + x[2]) + x[3], totals[1], expectedMax);
  printf("JIT: compress kept %d lanes (%g, %g, %g, %g), expected %d "
         "(%g, %g, %g, %g)\n",
         count, kept[0], kept[1], kept[2], kept[3], expectedCount,
         expectedKept[0], expectedKept[1], expectedKept[2], expectedKept[3]);
  zelto_DestroyJIT(jit);
  return hypotenuse != expectedLength || totals[0] != expectedSum ||
         totals[1] != expectedMax || count != expectedCount ||
         memcmp(kept, expectedKept, sizeof kept) != 0;
}

/* sinPow(x, y, sines, powers) in a module of its own for target, optimised
 * at level 2, as C over float4 x = x[0..4) and y = y[0..4):
 *   store(sines, sin(x));
 *   store(powers, pow(x, y));
 * Both stay declarations through finalisation; the optimiser serves them
 * with SLEEF's float4 functions. */
static ZeltoModule *sinPowModule(ZeltoCustomContext *context,
                                 ZeltoTargetMachine *target, const char *name) {
  ZeltoModule *module = zelto_BeginModule(context, name);
  zelto_SetTargetMachineForModule(module, target);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *float4 =
      zelto_NewVectorType(zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT), 4);
  ZeltoType *params[] = {ptr, ptr, ptr, ptr};
  const char *names[] = {"x", "y", "sines", "powers"};
  ZeltoFunction *sinPow =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_VOID),
                      "sinPow", params, names, 4);
  zelto_SetFunctionLinkage(sinPow, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(sinPow, 0);
  ZeltoValue *x = zelto_Load(b, float4, zelto_LoadArgument(b, 0), 4, false,
                             false, false, false);
  ZeltoValue *y = zelto_Load(b, float4, zelto_LoadArgument(b, 1), 4, false,
                             false, false, false);
  zelto_Store(b, zelto_LoadArgument(b, 2), zelto_Intrinsic_sin(b, x), 4, false);
  zelto_Store(b, zelto_LoadArgument(b, 3), zelto_Intrinsic_pow(b, x, y), 4,
              false);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
  zelto_FinalizeModule(module, target);
  verifyOrExit(module, name);
  zelto_OptimizeModule(module, target, NULL, printDiagnostic, 2, false, 0);
  verifyOrExit(module, name);
  return module;
}

typedef void (*SinPowFunction)(const float *, const float *, float *, float *);

/* Prints "<label> = a b c d, SLEEF's <name> gives e f g h" in hexadecimal
 * floating point; returns whether the bits differ. */
static bool printAgainstSleef(const char *label, const float *lanes,
                              const char *sleefName, const float *sleef) {
  printf("%s = %a %a %a %a, SLEEF's %s gives %a %a %a %a\n", label, lanes[0],
         lanes[1], lanes[2], lanes[3], sleefName, sleef[0], sleef[1], sleef[2],
         sleef[3]);
  return memcmp(lanes, sleef, 4 * sizeof *lanes) != 0;
}

/* sinPow for x64_sse4, whose float4 sine and power are SLEEF's sse4
 * variants in the JIT and in the object alike: written as sleef.o, which
 * run-example.sh links with -lsleef into a program, and JIT-compiled here,
 * each against those SLEEF functions called from C. */
static int runSinPow(ZeltoCustomContext *context, const char *outputDirectory) {
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  int failed = writeObjectFile(target, sinPowModule(context, target, "sleef"),
                               outputDirectory, "sleef.o", "sinPow");
  zelto_DestroyTargetMachine(target);
  if (failed)
    return 1;

  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, true,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  if (!jit)
    return 1;
  ZeltoModule *module = sinPowModule(context, record, "sleef.jit");
  zelto_JITRegisterModule(jit, module);
  SinPowFunction sinPow = (SinPowFunction)(uintptr_t)zelto_JITCompileFunction(
      jit, module, "sinPow", NULL);
  /* sin(27) and pow(103.5, -1.25) differ in SLEEF's avx2128 (FMA) variants:
   * a JIT that took those shows. */
  const float x[4] = {0.5f, 27, 103.5f, 1000}, y[4] = {3, 0.5f, -1.25f, 0.25f};
  float sines[4], powers[4], sleefSines[4], sleefPowers[4];
  sinPow(x, y, sines, powers);
  _mm_storeu_ps(sleefSines, Sleef_sinf4_u35sse4(_mm_loadu_ps(x)));
  _mm_storeu_ps(sleefPowers,
                Sleef_powf4_u10sse4(_mm_loadu_ps(x), _mm_loadu_ps(y)));
  printf("JIT: sinPow of x = (%g, %g, %g, %g), y = (%g, %g, %g, %g)\n", x[0],
         x[1], x[2], x[3], y[0], y[1], y[2], y[3]);
  bool differs = printAgainstSleef("JIT: sin(x)", sines, "Sleef_sinf4_u35sse4",
                                   sleefSines);
  differs |= printAgainstSleef("JIT: pow(x, y)", powers, "Sleef_powf4_u10sse4",
                               sleefPowers);
  zelto_DestroyJIT(jit);
  return differs;
}

/* The diagnostics of the SPMD example's loops, by the location their markers
 * name; each is printed as any other. */
#define SPMD_EXPECT_VECTORIZED "spmd.c(7,5)"
#define SPMD_EXPECT_NOT_VECTORIZED "spmd.c(9,5)"
typedef struct {
  int expectedVectorized, expectedNotVectorized, otherCodes;
} SpmdDiagnostics;

static void countSpmdDiagnostic(void *userData, int32_t code, int32_t severity,
                                const char *location, size_t locationLength,
                                const char *text, size_t textLength) {
  SpmdDiagnostics *seen = userData;
  printDiagnostic(NULL, code, severity, location, locationLength, text,
                  textLength);
  if (code == ZELTO_DIAGNOSTIC_NONE)
    return;
  if (code == ZELTO_DIAGNOSTIC_LOOP_VECTORIZATION &&
      locationLength == strlen(SPMD_EXPECT_NOT_VECTORIZED) &&
      !memcmp(location, SPMD_EXPECT_NOT_VECTORIZED, locationLength))
    ++seen->expectedNotVectorized;
  else if (locationLength == strlen(SPMD_EXPECT_VECTORIZED) &&
           !memcmp(location, SPMD_EXPECT_VECTORIZED, locationLength))
    ++seen->expectedVectorized;
  else
    ++seen->otherCodes;
}

/* for (int i = 0; i < n; ++i) { marker(location); step(i); }, the counter in
 * a local as a front end keeps it. */
static void buildCountedLoop(ZeltoCustomContext *context, ZeltoBodyBuilder *b,
                             ZeltoValue *n, bool expectVectorized,
                             void (*step)(ZeltoCustomContext *,
                                          ZeltoBodyBuilder *, ZeltoValue *,
                                          void *),
                             void *stepData) {
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoAllocaInst *i = zelto_CreateLocalVariable(b, i32, "i", 0);
  zelto_StoreLocal(b, i, zelto_ConstantInt(i32, 0));
  ZeltoBasicBlock *loop = zelto_CreateLabel(b, "loop");
  ZeltoBasicBlock *body = zelto_CreateLabel(b, "body");
  ZeltoBasicBlock *done = zelto_CreateLabel(b, "done");
  zelto_EmitLabel(b, loop);
  ZeltoValue *index = zelto_LoadLocal(b, i);
  zelto_GotoIfElse(b, zelto_CompareLessThan(b, index, n, false), body, done);
  zelto_EmitLabel(b, body);
  if (expectVectorized)
    zelto_Intrinsic_expectVectorized(
        b, zelto_MetadataString(context, SPMD_EXPECT_VECTORIZED));
  else
    zelto_Intrinsic_expectNotVectorized(
        b, zelto_MetadataString(context, SPMD_EXPECT_NOT_VECTORIZED));
  step(context, b, index, stepData);
  zelto_StoreLocal(b, i, zelto_Add(b, index, zelto_ConstantInt(i32, 1), true));
  zelto_Goto(b, loop);
  zelto_EmitLabel(b, done);
}

static ZeltoValue *floatAt(ZeltoCustomContext *context, ZeltoBodyBuilder *b,
                           ZeltoValue *base, ZeltoValue *index) {
  return zelto_GetElementAddress(
      b, zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT), base, &index, 1);
}

/* The first loop's step: the kernel's call. */
static void callScaleInto(ZeltoCustomContext *context, ZeltoBodyBuilder *b,
                          ZeltoValue *i, void *kernel) {
  (void)context;
  ZeltoCallBuilder *call = zelto_BeginCall(b, kernel, ZELTO_TAIL_NONE);
  for (uint32_t argument = 0; argument < 3; ++argument)
    zelto_AddCallArgument(b, call, zelto_LoadArgument(b, argument));
  zelto_AddCallArgument(b, call, i);
  zelto_EndCall(b, call);
}

/* The second loop's step: sum[i] = a[i] + out[i]. */
static void addInto(ZeltoCustomContext *context, ZeltoBodyBuilder *b,
                    ZeltoValue *i, void *unused) {
  (void)unused;
  ZeltoType *f32 = zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT);
  ZeltoValue *a =
      zelto_Load(b, f32, floatAt(context, b, zelto_LoadArgument(b, 1), i), 4,
                 false, false, false, false);
  ZeltoValue *out =
      zelto_Load(b, f32, floatAt(context, b, zelto_LoadArgument(b, 0), i), 4,
                 false, false, false, false);
  zelto_Store(b, floatAt(context, b, zelto_LoadArgument(b, 3), i),
              zelto_Add(b, a, out, false), 4, false);
}

/* A JIT module of its own, optimised at level 2, holding as C:
 *   static void scaleInto(float *out, const float *a, const int *idx,
 *                         int i) {                      // an SPMD kernel
 *     out[idx[i]] = 2 * a[i] + 1;
 *   }
 *   void spmdLoops(float *out, const float *a, const int *idx, float *sum,
 *                  int n) {
 *     for (int i = 0; i < n; ++i) {
 *       expectVectorized("spmd.c(7,5)"); scaleInto(out, a, idx, i);
 *     }
 *     for (int i = 0; i < n; ++i) {
 *       expectNotVectorized("spmd.c(9,5)"); sum[i] = a[i] + out[i];
 *     }
 *   }
 * Nothing tells LLVM that idx holds no index twice: the first loop is
 * vectorised only because the kernel's callers are declared parallel. The
 * second loop is vectorised as well, against its marker. */
static ZeltoModule *buildSpmdLoops(ZeltoCustomContext *context,
                                   ZeltoTargetMachine *record,
                                   SpmdDiagnostics *seen) {
  ZeltoModule *module = zelto_BeginModule(context, "spmd");
  zelto_SetTargetMachineForModule(module, record);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *f32 = zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *voidType = zelto_GetBuiltinType(context, ZELTO_TYPE_VOID);

  ZeltoType *kernelParams[] = {ptr, ptr, ptr, i32};
  const char *kernelNames[] = {"out", "a", "idx", "i"};
  ZeltoFunction *kernel = declareFunction(module, voidType, "scaleInto",
                                          kernelParams, kernelNames, 4);
  zelto_SetFunctionLinkage(kernel, ZELTO_LINKAGE_INTERNAL_FAST);
  zelto_SetFunctionAttribute(kernel, ZELTO_ATTRIBUTE_SPMD);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(kernel, 0);
  ZeltoValue *i = zelto_LoadArgument(b, 3);
  ZeltoValue *a =
      zelto_Load(b, f32, floatAt(context, b, zelto_LoadArgument(b, 1), i), 4,
                 false, false, false, false);
  ZeltoValue *j = zelto_Load(
      b, i32, zelto_GetElementAddress(b, i32, zelto_LoadArgument(b, 2), &i, 1),
      4, false, false, false, false);
  ZeltoValue *scaled =
      zelto_Add(b, zelto_Mul(b, a, zelto_ConstantFloat32(context, 2), false),
                zelto_ConstantFloat32(context, 1), false);
  zelto_Store(b, floatAt(context, b, zelto_LoadArgument(b, 0), j), scaled, 4,
              false);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);

  ZeltoType *params[] = {ptr, ptr, ptr, ptr, i32};
  const char *names[] = {"out", "a", "idx", "sum", "n"};
  ZeltoFunction *loops =
      declareFunction(module, voidType, "spmdLoops", params, names, 5);
  zelto_SetFunctionLinkage(loops, ZELTO_LINKAGE_EXPORTED);
  b = zelto_BeginFunctionBody(loops, 0);
  ZeltoValue *n = zelto_LoadArgument(b, 4);
  buildCountedLoop(context, b, n, true, callScaleInto, kernel);
  buildCountedLoop(context, b, n, false, addInto, NULL);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);

  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, seen, countSpmdDiagnostic, 2, false, 0);
  verifyOrExit(module, "spmd");
  return module;
}

/* The SPMD loops JIT-compiled for this machine and checked against C. */
static int runSpmdLoops(ZeltoCustomContext *context) {
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AUTO, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  if (!jit)
    return 1;
  printf("\n");
  SpmdDiagnostics seen = {0, 0, 0};
  ZeltoModule *module = buildSpmdLoops(context, record, &seen);
  zelto_JITRegisterModule(jit, module);
  SpmdFunction spmdLoops = (SpmdFunction)(uintptr_t)zelto_JITCompileFunction(
      jit, module, "spmdLoops", NULL);
  enum { SPMD_COUNT = 64 };
  float a[SPMD_COUNT], out[SPMD_COUNT], sum[SPMD_COUNT];
  int32_t idx[SPMD_COUNT];
  for (int i = 0; i < SPMD_COUNT; ++i) {
    a[i] = (float)(i % 13) - 6;
    idx[i] = i * 37 % SPMD_COUNT; /* a permutation */
    out[i] = sum[i] = 0;
  }
  spmdLoops(out, a, idx, sum, SPMD_COUNT);
  int wrong = 0;
  for (int i = 0; i < SPMD_COUNT; ++i)
    wrong += out[idx[i]] != 2 * a[i] + 1;
  for (int i = 0; i < SPMD_COUNT; ++i)
    wrong += sum[i] != a[i] + out[i];
  printf("JIT at level 2: spmdLoops scattered and summed %d values, %d "
         "wrong\n",
         SPMD_COUNT, wrong);
  printf("JIT at level 2: diagnostics for the loop expected vectorized %d, "
         "1321 for the loop expected not vectorized %d, others %d\n",
         seen.expectedVectorized, seen.expectedNotVectorized, seen.otherCodes);
  zelto_DestroyJIT(jit);
  return wrong || seen.expectedVectorized || !seen.expectedNotVectorized ||
         seen.otherCodes;
}

int main(int argc, char **argv) {
  const char *outputDirectory = argc > 1 ? argv[1] : ".";
  char hostObject[4096], library[4096];
  snprintf(hostObject, sizeof hostObject, "%s/kernel.o", outputDirectory);
  snprintf(library, sizeof library, "%s/libkernel.so", outputDirectory);

  printf("Zelto interface version 0x%x on LLVM %d\n", zelto_GetVersion(),
         zelto_GetLLVMMajorVersion());
  zelto_InstallErrorHandler(onFatalError);
  ZeltoCustomContext *context = zelto_CreateContext();

  ZeltoModule *module = zelto_BeginModule(context, "example");
  buildDeclarations(context, module);
  buildLength(context, module);
  int globals = 0;
  zelto_ForEachModuleGlobal(module, &globals, countGlobal);
  printf("Module 'example' holds %d global variables:\n", globals);
  zelto_PrintModule(module, NULL, printMessage);
  zelto_DestroyModule(module);

  printf("\nHost CPU kind: %d\n", zelto_GetTargetCpuFromHost());
  compileAheadOfTime(context, hostObject);
  cloneForAnotherCpu(context);
  int failed = linkAndRun(hostObject, library);
  failed |= linkWithStaticLookup(context, outputDirectory);
  failed |= writeCopyAndCompareObject(context, outputDirectory);
  failed |= jitAndRun(context);
  failed |= runLaneSummary(context);
  failed |= runSinPow(context, outputDirectory);
  failed |= runSpmdLoops(context);

  zelto_DestroyContext(context);
  return failed;
}
