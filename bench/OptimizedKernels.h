/* The kernels of the optimiser benchmark: their sizes and signatures, shared by
 * the kernel source (compiled at run time, once through the library and once
 * by clang) and the program that calls both builds. */
#ifndef ZELTO_BENCH_OPTIMIZEDKERNELS_H
#define ZELTO_BENCH_OPTIMIZEDKERNELS_H

#include <stdint.h>

/* Small enough that inputs and output stay in the first two cache levels, so
 * the times measure the code rather than memory. */
enum {
  VECTOR_LENGTH = 4096,
  GRID_SIDE = 66,
  MATRIX_SIDE = 64,
  TEXT_LENGTH = 16384,
  POLYNOMIAL_DEGREE = 7,
};

typedef void ScaleAddFn(float *restrict out, const float *restrict x,
                        const float *restrict y, float a, int n);
typedef int64_t DotProductFn(const int32_t *a, const int32_t *b, int n);
typedef int32_t MaxAbsDifferenceFn(const int32_t *a, const int32_t *b, int n);
typedef float SumInOrderFn(const float *x, int n);
typedef void PrefixSumFn(int32_t *restrict out, const int32_t *restrict x,
                         int n);
typedef void JacobiStepFn(float *restrict out, const float *restrict in,
                          int side);
typedef void MatrixProductFn(double *restrict c, const double *restrict a,
                             const double *restrict b, int n);
typedef void HistogramFn(uint32_t *restrict bins, const uint8_t *restrict bytes,
                         int n);
typedef int32_t CountWordsFn(const uint8_t *text, int n);
typedef int64_t CollatzStepsFn(const uint32_t *seeds, int n);
typedef void ClampedBlendFn(float *restrict out, const float *restrict x,
                            const float *restrict y, float t, int n);
typedef void PolynomialFn(double *restrict out, const double *restrict x,
                          const double *restrict coefficients, int n);
typedef uint64_t GcdSumFn(const uint32_t *a, const uint32_t *b, int n);
typedef void ToRgbFn(uint8_t *restrict out, const float *restrict x,
                     const float *restrict y, int n);
typedef int64_t PairDistancesFn(const int32_t *a, const int32_t *b, int pairs);

#endif
