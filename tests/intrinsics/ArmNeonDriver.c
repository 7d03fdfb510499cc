// A freestanding Linux program for 32-bit Arm or AArch64 that runs every row
// of a generated table: the kernel the library built around one Arm Neon
// function, and an oracle applying the same ACLE intrinsic, get the same
// operands; their results are compared bit for bit. It prints one line per
// differing row and a closing count, and exits with 1 when a row differed.
//
// Compiled by the test with ZELTO_ROWS naming the generated table and the
// ACLE headers of the module type.

#include <arm_neon.h>
#ifdef __aarch64__
#include <arm_acle.h>
#include <arm_fp16.h>
#endif

#include "FreestandingRuntime.h"

#ifndef __aarch64__
// The 32-bit kinds without VFPv4 call fmaf for a fused multiply-add; this
// driver's FPU has the instruction.
float fmaf(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
#endif

#ifdef __aarch64__
static uint64_t fpcrRead(void) {
  uint64_t value;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return value;
}
static void fpcrWrite(uint64_t value) {
  __asm__ volatile("msr fpcr, %0" : : "r"(value));
}
#endif

static char Line[256];
static int LineLength;

static void put(const char *text) {
  while (*text && LineLength < (int)sizeof(Line) - 1)
    Line[LineLength++] = *text++;
}

static void putNumber(unsigned long value) {
  char digits[24];
  int count = 0;
  do
    digits[count++] = (char)('0' + value % 10);
  while (value /= 10);
  while (count)
    Line[LineLength < (int)sizeof(Line) - 1 ? LineLength++ : LineLength] =
        digits[--count];
}

static void putBytes(const unsigned char *bytes, int size) {
  static const char hex[] = "0123456789abcdef";
  for (int i = size - 1; i >= 0 && LineLength < (int)sizeof(Line) - 3; --i) {
    Line[LineLength++] = hex[bytes[i] >> 4];
    Line[LineLength++] = hex[bytes[i] & 15];
  }
}

static void endLine(void) {
  Line[LineLength++] = '\n';
  writeOutput(Line, LineLength);
  LineLength = 0;
}

enum Kind {
  KindNone,
  KindS8,
  KindS16,
  KindS32,
  KindS64,
  KindU8,
  KindU16,
  KindU32,
  KindU64,
  KindF16,
  KindF32,
  KindF64,
  KindOut,  // the pointer a store writes through
  KindFpcr, // a value for the FPCR
};

typedef void Kernel(void *out, const void *p0, const void *p1, const void *p2);

struct Row {
  const char *name;
  Kernel *kernel; // null when the kernel module leaves the function out
  Kernel *oracle;
  unsigned char resultBytes;
  unsigned char resultKind;
  unsigned char argc;
  unsigned char kinds[3];
};

#include ZELTO_ROWS

// Values where the intrinsics' definitions turn: saturation bounds, the
// smallest and largest shifts, signed zeros, infinities, quiet and signalling
// NaNs with and without payload, subnormals, ties and conversion limits.
static const uint64_t SpecialsS8[] = {0,    1,    0xff, 0x80, 0x7f, 0x81,
                                      0x7e, 7,    0xf9, 8,    0xf8, 3,
                                      0x40, 0xc0, 0x10, 0xfd};
static const uint64_t SpecialsS16[] = {
    0,      1,  0xffff, 0x8000, 0x7fff, 0x8001, 0x7ffe, 15,
    0xfff1, 16, 0xfff0, 3,      0x4000, 0xc000, 0x100,  0xfffd};
static const uint64_t SpecialsS32[] = {
    0,          1,          0xffffffff, 0x80000000, 0x7fffffff, 0x80000001,
    0x7ffffffe, 31,         0xffffffe1, 32,         0xffffffe0, 3,
    0x40000000, 0xc0000000, 0x10000,    0xfffffffd};
static const uint64_t SpecialsS64[] = {0,
                                       1,
                                       ~0ull,
                                       0x8000000000000000ull,
                                       0x7fffffffffffffffull,
                                       0x8000000000000001ull,
                                       0x7ffffffffffffffeull,
                                       63,
                                       (uint64_t)-63,
                                       64,
                                       (uint64_t)-64,
                                       3,
                                       0x4000000000000000ull,
                                       0xc000000000000000ull,
                                       0x100000000ull,
                                       (uint64_t)-3};
static const uint64_t SpecialsF16[] = {
    0x0000, 0x8000, 0x7c00, 0xfc00, 0x7e00, 0x7e55, 0x7c01, 0xfd00,
    0x0001, 0x83ff, 0x0400, 0x7bff, 0x3c00, 0xbe00, 0x4100, 0x3800};
static const uint64_t SpecialsF32[] = {
    0x00000000, 0x80000000, 0x7f800000, 0xff800000, 0x7fc00000, 0x7fc12345,
    0x7f800001, 0xffa00000, 0x00000001, 0x807fffff, 0x00800000, 0x7f7fffff,
    0x3f800000, 0xbfc00000, 0x40200000, 0x4f000000};
static const uint64_t SpecialsF64[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x7ff0000000000000ull,
    0xfff0000000000000ull, 0x7ff8000000000000ull, 0x7ff8000000012345ull,
    0x7ff0000000000001ull, 0xfff4000000000000ull, 0x0000000000000001ull,
    0x800fffffffffffffull, 0x0010000000000000ull, 0x7fefffffffffffffull,
    0x3ff0000000000000ull, 0xbff8000000000000ull, 0x4004000000000000ull,
    0x43e0000000000000ull};
enum { NumSpecials = 16 };
// Round toward zero, flush to zero, default NaN, and the reset value.
static const uint64_t SpecialsFpcr[] = {0xc00000, 0x1000000, 0x2000000, 0};

static const uint64_t *specials(int kind) {
  switch (kind) {
  case KindS8:
  case KindU8:
    return SpecialsS8;
  case KindS16:
  case KindU16:
    return SpecialsS16;
  case KindS32:
  case KindU32:
    return SpecialsS32;
  case KindS64:
  case KindU64:
    return SpecialsS64;
  case KindF16:
    return SpecialsF16;
  case KindF32:
    return SpecialsF32;
  }
  return SpecialsF64;
}

static int elementBytes(int kind) {
  switch (kind) {
  case KindS8:
  case KindU8:
    return 1;
  case KindS16:
  case KindU16:
  case KindF16:
    return 2;
  case KindS32:
  case KindU32:
  case KindF32:
    return 4;
  }
  return 8;
}

static uint64_t State = 0x9E3779B97F4A7C15ull;

static uint64_t next(void) {
  State ^= State << 13;
  State ^= State >> 7;
  State ^= State << 17;
  return State;
}

// A random element: a special, raw bits, or a moderate value (a float near
// one, a small integer) that arithmetic does not saturate at once.
static uint64_t randomElement(int kind) {
  uint64_t bits = next();
  // 32-bit remainders: the 32-bit driver has no division library.
  uint32_t low = (uint32_t)(bits >> 8);
  switch (bits & 3) {
  case 0:
    return specials(kind)[low % NumSpecials];
  case 1:
    return bits >> 8;
  }
  uint64_t sign = bits >> 63;
  switch (kind) {
  case KindF16:
    return sign << 15 | (uint64_t)(8 + low % 16) << 10 | (bits >> 16) % 1024;
  case KindF32:
    return sign << 31 | (uint64_t)(112 + low % 32) << 23 |
           (bits >> 16) % (1 << 23);
  case KindF64:
    return sign << 63 | (uint64_t)(1008 + low % 32) << 52 |
           (bits >> 16) % (1ull << 52);
  }
  return (uint64_t)(int64_t)((int32_t)(low % 41) - 20);
}

static unsigned char Operands[3][16] __attribute__((aligned(16)));
static unsigned char KernelOut[16] __attribute__((aligned(16)));
static unsigned char OracleOut[16] __attribute__((aligned(16)));

// Fills operand i: every element the same special, or each element random.
static void fill(int i, int kind, int special) {
  int bytes = elementBytes(kind);
  for (int offset = 0; offset < 16; offset += bytes) {
    uint64_t value = special >= 0 ? specials(kind)[special % NumSpecials]
                                  : randomElement(kind);
    memcpy(Operands[i] + offset, &value, bytes);
  }
}

static void call(Kernel *function, unsigned char *out, int resultsFpcr) {
  memset(out, 0xa5, 16);
#ifdef __aarch64__
  uint64_t saved = fpcrRead();
#endif
  function(out, Operands[0], Operands[1], Operands[2]);
#ifdef __aarch64__
  // The FPCR a row leaves is its result; the next row starts from the old one.
  if (resultsFpcr) {
    uint64_t now = fpcrRead();
    memcpy(out, &now, sizeof now);
  }
  fpcrWrite(saved);
#else
  (void)resultsFpcr;
#endif
}

// Runs one set of operands through both; 1 when they differ.
static int compare(const struct Row *row, long trial) {
  int resultsFpcr = row->argc == 1 && row->kinds[0] == KindFpcr;
  int bytes = resultsFpcr ? 8 : row->resultBytes;
  call(row->kernel, KernelOut, resultsFpcr);
  call(row->oracle, OracleOut, resultsFpcr);
  for (int i = 0; i < bytes; ++i) {
    if (KernelOut[i] == OracleOut[i])
      continue;
    put("differ ");
    put(row->name);
    put(" trial ");
    putNumber(trial);
    for (int k = 0; k < row->argc; ++k) {
      put(" ");
      putBytes(Operands[k], 16);
    }
    put(" kernel ");
    putBytes(KernelOut, bytes);
    put(" oracle ");
    putBytes(OracleOut, bytes);
    endLine();
    return 1;
  }
  return 0;
}

enum { RandomTrials = 64 };

// Every combination of uniform specials over the operands that take values,
// then random mixes.
static int runRow(const struct Row *row) {
  int varying = 0;
  for (int k = 0; k < row->argc; ++k)
    varying += row->kinds[k] != KindOut;
  long combinations = 1;
  for (int k = 0; k < varying; ++k)
    combinations *= NumSpecials;
  if (row->argc == 1 && row->kinds[0] == KindFpcr)
    combinations = 4;
  for (long trial = 0; trial < combinations + RandomTrials; ++trial) {
    long rest = trial;
    for (int k = 0; k < row->argc; ++k) {
      if (row->kinds[k] == KindOut)
        continue;
      if (row->kinds[k] == KindFpcr)
        memcpy(Operands[k], &SpecialsFpcr[trial % 4], 8);
      else
        fill(k, row->kinds[k],
             trial < combinations ? (int)(rest % NumSpecials) : -1);
      rest /= NumSpecials;
    }
    if (compare(row, trial))
      return 1;
  }
  return 0;
}

void _start(void) {
  unsigned long agreed = 0, differ = 0, skipped = 0;
  for (unsigned i = 0; i < sizeof(Rows) / sizeof(Rows[0]); ++i) {
    if (!Rows[i].kernel)
      ++skipped;
    else if (runRow(&Rows[i]))
      ++differ;
    else
      ++agreed;
  }
  put("agreed ");
  putNumber(agreed);
  put(" differ ");
  putNumber(differ);
  put(" skipped ");
  putNumber(skipped);
  endLine();
  exitProgram(differ != 0);
}
