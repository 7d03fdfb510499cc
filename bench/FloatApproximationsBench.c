/* zelto-bench-float-approximations: the fast float approximations that math
 * precision 3 gives exp2, exp, exp10, log, log2, log10 and fmod, against the
 * SLEEF functions they replace; and compress against a scalar C loop.
 *
 * Every kernel is a loop built through the exports, bound to a JIT record,
 * finalised, optimised at level 2 and compiled by the library's JIT:
 * out[i..i+W) = f(a[i..i+W), b[i..i+W)) over arrays of ARRAY_FLOATS floats,
 * 4 lanes on CPU kind 4 (x64_sse4) and 8 on kind 6 (avx2, when this processor
 * runs it). The same loop at math precision 2 is the library's SLEEF path
 * (the SLEEF code inlined into the loop; for fmod the exact remainder, one
 * fmodf call per lane, as SLEEF is never asked); the C column calls the SLEEF
 * function that path picks (u35 where it exists, else u10; the ISA of the
 * kind) from a C loop over the same arrays, compiled by clang -O2.
 *
 * compress packs the 4-lane groups of a COMPRESS_INTS-element array whose
 * mask lanes are random 0 or 1 (half selected), on kinds 3, 4 and 6, against
 * a C loop that stores the selected elements one by one.
 *
 * Every figure is the median of 15 warm samples of at least 2 ms, in ns per
 * element, with its ratio to the C column (below 1: the library is faster).
 */
#include "LoopBuilder.h"
#include "Measure.h"
#include "kernel.h"
#include "zelto.h"

#include <immintrin.h>
#include <sleef.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
  OPT_LEVEL = 2,
  ARRAY_FLOATS = 4096,
  COMPRESS_INTS = 1 << 20,
};

/* sleef.h declares its 256-bit functions (returning const vectors, as it
 * does) only when the whole file is built for AVX; here only sleefLoop8,
 * built for avx2, calls them. */
const __m256 Sleef_exp2f8_u35avx2(__m256);
const __m256 Sleef_expf8_u10avx2(__m256);
const __m256 Sleef_exp10f8_u35avx2(__m256);
const __m256 Sleef_logf8_u35avx2(__m256);
const __m256 Sleef_log2f8_u35avx2(__m256);
const __m256 Sleef_log10f8_u10avx2(__m256);
const __m256 Sleef_fmodf8_avx2(__m256, __m256);

typedef ZeltoValue *(*Operation)(ZeltoBodyBuilder *, ZeltoValue *,
                                 ZeltoValue *);
typedef void (*FloatKernel)(float *, const float *, const float *, int64_t);
typedef int32_t (*CompressKernel)(int32_t *, const int32_t *, const int32_t *,
                                  int64_t);
typedef __typeof__(Sleef_expf4_u10sse4) *Sleef4;
typedef __typeof__(Sleef_fmodf4_sse4) *Sleef4Binary;
typedef __typeof__(Sleef_expf8_u10avx2) *Sleef8;
typedef __typeof__(Sleef_fmodf8_avx2) *Sleef8Binary;

static ZeltoValue *buildExp2(ZeltoBodyBuilder *b, ZeltoValue *x,
                             ZeltoValue *y) {
  (void)y;
  return zelto_Intrinsic_exp2(b, x);
}
static ZeltoValue *buildExp(ZeltoBodyBuilder *b, ZeltoValue *x, ZeltoValue *y) {
  (void)y;
  return zelto_Intrinsic_exp(b, x);
}
static ZeltoValue *buildExp10(ZeltoBodyBuilder *b, ZeltoValue *x,
                              ZeltoValue *y) {
  (void)y;
  return zelto_Intrinsic_exp10(b, x);
}
static ZeltoValue *buildLog(ZeltoBodyBuilder *b, ZeltoValue *x, ZeltoValue *y) {
  (void)y;
  return zelto_Intrinsic_log(b, x);
}
static ZeltoValue *buildLog2(ZeltoBodyBuilder *b, ZeltoValue *x,
                             ZeltoValue *y) {
  (void)y;
  return zelto_Intrinsic_log2(b, x);
}
static ZeltoValue *buildLog10(ZeltoBodyBuilder *b, ZeltoValue *x,
                              ZeltoValue *y) {
  (void)y;
  return zelto_Intrinsic_log10(b, x);
}
static ZeltoValue *buildFmod(ZeltoBodyBuilder *b, ZeltoValue *x,
                             ZeltoValue *y) {
  return zelto_Rem(b, x, y, 1);
}

