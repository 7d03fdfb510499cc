#include <stdio.h>
int sum(int, ...) __asm__("_Z3sumiz");
int (*getSum(void))(int, ...);
int main(void) {
  int (*p)(int, ...) = getSum();
  /* The seventh variadic argument is the first passed on the stack. */
  printf("sum=%d via pointer %d, same function: %s\n",
         sum(1, 0, 0, 0, 0, 0, 0, 41), p(2, 0, 0, 0, 0, 0, 0, 40),
         p == sum ? "yes" : "no");
  return 0;
}
