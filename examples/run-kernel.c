/* A plain C program around the kernel object that the example host wrote:
 * the system C compiler links it like any other object. */
#include <stdint.h>
#include <stdio.h>

int32_t kernel(const int32_t *data, int32_t count);

int main(void) {
  static const int32_t data[] = {3, -1, 4, -1, 5, -9, 2, 6};
  int32_t result = kernel(data, 8);
  printf("Program linked by cc: kernel(data) = %d, expected 62\n", result);
  return result != 62;
}
