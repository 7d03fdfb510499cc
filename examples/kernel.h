#ifndef ZELTO_EXAMPLES_KERNEL_H
#define ZELTO_EXAMPLES_KERNEL_H

#include "zelto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A function with plain parameters, not yet given a linkage. */
ZeltoFunction *declareFunction(ZeltoModule *module, ZeltoType *result,
                               const char *name, ZeltoType *const *params,
                               const char *const *paramNames, int count);

/* Builds int kernel(const int *data, int n) and its internal helper twice in
 * module: twice the sum of the magnitudes of data[0..n). */
void buildKernel(ZeltoCustomContext *context, ZeltoModule *module);
/* The same, described to debuggers through record (null for none) as the
 * source file "kernel.cs": the kernel under sourceName, its parameters, its
 * local sum and a line per statement. */
void buildDescribedKernel(ZeltoCustomContext *context, ZeltoModule *module,
                          ZeltoDebugModule *record, const char *sourceName);

/* Builds void add4(const float *a, const float *b, float *out) in module,
 * bound to an Arm target: out[0..4) = a[0..4) + b[0..4) through the Arm Neon
 * function vaddq_f32, asked for by name; finalisation gives it its body. */
void buildNeonAdd(ZeltoCustomContext *context, ZeltoModule *module);

#ifdef __cplusplus
}
#endif

#endif
