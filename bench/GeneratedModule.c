/* The IR text that the emission and link benchmarks compile. */
#define _GNU_SOURCE
#include "GeneratedModule.h"

#include <stdio.h>
#include <stdlib.h>

/* Writes one function as IR text, where each %% comes out as a single % in the IR. The five %d
   after the prefix take, in order, i for the name, i as the accumulator's start, i % 13 + 3 as the
   multiplier, i % 5 + 1 as the shift and i * 7 + 1 as the xor mask. For i = 2 that gives
   @<prefix>f2, a start of 2, a multiplier of 5, a shift of 3 and a mask of 15. */
static void emitFunction(FILE *out, const char *prefix, int i) {
  fprintf(out,
          "define i32 @%sf%d(ptr %%p, i32 %%n, double %%x) {\n"
          "entry:\n"
          "  %%acc = alloca i32\n"
          "  %%fa = alloca double\n"
          "  store i32 %d, ptr %%acc\n"
          "  store double %%x, ptr %%fa\n"
          "  br label %%loop\n"
          "loop:\n"
          "  %%i = phi i32 [ 0, %%entry ], [ %%i.next, %%latch ]\n"
          "  %%at = getelementptr inbounds i32, ptr %%p, i32 %%i\n"
          "  %%v = load i32, ptr %%at\n"
          "  %%m = mul i32 %%v, %d\n"
          "  %%a = add i32 %%m, %%i\n"
          "  %%k = and i32 %%a, 3\n"
          "  switch i32 %%k, label %%other [ i32 0, label %%shift\n"
          "                                 i32 1, label %%mix\n"
          "                                 i32 2, label %%float ]\n"
          "shift:\n"
          "  %%s0 = shl i32 %%a, %d\n"
          "  br label %%latch\n"
          "mix:\n"
          "  %%x1 = xor i32 %%a, %d\n"
          "  %%s1 = udiv i32 %%x1, 7\n"
          "  br label %%latch\n"
          "float:\n"
          "  %%fv = load double, ptr %%fa\n"
          "  %%fc = sitofp i32 %%a to double\n"
          "  %%fm = fmul double %%fv, %%fc\n"
          "  %%fs = fadd double %%fm, 1.5\n"
          "  store double %%fs, ptr %%fa\n"
          "  %%s2 = fptosi double %%fs to i32\n"
          "  br label %%latch\n"
          "other:\n"
          "  %%vp = getelementptr inbounds <4 x float>, ptr %%p, i32 %%i\n"
          "  %%vv = load <4 x float>, ptr %%vp, align 4\n"
          "  %%vm = fmul <4 x float> %%vv, <float 2.0, float 0.5, float 3.0, "
          "float 1.0>\n"
          "  store <4 x float> %%vm, ptr %%vp, align 4\n"
          "  %%e = extractelement <4 x float> %%vm, i32 1\n"
          "  %%s3 = fptosi float %%e to i32\n",
          prefix, i, i, i % 13 + 3, i % 5 + 1, i * 7 + 1);
  /* Function 0 has no function before it, so its other case divides instead of calling. Each later
     function calls the one before it with the same prefix, so the name resolves within the same
     module text. */
  if (i > 0)
    fprintf(out,
            "  %%r3 = call i32 @%sf%d(ptr %%p, i32 %%s3, double %%x)\n"
            "  br label %%latch\n",
            prefix, i - 1);
  else
    fprintf(out, "  %%r3 = sdiv i32 %%s3, 3\n"
                 "  br label %%latch\n");
  /* The phi names the four case blocks that branch to latch. The sum is stored both in the
     accumulator and back into the array element. Entry branches straight to loop, so the body runs
     once before i + 1 is first compared with n. */
  fprintf(out, "latch:\n"
               "  %%s = phi i32 [ %%s0, %%shift ], [ %%s1, %%mix ], "
               "[ %%s2, %%float ], [ %%r3, %%other ]\n"
               "  %%old = load i32, ptr %%acc\n"
               "  %%new = add i32 %%old, %%s\n"
               "  store i32 %%new, ptr %%acc\n"
               "  store i32 %%new, ptr %%at\n"
               "  %%i.next = add i32 %%i, 1\n"
               "  %%more = icmp slt i32 %%i.next, %%n\n"
               "  br i1 %%more, label %%loop, label %%exit\n"
               "exit:\n"
               "  %%result = load i32, ptr %%acc\n"
               "  ret i32 %%result\n"
               "}\n\n");
}

/* open_memstream grows its buffer as the functions are written, so the text needs no size limit.
   Failing to open it ends the process. */
char *generateModuleText(const char *prefix, int functionCount) {
  char *text = NULL;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  if (!out) {
    perror("open_memstream");
    exit(1);
  }
  for (int i = 0; i < functionCount; ++i)
    emitFunction(out, prefix, i);
  /* The stream is closed before text is returned, so the whole text and its length are in place
     for the caller, who frees the text. */
  fclose(out);
  return text;
}
