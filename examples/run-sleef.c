/* A plain C program around the sinPow object that the example host wrote,
 * linked with SLEEF: its results must be SLEEF's own, bit for bit. */
#include <sleef.h>
#include <stdio.h>
#include <string.h>

void sinPow(const float *x, const float *y, float *sines, float *powers);

static int printAgainstSleef(const char *label, const float *lanes,
                             const char *sleefName, const float *sleef) {
  printf("%s = %a %a %a %a, SLEEF's %s gives %a %a %a %a\n", label, lanes[0],
         lanes[1], lanes[2], lanes[3], sleefName, sleef[0], sleef[1], sleef[2],
         sleef[3]);
  return memcmp(lanes, sleef, 4 * sizeof *lanes) != 0;
}

int main(void) {
  static const float x[4] = {0.5f, 27, 103.5f, 1000},
                     y[4] = {3, 0.5f, -1.25f, 0.25f};
  float sines[4], powers[4], sleefSines[4], sleefPowers[4];
  sinPow(x, y, sines, powers);
  _mm_storeu_ps(sleefSines, Sleef_sinf4_u35sse4(_mm_loadu_ps(x)));
  _mm_storeu_ps(sleefPowers,
                Sleef_powf4_u10sse4(_mm_loadu_ps(x), _mm_loadu_ps(y)));
  int differs = printAgainstSleef("Program linked with -lsleef: sin(x)", sines,
                                  "Sleef_sinf4_u35sse4", sleefSines);
  differs |= printAgainstSleef("Program linked with -lsleef: pow(x, y)", powers,
                               "Sleef_powf4_u10sse4", sleefPowers);
  return differs;
}
