/* zelto-bench-conditional-abort: what the checks of a loop cost, and what a
 * vector form of them would save.
 *
 * The loop is out[i] = x[i] + y[i] over 4096 int32 elements, each iteration
 * first checking x[i] < 0 and then y[i] < 0 in the front end's shape (load
 * the handler from "zelto_abort_Ptr", call it, unreachable). Three kernels
 * in one module, read as IR, bound to a JIT record of this processor's CPU
 * kind, finalised, optimised at level 2 and compiled by the library's JIT:
 * - unchecked: the loop without its checks, which LLVM vectorises;
 * - checked, scalar: the checked loop as the library builds it, one iteration
 *   at a time, so aborts follow program order;
 * - checked, vector: the sound vector form, built by hand: each chunk of 8
 *   elements tests both checks on all its lanes before it stores anything,
 *   and a chunk where any lane fails is run again one iteration at a time
 *   from its first element, as is the tail, so the first failing check of the
 *   first failing iteration reports after exactly the stores before it.
 * No element fails while timing; all three write the same output, and the
 * two checked kernels report the same abort for a failing element. Every
 * figure is the median of 15 warm samples of at least 2 ms, in ns per
 * element, with its ratio to the unchecked loop. */
#include "Measure.h"
#include "zelto.h"

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { OPT_LEVEL = 2, ELEMENTS = 4096 };

/* clang-format off */
/* The checked loop from element from on, with its checks in the front end's
 * shape; the scalar kernel and the vector kernel's replay. */
#define SCALAR_LOOP(from)                                                      \
  "  br label %loop\n"                                                         \
  "loop:\n"                                                                    \
  "  %i = phi i64 [ " from " ], [ %i.next, %cont2 ]\n"                         \
  "  %c = icmp slt i64 %i, %n\n"                                               \
  "  br i1 %c, label %body, label %done\n"                                     \
  "body:\n"                                                                    \
  "  %xp = getelementptr i32, ptr %x, i64 %i\n"                                \
  "  %xv = load i32, ptr %xp, align 4\n"                                       \
  "  %ca = icmp slt i32 %xv, 0\n"                                              \
  "  br i1 %ca, label %failA, label %cont1\n"                                  \
  "failA:\n"                                                                   \
  "  %h = load ptr, ptr @zelto_abort_Ptr, align 8\n"                           \
  "  call void %h(i64 1, i64 %i)\n"                                            \
  "  unreachable\n"                                                            \
  "cont1:\n"                                                                   \
  "  %yp = getelementptr i32, ptr %y, i64 %i\n"                                \
  "  %yv = load i32, ptr %yp, align 4\n"                                       \
  "  %cb = icmp slt i32 %yv, 0\n"                                              \
  "  br i1 %cb, label %failB, label %cont2\n"                                  \
  "failB:\n"                                                                   \
  "  %h2 = load ptr, ptr @zelto_abort_Ptr, align 8\n"                          \
  "  call void %h2(i64 2, i64 %i)\n"                                           \
  "  unreachable\n"                                                            \
  "cont2:\n"                                                                   \
  "  %s = add i32 %xv, %yv\n"                                                  \
  "  %op = getelementptr i32, ptr %out, i64 %i\n"                              \
  "  store i32 %s, ptr %op, align 4\n"                                         \
  "  %i.next = add nuw nsw i64 %i, 1\n"                                        \
  "  br label %loop\n"                                                         \
  "done:\n"                                                                    \
  "  ret void\n"

static const char ModuleText[] =
    "@zelto_abort_Ptr = global ptr null, align 16\n"
    "define void @unchecked(ptr noalias %x, ptr noalias %y, ptr noalias %out,"
    " i64 %n) {\n"
    "entry:\n"
    "  br label %loop\n"
    "loop:\n"
    "  %i = phi i64 [ 0, %entry ], [ %i.next, %body ]\n"
    "  %c = icmp slt i64 %i, %n\n"
    "  br i1 %c, label %body, label %done\n"
    "body:\n"
    "  %xp = getelementptr i32, ptr %x, i64 %i\n"
    "  %xv = load i32, ptr %xp, align 4\n"
    "  %yp = getelementptr i32, ptr %y, i64 %i\n"
    "  %yv = load i32, ptr %yp, align 4\n"
    "  %s = add i32 %xv, %yv\n"
    "  %op = getelementptr i32, ptr %out, i64 %i\n"
    "  store i32 %s, ptr %op, align 4\n"
    "  %i.next = add nuw nsw i64 %i, 1\n"
    "  br label %loop\n"
    "done:\n"
    "  ret void\n"
    "}\n"
    "define void @checkedScalar(ptr noalias %x, ptr noalias %y,"
    " ptr noalias %out, i64 %n) {\n"
    "entry:\n" SCALAR_LOOP("0, %entry") "}\n"
    "define void @checkedVector(ptr noalias %x, ptr noalias %y,"
    " ptr noalias %out, i64 %n) {\n"
    "entry:\n"
    "  %full = and i64 %n, -8\n"
    "  br label %chunk\n"
    "chunk:\n"
    "  %k = phi i64 [ 0, %entry ], [ %k.next, %store ]\n"
    "  %more = icmp slt i64 %k, %full\n"
    "  br i1 %more, label %test, label %replay\n"
    "test:\n"
    "  %xq = getelementptr i32, ptr %x, i64 %k\n"
    "  %xw = load <8 x i32>, ptr %xq, align 4\n"
    "  %yq = getelementptr i32, ptr %y, i64 %k\n"
    "  %yw = load <8 x i32>, ptr %yq, align 4\n"
    "  %bx = icmp slt <8 x i32> %xw, zeroinitializer\n"
    "  %by = icmp slt <8 x i32> %yw, zeroinitializer\n"
    "  %bad = or <8 x i1> %bx, %by\n"
    "  %any = call i1 @llvm.vector.reduce.or.v8i1(<8 x i1> %bad)\n"
    "  br i1 %any, label %replay, label %store\n"
    "store:\n"
    "  %sw = add <8 x i32> %xw, %yw\n"
    "  %oq = getelementptr i32, ptr %out, i64 %k\n"
    "  store <8 x i32> %sw, ptr %oq, align 4\n"
    "  %k.next = add nuw nsw i64 %k, 8\n"
    "  br label %chunk\n"
    "replay:\n"
    "  %from = phi i64 [ %k, %chunk ], [ %k, %test ]\n" SCALAR_LOOP(
        "%from, %replay") "}\n"
    "declare i1 @llvm.vector.reduce.or.v8i1(<8 x i1>)\n";
