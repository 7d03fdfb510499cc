#include <stdio.h>
#define N 1000
/* Sums and products of kernel results kept in locals: no memory access
   depends on another iteration, but the order of the float operations fixes
   the result. */
float x[N], z[N];
double y[N];
__attribute__((noinline)) static float kf(const float *p, int i) {
  return p[i] * 0.1f;
}
__attribute__((noinline)) static double kd(const double *p, int i) {
  return p[i] * 0.3;
}
__attribute__((noinline)) static float kw(float *o, const float *p, int i) {
  o[i] = p[i] + 1.0f;
  return p[i] * 0.3f;
}
int main(void) {
  for (int i = 0; i < N; i++) {
    x[i] = (i % 2) ? 1.0f : 1e-8f * (float)(i % 7);
    y[i] = (i % 3) ? 1.0 : 1e-17 * (double)(i % 5);
  }
  float q = 0;
  for (int i = 0; i < N; i++)
    q += kf(x, i);
  double t = 0;
  for (int i = 0; i < N; i++)
    t += kd(y, i);
  float p = 1;
  for (int i = 0; i < N; i++)
    p *= 1.0f + kf(x, i) * 1e-3f;
  float s = 0, r = 0;
  for (int i = 0; i < N; i++) {
    s += kw(z, x, i);
    r -= kf(x, N - 1 - i);
  }
  float zs = 0;
  for (int i = 0; i < N; i++)
    zs += z[i];
  printf("%a %a %a %a %a %a\n", q, t, p, s, r, zs);
  return 0;
}
