#include <stdio.h>
#define N 300
/* The front end tags members a and b: they never reach the same object. */
struct S {
  int *a;
  const int *b;
  int n;
};
int A[N], B[N];
__attribute__((noinline)) void blend(struct S *s) {
  for (int i = 0; i < s->n; i++)
    s->a[i] = s->b[i] * 2 + s->a[i];
}
__attribute__((noinline)) void scale(struct S *s, int k) {
  for (int i = 1; i < s->n; i++)
    s->a[i] = s->a[i - 1] + s->b[i] * k; /* a depends on itself */
}
int main(void) {
  for (int i = 0; i < N; i++) {
    A[i] = i % 7;
    B[i] = (i * 3) % 11;
  }
  struct S s = {A, B, N};
  blend(&s);
  scale(&s, 3);
  long sum = 0;
  for (int i = 0; i < N; i++) sum += (long)A[i] * (i + 1);
  printf("%ld %d %d\n", sum, A[1], A[N - 1]);
  return 0;
}
