// Void functions that only store, each calling the next twice: inlining them
// all would copy the last one 2^12 times.
#include <stdio.h>
int buf[4096];
// Masking with 4095 keeps every index inside buf, and unsigned arithmetic wraps rather than
// overflowing.
static void f12(int *p, unsigned v) { p[v & 4095] = (int)v; }
static void f11(int *p, unsigned v) { f12(p, v*3u+12u); f12(p, v*5u+13u); }
static void f10(int *p, unsigned v) { f11(p, v*3u+11u); f11(p, v*5u+12u); }
static void f9(int *p, unsigned v) { f10(p, v*3u+10u); f10(p, v*5u+11u); }
static void f8(int *p, unsigned v) { f9(p, v*3u+9u); f9(p, v*5u+10u); }
static void f7(int *p, unsigned v) { f8(p, v*3u+8u); f8(p, v*5u+9u); }
static void f6(int *p, unsigned v) { f7(p, v*3u+7u); f7(p, v*5u+8u); }
static void f5(int *p, unsigned v) { f6(p, v*3u+6u); f6(p, v*5u+7u); }
static void f4(int *p, unsigned v) { f5(p, v*3u+5u); f5(p, v*5u+6u); }
static void f3(int *p, unsigned v) { f4(p, v*3u+4u); f4(p, v*5u+5u); }
static void f2(int *p, unsigned v) { f3(p, v*3u+3u); f3(p, v*5u+4u); }
static void f1(int *p, unsigned v) { f2(p, v*3u+2u); f2(p, v*5u+3u); }
// Each level calls the next twice, so f0 reaches f12 2^12 = 4096 times; a later store to an index
// overwrites an earlier one, so call order decides buf.
static void f0(int *p, unsigned v) { f1(p, v*3u+1u); f1(p, v*5u+2u); }
// The sum weights each slot by its position, so a value stored at the wrong index changes the
// output.
int main(int argc, char **argv) { (void)argv; f0(buf, (unsigned)argc); long s = 0; for (int i = 0; i < 4096; i++) s += (long)buf[i] * (i + 1); printf("%ld\n", s); return 0; }
