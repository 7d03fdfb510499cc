#include <math.h>
#include <stdio.h>
#define N 200
float x[N], y[N], z[N];
double d[N];
/* Small integers and halves: every result is exact, so every float mode
   agrees with clang -O0. */
__attribute__((noinline)) static void kern(float *o, const float *a,
                                           const float *b, int i) {
  float t = a[i] * b[i] + 0.5f;
  o[i] = t > 100.0f ? sqrtf(t * t) - a[i] : t / 2.0f;
}
__attribute__((noinline)) static void kernd(double *o, const float *a, int i) {
  o[i] = (double)a[i] * 0.25 - (double)(i % 3);
}
int main(void) {
  for (int i = 0; i < N; i++) {
    x[i] = (float)(i % 17);
    y[i] = (float)((i * 7) % 13);
  }
  for (int i = 0; i < N; i++)
    kern(z, x, y, i);
  for (int i = 0; i < N; i++)
    kernd(d, z, i);
  double s = 0;
  for (int i = 0; i < N; i++) s += z[i] + d[i];
  printf("%.3f %.3f %.3f\n", s, z[N - 1], d[7]);
  return 0;
}
