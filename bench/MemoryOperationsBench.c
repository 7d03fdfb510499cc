/* zelto-bench-memory-operations: the bodies the optimiser gives memory
 * copies, moves, sets and comparisons, against glibc's memcpy, memmove, memset
 * and memcmp.
 *
 * For the chunk widths 16 (CPU kind x64_sse4) and 32 (avx2, when this
 * processor runs it) one module of callers is read, bound to a JIT record,
 * optimised at level 2 and compiled by the library's JIT. Callers with a
 * run-time length reach the general loop functions; one caller per constant
 * length up to 1024 gets the straight-line body inlined. glibc is called
 * through function pointers the compiler cannot see through, and so is the
 * JIT code: both sides pay one indirect call. Every figure is the median of
 * 15 warm samples of at least 2 ms, in ns per call, with its ratio to glibc;
 * destinations and sources are 64-byte aligned, or both 1 byte past that.
 * The comparisons run over equal areas, so every byte is read. */
#include "Measure.h"
#include "zelto.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
  OPT_LEVEL = 2,
  /* Constant lengths above this go to the general functions. */
  MAX_CONSTANT_LENGTH = 1024,
  BUFFER_BYTES = 8192,
};

static const size_t SIZES[] = {8, 16, 23, 33, 64, 100, 256, 1024, 4096};
enum { SIZE_COUNT = sizeof SIZES / sizeof *SIZES };

typedef void (*CopyFunction)(void *, const void *, uint64_t);
typedef void (*SetFunction)(void *, uint8_t, uint64_t);
typedef int32_t (*CompareFunction)(const void *, const void *, uint64_t);
typedef void (*ConstantCopyFunction)(void *, const void *);
typedef void (*ConstantSetFunction)(void *, uint8_t);

static void *(*volatile libcMemcpy)(void *, const void *, size_t) = memcpy;
static void *(*volatile libcMemmove)(void *, const void *, size_t) = memmove;
static void *(*volatile libcMemset)(void *, int, size_t) = memset;
static int (*volatile libcMemcmp)(const void *, const void *, size_t) = memcmp;
static volatile int32_t sink;

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

/* The module's text: the general callers, then the constant ones. */
static char *callersText(void) {
  size_t capacity = 1 << 20, length = 0;
  char *text = malloc(capacity);
  if (!text)
    abort();
  length += snprintf(
      text + length, capacity - length,
      "define void @copy(ptr %%d, ptr %%s, i64 %%n) {\n"
      "  call void @llvm.memcpy.p0.p0.i64(ptr %%d, ptr %%s, i64 %%n, i1 0)\n"
      "  ret void\n}\n"
      "define void @move(ptr %%d, ptr %%s, i64 %%n) {\n"
      "  call void @llvm.memmove.p0.p0.i64(ptr %%d, ptr %%s, i64 %%n, i1 0)\n"
      "  ret void\n}\n"
      "define void @set(ptr %%d, i8 %%c, i64 %%n) {\n"
      "  call void @llvm.memset.p0.i64(ptr %%d, i8 %%c, i64 %%n, i1 0)\n"
      "  ret void\n}\n"
      "define i32 @compare(ptr %%a, ptr %%b, i64 %%n) {\n"
      "  %%r = call i32 @vamel.zelto.memcmp(ptr %%a, ptr %%b, i64 %%n)\n"
      "  ret i32 %%r\n}\n"
      "declare i32 @vamel.zelto.memcmp(ptr, ptr, i64)\n");
  for (int i = 0; i < SIZE_COUNT; ++i) {
    size_t n = SIZES[i];
    if (n > MAX_CONSTANT_LENGTH)
      continue;
    length += snprintf(
        text + length, capacity - length,
        "define void @copy%zu(ptr %%d, ptr %%s) {\n"
        "  call void @llvm.memcpy.p0.p0.i64(ptr %%d, ptr %%s, i64 %zu, i1 0)\n"
        "  ret void\n}\n"
        "define void @move%zu(ptr %%d, ptr %%s) {\n"
        "  call void @llvm.memmove.p0.p0.i64(ptr %%d, ptr %%s, i64 %zu, i1 0)\n"
        "  ret void\n}\n"
        "define void @set%zu(ptr %%d, i8 %%c) {\n"
        "  call void @llvm.memset.p0.i64(ptr %%d, i8 %%c, i64 %zu, i1 0)\n"
        "  ret void\n}\n",
        n, n, n, n, n, n);
  }
  return text;
}

