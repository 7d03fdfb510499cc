/* Emission speed: a generated 300-function module read, bound and written as
 * an x86-64 object by the library, against LLVM's llc on the same text. */
#include "GeneratedModule.h"
#include "Measure.h"
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { FUNCTION_COUNT = 300 };

typedef struct {
  char *bytes;
  size_t length, capacity;
} Buffer;

/* The buffer keeps its capacity across compiles, as llc's output file keeps
 * its pages. */
static void appendBytes(void *userData, const char *bytes, size_t length) {
  Buffer *buffer = userData;
  if (buffer->length + length > buffer->capacity) {
    buffer->capacity = 2 * (buffer->length + length);
    buffer->bytes = realloc(buffer->bytes, buffer->capacity);
    if (!buffer->bytes)
      abort();
  }
  memcpy(buffer->bytes + buffer->length, bytes, length);
  buffer->length += length;
}

static void rewriteBytes(void *userData, const char *bytes, size_t length,
                         uint64_t offset) {
  memcpy(((Buffer *)userData)->bytes + offset, bytes, length);
}

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s\n", (int)length, text);
}

/* What llc does per compile: parse the text, make the target machine, emit. */
static double compileWithLibrary(ZeltoCustomContext *context, const char *text,
                                 int optLevel, Buffer *object) {
  double start = nowMs();
  ZeltoModule *module =
      zelto_ReadModule(context, text, strlen(text), NULL, printMessage);
  if (!module)
    exit(1);
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, optLevel,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  zelto_SetTargetMachineForModule(module, target);
  object->length = 0;
  zelto_WriteModuleObjectToMemory(target, module, object, appendBytes,
                                  rewriteBytes);
  zelto_DestroyModule(module);
  zelto_DestroyTargetMachine(target);
  return nowMs() - start;
}

int main(int argc, char **argv) {
  int optLevel = argc > 1 ? atoi(argv[1]) : 0;
  int compiles = argc > 2 ? atoi(argv[2]) : 10;
  int rounds = argc > 3 ? atoi(argv[3]) : 5;
  if ((optLevel != 0 && optLevel != 2) || compiles < 1 || rounds < 1) {
    fprintf(stderr, "usage: %s [0|2 [COMPILES [ROUNDS]]]\n", argv[0]);
    return 2;
  }
  int cpu = pinToCurrentCpu();
  const char *directory = makeScratchDirectory();
  char input[256], output[256];
  snprintf(input, sizeof input, "%s/module.ll", directory);
  snprintf(output, sizeof output, "%s/module.o", directory);
  char *text = generateModuleText("", FUNCTION_COUNT);
  FILE *file = fopen(input, "w");
  if (!file || fputs(text, file) < 0 || fclose(file) != 0) {
    perror(input);
    return 1;
  }

  /* llc's flags for the library's record: x64_sse4 features, PIC, the small
   * code model, and fast instruction selection at level 0. */
  char repeatOnce[] = "--time-compilations=1", repeatMany[64];
  snprintf(repeatMany, sizeof repeatMany, "--time-compilations=%d",
           compiles + 1);
  char *llc[] = {
      LLVM_TOOLS_DIR "/llc",
      optLevel ? "-O2" : "-O0",
      optLevel ? "-fast-isel=false" : "-fast-isel",
      "-mtriple=x86_64-pc-linux",
      "-mattr=+crc32,+popcnt,+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse",
      "-relocation-model=pic",
      "-filetype=obj",
      "-o",
      output,
      input,
      repeatOnce,
      NULL};
  enum { REPEAT_ARG = 10 };

  ZeltoCustomContext *context = zelto_CreateContext();
  Buffer object = {NULL, 0, 0};
  compileWithLibrary(context, text, optLevel, &object); /* warm-up */
  double *libraryMs = calloc(rounds, sizeof *libraryMs);
  double *llcMs = calloc(rounds, sizeof *llcMs);
  for (int round = 0; round < rounds; ++round) {
    double total = 0;
    for (int i = 0; i < compiles; ++i)
      total += compileWithLibrary(context, text, optLevel, &object);
    libraryMs[round] = total / compiles;
    /* The first compile of an llc process pays its start-up and cold caches;
     * the difference of the two runs is what the later ones cost. */
    llc[REPEAT_ARG] = repeatOnce;
    double once = runProcess(llc, NULL, 0);
    llc[REPEAT_ARG] = repeatMany;
    double many = runProcess(llc, NULL, 0);
    llcMs[round] = (many - once) / compiles;
  }
  size_t objectBytes = object.length;
  zelto_DestroyContext(context);

  double library = medianOf(libraryMs, rounds);
  double reference = medianOf(llcMs, rounds);
  printf("Emission of a %d-function module at level %d (%zu-byte object)\n",
         FUNCTION_COUNT, optLevel, objectBytes);
  printf("  fair: both pinned to CPU %d; warm against warm: the library's "
         "mean over %d compiles after a warm-up,\n"
         "        llc's (time of %d compiles - time of 1) / %d in one "
         "process; same triple, features, PIC and fast-isel\n"
         "        flags; each side parses the text and makes its target "
         "machine per compile; medians of %d rounds\n",
         cpu, compiles, compiles + 1, compiles, rounds);
  printf("  library  %8.2f ms per compile\n", library);
  printf("  llc      %8.2f ms per compile\n", reference);
  printf("  ratio    %8.3f\n", library / reference);
  free(text);
  free(object.bytes);
  removeDirectory(directory);
  return 0;
}
