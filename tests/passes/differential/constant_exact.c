// Operations IEEE 754 defines exactly, on constants: folded or run, the bits
// must be the same.
#include <math.h>
#include <stdio.h>
int main(void) {
  // fma rounds only once, so a fold that rounds the product before adding would give different
  // bits.
  printf("%a %a %a\n", fma(0x1.0000000000001p+0, 0x1.0000000000001p+0, -0x1.0000000000002p+0), fma(0x1p-1074, 0x1p-1, 0x0p+0), (double)fmaf(0x1.000002p+0f, 0x1.000002p+0f, -1.0f));
  printf("%a %a %a %a\n", fmod(0x1.fffffffffffffp+1023, 0x1.3p-1), remainder(7.5, 2.0), fmod(-0x1p+60, 3.0), (double)fmodf(0x1.fffffep+127f, 0x1.8p-3f));
  // round takes -2.5 away from zero to -3, while rint and nearbyint use the current rounding mode,
  // to nearest even by default.
  printf("%a %a %a %a %a\n", floor(-0x1.0000000000001p+0), ceil(0x1.fffffffffffffp-2), trunc(-2.5), round(-2.5), rint(2.5));
  printf("%a %a %a %a\n", nearbyint(-3.5), (double)roundf(0x1.fffffep-2f), ldexp(0x1.8p+0, -1075), copysign(0x1p-1022, -0.0));
  printf("%a %a %a\n", fmin(0x1p-1074, -0x1p-1074), fabs(-0x1p-1074), (double)(float)0x1.000001p+0);
  return 0;
}
