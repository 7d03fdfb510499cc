#include <stdio.h>
#define N 300
int a[N], b[N], c[N];
/* The front end's loop hints; the test makes them the library's markers. */
void expect_vectorized(void) {}
void expect_not_vectorized(void) {}
__attribute__((noinline)) static void kern(int *o, const int *p, int i) {
  o[i] = p[i] * 2 + 1;
}
int main(void) {
  for (int i = 0; i < N; i++) {
    expect_vectorized();
    a[i] = i * 3 - 7;
  }
  for (int i = 0; i < N; i++) {
    expect_vectorized();
    kern(b, a, i);
  }
  for (int i = 1; i < N; i++) {
    expect_not_vectorized();
    c[i] = c[i - 1] + b[i];
  }
  for (int i = 0; i < 0; i++) {
    expect_vectorized(); /* a loop that goes away */
    c[i] = 1;
  }
  long s = 0;
  for (int i = 0; i < N; i++) s += (long)a[i] + b[i] * 3 + c[i];
  printf("%ld %d %d\n", s, b[N - 1], c[N - 1]);
  return 0;
}