struct Function {
  const char *name;
  Operation build;
  /* The SLEEF functions the library's SLEEF path calls for 4 lanes on kind 4
   * and 8 lanes on kind 6; exactly one of each pair is set. */
  Sleef4 sleef4;
  Sleef4Binary sleef4Binary;
  Sleef8 sleef8;
  Sleef8Binary sleef8Binary;
  /* Inputs: a in [low, high), b in [1, 9). */
  float low, high;
};

static const struct Function FUNCTIONS[] = {
    {"exp2", buildExp2, Sleef_exp2f4_u35sse4, NULL, Sleef_exp2f8_u35avx2, NULL,
     -120, 120},
    {"exp", buildExp, Sleef_expf4_u10sse4, NULL, Sleef_expf8_u10avx2, NULL, -80,
     80},
    {"exp10", buildExp10, Sleef_exp10f4_u35sse4, NULL, Sleef_exp10f8_u35avx2,
     NULL, -35, 35},
    {"log", buildLog, Sleef_logf4_u35sse4, NULL, Sleef_logf8_u35avx2, NULL,
     1e-3f, 1e6f},
    {"log2", buildLog2, Sleef_log2f4_u35sse4, NULL, Sleef_log2f8_u35avx2, NULL,
     1e-3f, 1e6f},
    {"log10", buildLog10, Sleef_log10f4_u10sse4, NULL, Sleef_log10f8_u10avx2,
     NULL, 1e-3f, 1e6f},
    {"fmod", buildFmod, NULL, Sleef_fmodf4_sse4, NULL, Sleef_fmodf8_avx2, -1e3f,
     1e3f},
};
enum { FUNCTION_COUNT = sizeof FUNCTIONS / sizeof *FUNCTIONS };

static volatile int32_t sink;

static float uniform(float low, float high) {
  return low + (high - low) * (float)(rand() / (double)RAND_MAX);
}

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

static void fail(const char *what) {
  fprintf(stderr, "zelto-bench-float-approximations: %s\n", what);
  exit(1);
}

struct FloatLoop {
  ZeltoType *vector, *f32;
  Operation build;
  ZeltoValue *out, *a, *b;
};

static void floatStep(ZeltoBodyBuilder *b, ZeltoValue *i, void *data) {
  struct FloatLoop *loop = data;
  ZeltoValue *x = zelto_Load(
      b, loop->vector, zelto_GetElementAddress(b, loop->f32, loop->a, &i, 1), 4,
      false, false, false, false);
  ZeltoValue *y = zelto_Load(
      b, loop->vector, zelto_GetElementAddress(b, loop->f32, loop->b, &i, 1), 4,
      false, false, false, false);
  zelto_Store(b, zelto_GetElementAddress(b, loop->f32, loop->out, &i, 1),
              loop->build(b, x, y), 4, false);
}

/* void name(float *out, const float *a, const float *b, int64_t n). */
static void buildFloatKernel(ZeltoCustomContext *context, ZeltoModule *module,
                             const char *name, uint32_t lanes,
                             Operation build) {
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *i64 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64);
  ZeltoType *params[] = {ptr, ptr, ptr, i64};
  const char *names[] = {"out", "a", "b", "n"};
  ZeltoFunction *kernel =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_VOID),
                      name, params, names, 4);
  zelto_SetFunctionLinkage(kernel, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(kernel, 0);
  struct FloatLoop loop;
  loop.f32 = zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT);
  loop.vector = zelto_NewVectorType(loop.f32, lanes);
  loop.build = build;
  loop.out = zelto_LoadArgument(b, 0);
  loop.a = zelto_LoadArgument(b, 1);
  loop.b = zelto_LoadArgument(b, 2);
  buildLoop(b, zelto_LoadArgument(b, 3), lanes, floatStep, &loop, i64);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
}

struct CompressLoop {
  ZeltoType *vector, *i32;
  ZeltoAllocaInst *written;
  ZeltoValue *out, *values, *mask;
};

static void compressStep(ZeltoBodyBuilder *b, ZeltoValue *i, void *data) {
  struct CompressLoop *loop = data;
  ZeltoValue *values =
      zelto_Load(b, loop->vector,
                 zelto_GetElementAddress(b, loop->i32, loop->values, &i, 1), 4,
                 false, false, false, false);
  ZeltoValue *mask = zelto_Load(
      b, loop->vector, zelto_GetElementAddress(b, loop->i32, loop->mask, &i, 1),
      4, false, false, false, false);
  ZeltoValue *written = zelto_LoadLocal(b, loop->written);
  ZeltoValue *count = zelto_Intrinsic_compress(
      b, values, zelto_GetElementAddress(b, loop->i32, loop->out, &written, 1),
      mask);
  zelto_StoreLocal(b, loop->written, zelto_Add(b, written, count, true));
}

