// Large structs copied into block-scoped temporaries (whose lifetime ends
// right after the copy is read) and read field by field, or stored whole.
#include <stdio.h>
#include <string.h>
struct big { int f[12]; };
struct wide { long a; struct big b; char tag[20]; double d; };
struct big src, dst;
struct wide wsrc, wdst;

// tmp's scope ends at its closing brace, so its lifetime ends right after f[3] is read; main sets
// f[3] to 7, so field returns 7.
__attribute__((noinline)) int field(const struct big *s) {
  int r;
  { struct big tmp = *s; r = tmp.f[3]; }
  return r;
}

__attribute__((noinline)) void copy(const struct big *s, struct big *d) {
  { struct big tmp; memcpy(&tmp, s, sizeof tmp); *d = tmp; }
}

__attribute__((noinline)) int fields(const struct big *s) {
  int r;
  { struct big tmp = *s; r = tmp.f[0] + tmp.f[5] * 3 + tmp.f[11] * 7; }
  return r;
}

__attribute__((noinline)) void copyWide(const struct wide *s, struct wide *d) {
  // The copy is changed before being stored whole, so d gets s with b.f[2] one higher.
  struct wide tmp = *s;
  tmp.b.f[2] += 1;
  *d = tmp;
}

__attribute__((noinline)) long sumRows(const struct big *rows, int n) {
  long sum = 0;
  for (int i = 0; i < n; i++) {
    // The row is copied afresh each iteration; i % 12 and 11 - i % 12 both stay in 0..11.
    struct big row = rows[i];
    sum += row.f[i % 12] * (i + 1) - row.f[11 - i % 12];
  }
  return sum;
}

int main(int argc, char **argv) {
  (void)argv;
  for (int i = 0; i < 12; i++) src.f[i] = (i + 3) * (argc + 6);
  src.f[3] = 7;
  src.f[5] = 9;
  int a = field(&src);
  copy(&src, &dst);
  printf("%d %d %d %d\n", a, dst.f[3], dst.f[5], fields(&dst));
  wsrc.a = -5;
  wsrc.b = src;
  // The string is 19 characters, so with its terminator it fills tag's 20 bytes exactly.
  strcpy(wsrc.tag, "nineteen characters");
  wsrc.d = 0.25;
  copyWide(&wsrc, &wdst);
  printf("%ld %d %d %s %g\n", wdst.a, wdst.b.f[2], wdst.b.f[11], wdst.tag, wdst.d);
  struct big rows[30];
  for (int i = 0; i < 30; i++)
    for (int j = 0; j < 12; j++) rows[i].f[j] = i * 31 + j * (argc + 2);
  printf("%ld\n", sumRows(rows, 30));
  return 0;
}