/* clang-format on */

typedef void (*Kernel)(const int32_t *, const int32_t *, int32_t *, int64_t);

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s", (int)length, text);
}

static void fail(const char *what) {
  fprintf(stderr, "zelto-bench-conditional-abort: %s\n", what);
  exit(1);
}

static jmp_buf handlerExit;
static int64_t abortCode, abortIndex;
static void handler(int64_t code, int64_t index) {
  abortCode = code;
  abortIndex = index;
  longjmp(handlerExit, 1);
}

static _Alignas(64) int32_t inputX[ELEMENTS], inputY[ELEMENTS],
    output[ELEMENTS], expected[ELEMENTS];

/* The abort a kernel reports, as code * ELEMENTS + index, and how many
 * elements it stored before it. */
static int64_t abortOf(Kernel kernel, int64_t *stored) {
  for (int i = 0; i < ELEMENTS; ++i)
    output[i] = -1;
  if (!setjmp(handlerExit)) {
    kernel(inputX, inputY, output, ELEMENTS);
    fail("a failing element went unnoticed");
  }
  *stored = 0;
  while (*stored < ELEMENTS && output[*stored] != -1)
    ++*stored;
  return abortCode * ELEMENTS + abortIndex;
}

static double nsPerElement(Kernel kernel) {
  double ns;
  MEASURE_NS(ns, kernel(inputX, inputY, output, ELEMENTS));
  return ns / ELEMENTS;
}

int main(void) {
  pinToCurrentCpu();
  int32_t kind = zelto_GetTargetCpuFromHost();
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, kind, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL, ZELTO_FLOAT_MODE_STANDARD, 0,
      false);
  ZeltoJIT *jit = zelto_CreateJIT(context, record);
  ZeltoModule *module = zelto_ReadModule(
      context, ModuleText, strlen(ModuleText), NULL, printMessage);
  if (!jit || !module)
    fail("no JIT or module");
  zelto_SetTargetMachineForModule(module, record);
  zelto_FinalizeModule(module, record);
  zelto_OptimizeModule(module, record, NULL, NULL, OPT_LEVEL, false, 0);
  if (zelto_VerifyModule(module, NULL, printMessage))
    fail("the module does not verify");
  zelto_JITRegisterModule(jit, module);
  zelto_JITRegisterExternalFunction(jit, NULL, "zelto_abort", (void *)handler);

  const char *names[] = {"unchecked", "checkedScalar", "checkedVector"};
  const char *labels[] = {"unchecked", "checked, scalar", "checked, vector"};
  Kernel kernels[3];
  for (int k = 0; k < 3; ++k) {
    uint64_t address = zelto_JITCompileFunction(jit, module, names[k], NULL);
    if (!address)
      fail(names[k]);
    kernels[k] = (Kernel)(uintptr_t)address;
  }

  for (int i = 0; i < ELEMENTS; ++i) {
    inputX[i] = i % 1000;
    inputY[i] = 3 * i % 777;
    expected[i] = inputX[i] + inputY[i];
  }
  for (int k = 0; k < 3; ++k) {
    kernels[k](inputX, inputY, output, ELEMENTS);
    if (memcmp(output, expected, sizeof output) != 0)
      fail("a kernel's output differs");
  }
  /* The second check of 1001 comes before the first check of 1002. */
  inputY[1001] = -1;
  inputX[1002] = -1;
  int64_t scalarStored, vectorStored;
  if (abortOf(kernels[1], &scalarStored) != 2 * ELEMENTS + 1001 ||
      abortOf(kernels[2], &vectorStored) != 2 * ELEMENTS + 1001 ||
      scalarStored != 1001 || vectorStored != 1001)
    fail("the checked kernels disagree on the abort");
  inputY[1001] = expected[1001] - inputX[1001];
  inputX[1002] = expected[1002] - inputY[1002];

  printf("checked loop of %d int32 elements, CPU kind %d, level %d: ns per "
         "element\n",
         ELEMENTS, (int)kind, OPT_LEVEL);
  double unchecked = nsPerElement(kernels[0]);
  for (int k = 0; k < 3; ++k) {
    double ns = k == 0 ? unchecked : nsPerElement(kernels[k]);
    printf("%-16s %8.3f %7.2fx unchecked\n", labels[k], ns, ns / unchecked);
  }
  zelto_DestroyJIT(jit);
  zelto_DestroyContext(context);
  return 0;
}
