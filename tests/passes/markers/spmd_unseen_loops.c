#include <stdio.h>
#define N 64
/* Each outer loop carries a recurrence; the loop written around each kernel
   call is no natural loop: a for and a do-while left by a break in their
   first pass, a for whose every path breaks, and a loop made with gotos,
   entered in two places, that runs once. */
unsigned a[N], c[N], d[N], e[N];
int b[N], b2[N], b3[N], b4[N];
__attribute__((noinline)) static void kern(int *o, int i) { o[i] = 3 * i + 1; }
int main(void) {
  a[0] = c[0] = d[0] = e[0] = 5;
  for (int i = 1; i < N; i++) {
    e[i] = e[i - 1] * 3 + 1;
    for (int j = 0; j < 4; j++) {
      kern(b4, i + j);
      break;
    }
  }
  for (int i = 1; i < N; i++) {
    a[i] = a[i - 1] * 3 + 1;
    do {
      kern(b, i);
      break;
    } while (1);
  }
  for (int i = 1; i < N; i++) {
    c[i] = c[i - 1] * 5 + 2;
    for (int j = 0; j < 4; j++) {
      if (i & 1) {
        kern(b2, i + j);
        break;
      }
      kern(b2, i - j);
      break;
    }
  }
  for (int i = 1; i < N; i++) {
    d[i] = d[i - 1] * 7 + 3;
    int j = 0;
    if (i & 2)
      goto next;
  again:
    kern(b3, i + j);
  next:
    if (++j < 1)
      goto again;
  }
  unsigned long s = 0;
  for (int i = 0; i < N; i++)
    s += (unsigned long)a[i] * (i + 1) + c[i] * 3u + d[i] * 5u + e[i] * 7u +
         b[i] + b2[i] + b3[i] + b4[i];
  printf("%lu %u %u %u %u %d %d %d %d\n", s, a[N - 1], c[N - 1], d[N - 1],
         e[N - 1], b[N - 1], b2[N - 1], b3[N - 1], b4[N - 1]);
  return 0;
}
