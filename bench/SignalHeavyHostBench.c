/* The library's work in a host that takes signals all the time, as managed
 * runtimes do, against the same work in a quiet host.
 *
 * THREADS threads each read a generated module, bind, finalise, optimise and
 * emit it, then JIT-compile the same text and call one of its functions,
 * ROUNDS times; then the main thread links their objects into a shared
 * library LINKS times (a link overlaps no other work of the library). The
 * same work runs
 * - with no signals;
 * - under SIGPROF (setitimer, process CPU time) and SIGALRM (timer_create,
 *   monotonic clock) at 1 kHz each, as a sampling profiler and a runtime's
 *   ticker;
 * - with SIGRTMIN+2 sent to each of the host's threads at 1 kHz by
 *   pthread_kill, as a runtime that stops its threads for its collector.
 * The handlers have no SA_RESTART, so a blocking call they interrupt fails
 * with EINTR. Every mode must give the objects, JIT results and library of
 * the first run. Each figure is the median of RUNS runs; stage times are
 * summed over the threads. */
#define _GNU_SOURCE
#include "GeneratedModule.h"
#include "Measure.h"
#include "zelto.h"

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

enum {
  THREADS = 4,
  ROUNDS = 3,
  LINKS = 20,
  FUNCTION_COUNT = 40,
  OPT_LEVEL = 2,
  DEFAULT_RUNS = 3,
  TICK_NS = 1000000
};

enum Mode { QUIET, TIMERS, THREAD_SIGNALS, MODES };
static const char *const modeNames[MODES] = {
    "no signals", "SIGPROF+SIGALRM at 1 kHz", "SIGRTMIN+2 to each at 1 kHz"};

/* The run's wall and CPU time (every thread's), then each stage's wall time
 * summed over the threads that ran it. */
enum Time { WALL, CPU, READ, OPTIMISE, EMIT, JIT, LINK, TIMES };
static const char *const timeNames[TIMES] = {
    "wall ms", "CPU ms", "read", "optimise", "emit", "JIT", "link"};

/* What a run computed, which every mode must give again. */
typedef struct {
  uint64_t objects[THREADS];
  int jitResults[THREADS];
  uint64_t library;
} Results;

typedef struct {
  double times[TIMES];
  long signals;
  Results results;
} RunFigures;

static atomic_long signalsTaken;

static void countSignal(int signal) {
  (void)signal;
  atomic_fetch_add_explicit(&signalsTaken, 1, memory_order_relaxed);
}

static uint64_t hashBytes(const void *bytes, size_t length) {
  const unsigned char *p = bytes;
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ p[i]) * 1099511628211ull;
  return hash ^ length;
}

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s\n", (int)length, text);
}

typedef struct {
  char *bytes;
  size_t length, capacity;
} Buffer;

static void appendBytes(void *userData, const char *bytes, size_t length) {
  Buffer *buffer = userData;
  if (buffer->length + length > buffer->capacity) {
    buffer->capacity = 2 * (buffer->length + length);
    buffer->bytes = realloc(buffer->bytes, buffer->capacity);
    if (!buffer->bytes)
      abort();
  }
  memcpy(buffer->bytes + buffer->length, bytes, length);
  buffer->length += length;
}

static void rewriteBytes(void *userData, const char *bytes, size_t length,
                         uint64_t offset) {
  memcpy(((Buffer *)userData)->bytes + offset, bytes, length);
}

typedef struct {
  int index;
  const char *directory;
  double times[TIMES];
  uint64_t object;
  int jitResult;
} Worker;

static ZeltoTargetMachine *newRecord(bool jit) {
  return zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, jit,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
}

/* Read, bound and finalised (counted as the read), then optimised. */
static ZeltoModule *readOptimised(ZeltoCustomContext *context, const char *text,
                                  ZeltoTargetMachine *target, double *times) {
  double start = nowMs();
  ZeltoModule *module = zelto_ReadModule((ZeltoLLVMContext *)context, text,
                                         strlen(text), NULL, printMessage);
  if (!module)
    exit(1);
  zelto_SetTargetMachineForModule(module, target);
  zelto_FinalizeModule(module, target);
  double read = nowMs();
  zelto_OptimizeModule(module, target, NULL, NULL, OPT_LEVEL, false, 0);
  times[READ] += read - start;
  times[OPTIMISE] += nowMs() - read;
  return module;
}

/* The workers wait here once their work is done: they stay the host's
 * threads, signalled, until the links are over. */
static pthread_barrier_t workDone;