/* int32_t compress(int32_t *out, const int32_t *values, const int32_t *mask,
 * int64_t n): the selected elements packed into out; returns their count. */
static void buildCompressKernel(ZeltoCustomContext *context,
                                ZeltoModule *module) {
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *i64 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64);
  ZeltoType *params[] = {ptr, ptr, ptr, i64};
  const char *names[] = {"out", "values", "mask", "n"};
  ZeltoFunction *kernel =
      declareFunction(module, i32, "compress", params, names, 4);
  zelto_SetFunctionLinkage(kernel, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(kernel, 0);
  struct CompressLoop loop;
  loop.i32 = i32;
  loop.vector = zelto_NewVectorType(i32, 4);
  loop.written = zelto_CreateLocalVariable(b, i32, "written", 0);
  zelto_StoreLocal(b, loop.written, zelto_ConstantInt(i32, 0));
  loop.out = zelto_LoadArgument(b, 0);
  loop.values = zelto_LoadArgument(b, 1);
  loop.mask = zelto_LoadArgument(b, 2);
  buildLoop(b, zelto_LoadArgument(b, 3), 4, compressStep, &loop, i64);
  zelto_Return(b, zelto_LoadLocal(b, loop.written));
  zelto_EndFunctionBody(b);
}

/* A context, a JIT that owns its record, and one module bound to it. */
struct Jit {
  ZeltoCustomContext *context;
  ZeltoTargetMachine *record;
  ZeltoJIT *jit;
  ZeltoModule *module;
};

static struct Jit startJit(int32_t cpuKind, int32_t precision) {
  struct Jit j;
  j.context = zelto_CreateContext();
  j.record = zelto_CreateTargetMachine(ZELTO_PLATFORM_LINUX, NULL, cpuKind,
                                       true, 0, precision, OPT_LEVEL,
                                       ZELTO_FLOAT_MODE_STANDARD, 0, false);
  j.jit = zelto_CreateJIT(j.context, j.record);
  j.module = zelto_BeginModule(j.context, "kernels");
  if (!j.jit || !j.module)
    fail("no JIT or module");
  zelto_SetTargetMachineForModule(j.module, j.record);
  return j;
}

/* Finalised, optimised, verified and handed to the JIT, as a host does. */
static void finishJit(struct Jit *j) {
  zelto_FinalizeModule(j->module, j->record);
  zelto_OptimizeModule(j->module, j->record, NULL, NULL, OPT_LEVEL, false, 0);
  if (zelto_VerifyModule(j->module, NULL, printMessage))
    fail("the module does not verify");
  zelto_JITRegisterModule(j->jit, j->module);
}

static void *compile(struct Jit *j, const char *name) {
  uint64_t address = zelto_JITCompileFunction(j->jit, j->module, name, NULL);
  if (!address)
    fail(name);
  return (void *)(uintptr_t)address;
}

static void endJit(struct Jit *j) {
  zelto_DestroyJIT(j->jit);
  zelto_DestroyContext(j->context);
}

static _Alignas(64) float inputA[ARRAY_FLOATS], inputB[ARRAY_FLOATS],
    output[ARRAY_FLOATS];

static void sleefLoop4(const struct Function *f) {
  for (int i = 0; i < ARRAY_FLOATS; i += 4) {
    __m128 x = _mm_load_ps(inputA + i);
    _mm_store_ps(output + i, f->sleef4
                                 ? f->sleef4(x)
                                 : f->sleef4Binary(x, _mm_load_ps(inputB + i)));
  }
}

__attribute__((target("avx2"))) static void
sleefLoop8(const struct Function *f) {
  for (int i = 0; i < ARRAY_FLOATS; i += 8) {
    __m256 x = _mm256_load_ps(inputA + i);
    _mm256_store_ps(output + i,
                    f->sleef8 ? f->sleef8(x)
                              : f->sleef8Binary(x, _mm256_load_ps(inputB + i)));
  }
}

/* The kernels of every function, approximated and through SLEEF, for lanes
 * on cpuKind, each beside its C loop over SLEEF. */