static void printRow(const char *operation, size_t n, int offset, double libc,
                     double general, double constant) {
  printf("%-8s %5zu  +%d  %8.2f  %8.2f %5.2fx", operation, n, offset, libc,
         general, general / libc);
  if (constant > 0)
    printf("  %8.2f %5.2fx\n", constant, constant / libc);
  else
    printf("         -      -\n");
}

static uint64_t compile(ZeltoJIT *jit, ZeltoModule *module, const char *name) {
  uint64_t address = zelto_JITCompileFunction(jit, module, name, NULL);
  if (!address) {
    fprintf(stderr, "zelto-bench-memory-operations: no code for %s\n", name);
    exit(1);
  }
  return address;
}

static void benchmarkWidth(int32_t cpuKind, const char *title,
                           const char *text) {
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, cpuKind, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL, ZELTO_FLOAT_MODE_STANDARD, 0,
      false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  ZeltoModule *module =
      zelto_ReadModule(context, text, strlen(text), NULL, printMessage);
  if (!jit || !module) {
    fprintf(stderr, "zelto-bench-memory-operations: no JIT or module\n");
    exit(1);
  }
  zelto_SetTargetMachineForModule(module, record);
  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, NULL, NULL, OPT_LEVEL, false, 0);
  zelto_JITRegisterModule(jit, module);

  CopyFunction copy = (CopyFunction)(uintptr_t)compile(jit, module, "copy");
  CopyFunction move = (CopyFunction)(uintptr_t)compile(jit, module, "move");
  SetFunction set = (SetFunction)(uintptr_t)compile(jit, module, "set");
  CompareFunction compare =
      (CompareFunction)(uintptr_t)compile(jit, module, "compare");

  static _Alignas(64) uint8_t destination[BUFFER_BYTES + 64];
  static _Alignas(64) uint8_t source[BUFFER_BYTES + 64];
  memset(source, 0x5a, sizeof source);
  memcpy(destination, source, sizeof destination);

  printf("\n%s\n%-8s %5s %3s  %8s  %8s %6s  %8s %6s\n", title, "", "bytes", "",
         "glibc", "general", "ratio", "constant", "ratio");
  for (int i = 0; i < SIZE_COUNT; ++i) {
    size_t n = SIZES[i];
    ConstantCopyFunction copyN = NULL, moveN = NULL;
    ConstantSetFunction setN = NULL;
    if (n <= MAX_CONSTANT_LENGTH) {
      char name[32];
      snprintf(name, sizeof name, "copy%zu", n);
      copyN = (ConstantCopyFunction)(uintptr_t)compile(jit, module, name);
      snprintf(name, sizeof name, "move%zu", n);
      moveN = (ConstantCopyFunction)(uintptr_t)compile(jit, module, name);
      snprintf(name, sizeof name, "set%zu", n);
      setN = (ConstantSetFunction)(uintptr_t)compile(jit, module, name);
    }
    for (int offset = 0; offset <= 1; ++offset) {
      uint8_t *d = destination + offset, *s = source + offset;
      double libc, general, constant = 0;
      MEASURE_NS(libc, libcMemcpy(d, s, n));
      MEASURE_NS(general, copy(d, s, n));
      if (copyN)
        MEASURE_NS(constant, copyN(d, s));
      printRow("memcpy", n, offset, libc, general, constant);

      MEASURE_NS(libc, libcMemmove(d, s, n));
      MEASURE_NS(general, move(d, s, n));
      if (moveN)
        MEASURE_NS(constant, moveN(d, s));
      printRow("memmove", n, offset, libc, general, constant);

      MEASURE_NS(libc, libcMemset(d, 0x5a, n));
      MEASURE_NS(general, set(d, 0x5a, n));
      if (setN)
        MEASURE_NS(constant, setN(d, 0x5a));
      printRow("memset", n, offset, libc, general, constant);

      MEASURE_NS(libc, sink = libcMemcmp(d, s, n));
      MEASURE_NS(general, sink = compare(d, s, n));
      printRow("memcmp", n, offset, libc, general, 0);
    }
  }
  zelto_DestroyJIT(jit);
  zelto_DestroyContext(context);
}

int main(void) {
  pinToCurrentCpu();
  char *text = callersText();
  printf("Memory operations: ns per call, the optimiser's bodies at level 2 "
         "against glibc, both called through a function pointer\n");
  benchmarkWidth(ZELTO_CPU_X64_SSE4, "W = 16 (x64_sse4)", text);
  if (zelto_GetTargetCpuFromHost() >= ZELTO_CPU_AVX2)
    benchmarkWidth(ZELTO_CPU_AVX2, "W = 32 (avx2)", text);
  else
    printf("\nW = 32 skipped: this processor does not run avx2 code\n");
  free(text);
  return 0;
}
