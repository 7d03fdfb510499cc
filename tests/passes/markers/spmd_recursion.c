#include <stdio.h>
#define N 64
unsigned a[N];
int b[N];
__attribute__((noinline)) static void kern(int *o, int i) { o[i] = 3 * i + 1; }
/* Tail recursion that becomes a loop carrying a dependence. */
static void walk(int i) {
  if (i >= N)
    return;
  a[i] = a[i - 1] * 3 + 1;
  kern(b, i);
  walk(i + 1);
}
int main(void) {
  a[0] = 5;
  walk(1);
  unsigned long s = 0;
  for (int i = 0; i < N; i++) s += (unsigned long)a[i] * (i + 1) + b[i];
  printf("%lu %u %d\n", s, a[N - 1], b[N - 1]);
  return 0;
}
