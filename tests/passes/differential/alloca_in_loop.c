// Stack memory taken inside loops: allocas that must all stay alive until the
// function returns, and variable-length arrays released every iteration.
#include <stdio.h>
#include <string.h>
struct node { struct node *next; int v; };

// Every alloca lives until list returns, so the nodes linked in the first loop are still valid for
// the walk, which reads them newest first, i from n-1 down to 0.
__attribute__((noinline)) int list(int n) {
  struct node *head = 0;
  for (int i = 0; i < n; i++) {
    struct node *p = __builtin_alloca(sizeof *p);
    p->v = i * i + 1;
    p->next = head;
    head = p;
  }
  int s = 0;
  for (struct node *p = head; p; p = p->next) s = s * 3 + p->v;
  return s;
}

__attribute__((noinline)) unsigned buffers(int n) {
  char *keep[16];
  for (int i = 0; i < n; i++) {
    // Buffer i holds 15 + 8i copies of 'a' + i plus a terminator; keep has 16 entries, and main
    // passes n of 15 or 16.
    keep[i] = __builtin_alloca(16 + i * 8);
    memset(keep[i], 'a' + i, 15 + i * 8);
    keep[i][15 + i * 8] = 0;
  }
  unsigned h = 0;
  for (int i = 0; i < n; i++) h = h * 131 + (unsigned)strlen(keep[i]) * keep[i][i];
  return h;
}

__attribute__((noinline)) long variable(int rounds) {
  long total = 0;
  for (int i = 0; i < rounds; i++) {
    int n = 64 + (i & 63);
    // Released each iteration; n runs from 64 to 127, so i % n stays inside.
    int v[n];
    for (int j = 0; j < n; j++) v[j] = i ^ (j * 7);
    total += v[n - 1] + v[i % n];
  }
  return total;
}

int main(int argc, char **argv) {
  (void)argv;
  printf("%d %u %ld\n", list(8 + argc), buffers(15 + argc % 2), variable(200000));
  return 0;
}