static void *work(void *argument) {
  Worker *worker = argument;
  char prefix[16];
  snprintf(prefix, sizeof prefix, "w%d_", worker->index);
  char *text = generateModuleText(prefix, FUNCTION_COUNT);
  ZeltoCustomContext *context = zelto_CreateContext();
  Buffer object = {0};
  for (int round = 0; round < ROUNDS; ++round) {
    ZeltoTargetMachine *target = newRecord(false);
    ZeltoModule *module = readOptimised(context, text, target, worker->times);
    double start = nowMs();
    object.length = 0;
    zelto_WriteModuleObjectToMemory(target, module, &object, appendBytes,
                                    rewriteBytes);
    worker->times[EMIT] += nowMs() - start;
    zelto_DestroyModule(module);
    zelto_DestroyTargetMachine(target);

    ZeltoTargetMachine *jitTarget = newRecord(true);
    start = nowMs();
    ZeltoJIT *jit = zelto_CreateJIT(context, jitTarget);
    if (!jit)
      exit(1);
    worker->times[JIT] += nowMs() - start;
    module = readOptimised(context, text, jitTarget, worker->times);
    start = nowMs();
    zelto_JITRegisterModule(jit, module);
    char name[32];
    snprintf(name, sizeof name, "%sf0", prefix);
    int (*function)(int *, int, double) = (int (*)(int *, int, double))(
        uintptr_t)zelto_JITCompileFunction(jit, module, name, NULL);
    if (!function)
      exit(1);
    worker->times[JIT] += nowMs() - start;
    /* f0 reads 16 ints and 16 float vectors from its array. */
    int data[64];
    for (int i = 0; i < 64; ++i)
      data[i] = i * 3 + worker->index;
    worker->jitResult = function(data, 16, 0.5);
    start = nowMs();
    zelto_DestroyJIT(jit);
    worker->times[JIT] += nowMs() - start;
  }
  worker->object = hashBytes(object.bytes, object.length);
  char path[256];
  snprintf(path, sizeof path, "%s/w%d.o", worker->directory, worker->index);
  FILE *file = fopen(path, "wb");
  if (!file || fwrite(object.bytes, 1, object.length, file) != object.length ||
      fclose(file) != 0)
    exit(1);
  free(object.bytes);
  zelto_DestroyContext(context);
  free(text);
  pthread_barrier_wait(&workDone);
  return NULL;
}

static uint64_t hashFile(const char *path) {
  FILE *file = fopen(path, "rb");
  if (!file)
    exit(1);
  Buffer contents = {0};
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    appendBytes(&contents, chunk, got);
  fclose(file);
  uint64_t hash = hashBytes(contents.bytes, contents.length);
  free(contents.bytes);
  return hash;
}

/* The workers and the main thread, which the sender signals until it is
 * stopped; the workers are joined only after that. */
static pthread_t hostThreads[THREADS + 1];
static atomic_bool senderStop;

static void *sendToThreads(void *unused) {
  (void)unused;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!atomic_load(&senderStop)) {
    next.tv_nsec += TICK_NS;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    for (int i = 0; i <= THREADS; ++i)
      pthread_kill(hostThreads[i], SIGRTMIN + 2);
  }
  return NULL;
}

static void installWithoutRestart(int signal) {
  struct sigaction action = {0};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, NULL);
}

static void startTimers(timer_t *alarmTimer) {
  struct itimerval profile = {{0, TICK_NS / 1000}, {0, TICK_NS / 1000}};
  setitimer(ITIMER_PROF, &profile, NULL);
  struct sigevent event = {0};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  if (timer_create(CLOCK_MONOTONIC, &event, alarmTimer) != 0) {
    perror("timer_create");
    exit(1);
  }
  struct itimerspec every = {{0, TICK_NS}, {0, TICK_NS}};
  timer_settime(*alarmTimer, 0, &every, NULL);
}

static void stopTimers(timer_t alarmTimer) {
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_PROF, &off, NULL);
  timer_delete(alarmTimer);
}

