/* zelto-bench-fused-rows: the x86 fused rows on CPU kind 4 (x64_sse4), which
 * has no FMA, so llvm.fma is a call of the C library's fmaf or fma per lane
 * and the row selects the NaN that x86 gives after it.
 *
 * Each kernel is a loop built through the exports, bound to a JIT record of
 * kind 4, finalised, optimised at level 2 and compiled by the library's JIT:
 * out[i..i+W) = f(a, b, c at i..i+W) over arrays of ARRAY_ELEMENTS elements,
 * 4 float or 2 double lanes a step. "emulated.fmsub" is the row; "llvm.fma"
 * asked for by name on (a, b, -c) is the same call without the NaN select.
 * The C column is a loop calling the same fmaf or fma on (a, b, -c), built
 * with this program; every column calls the C library once per element.
 *
 * Every figure is the median of 15 warm samples of at least 2 ms, in ns per
 * element, with its ratio to the C column (below 1: the library is faster);
 * the last column is the row's ratio to llvm.fma, the cost of the select.
 */
#include "LoopBuilder.h"
#include "Measure.h"
#include "kernel.h"
#include "zelto.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
  OPT_LEVEL = 2,
  ARRAY_ELEMENTS = 4096,
  /* llvm.fma overloaded on the type of operand 0. */
  OVERLOAD_BY_OPERAND_0 = 1,
};

typedef void (*FusedKernel)(void *, const void *, const void *, const void *,
                            int64_t);

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

static void fail(const char *what) {
  fprintf(stderr, "zelto-bench-fused-rows: %s\n", what);
  exit(1);
}

/* out = row(a, b, c) for the row "emulated.fmsub"; out = llvm.fma(a, b, -c)
 * for "llvm.fma". */
static ZeltoValue *buildFused(ZeltoBodyBuilder *b, const char *name,
                              ZeltoValue *x, ZeltoValue *y, ZeltoValue *z) {
  if (strcmp(name, "llvm.fma") == 0)
    return zelto_Intrinsic_byname3(b, name, x, y, zelto_Neg(b, z), -1,
                                   OVERLOAD_BY_OPERAND_0, 0, NULL);
  return zelto_Intrinsic_byname3(b, name, x, y, z, -1, 0, 0, NULL);
}

struct FusedLoop {
  const char *name;
  ZeltoType *element, *vector;
  ZeltoValue *pointers[4];
};

/* out[i..] = row(a[i..], b[i..], c[i..]) for one step of the loop. */
static void fusedStep(ZeltoBodyBuilder *b, ZeltoValue *i, void *data) {
  struct FusedLoop *loop = data;
  ZeltoValue *operands[3];
  for (int k = 0; k < 3; ++k)
    operands[k] = zelto_Load(
        b, loop->vector,
        zelto_GetElementAddress(b, loop->element, loop->pointers[k + 1], &i, 1),
        1, false, false, false, false);
  ZeltoValue *result =
      buildFused(b, loop->name, operands[0], operands[1], operands[2]);
  if (!result)
    fail(loop->name);
  zelto_Store(
      b, zelto_GetElementAddress(b, loop->element, loop->pointers[0], &i, 1),
      result, 1, false);
}

/* void kernel(out, a, b, c, int64_t n): a loop of lanes elements a step. */
static void buildFusedKernel(ZeltoCustomContext *context, ZeltoModule *module,
                             const char *kernelName, const char *name,
                             ZeltoType *element, uint32_t lanes) {
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *i64 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT64);
  ZeltoType *params[] = {ptr, ptr, ptr, ptr, i64};
  const char *names[] = {"out", "a", "b", "c", "n"};
  ZeltoFunction *kernel =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_VOID),
                      kernelName, params, names, 5);
  zelto_SetFunctionLinkage(kernel, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(kernel, 0);
  struct FusedLoop loop = {
      name, element, zelto_NewVectorType(element, lanes), {NULL}};
  for (int k = 0; k < 4; ++k)
    loop.pointers[k] = zelto_LoadArgument(b, k);
  buildLoop(b, zelto_LoadArgument(b, 4), lanes, fusedStep, &loop, i64);
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
}

static void fmsubFloatsInC(void *out, const void *a, const void *b,
                           const void *c, int64_t n) {
  float *o = out;
  const float *x = a, *y = b, *z = c;
  for (int64_t i = 0; i < n; ++i)
    o[i] = fmaf(x[i], y[i], -z[i]);
}

static void fmsubDoublesInC(void *out, const void *a, const void *b,
                            const void *c, int64_t n) {
  double *o = out;
  const double *x = a, *y = b, *z = c;
  for (int64_t i = 0; i < n; ++i)
    o[i] = fma(x[i], y[i], -z[i]);
}

