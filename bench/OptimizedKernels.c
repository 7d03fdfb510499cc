/* zelto-bench-optimized-kernels: the code of the library's optimiser at level
 * 3 against clang -O3, and the time the library takes to optimise and emit
 * against opt and llc.
 *
 * The kernels in OptimizedKernelsSource.c are compiled by clang 22 to IR with
 * its passes off, for the features of the library's AVX2 CPU kind. That IR goes
 * through the library: read, bound, finalised, optimised at level 3, written as
 * an object and linked into a shared library. The reference is the same C
 * built by clang -O3 into a shared library. A third build sends the library's
 * finalised IR through opt and llc, so that little but the pipeline separates
 * it from the library's. All three are loaded and called on the same inputs.
 *
 * Usage: zelto-bench-optimized-kernels [work directory]
 * The work directory keeps the IR, objects and libraries; without one a
 * temporary directory is used and removed. */
#include "OptimizedKernels.h"
#include "zelto.h"

#include <dlfcn.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum {
  OPT_LEVEL = 3,
  /* Samples per figure, odd counts so that the median is one of them. */
  KERNEL_SAMPLES = 31,
  COMPILE_SAMPLES = 15,
  /* llc compiles this often in one process for its warm figure. */
  LLC_REPEATS = 8,
};

/* The run-time samples of one kernel take at least this long each. */
static const double MIN_SAMPLE_SECONDS = 2e-3;

/* The subtarget features of ZELTO_CPU_AVX2 as clang options, in the order the
 * library's target machine adds them. */
static const char *const AVX2_FEATURE_OPTIONS[] = {
    "-mavx2",  "-mfma",   "-mf16c",   "-mbmi",    "-mbmi2",
    "-mavx",   "-mcrc32", "-mpopcnt", "-msse4.2", "-msse4.1",
    "-mssse3", "-msse3",  "-msse2",   "-msse"};
enum {
  FEATURE_COUNT = sizeof AVX2_FEATURE_OPTIONS / sizeof *AVX2_FEATURE_OPTIONS
};

/* ---- Processes, files and clocks ----------------------------------------- */

static void fail(const char *what, const char *detail) {
  fprintf(stderr, "zelto-bench-optimized-kernels: %s%s%s\n", what,
          detail ? ": " : "", detail ? detail : "");
  exit(1);
}

