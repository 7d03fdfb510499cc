// Large structs with padding copied whole: assigned, passed and returned by
// value, swapped through temporaries and moved inside an array.
#include <stdio.h>
#include <string.h>
struct rec {
  char c;
  long l[9];
  short s;
  double d[4];
  int i[17];
  char name[13];
};

// Hashes members only, never padding bytes, so the result does not depend on what the copies leave
// in padding.
static unsigned sum(const struct rec *r) {
  unsigned h = (unsigned char)r->c + (unsigned short)r->s;
  for (int k = 0; k < 9; k++) h = h * 33 + (unsigned)r->l[k];
  for (int k = 0; k < 4; k++) h = h * 33 + (unsigned)(r->d[k] * 8);
  for (int k = 0; k < 17; k++) h = h * 33 + (unsigned)r->i[k];
  for (int k = 0; k < 13; k++) h = h * 33 + (unsigned char)r->name[k];
  return h;
}

__attribute__((noinline)) struct rec make(int seed) {
  struct rec r;
  memset(&r, 0, sizeof r);
  r.c = (char)seed;
  for (int k = 0; k < 9; k++) r.l[k] = seed * 1000003L + k;
  r.s = (short)(seed * 7);
  for (int k = 0; k < 4; k++) r.d[k] = seed + k * 0.5;
  for (int k = 0; k < 17; k++) r.i[k] = seed ^ (k << 4);
  // snprintf truncates to fit name's 13 bytes and always terminates it.
  snprintf(r.name, sizeof r.name, "rec%d", seed);
  return r;
}

__attribute__((noinline)) struct rec bump(struct rec r) {
  r.l[8] += 1;
  r.i[0] -= 1;
  return r;
}

int main(int argc, char **argv) {
  (void)argv;
  struct rec a[10];
  for (int k = 0; k < 10; k++) a[k] = make(k + argc);
  // For k = 0, 2, 4, 6, 8 the pair a[k], a[k+1] is swapped, and the element moved up passes
  // through bump.
  for (int k = 0; k < 9; k += 2) {
    struct rec t = a[k];
    a[k] = a[k + 1];
    a[k + 1] = bump(t);
  }
  // Source a[0..4] and destination a[1..5] overlap, so memmove is needed; a[0] stays and the old
  // a[5] is lost.
  memmove(&a[1], &a[0], 5 * sizeof a[0]);
  struct rec copy = a[3];
  a[3] = a[7];
  a[7] = copy;
  unsigned h = 0;
  for (int k = 0; k < 10; k++) h = h * 7 + sum(&a[k]);
  printf("%u %s %s %ld\n", h, a[0].name, a[9].name, a[5].l[8]);
  return 0;
}