static void benchmarkApproximations(int32_t cpuKind, uint32_t lanes) {
  struct Jit jits[2];
  const int32_t precisions[2] = {ZELTO_MATH_PRECISION_FAST,
                                 ZELTO_MATH_PRECISION_STANDARD_2};
  FloatKernel kernels[2][FUNCTION_COUNT];
  for (int p = 0; p < 2; ++p) {
    jits[p] = startJit(cpuKind, precisions[p]);
    for (int f = 0; f < FUNCTION_COUNT; ++f)
      buildFloatKernel(jits[p].context, jits[p].module, FUNCTIONS[f].name,
                       lanes, FUNCTIONS[f].build);
    finishJit(&jits[p]);
    for (int f = 0; f < FUNCTION_COUNT; ++f)
      kernels[p][f] = (FloatKernel)compile(&jits[p], FUNCTIONS[f].name);
  }

  printf("\n%u lanes, CPU kind %d: ns per element\n", lanes, cpuKind);
  printf("%-6s %12s %18s %18s\n", "", "SLEEF from C", "approximation",
         "precision 2 (JIT)");
  for (int f = 0; f < FUNCTION_COUNT; ++f) {
    const struct Function *fn = &FUNCTIONS[f];
    srand(7);
    for (int i = 0; i < ARRAY_FLOATS; ++i) {
      inputA[i] = uniform(fn->low, fn->high);
      inputB[i] = uniform(1.0f, 9.0f);
    }
    double sleef, approximated, injected;
    if (lanes == 4)
      MEASURE_NS(sleef, sleefLoop4(fn));
    else
      MEASURE_NS(sleef, sleefLoop8(fn));
    MEASURE_NS(approximated,
               kernels[0][f](output, inputA, inputB, ARRAY_FLOATS));
    MEASURE_NS(injected, kernels[1][f](output, inputA, inputB, ARRAY_FLOATS));
    sleef /= ARRAY_FLOATS;
    approximated /= ARRAY_FLOATS;
    injected /= ARRAY_FLOATS;
    printf("%-6s %12.3f %10.3f %6.2fx %10.3f %6.2fx\n", fn->name, sleef,
           approximated, approximated / sleef, injected, injected / sleef);
  }
  for (int p = 0; p < 2; ++p)
    endJit(&jits[p]);
}

static int32_t compressInC(int32_t *out, const int32_t *values,
                           const int32_t *mask, int64_t n) {
  int32_t written = 0;
  for (int64_t i = 0; i < n; ++i)
    if (mask[i])
      out[written++] = values[i];
  return written;
}
static int32_t (*volatile cCompress)(int32_t *, const int32_t *,
                                     const int32_t *, int64_t) = compressInC;

static void benchmarkCompress(int32_t cpuKind, const int32_t *values,
                              const int32_t *mask, int32_t *out) {
  struct Jit j = startJit(cpuKind, 0);
  buildCompressKernel(j.context, j.module);
  finishJit(&j);
  CompressKernel kernel = (CompressKernel)compile(&j, "compress");
  if (kernel(out, values, mask, COMPRESS_INTS) !=
      cCompress(out, values, mask, COMPRESS_INTS))
    fail("compress counts differ");
  double c, library;
  MEASURE_NS(c, sink = cCompress(out, values, mask, COMPRESS_INTS));
  MEASURE_NS(library, sink = kernel(out, values, mask, COMPRESS_INTS));
  printf("compress, CPU kind %d: C loop %.3f, library %.3f ns per element "
         "(%.2fx)\n",
         cpuKind, c / COMPRESS_INTS, library / COMPRESS_INTS, library / c);
  endJit(&j);
}

int main(void) {
  pinToCurrentCpu();
  printf("Float approximations at math precision 3 against SLEEF; compress "
         "against a C loop (lower is faster; ratios to the C column)\n");
  benchmarkApproximations(ZELTO_CPU_X64_SSE4, 4);
  int avx2 = zelto_GetTargetCpuFromHost() >= ZELTO_CPU_AVX2;
  if (avx2)
    benchmarkApproximations(ZELTO_CPU_AVX2, 8);
  else
    printf("\n8 lanes skipped: this processor does not run avx2 code\n");

  int32_t *values = malloc(COMPRESS_INTS * sizeof *values);
  int32_t *mask = malloc(COMPRESS_INTS * sizeof *mask);
  int32_t *out = malloc(COMPRESS_INTS * sizeof *out);
  if (!values || !mask || !out)
    fail("out of memory");
  srand(11);
  for (int i = 0; i < COMPRESS_INTS; ++i) {
    values[i] = rand();
    mask[i] = rand() & 1;
  }
  printf("\n");
  benchmarkCompress(ZELTO_CPU_X64_SSE2, values, mask, out);
  benchmarkCompress(ZELTO_CPU_X64_SSE4, values, mask, out);
  if (avx2)
    benchmarkCompress(ZELTO_CPU_AVX2, values, mask, out);
  free(values);
  free(mask);
  free(out);
  return 0;
}