static double readClock(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Wall time, for the kernels. */
static double now(void) { return readClock(CLOCK_MONOTONIC); }

/* Processor time of this process, for compiles: a tool's processes are
 * measured the same way, which keeps other load on the machine out of both. */
static double processorTime(void) {
  return readClock(CLOCK_PROCESS_CPUTIME_ID);
}

/* A command line under construction; the tools here take few arguments. */
typedef struct {
  const char *items[48];
  int count;
} Command;

static void addArgument(Command *command, const char *argument) {
  if (command->count + 1 >=
      (int)(sizeof command->items / sizeof *command->items))
    fail("command line too long", command->items[0]);
  command->items[command->count++] = argument;
  command->items[command->count] = NULL;
}

/* Runs the command and returns the processor time (user and system) it took;
 * any failure ends the program. */
static double runCommand(const Command *command) {
  pid_t child;
  if (posix_spawn(&child, command->items[0], NULL, NULL,
                  (char *const *)command->items, environ) != 0)
    fail("cannot start", command->items[0]);
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    fail("command failed", command->items[0]);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

static char *joinPath(const char *directory, const char *name) {
  size_t length = strlen(directory) + strlen(name) + 2;
  char *path = malloc(length);
  if (!path)
    fail("out of memory", NULL);
  snprintf(path, length, "%s/%s", directory, name);
  return path;
}

/* Output gathered in memory. */
typedef struct {
  char *bytes;
  size_t length;
} Buffer;

static void appendBytes(void *userData, const char *bytes, size_t length) {
  Buffer *buffer = userData;
  char *grown = realloc(buffer->bytes, buffer->length + length);
  if (!grown)
    fail("out of memory", NULL);
  buffer->bytes = grown;
  memcpy(buffer->bytes + buffer->length, bytes, length);
  buffer->length += length;
}

static void rewriteBytes(void *userData, const char *bytes, size_t length,
                         uint64_t offset) {
  memcpy(((Buffer *)userData)->bytes + offset, bytes, length);
}

static void writeFile(const char *path, const Buffer *buffer) {
  FILE *file = fopen(path, "wb");
  if (!file ||
      fwrite(buffer->bytes, 1, buffer->length, file) != buffer->length ||
      fclose(file) != 0)
    fail("cannot write", path);
}

static Buffer readFile(const char *path) {
  Buffer buffer = {NULL, 0};
  FILE *file = fopen(path, "rb");
  if (!file)
    fail("cannot read", path);
  char chunk[1 << 14];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    appendBytes(&buffer, chunk, got);
  fclose(file);
  return buffer;
}

static int compareDoubles(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Sorts the samples in place. */
static double median(double *samples, int count) {
  qsort(samples, count, sizeof *samples, compareDoubles);
  return samples[count / 2];
}

/* ---- The library --------------------------------------------------------- */

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

/* Errors and warnings of the optimiser are shown; its remarks (missed
 * vectorisations and the like) are not. */
static void printDiagnostic(void *userData, int32_t code, int32_t severity,
                            const char *location, size_t locationLength,
                            const char *text, size_t textLength) {
  (void)userData;
  (void)code;
  if (severity <= ZELTO_SEVERITY_WARNING)
    fprintf(stderr, "optimiser %s: %.*s: %.*s\n",
            severity == ZELTO_SEVERITY_ERROR ? "error" : "warning",
            (int)locationLength, location, (int)textLength, text);
}

static void onFatalError(const char *reason) {
  fail("fatal error in the library", reason);
}

typedef struct {
  double optimizeSeconds;
  double emitSeconds;
} CompileTimes;

/* IR text to object through the library; only optimisation and emission are
 * timed. When not null, finalizedPath receives the finalised module as IR
 * text and optimizedPath the optimised one as bitcode. */
static CompileTimes compileThroughLibrary(ZeltoCustomContext *context,
                                          ZeltoTargetMachine *target,
                                          const Buffer *ir, Buffer *object,
                                          const char *finalizedPath,
                                          const char *optimizedPath) {
  ZeltoModule *module =
      zelto_ReadModule(context, ir->bytes, ir->length, NULL, printMessage);
  if (!module)
    fail("the library cannot read the kernels' IR", NULL);
  zelto_SetTargetMachineForModule(module, target);
  zelto_FinalizeModule(module, target);
  if (finalizedPath) {
    Buffer text = {NULL, 0};
    zelto_PrintModule(module, &text, appendBytes);
    writeFile(finalizedPath, &text);
    free(text.bytes);
  }

  CompileTimes times;
  double start = processorTime();
  zelto_OptimizeModule(module, target, NULL, printDiagnostic, OPT_LEVEL,
                       /*sizeFlag=*/false, /*stripMode=*/0);
  times.optimizeSeconds = processorTime() - start;
  if (zelto_VerifyModule(module, NULL, printMessage))
    fail("the optimised module is broken", NULL);
  if (optimizedPath) {
    Buffer bitcode = {NULL, 0};
    zelto_WriteModule(module, &bitcode, appendBytes);
    writeFile(optimizedPath, &bitcode);
    free(bitcode.bytes);
  }

  start = processorTime();
  zelto_WriteModuleObjectToMemory(target, module, object, appendBytes,
                                  rewriteBytes);
  times.emitSeconds = processorTime() - start;
  zelto_DestroyModule(module);
  return times;
}

static void linkSharedLibrary(const char *objectPath, const char *libraryPath) {
  const char *args[] = {"zelto-bench", "-flavor", "gnu",      "-shared",
                        objectPath,    "-o",      libraryPath};
  if (zelto_Link(sizeof args / sizeof *args, args, NULL, printMessage) != 0)
    fail("cannot link", libraryPath);
}

/* ---- Kernels and their inputs -------------------------------------------- */

/* Inputs are filled once and never written; out is the only thing a kernel
 * writes. */
typedef struct {
  float *floatX, *floatY, *grid;
  double *doubleX, *matrixA, *matrixB;
  double coefficients[POLYNOMIAL_DEGREE + 1];
  int32_t *intA, *intB;
  uint32_t *seeds, *gcdA, *gcdB;
  uint8_t *text;
  unsigned char *out;
} Workspace;

/* Room for the largest output, a vector or a matrix of doubles. */
static const size_t OUTPUT_BYTES =
    (VECTOR_LENGTH > MATRIX_SIDE * MATRIX_SIDE ? VECTOR_LENGTH
                                               : MATRIX_SIDE * MATRIX_SIDE) *
    sizeof(double);

static uint64_t floatBits(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}

/* Each call runs the kernel once with its own signature and returns its
 * result as bits (0 for the kernels that only write out). */
typedef uint64_t KernelCall(void *function, Workspace *w);

static uint64_t callScaleAdd(void *f, Workspace *w) {
  ((ScaleAddFn *)f)((float *)w->out, w->floatX, w->floatY, 1.5f, VECTOR_LENGTH);
  return 0;
}
static uint64_t callDotProduct(void *f, Workspace *w) {
  return (uint64_t)((DotProductFn *)f)(w->intA, w->intB, VECTOR_LENGTH);
}
static uint64_t callMaxAbsDifference(void *f, Workspace *w) {
  return (uint64_t)((MaxAbsDifferenceFn *)f)(w->intA, w->intB, VECTOR_LENGTH);
}
static uint64_t callSumInOrder(void *f, Workspace *w) {
  return floatBits(((SumInOrderFn *)f)(w->floatX, VECTOR_LENGTH));
}
static uint64_t callPrefixSum(void *f, Workspace *w) {
  ((PrefixSumFn *)f)((int32_t *)w->out, w->intA, VECTOR_LENGTH);
  return 0;
}
static uint64_t callJacobiStep(void *f, Workspace *w) {
  ((JacobiStepFn *)f)((float *)w->out, w->grid, GRID_SIDE);
  return 0;
}
static uint64_t callMatrixProduct(void *f, Workspace *w) {
  ((MatrixProductFn *)f)((double *)w->out, w->matrixA, w->matrixB, MATRIX_SIDE);
  return 0;
}
static uint64_t callHistogram(void *f, Workspace *w) {
  ((HistogramFn *)f)((uint32_t *)w->out, w->text, TEXT_LENGTH);
  return 0;
}
static uint64_t callCountWords(void *f, Workspace *w) {
  return (uint64_t)((CountWordsFn *)f)(w->text, TEXT_LENGTH);
}
static uint64_t callCollatzSteps(void *f, Workspace *w) {
  return (uint64_t)((CollatzStepsFn *)f)(w->seeds, VECTOR_LENGTH);
}
static uint64_t callClampedBlend(void *f, Workspace *w) {
  ((ClampedBlendFn *)f)((float *)w->out, w->floatX, w->floatY, 0.75f,
                        VECTOR_LENGTH);
  return 0;
}
static uint64_t callPolynomial(void *f, Workspace *w) {
  ((PolynomialFn *)f)((double *)w->out, w->doubleX, w->coefficients,
                      VECTOR_LENGTH);
  return 0;
}
static uint64_t callGcdSum(void *f, Workspace *w) {
  return ((GcdSumFn *)f)(w->gcdA, w->gcdB, VECTOR_LENGTH);
}
static uint64_t callToRgb(void *f, Workspace *w) {
  ((ToRgbFn *)f)((uint8_t *)w->out, w->floatX, w->floatY, VECTOR_LENGTH);
  return 0;
}
static uint64_t callPairDistances(void *f, Workspace *w) {
  return (uint64_t)((PairDistancesFn *)f)(w->intA, w->intB, VECTOR_LENGTH / 2);
}

typedef struct {
  const char *name;
  KernelCall *call;
  /* Calls helpers in its loop: fast only once they are inlined. */
  bool callsHelpers;
} Kernel;

static const Kernel KERNELS[] = {
    {"scaleAdd", callScaleAdd, false},
    {"dotProduct", callDotProduct, false},
    {"maxAbsDifference", callMaxAbsDifference, false},
    {"sumInOrder", callSumInOrder, false},
    {"prefixSum", callPrefixSum, false},
    {"jacobiStep", callJacobiStep, false},
    {"matrixProduct", callMatrixProduct, false},
    {"histogram", callHistogram, false},
    {"countWords", callCountWords, false},
    {"collatzSteps", callCollatzSteps, false},
    {"clampedBlend", callClampedBlend, true},
    {"polynomial", callPolynomial, true},
    {"gcdSum", callGcdSum, true},
    {"toRgb", callToRgb, true},
    {"pairDistances", callPairDistances, true},
};
enum { KERNEL_COUNT = sizeof KERNELS / sizeof *KERNELS };

/* xorshift64: the same inputs on every run. */
static uint64_t nextRandom(uint64_t *state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return *state;
}

/* Uniform in [low, high). */
static double randomIn(uint64_t *state, double low, double high) {
  return low + (high - low) * (double)(nextRandom(state) >> 11) * 0x1p-53;
}

static void *allocate(size_t bytes) {
  void *memory = aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (!memory)
    fail("out of memory", NULL);
  return memory;
}

static Workspace makeWorkspace(void) {
  uint64_t state = 0x9e3779b97f4a7c15u;
  Workspace w;
  w.floatX = allocate(VECTOR_LENGTH * sizeof(float));
  w.floatY = allocate(VECTOR_LENGTH * sizeof(float));
  w.doubleX = allocate(VECTOR_LENGTH * sizeof(double));
  w.intA = allocate(VECTOR_LENGTH * sizeof(int32_t));
  w.intB = allocate(VECTOR_LENGTH * sizeof(int32_t));
  w.seeds = allocate(VECTOR_LENGTH * sizeof(uint32_t));
  w.gcdA = allocate(VECTOR_LENGTH * sizeof(uint32_t));
  w.gcdB = allocate(VECTOR_LENGTH * sizeof(uint32_t));
  for (int i = 0; i < VECTOR_LENGTH; ++i) {
    /* Both sides of [0, 1], so the clamp takes every branch. */
    w.floatX[i] = (float)randomIn(&state, -0.5, 1.5);
    w.floatY[i] = (float)randomIn(&state, -0.5, 1.5);
    w.doubleX[i] = randomIn(&state, -1, 1);
    w.intA[i] = (int32_t)randomIn(&state, -1e6, 1e6);
    w.intB[i] = (int32_t)randomIn(&state, -1e6, 1e6);
    w.seeds[i] = 1 + (uint32_t)(nextRandom(&state) % 10000);
    w.gcdA[i] = 1 + (uint32_t)(nextRandom(&state) % 1000000);
    w.gcdB[i] = 1 + (uint32_t)(nextRandom(&state) % 1000000);
  }
  for (int i = 0; i <= POLYNOMIAL_DEGREE; ++i)
    w.coefficients[i] = randomIn(&state, -1, 1);

  w.grid = allocate(GRID_SIDE * GRID_SIDE * sizeof(float));
  for (int i = 0; i < GRID_SIDE * GRID_SIDE; ++i)
    w.grid[i] = (float)randomIn(&state, 0, 100);
  w.matrixA = allocate(MATRIX_SIDE * MATRIX_SIDE * sizeof(double));
  w.matrixB = allocate(MATRIX_SIDE * MATRIX_SIDE * sizeof(double));
  for (int i = 0; i < MATRIX_SIDE * MATRIX_SIDE; ++i) {
    w.matrixA[i] = randomIn(&state, -1, 1);
    w.matrixB[i] = randomIn(&state, -1, 1);
  }

  /* Words of 1 to 8 letters between runs of separators. */
  static const char separators[] = " \t\n\r,.";
  w.text = allocate(TEXT_LENGTH);
  for (int i = 0; i < TEXT_LENGTH;) {
    int letters = 1 + (int)(nextRandom(&state) % 8);
    for (; letters > 0 && i < TEXT_LENGTH; --letters)
      w.text[i++] = (uint8_t)('a' + nextRandom(&state) % 26);
    int gaps = 1 + (int)(nextRandom(&state) % 2);
    for (; gaps > 0 && i < TEXT_LENGTH; --gaps)
      w.text[i++] =
          (uint8_t)separators[nextRandom(&state) % (sizeof separators - 1)];
  }
  w.out = allocate(OUTPUT_BYTES);
  return w;
}

/* FNV-1a over the result and the whole output, cleared before the call. */
static uint64_t checksum(const Kernel *kernel, void *function, Workspace *w) {
  memset(w->out, 0, OUTPUT_BYTES);
  uint64_t result = kernel->call(function, w);
  uint64_t hash = 0xcbf29ce484222325u;
  for (int i = 0; i < 8; ++i)
    hash = (hash ^ ((result >> (8 * i)) & 0xff)) * 0x100000001b3u;
  for (size_t i = 0; i < OUTPUT_BYTES; ++i)
    hash = (hash ^ w->out[i]) * 0x100000001b3u;
  return hash;
}

/* ---- Run time of the kernels --------------------------------------------- */

enum { BUILD_ZELTO, BUILD_CLANG, BUILD_OPT_LLC, BUILD_COUNT };
static const char *const BUILD_LIBRARIES[BUILD_COUNT] = {
    "libkernels-zelto.so", "libkernels-clang.so", "libkernels-opt-llc.so"};

static double timeCalls(const Kernel *kernel, void *function, Workspace *w,
                        int calls) {
  double start = now();
  for (int i = 0; i < calls; ++i)
    kernel->call(function, w);
  return (now() - start) / calls;
}

/* Seconds per call of each build, and whether all gave clang's checksum. */
typedef struct {
  double seconds[BUILD_COUNT];
  bool sameResults;
} KernelTimes;

static KernelTimes timeKernel(const Kernel *kernel,
                              void *const functions[BUILD_COUNT],
                              Workspace *w) {
  KernelTimes times;
  uint64_t expected = checksum(kernel, functions[BUILD_CLANG], w);
  times.sameResults = true;
  for (int b = 0; b < BUILD_COUNT; ++b)
    times.sameResults &= checksum(kernel, functions[b], w) == expected;

  /* One batch size for all builds, from clang's code, after a warm-up. */
  int calls = 1;
  while (timeCalls(kernel, functions[BUILD_CLANG], w, calls) * calls <
         MIN_SAMPLE_SECONDS)
    calls *= 2;
  for (int b = 0; b < BUILD_COUNT; ++b)
    timeCalls(kernel, functions[b], w, calls);

  /* The builds take turns, in a rotating order, so that drift in the
   * machine's load reaches all of them alike. */
  double samples[BUILD_COUNT][KERNEL_SAMPLES];
  for (int s = 0; s < KERNEL_SAMPLES; ++s)
    for (int k = 0; k < BUILD_COUNT; ++k) {
      int b = (s + k) % BUILD_COUNT;
      samples[b][s] = timeCalls(kernel, functions[b], w, calls);
    }
  for (int b = 0; b < BUILD_COUNT; ++b)
    times.seconds[b] = median(samples[b], KERNEL_SAMPLES);
  return times;
}

/* Returns false when some kernel gave a result other than clang's. */
static bool benchmarkKernels(const char *workDirectory) {
  void *functions[KERNEL_COUNT][BUILD_COUNT];
  for (int b = 0; b < BUILD_COUNT; ++b) {
    char *path = joinPath(workDirectory, BUILD_LIBRARIES[b]);
    /* Local: the three builds define the same names. */
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      fail("cannot load", dlerror());
    for (int k = 0; k < KERNEL_COUNT; ++k)
      if (!(functions[k][b] = dlsym(handle, KERNELS[k].name)))
        fail("missing kernel", KERNELS[k].name);
    free(path);
  }

  Workspace w = makeWorkspace();
  printf("\n== Run time of the kernels ==\n"
         "Warm code and data, one batch size per kernel for all three builds "
         "(at least %.0f ms a batch), the builds taking turns; each figure is "
         "the median of %d batches, in microseconds per call. results: "
         "whether the three builds give the same checksum (of the result and "
         "every output byte).\n",
         MIN_SAMPLE_SECONDS * 1e3, KERNEL_SAMPLES);
  printf("%-18s %10s %10s %10s %12s %14s  %s\n", "kernel", "zelto", "clang",
         "opt+llc", "zelto/clang", "zelto/opt+llc", "results");
  double logAll = 0, logNoCalls = 0, logPipeline = 0;
  int noCalls = 0;
  bool allSame = true;
  for (int k = 0; k < KERNEL_COUNT; ++k) {
    const Kernel *kernel = &KERNELS[k];
    KernelTimes t = timeKernel(kernel, functions[k], &w);
    double ratio = t.seconds[BUILD_ZELTO] / t.seconds[BUILD_CLANG];
    double pipelineRatio = t.seconds[BUILD_ZELTO] / t.seconds[BUILD_OPT_LLC];
    printf("%-18s %10.3f %10.3f %10.3f %12.2f %14.2f  %s%s\n", kernel->name,
           t.seconds[BUILD_ZELTO] * 1e6, t.seconds[BUILD_CLANG] * 1e6,
           t.seconds[BUILD_OPT_LLC] * 1e6, ratio, pipelineRatio,
           t.sameResults ? "same" : "DIFFERENT",
           kernel->callsHelpers ? "  (calls helpers)" : "");
    allSame &= t.sameResults;
    logAll += log(ratio);
    logPipeline += log(pipelineRatio);
    if (!kernel->callsHelpers) {
      logNoCalls += log(ratio);
      ++noCalls;
    }
  }
  printf("Geometric mean of zelto/clang: %.3f (goal: at most 1.00)\n",
         exp(logAll / KERNEL_COUNT));
  printf("  without the %d kernels that call helpers: %.3f\n",
         KERNEL_COUNT - noCalls, exp(logNoCalls / noCalls));
  printf("Geometric mean of zelto/opt+llc: %.3f\n",
         exp(logPipeline / KERNEL_COUNT));
  return allSame;
}

/* ---- LLVM's tools -------------------------------------------------------- */

/* opt on the library's finalised IR, with the option the library sets for the
 * whole process; the verifier is off, so the ratio carries the library's check
 * of its input. */
static Command optCommand(const char *passes, const char *input,
                          const char *output) {
  Command opt = {{LLVM_TOOLS_DIR "/opt", "-disable-fp-call-folding",
                  "-disable-verify", passes, input, "-o", output, NULL},
                 7};
  return opt;
}

/* llc with the library's code-generation level and relocation model; the
 * verifier is off, so the ratio carries the library's check of its input. */
static Command llcCommand(const char *input, const char *output) {
  Command llc = {{LLVM_TOOLS_DIR "/llc", "-O3", "-relocation-model=pic",
                  "-filetype=obj", "-disable-verify", input, "-o", output,
                  NULL},
                 8};
  return llc;
}

/* clang 22 on the kernel source for the library's AVX2 features, position
 * independent like the library's objects; more options follow. */
static Command clangCommand(void) {
  Command clang = {{LLVM_TOOLS_DIR "/clang", "-O3", "-fPIC",
                    "-I" ZELTO_BENCH_SOURCE_DIR, NULL},
                   4};
  for (int i = 0; i < FEATURE_COUNT; ++i)
    addArgument(&clang, AVX2_FEATURE_OPTIONS[i]);
  addArgument(&clang, ZELTO_BENCH_SOURCE_DIR "/OptimizedKernelsSource.c");
  return clang;
}

/* ---- Time to optimise and emit ------------------------------------------- */

static void printCompileRow(const char *step, double zelto, double reference,
                            const char *note) {
  printf("%-10s %10.2f %10.2f %8.2f%s\n", step, zelto * 1e3, reference * 1e3,
         zelto / reference, note);
}

/* first: the library's first compile in this process, made while building. */
static void benchmarkCompileTime(ZeltoCustomContext *context,
                                 ZeltoTargetMachine *target, const Buffer *ir,
                                 const char *dir, CompileTimes first) {
  double optimize[COMPILE_SAMPLES], emit[COMPILE_SAMPLES];
  for (int s = 0; s < COMPILE_SAMPLES; ++s) {
    Buffer object = {NULL, 0};
    CompileTimes t =
        compileThroughLibrary(context, target, ir, &object, NULL, NULL);
    optimize[s] = t.optimizeSeconds;
    emit[s] = t.emitSeconds;
    free(object.bytes);
  }

  /* Each tool gets the input the library's step had: opt the finalised IR,
   * llc the module as the library's optimiser left it. */
  char *finalized = joinPath(dir, "kernels.finalized.ll");
  char *optimized = joinPath(dir, "kernels.timed-opt.bc");
  char *unchanged = joinPath(dir, "kernels.no-op.bc");
  char *zeltoOptimized = joinPath(dir, "kernels.zelto.bc");
  char *object = joinPath(dir, "kernels.timed-llc.o");
  char *empty = joinPath(dir, "empty.ll");
  char *emptyObject = joinPath(dir, "empty.o");
  static char emptyModule[] = "; no functions\n";
  Buffer emptyText = {emptyModule, sizeof emptyModule - 1};
  writeFile(empty, &emptyText);
  Command opt = optCommand("-passes=default<O3>", finalized, optimized);
  Command noOpt = optCommand("-passes=no-op-module", finalized, unchanged);
  Command llc = llcCommand(zeltoOptimized, object);
  Command llcEmpty = llcCommand(empty, emptyObject);
  Command llcRepeated = llc;
  char repeats[32];
  snprintf(repeats, sizeof repeats, "-time-compilations=%d", LLC_REPEATS);
  addArgument(&llcRepeated, repeats);

  double optSamples[COMPILE_SAMPLES], llcSamples[COMPILE_SAMPLES],
      coldLlcSamples[COMPILE_SAMPLES];
  for (int s = 0; s < COMPILE_SAMPLES; ++s) {
    optSamples[s] = runCommand(&opt) - runCommand(&noOpt);
    double once = runCommand(&llc);
    llcSamples[s] = (runCommand(&llcRepeated) - once) / (LLC_REPEATS - 1);
    coldLlcSamples[s] = once - runCommand(&llcEmpty);
  }
  double optSeconds = median(optSamples, COMPILE_SAMPLES);
  double llcSeconds = median(llcSamples, COMPILE_SAMPLES);
  double zeltoOptimize = median(optimize, COMPILE_SAMPLES);
  double zeltoEmit = median(emit, COMPILE_SAMPLES);

  printf(
      "\n== Time to optimise and emit the kernels ==\n"
      "Processor time (user and system) in milliseconds, median of %d "
      "samples; level 3, the same target machine settings and, step by step, "
      "the same input on both sides; the library verifies the input of each "
      "step, opt and llc run with -disable-verify, so the ratios carry that "
      "check.\n"
      "zelto:     zelto_OptimizeModule and zelto_WriteModuleObjectToMemory in "
      "this process, warm; reading, binding and finalising stay outside the "
      "clock.\n"
      "optimise:  opt -passes=default<O3> on the finalised IR minus "
      "opt -passes=no-op-module on the same file, which takes out start-up, "
      "reading and writing; each opt process runs its passes cold.\n"
      "emit:      llc -O3 on the library's optimised module: "
      "(llc -time-compilations=%d minus one plain run) / %d, warm compiles "
      "in one process, each also reading the bitcode.\n",
      COMPILE_SAMPLES, LLC_REPEATS, LLC_REPEATS - 1);
  printf("%-10s %10s %10s %8s\n", "step", "zelto", "reference", "ratio");
  printCompileRow("optimise", zeltoOptimize, optSeconds, "");
  printCompileRow("emit", zeltoEmit, llcSeconds, "");
  printCompileRow("both", zeltoOptimize + zeltoEmit, optSeconds + llcSeconds,
                  "  (goal: within 1.1)");
  printf("Cold against cold: the library's first compile in this process "
         "(one sample) took %.2f ms to optimise (opt: %.2f ms) and %.2f ms to "
         "emit (one llc run minus one on an empty module: %.2f ms).\n",
         first.optimizeSeconds * 1e3, optSeconds * 1e3, first.emitSeconds * 1e3,
         median(coldLlcSamples, COMPILE_SAMPLES) * 1e3);
  free(finalized);
  free(optimized);
  free(unchanged);
  free(zeltoOptimized);
  free(object);
  free(empty);
  free(emptyObject);
}

/* ---- Building the three libraries ---------------------------------------- */

/* Returns the times of the library's compile, the first in this process. */
static CompileTimes buildLibraries(ZeltoCustomContext *context,
                                   ZeltoTargetMachine *target, Buffer *ir,
                                   const char *dir) {
  char *irPath = joinPath(dir, "kernels.ll");
  Command toIR = clangCommand();
  const char *irOptions[] = {
      "-Xclang", "-disable-llvm-passes", "-S", "-emit-llvm", "-o", irPath};
  for (size_t i = 0; i < sizeof irOptions / sizeof *irOptions; ++i)
    addArgument(&toIR, irOptions[i]);
  runCommand(&toIR);
  *ir = readFile(irPath);

  char *clangLibrary = joinPath(dir, BUILD_LIBRARIES[BUILD_CLANG]);
  Command reference = clangCommand();
  addArgument(&reference, "-shared");
  addArgument(&reference, "-o");
  addArgument(&reference, clangLibrary);
  runCommand(&reference);

  char *finalized = joinPath(dir, "kernels.finalized.ll");
  char *optimized = joinPath(dir, "kernels.zelto.bc");
  char *object = joinPath(dir, "kernels.zelto.o");
  char *zeltoLibrary = joinPath(dir, BUILD_LIBRARIES[BUILD_ZELTO]);
  Buffer code = {NULL, 0};
  CompileTimes first =
      compileThroughLibrary(context, target, ir, &code, finalized, optimized);
  writeFile(object, &code);
  free(code.bytes);
  linkSharedLibrary(object, zeltoLibrary);

  /* LLVM's own pipeline and code generator on the library's finalised IR:
   * what remains between this build and the library's is the pipeline. */
  char *optIR = joinPath(dir, "kernels.opt.bc");
  char *optObject = joinPath(dir, "kernels.opt-llc.o");
  char *optLibrary = joinPath(dir, BUILD_LIBRARIES[BUILD_OPT_LLC]);
  Command opt = optCommand("-passes=default<O3>", finalized, optIR);
  runCommand(&opt);
  Command llc = llcCommand(optIR, optObject);
  runCommand(&llc);
  linkSharedLibrary(optObject, optLibrary);

  printf("Built in %s:\n"
         "  zelto:   clang -O3 -Xclang -disable-llvm-passes -S -emit-llvm, "
         "then zelto_ReadModule, zelto_SetTargetMachineForModule, "
         "zelto_FinalizeModule, zelto_OptimizeModule at level 3, "
         "zelto_WriteModuleObjectToMemory and zelto_Link (platform 2 Linux, "
         "CPU kind 6 avx2, code-generation level 3, float mode %d)\n"
         "  clang:   clang -O3 -fPIC -shared\n"
         "  opt+llc: opt -passes=default<O3> and llc -O3 "
         "-relocation-model=pic on the library's finalised IR, linked by "
         "zelto_Link\n"
         "  Every clang run has",
         dir, ZELTO_FLOAT_MODE_STANDARD);
  for (int i = 0; i < FEATURE_COUNT; ++i)
    printf(" %s", AVX2_FEATURE_OPTIONS[i]);
  printf(", the features of CPU kind 6, which clang records on every "
         "function; all three builds run no fast-math. Finalisation keeps "
         "the frame pointer in zelto's and opt+llc's code; clang -O3 drops "
         "it.\n");

  free(irPath);
  free(clangLibrary);
  free(finalized);
  free(optimized);
  free(object);
  free(zeltoLibrary);
  free(optIR);
  free(optObject);
  free(optLibrary);
  return first;
}

int main(int argc, char **argv) {
  char temporary[] = "/tmp/zelto-bench-XXXXXX";
  const char *dir = argc > 1 ? argv[1] : mkdtemp(temporary);
  if (!dir)
    fail("cannot create a temporary directory", NULL);

  zelto_InstallErrorHandler(onFatalError);
  ZeltoCustomContext *context = zelto_CreateContext();
  if (zelto_GetTargetCpuFromHost() < ZELTO_CPU_AVX2)
    fail("this processor lacks the AVX2 CPU kind's instructions", NULL);
  /* The standard float mode keeps the front end's fast-math flags (none
   * here), as clang does without -ffast-math. */
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_AVX2, /*jit=*/false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL,
      ZELTO_FLOAT_MODE_STANDARD,
      /*branchProtection=*/0, /*wasmThreads=*/false);

  Buffer ir = {NULL, 0};
  CompileTimes first = buildLibraries(context, target, &ir, dir);
  bool sameResults = benchmarkKernels(dir);
  benchmarkCompileTime(context, target, &ir, dir, first);

  free(ir.bytes);
  zelto_DestroyTargetMachine(target);
  zelto_DestroyContext(context);
  if (argc <= 1) {
    Command removeTemporary = {{"/bin/rm", "-rf", temporary, NULL}, 3};
    runCommand(&removeTemporary);
  }
  if (!sameResults)
    fprintf(stderr, "zelto-bench-optimized-kernels: some kernel's results "
                    "differ from clang's\n");
  return !sameResults;
}
