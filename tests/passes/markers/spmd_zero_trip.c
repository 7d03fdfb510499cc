#include <stdio.h>
#define N 64
#define Z 0 /* a compile-time width that happens to be 0 */
unsigned a[N];
int b[N], c[N];
__attribute__((noinline)) static void kern(int *o, int i) { o[i] = 3 * i + 1; }
__attribute__((noinline)) static void kern2(int *o, int i) { o[i] = 5 * i - 2; }
int main(void) {
  a[0] = 5;
  for (int i = 1; i < N; i++) {
    a[i] = a[i - 1] * 3 + 1; /* carried dependence: not an SPMD loop */
    for (int j = 0; j < Z; j++)
      kern(b, i + j);
    for (int j = 0; j < Z + 1; j++)
      kern2(c, i + j);
  }
  /* A genuine SPMD loop over the same kernel. */
  for (int i = 0; i < N; i++)
    kern(b, i);
  unsigned long s = 0;
  for (int i = 0; i < N; i++) s += (unsigned long)a[i] * (i + 1) + b[i] + c[i];
  printf("%lu %u %d %d\n", s, a[N - 1], b[N - 1], c[N - 1]);
  return 0;
}
