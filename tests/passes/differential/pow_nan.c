// Calls on constant NaN and infinite operands whose answer is a number: the
// folded value must be what the C library returns.
#include <math.h>
#include <stdio.h>
int main(void) {
  printf("%g %g %g %g %g\n", pow(NAN, 0.0), pow(1.0, NAN), (double)powf(NAN, 0.0f), (double)powf(1.0f, NAN), pow(-INFINITY, 0.0));
  printf("%g %g %g %g\n", pow(NAN, -0.0), pow(1.0, -NAN), pow(-1.0, INFINITY), (double)powf(-1.0f, -INFINITY));
  printf("%g %g %g %g\n", hypot(INFINITY, NAN), hypot(NAN, -INFINITY), (double)hypotf(-INFINITY, NAN), (double)hypotf(NAN, INFINITY));
  printf("%g %g %g %g\n", fmin(NAN, 2.0), fmax(-3.0, NAN), (double)fminf(NAN, -0.5f), (double)fmaxf(4.0f, NAN));
  return 0;
}
