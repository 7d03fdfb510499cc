/* Runs every row of one target's SLEEF kernels: each kernel, built by the
 * library, and the SLEEF function its row names, called here directly, on the
 * same inputs. Prints the first differing lane of each row, writes every
 * kernel output to a file, and exits with the number of differing rows.
 *
 * Usage: driver INPUTS OUTPUTS. INPUTS holds four int32 counts (finite
 * floats, all floats, finite doubles, all doubles), then the floats' first
 * and second operands, then the doubles'. Strict rows read all of them, the
 * others only the finite ones, which come first. ZELTO_ROWS names the row
 * file: ROW(kernel, sleef function, shape, strict) lines. */
#include <sleef.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__)
typedef __m128 Float4;
typedef __m128d Double2;
#elif defined(__aarch64__)
typedef float32x4_t Float4;
typedef float64x2_t Double2;
#else
typedef float32x4_t Float4;
#endif

typedef void Kernel(const void *, const void *, void *);

/* A shape: a direct call of the SLEEF function, which sleef.h declares, on
 * the lanes at a and b, written to out. Doubles on ARMv7 take the scalar
 * function lane by lane, as the library's wrapper does. */
#define CALL_F4_1(sleef, a, b, out)                                            \
  do {                                                                         \
    Float4 x, r;                                                               \
    memcpy(&x, a, 16);                                                         \
    r = sleef(x);                                                              \
    memcpy(out, &r, 16);                                                       \
  } while (0)
#define CALL_F4_2(sleef, a, b, out)                                            \
  do {                                                                         \
    Float4 x, y, r;                                                            \
    memcpy(&x, a, 16);                                                         \
    memcpy(&y, b, 16);                                                         \
    r = sleef(x, y);                                                           \
    memcpy(out, &r, 16);                                                       \
  } while (0)
#define CALL_D2_1(sleef, a, b, out)                                            \
  do {                                                                         \
    Double2 x, r;                                                              \
    memcpy(&x, a, 16);                                                         \
    r = sleef(x);                                                              \
    memcpy(out, &r, 16);                                                       \
  } while (0)
#define CALL_D2_2(sleef, a, b, out)                                            \
  do {                                                                         \
    Double2 x, y, r;                                                           \
    memcpy(&x, a, 16);                                                         \
    memcpy(&y, b, 16);                                                         \
    r = sleef(x, y);                                                           \
    memcpy(out, &r, 16);                                                       \
  } while (0)
#define CALL_D1_1(sleef, a, b, out)                                            \
  do {                                                                         \
    ((double *)(out))[0] = sleef(((const double *)(a))[0]);                    \
    ((double *)(out))[1] = sleef(((const double *)(a))[1]);                    \
  } while (0)
#define CALL_D1_2(sleef, a, b, out)                                            \
  do {                                                                         \
    const double *x = (const double *)(a), *y = (const double *)(b);           \
    ((double *)(out))[0] = sleef(x[0], y[0]);                                  \
    ((double *)(out))[1] = sleef(x[1], y[1]);                                  \
  } while (0)
#define IS_DOUBLE_F4_1 0
#define IS_DOUBLE_F4_2 0
#define IS_DOUBLE_D2_1 1
#define IS_DOUBLE_D2_2 1
#define IS_DOUBLE_D1_1 1
#define IS_DOUBLE_D1_2 1

#define ROW(kernel, sleef, shape, strict)                                      \
  void kernel(const void *, const void *, void *);                             \
  static void direct_##kernel(const void *a, const void *b, void *out) {       \
    CALL_##shape(sleef, a, b, out);                                            \
  }
#include ZELTO_ROWS
#undef ROW

struct Row {
  const char *name;
  Kernel *kernel, *direct;
  int isDouble, strict;
};

static const struct Row rows[] = {
#define ROW(kernel, sleef, shape, strict)                                      \
  {#kernel, kernel, direct_##kernel, IS_DOUBLE_##shape, strict},
#include ZELTO_ROWS
#undef ROW
};

static void *readAll(FILE *file, size_t size) {
  void *data = malloc(size ? size : 1);
  if (!data || fread(data, 1, size, file) != size) {
    fprintf(stderr, "short input file\n");
    exit(255);
  }
  return data;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUTS OUTPUTS\n", argv[0]);
    return 255;
  }
  FILE *in = fopen(argv[1], "rb"), *out = fopen(argv[2], "wb");
  if (!in || !out) {
    fprintf(stderr, "cannot open the input or output file\n");
    return 255;
  }
  int32_t *counts = readAll(in, 4 * sizeof(int32_t));
  size_t floats = (size_t)counts[1], doubles = (size_t)counts[3];
  const unsigned char *operands[2][2];
  operands[0][0] = readAll(in, floats * 4);
  operands[0][1] = readAll(in, floats * 4);
  operands[1][0] = readAll(in, doubles * 8);
  operands[1][1] = readAll(in, doubles * 8);
  fclose(in);

  unsigned char *got = malloc(floats * 4 + doubles * 8 + 16);
  unsigned char want[16];
  int differing = 0;
  for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    const struct Row *row = &rows[r];
    size_t size = row->isDouble ? 8 : 4;
    size_t count = (size_t)counts[2 * row->isDouble + row->strict];
    const unsigned char *a = operands[row->isDouble][0];
    const unsigned char *b = operands[row->isDouble][1];
    int reported = 0;
    for (size_t i = 0; i < count; i += 16 / size) {
      row->kernel(a + i * size, b + i * size, got + i * size);
      row->direct(a + i * size, b + i * size, want);
      for (size_t lane = 0; lane < 16 / size && !reported; ++lane) {
        const unsigned char *g = got + (i + lane) * size,
                            *w = want + lane * size;
        if (!memcmp(g, w, size))
          continue;
        uint64_t x = 0, y = 0, gb = 0, wb = 0;
        memcpy(&x, a + (i + lane) * size, size);
        memcpy(&y, b + (i + lane) * size, size);
        memcpy(&gb, g, size);
        memcpy(&wb, w, size);
        printf("%s: input %zu (0x%llx, 0x%llx) gave 0x%llx, SLEEF 0x%llx\n",
               row->name, i + lane, (unsigned long long)x,
               (unsigned long long)y, (unsigned long long)gb,
               (unsigned long long)wb);
        reported = 1;
      }
    }
    differing += reported;
    fwrite(got, size, count, out);
  }
  fclose(out);
  return differing;
}
