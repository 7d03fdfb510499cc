#include <stdio.h>
#define N 256
int in[N], out[N], side[N];
/* A local array indexed by data: SROA cannot split it. */
static int pick(const int *a, int i) {
  int t[4];
  t[0] = a[i]; t[1] = a[i] + 1; t[2] = a[i] * 5; t[3] = a[i] ^ 7;
  return t[(a[i] >> 2) & 3];
}
/* The kernel's own slot comes from the helper it inlines. */
__attribute__((noinline)) static void kern(int *o, const int *a, int i) {
  o[i] = pick(a, i) + 1;
}
int main(void) {
  for (int i = 0; i < N; i++) in[i] = (i * 37) % 101;
  for (int i = 0; i < N; i++) {
    side[i] = pick(in, (i * 5) % N); /* a helper's slot in the loop itself */
    kern(out, in, i);
  }
  long s = 0;
  for (int i = 0; i < N; i++) s += (long)out[i] * (i + 1) + side[i];
  printf("%ld %d %d\n", s, out[5], side[N - 1]);
  return 0;
}
