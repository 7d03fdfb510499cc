// Square roots of constants, through the C library's names and through the
// intrinsic directly: a folded root must be the correctly rounded one, as the
// instruction gives.
#include <math.h>
#include <stdio.h>
int main(void) {
  printf("%a\n%a\n%a\n", sqrt(0x1.66055dcc1c9fdp+461), sqrt(0x1.5b417bceedc81p+649), sqrt(0x1.4b1793b7decdap+43));
  printf("%a %a %a\n", __builtin_elementwise_sqrt(0x1.66055dcc1c9fdp+461), __builtin_elementwise_sqrt(0x1.5b417bceedc81p+649), __builtin_elementwise_sqrt(0x1.4b1793b7decdap+43));
  printf("%a %a %a %a\n", sqrt(0x1p-1074), sqrt(0x1.fffffffffffffp+1023), sqrt(2.0), sqrt(-0.0));
  printf("%a %a %a\n", (double)sqrtf(0x1.fffffep+127f), (double)sqrtf(0x1p-149f), (double)__builtin_elementwise_sqrt(3.0f));
  return 0;
}
