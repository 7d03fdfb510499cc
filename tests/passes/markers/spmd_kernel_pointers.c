#include <stdio.h>
#define N 64
/* Each loop carries a recurrence, so none may be declared parallel; each
   calls a kernel that only optimisation finds: through a pointer given to a
   helper with no loop, a constant table, a switch and a local pointer. */
unsigned a[N], c[N], d[N], e[N];
int b[N], b2[N], b3[N], b4[N];
typedef void (*kfn)(int *, int);
__attribute__((noinline)) static void kern(int *o, int i) { o[i] = 3 * i + 1; }
__attribute__((noinline)) static void kern2(int *o, int i) { o[i] = 5 * i - 2; }
static void apply(kfn f, int *o, int i) { f(o, i); }
static kfn const table[2] = {kern, kern2};
static void by_table(int s, int *o, int i) { table[s](o, i); }
static kfn pick(int s) {
  switch (s) {
  case 0:
    return kern2;
  case 1:
    return kern;
  default:
    return 0;
  }
}
static void by_switch(int s, int *o, int i) { pick(s)(o, i); }
int main(void) {
  a[0] = c[0] = d[0] = e[0] = 5;
  for (int i = 1; i < N; i++) {
    e[i] = e[i - 1] * 3 + 1;
    apply(kern, b4, i);
  }
  for (int i = 1; i < N; i++) {
    a[i] = a[i - 1] * 3 + 1;
    by_table(1, b, i);
  }
  for (int i = 1; i < N; i++) {
    c[i] = c[i - 1] * 5 + 2;
    by_switch(1, b2, i);
  }
  kfn local = kern2;
  for (int i = 1; i < N; i++) {
    d[i] = d[i - 1] * 7 + 3;
    local(b3, i);
  }
  unsigned long s = 0;
  for (int i = 0; i < N; i++)
    s += (unsigned long)a[i] * (i + 1) + c[i] * 3u + d[i] * 5u + e[i] * 7u +
         b[i] + b2[i] + b3[i] + b4[i];
  printf("%lu %u %u %u %u %d %d %d %d\n", s, a[N - 1], c[N - 1], d[N - 1],
         e[N - 1], b[N - 1], b2[N - 1], b3[N - 1], b4[N - 1]);
  return 0;
}