/* User and system time of the process, every thread included, in ms. */
static double processCpuMs(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

static RunFigures runOnce(enum Mode mode, const char *directory) {
  RunFigures figures = {0};
  timer_t alarmTimer;
  pthread_t sender;
  Worker workers[THREADS];
  atomic_store(&signalsTaken, 0);
  pthread_barrier_init(&workDone, NULL, THREADS + 1);
  hostThreads[THREADS] = pthread_self();
  if (mode == TIMERS)
    startTimers(&alarmTimer);
  double start = nowMs(), cpuStart = processCpuMs();
  for (int i = 0; i < THREADS; ++i) {
    workers[i] = (Worker){.index = i, .directory = directory};
    if (pthread_create(&hostThreads[i], NULL, work, &workers[i]) != 0)
      exit(1);
  }
  if (mode == THREAD_SIGNALS) {
    atomic_store(&senderStop, false);
    pthread_create(&sender, NULL, sendToThreads, NULL);
  }
  pthread_barrier_wait(&workDone);

  char output[256], objects[THREADS][256];
  snprintf(output, sizeof output, "%s/libsignals.so", directory);
  const char *arguments[6 + THREADS] = {"ld.lld",  "-flavor", "gnu",
                                        "-shared", "-o",      output};
  for (int i = 0; i < THREADS; ++i) {
    snprintf(objects[i], sizeof objects[i], "%s/w%d.o", directory, i);
    arguments[6 + i] = objects[i];
  }
  double linkStart = nowMs();
  for (int i = 0; i < LINKS; ++i)
    if (zelto_Link(6 + THREADS, arguments, NULL, printMessage) != 0)
      exit(1);
  figures.times[LINK] = nowMs() - linkStart;
  figures.times[WALL] = nowMs() - start;
  figures.times[CPU] = processCpuMs() - cpuStart;

  if (mode == TIMERS)
    stopTimers(alarmTimer);
  if (mode == THREAD_SIGNALS) {
    atomic_store(&senderStop, true);
    pthread_join(sender, NULL);
  }
  for (int i = 0; i < THREADS; ++i)
    pthread_join(hostThreads[i], NULL);
  pthread_barrier_destroy(&workDone);
  figures.signals = atomic_load(&signalsTaken);
  for (int i = 0; i < THREADS; ++i) {
    for (int t = READ; t < LINK; ++t)
      figures.times[t] += workers[i].times[t];
    figures.results.objects[i] = workers[i].object;
    figures.results.jitResults[i] = workers[i].jitResult;
  }
  figures.results.library = hashFile(output);
  return figures;
}

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : DEFAULT_RUNS;
  if (runs < 1 || argc > 2) {
    fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
    return 2;
  }
  installWithoutRestart(SIGPROF);
  installWithoutRestart(SIGALRM);
  installWithoutRestart(SIGRTMIN + 2);
  const char *directory = makeScratchDirectory();
  /* Warm-up and reference: the first context sets LLVM up for the process. */
  RunFigures reference = runOnce(QUIET, directory);

  printf("%d threads, each %d rounds of a %d-function module read, finalised, "
         "optimised at level %d,\n"
         "emitted, and read again, optimised and JIT-compiled; then %d links "
         "of their objects\n",
         THREADS, ROUNDS, FUNCTION_COUNT, OPT_LEVEL, LINKS);
  printf("  fair: the same work and inputs in every mode, in one process; "
         "handlers without SA_RESTART;\n"
         "        medians of %d runs; stage times summed over the threads; "
         "each time with its ratio to no signals\n",
         runs);
  printf("  %-28s", "mode");
  for (int t = 0; t < TIMES; ++t)
    printf(" %9s %5s", timeNames[t], "ratio");
  printf(" signals, results\n");
  double quiet[TIMES];
  int different = 0;
  for (int mode = 0; mode < MODES; ++mode) {
    double *all = calloc((size_t)(TIMES + 1) * runs, sizeof *all);
    bool same = true;
    for (int r = 0; r < runs; ++r) {
      RunFigures figures = runOnce(mode, directory);
      for (int t = 0; t < TIMES; ++t)
        all[t * runs + r] = figures.times[t];
      all[TIMES * runs + r] = (double)figures.signals;
      same &= !memcmp(&figures.results, &reference.results,
                      sizeof reference.results);
    }
    double median[TIMES + 1];
    for (int f = 0; f <= TIMES; ++f)
      median[f] = medianOf(all + f * runs, runs);
    if (mode == QUIET)
      memcpy(quiet, median, sizeof quiet);
    printf("  %-28s", modeNames[mode]);
    for (int t = 0; t < TIMES; ++t)
      printf(" %9.1f %5.2f", median[t], median[t] / quiet[t]);
    printf(" %.0f, %s\n", median[TIMES], same ? "same" : "DIFFERENT");
    different |= !same;
    free(all);
  }
  printf("  goal: every ratio within 1.2, the same results\n");
  removeDirectory(directory);
  return different;
}
