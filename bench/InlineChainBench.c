/* zelto-bench-inline-chain: optimising a chain of void functions that only
 * store, each calling the next twice, against opt -O3 and llc -O3.
 *
 * Inlining every call of such a chain makes 2^depth stores in its root; the
 * library's inliner bounds that growth. The C source is compiled by clang 22
 * to IR with its passes off (not timed). The library reads that IR, binds it,
 * finalises it, optimises it at level 2 and 3 and writes an object, all in
 * this process; the reference is opt -O3 then llc -O3 on the same IR, as two
 * processes. Both are pinned to one CPU; each figure is the median of its
 * rounds, and each side also reports the root function's size in the object.
 *
 * Usage: zelto-bench-inline-chain [depth [rounds]] */
#include "Measure.h"
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fail(const char *what) {
  fprintf(stderr, "zelto-bench-inline-chain: %s\n", what);
  exit(1);
}

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s\n", (int)length, text);
}

static char *readText(const char *path, size_t *length) {
  FILE *file = fopen(path, "rb");
  if (!file)
    fail(path);
  fseek(file, 0, SEEK_END);
  *length = (size_t)ftell(file);
  rewind(file);
  char *text = malloc(*length + 1);
  if (!text || fread(text, 1, *length, file) != *length)
    fail(path);
  text[*length] = 0;
  fclose(file);
  return text;
}

/* The chain of the given depth and a main that sums what it stored. */
static void writeChainSource(const char *path, int depth) {
  FILE *file = fopen(path, "w");
  if (!file)
    fail(path);
  fprintf(file, "#include <stdio.h>\nint buf[4096];\n");
  fprintf(file,
          "static void f%d(int *p, unsigned v) { p[v & 4095] = (int)v; }\n",
          depth);
  for (int i = depth - 1; i >= 0; --i)
    fprintf(file,
            "static void f%d(int *p, unsigned v) { f%d(p, v*3u+%du); "
            "f%d(p, v*5u+%du); }\n",
            i, i + 1, i + 1, i + 1, i + 2);
  fprintf(file, "int main(int argc, char **argv) { f0(buf, (unsigned)argc); "
                "long s = 0; for (int i = 0; i < 4096; i++) s += buf[i] * "
                "(i + 1); printf(\"%%ld\\n\", s); return 0; }\n");
  if (fclose(file) != 0)
    fail(path);
}

/* Read, bind, finalise, optimise and write the object to path, as llc
 * writes its file; returns the milliseconds taken. */
static double compileWithLibrary(const char *ir, size_t length, int level,
                                 const char *path) {
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, level,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  double start = nowMs();
  ZeltoModule *module =
      zelto_ReadModule(context, ir, length, NULL, printMessage);
  if (!module)
    fail("the library refused the IR");
  zelto_SetTargetMachineForModule(module, target);
  zelto_FinalizeModule(module, target);
  zelto_OptimizeModule(module, target, NULL, NULL, level, false, 0);
  FILE *object = fopen(path, "wb");
  if (!object)
    fail(path);
  zelto_WriteModuleObjectToMemory(target, module, object, writeToFile,
                                  rewriteInFile);
  if (fclose(object) != 0)
    fail(path);
  double elapsed = nowMs() - start;
  zelto_DestroyModule(module);
  zelto_DestroyTargetMachine(target);
  zelto_DestroyContext(context);
  return elapsed;
}

/* The size of main's code in the object at path, from llvm-nm. */
static long mainBytes(const char *path) {
  char *nm[] = {LLVM_TOOLS_DIR "/llvm-nm", "--print-size", (char *)path, NULL};
  char output[1 << 16];
  runProcess(nm, output, sizeof output);
  for (char *line = strtok(output, "\n"); line; line = strtok(NULL, "\n")) {
    char address[32], size[32], kind[8], name[256];
    if (sscanf(line, "%31s %31s %7s %255s", address, size, kind, name) == 4 &&
        strcmp(name, "main") == 0)
      return strtol(size, NULL, 16);
  }
  return -1;
}

int main(int argc, char **argv) {
  int depth = argc > 1 ? atoi(argv[1]) : 18;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  if (depth < 1 || depth > 30 || rounds < 1) {
    fprintf(stderr, "usage: %s [depth [rounds]]\n", argv[0]);
    return 2;
  }
  int cpu = pinToCurrentCpu();
  const char *directory = makeScratchDirectory();
  char source[256], ir[256], optimized[256], object[256];
  snprintf(source, sizeof source, "%s/chain.c", directory);
  snprintf(ir, sizeof ir, "%s/chain.ll", directory);
  snprintf(optimized, sizeof optimized, "%s/chain.opt.ll", directory);
  snprintf(object, sizeof object, "%s/chain.o", directory);
  writeChainSource(source, depth);
  char *clang[] = {LLVM_TOOLS_DIR "/clang",
                   "-O0",
                   "-Xclang",
                   "-disable-O0-optnone",
                   "-S",
                   "-emit-llvm",
                   "-o",
                   ir,
                   source,
                   NULL};
  runProcess(clang, NULL, 0);
  size_t length;
  char *text = readText(ir, &length);

  char *opt[] = {LLVM_TOOLS_DIR "/opt", "-O3", "-S", "-o", optimized, ir,
                 NULL};
  char *llc[] = {LLVM_TOOLS_DIR "/llc",
                 "-O3",
                 "-relocation-model=pic",
                 "-mattr=+crc32,+popcnt,+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse",
                 "-filetype=obj",
                 "-o",
                 object,
                 optimized,
                 NULL};
  double *referenceMs = calloc(rounds, sizeof *referenceMs);
  for (int round = 0; round < rounds; ++round)
    referenceMs[round] = runProcess(opt, NULL, 0) + runProcess(llc, NULL, 0);
  double reference = medianOf(referenceMs, rounds);
  long referenceBytes = mainBytes(object);

  printf("Optimising a chain of %d void store-only functions, each calling "
         "the next twice\n",
         depth);
  printf("  fair: both pinned to CPU %d, x64_sse4 features and PIC; the "
         "library reads, binds, finalises,\n"
         "        optimises and emits in process, opt -O3 and llc -O3 run as "
         "processes on the same IR;\n"
         "        medians of %d rounds\n",
         cpu, rounds);
  printf("  opt -O3 + llc -O3  %9.2f ms   main %6ld bytes\n", reference,
         referenceBytes);
  double *libraryMs = calloc(rounds, sizeof *libraryMs);
  for (int level = 2; level <= 3; ++level) {
    for (int round = 0; round < rounds; ++round)
      libraryMs[round] = compileWithLibrary(text, length, level, object);
    double library = medianOf(libraryMs, rounds);
    printf("  library level %d    %9.2f ms   main %6ld bytes   ratio %6.3f\n",
           level, library, mainBytes(object), library / reference);
  }
  free(libraryMs);
  free(referenceMs);
  free(text);
  removeDirectory(directory);
  return 0;
}
