#include <stdio.h>
#define N 64
unsigned a[N];
int b[N];
__attribute__((noinline)) static void kern(int *o, int i) { o[i] = 3 * i + 1; }
/* A helper with no loop of its own, inlined into a loop that carries a
   dependence: no loop was written around the kernel call. */
static void step(int *o, int i) { kern(o, i); }
int main(void) {
  a[0] = 5;
  for (int i = 1; i < N; i++) {
    a[i] = a[i - 1] * 3 + 1;
    step(b, i);
  }
  unsigned long s = 0;
  for (int i = 0; i < N; i++) s += (unsigned long)a[i] * (i + 1) + b[i];
  printf("%lu %u %d\n", s, a[N - 1], b[N - 1]);
  return 0;
}
