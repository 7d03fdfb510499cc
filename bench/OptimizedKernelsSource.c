/* The optimiser benchmark's kernels: compiled at run time through the library
 * and by clang, then called from OptimizedKernels.c. Inputs are only read and
 * every output is rewritten whole, so repeated calls do the same work. */
#include "OptimizedKernels.h"

void scaleAdd(float *restrict out, const float *restrict x,
              const float *restrict y, float a, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = a * x[i] + y[i];
}

/* No restrict: the loop only reads, so the optimiser needs no run-time
 * overlap check. */
int64_t dotProduct(const int32_t *a, const int32_t *b, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i)
    sum += (int64_t)a[i] * b[i];
  return sum;
}

int32_t maxAbsDifference(const int32_t *a, const int32_t *b, int n) {
  int32_t largest = 0;
  for (int i = 0; i < n; ++i) {
    int32_t d = a[i] - b[i];
    if (d < 0)
      d = -d;
    if (d > largest)
      largest = d;
  }
  return largest;
}

/* Without fast-math the additions keep their order: a scalar chain for both
 * compilers. */
float sumInOrder(const float *x, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i)
    sum += x[i];
  return sum;
}

void prefixSum(int32_t *restrict out, const int32_t *restrict x, int n) {
  int32_t running = 0;
  for (int i = 0; i < n; ++i) {
    running += x[i];
    out[i] = running;
  }
}

/* One Jacobi step of the five-point Laplace stencil over the interior; the
 * border is copied. */
void jacobiStep(float *restrict out, const float *restrict in, int side) {
  for (int j = 0; j < side; ++j) {
    out[j] = in[j];
    out[(side - 1) * side + j] = in[(side - 1) * side + j];
  }
  for (int i = 1; i < side - 1; ++i) {
    const float *row = in + i * side;
    float *target = out + i * side;
    target[0] = row[0];
    for (int j = 1; j < side - 1; ++j)
      target[j] =
          0.25f * (row[j - 1] + row[j + 1] + row[j - side] + row[j + side]);
    target[side - 1] = row[side - 1];
  }
}

void matrixProduct(double *restrict c, const double *restrict a,
                   const double *restrict b, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      c[i * n + j] = 0;
    for (int k = 0; k < n; ++k) {
      double aik = a[i * n + k];
      for (int j = 0; j < n; ++j)
        c[i * n + j] += aik * b[k * n + j];
    }
  }
}

void histogram(uint32_t *restrict bins, const uint8_t *restrict bytes, int n) {
  for (int i = 0; i < 256; ++i)
    bins[i] = 0;
  for (int i = 0; i < n; ++i)
    ++bins[bytes[i]];
}

/* A state machine over character classes: the branches follow the data. */
int32_t countWords(const uint8_t *text, int n) {
  int32_t words = 0;
  int inWord = 0;
  for (int i = 0; i < n; ++i) {
    switch (text[i]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case '.':
      inWord = 0;
      break;
    default:
      if (!inWord)
        ++words;
      inWord = 1;
    }
  }
  return words;
}

int64_t collatzSteps(const uint32_t *seeds, int n) {
  int64_t steps = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t v = seeds[i];
    while (v != 1) {
      v = (v & 1) ? 3 * v + 1 : v / 2;
      ++steps;
    }
  }
  return steps;
}

/* The kernels below call small helpers in their loops: they reach the speed of
 * clang's code only once the helpers are inlined. */

static float clampUnit(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static float mix(float a, float b, float t) { return a + t * (b - a); }

void clampedBlend(float *restrict out, const float *restrict x,
                  const float *restrict y, float t, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = clampUnit(mix(x[i], y[i], t));
}

static double horner(const double *coefficients, int degree, double x) {
  double v = coefficients[degree];
  for (int k = degree - 1; k >= 0; --k)
    v = v * x + coefficients[k];
  return v;
}

void polynomial(double *restrict out, const double *restrict x,
                const double *restrict coefficients, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = horner(coefficients, POLYNOMIAL_DEGREE, x[i]);
}

static uint32_t gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint64_t gcdSum(const uint32_t *a, const uint32_t *b, int n) {
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i)
    sum += gcd(a[i], b[i]);
  return sum;
}

/* A void helper that only stores: inlined whatever its size. */
static void storeRgb(uint8_t *restrict pixel, float r, float g, float b) {
  pixel[0] = (uint8_t)(255.0f * clampUnit(r));
  pixel[1] = (uint8_t)(255.0f * clampUnit(g));
  pixel[2] = (uint8_t)(255.0f * clampUnit(b));
}

void toRgb(uint8_t *restrict out, const float *restrict x,
           const float *restrict y, int n) {
  for (int i = 0; i < n; ++i)
    storeRgb(out + 3 * i, x[i], y[i], mix(x[i], y[i], 0.5f));
}

/* A chain of three helpers under the loop, each inlined into the next. */
static int64_t square(int64_t v) { return v * v; }

static int64_t distanceSquared(const int32_t *p, const int32_t *q) {
  return square((int64_t)p[0] - q[0]) + square((int64_t)p[1] - q[1]);
}

static int64_t pairDistance(const int32_t *a, const int32_t *b, int i) {
  return distanceSquared(a + 2 * i, b + 2 * i);
}

int64_t pairDistances(const int32_t *a, const int32_t *b, int pairs) {
  int64_t sum = 0;
  for (int i = 0; i < pairs; ++i)
    sum += pairDistance(a, b, i);
  return sum;
}
