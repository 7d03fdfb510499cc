// The little of a C library that the freestanding Arm Neon test programs use
// on Linux under qemu, for 32-bit Arm and AArch64: memcpy and memset, which
// clang may call for any copy, and the write and exit system calls.

#ifndef ZELTO_TESTS_INTRINSICS_FREESTANDINGRUNTIME_H
#define ZELTO_TESTS_INTRINSICS_FREESTANDINGRUNTIME_H

typedef __SIZE_TYPE__ size_t;

void *memcpy(void *destination, const void *source, size_t size) {
  unsigned char *d = destination;
  const unsigned char *s = source;
  while (size--)
    *d++ = *s++;
  return destination;
}

void *memset(void *destination, int value, size_t size) {
  unsigned char *d = destination;
  while (size--)
    *d++ = (unsigned char)value;
  return destination;
}

static inline long systemCall(long number, long a, long b, long c) {
#ifdef __aarch64__
  register long x0 __asm__("x0") = a, x1 __asm__("x1") = b,
                   x2 __asm__("x2") = c, x8 __asm__("x8") = number;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x8) : "memory");
  return x0;
#else
  register long r0 __asm__("r0") = a, r1 __asm__("r1") = b,
                   r2 __asm__("r2") = c, r7 __asm__("r7") = number;
  __asm__ volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
  return r0;
#endif
}

#ifdef __aarch64__
enum { SysWrite = 64, SysExit = 93 };
#else
enum { SysWrite = 4, SysExit = 1 };
#endif

static inline void writeOutput(const char *text, long size) {
  systemCall(SysWrite, 1, (long)text, size);
}

static inline __attribute__((noreturn)) void exitProgram(int code) {
  systemCall(SysExit, code, 0, 0);
  __builtin_unreachable();
}

#endif
