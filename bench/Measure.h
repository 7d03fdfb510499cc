/* Timing and process helpers that the benchmark programs share. */
#ifndef ZELTO_BENCH_MEASURE_H
#define ZELTO_BENCH_MEASURE_H

#include <stddef.h>
#include <stdint.h>

/* Monotonic wall time in milliseconds. */
double nowMs(void);
/* Sorts values in place. */
double medianOf(double *values, int count);
/* Pins this process, and every process it starts, to the CPU it runs on, so
 * the library and its reference share one core; returns that CPU. */
int pinToCurrentCpu(void);
/* Runs argv[0] with arguments and waits for it; returns the wall time in
 * milliseconds. Its standard output goes to output (zero-terminated, cut to
 * outputSize) when output is not null, else to /dev/null. Ends this program
 * when the process cannot start or fails. */
double runProcess(char *const argv[], char *output, size_t outputSize);
/* A fresh directory under /tmp; the caller removes it with removeDirectory. */
const char *makeScratchDirectory(void);
void removeDirectory(const char *path);
/* Object-emission callbacks over an open FILE * as user data; both end this
 * program when the file cannot be written. */
void writeToFile(void *userData, const char *bytes, size_t length);
void rewriteInFile(void *userData, const char *bytes, size_t length,
                   uint64_t offset);

enum { MEASURE_SAMPLES = 15 };
#define MEASURE_MIN_SAMPLE_MS 2.0

/* Nanoseconds per execution of CALL: the median of MEASURE_SAMPLES samples,
 * each repeating it as often as the first sample of MEASURE_MIN_SAMPLE_MS
 * needed. */
#define MEASURE_NS(result, CALL)                                               \
  do {                                                                         \
    uint64_t iterations = 1;                                                   \
    for (;;) {                                                                 \
      double start = nowMs();                                                  \
      for (uint64_t i = 0; i < iterations; ++i) {                              \
        CALL;                                                                  \
      }                                                                        \
      if (nowMs() - start >= MEASURE_MIN_SAMPLE_MS)                            \
        break;                                                                 \
      iterations *= 2;                                                         \
    }                                                                          \
    double samples[MEASURE_SAMPLES];                                           \
    for (int k = 0; k < MEASURE_SAMPLES; ++k) {                                \
      double start = nowMs();                                                  \
      for (uint64_t i = 0; i < iterations; ++i) {                              \
        CALL;                                                                  \
      }                                                                        \
      samples[k] = (nowMs() - start) * 1e6 / (double)iterations;               \
    }                                                                          \
    result = medianOf(samples, MEASURE_SAMPLES);                               \
  } while (0)

#endif