/* Called through volatile pointers so the loops stay calls of the library. */
static FusedKernel volatile cFloats = fmsubFloatsInC;
static FusedKernel volatile cDoubles = fmsubDoublesInC;

static _Alignas(64) double inputA[ARRAY_ELEMENTS], inputB[ARRAY_ELEMENTS],
    inputC[ARRAY_ELEMENTS], output[ARRAY_ELEMENTS], expected[ARRAY_ELEMENTS];

static double uniform(void) { return 4.0 * (rand() / (double)RAND_MAX) - 2.0; }

/* Fills the inputs with elementBytes-wide values in [-2, 2). */
static void fillInputs(size_t elementBytes) {
  srand(5);
  for (int i = 0; i < ARRAY_ELEMENTS; ++i) {
    if (elementBytes == sizeof(float)) {
      ((float *)inputA)[i] = (float)uniform();
      ((float *)inputB)[i] = (float)uniform();
      ((float *)inputC)[i] = (float)uniform();
    } else {
      inputA[i] = uniform();
      inputB[i] = uniform();
      inputC[i] = uniform();
    }
  }
}

static double nsPerElement(FusedKernel kernel) {
  double ns;
  MEASURE_NS(ns, kernel(output, inputA, inputB, inputC, ARRAY_ELEMENTS));
  return ns / ARRAY_ELEMENTS;
}

int main(void) {
  pinToCurrentCpu();
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, true,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  ZeltoModule *module = zelto_BeginModule(context, "fused");
  if (!jit || !module)
    fail("no JIT or module");
  zelto_SetTargetMachineForModule(module, record);

  const struct {
    const char *label;
    ZeltoType *element;
    uint32_t lanes;
    size_t elementBytes;
    FusedKernel volatile *c;
  } shapes[] = {
      {"fmsub <4 x float>", zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT), 4,
       sizeof(float), &cFloats},
      {"fmsub <2 x double>", zelto_GetBuiltinType(context, ZELTO_TYPE_DOUBLE),
       2, sizeof(double), &cDoubles},
  };
  enum { SHAPES = sizeof shapes / sizeof *shapes };
  char names[SHAPES][2][32];
  for (int s = 0; s < SHAPES; ++s) {
    snprintf(names[s][0], sizeof names[s][0], "row%d", s);
    snprintf(names[s][1], sizeof names[s][1], "plain%d", s);
    buildFusedKernel(context, module, names[s][0], "emulated.fmsub",
                     shapes[s].element, shapes[s].lanes);
    buildFusedKernel(context, module, names[s][1], "llvm.fma",
                     shapes[s].element, shapes[s].lanes);
  }
  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, NULL, NULL, OPT_LEVEL, false, 0);
  if (zelto_VerifyModule(module, NULL, printMessage))
    fail("the module does not verify");
  zelto_JITRegisterModule(jit, module);

  printf("x86 fused rows on CPU kind 4 (fmaf/fma per lane): ns per element\n");
  printf("%-19s %8s %14s %8s %16s %8s\n", "", "C fma", "row", "/ C",
         "llvm.fma (no NaN", "row /");
  printf("%-19s %8s %14s %8s %16s %8s\n", "", "", "", "", "select)",
         "llvm.fma");
  for (int s = 0; s < SHAPES; ++s) {
    FusedKernel kernels[2];
    for (int k = 0; k < 2; ++k) {
      uint64_t address =
          zelto_JITCompileFunction(jit, module, names[s][k], NULL);
      if (!address)
        fail(names[s][k]);
      kernels[k] = (FusedKernel)(uintptr_t)address;
    }
    fillInputs(shapes[s].elementBytes);
    size_t bytes = ARRAY_ELEMENTS * shapes[s].elementBytes;
    (*shapes[s].c)(expected, inputA, inputB, inputC, ARRAY_ELEMENTS);
    for (int k = 0; k < 2; ++k) {
      kernels[k](output, inputA, inputB, inputC, ARRAY_ELEMENTS);
      if (memcmp(output, expected, bytes) != 0)
        fail("a kernel differs from the C loop");
    }
    double c = nsPerElement(*shapes[s].c);
    double row = nsPerElement(kernels[0]);
    double plain = nsPerElement(kernels[1]);
    printf("%-19s %8.3f %14.3f %7.2fx %16.3f %7.2fx\n", shapes[s].label, c, row,
           row / c, plain, row / plain);
  }
  zelto_DestroyJIT(jit);
  zelto_DestroyContext(context);
  return 0;
}
