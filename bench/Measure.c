/* Timing and process helpers that the benchmark programs share. */
#define _GNU_SOURCE
#include "Measure.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Declared here so that posix_spawn hands each child this process's environment.
extern char **environ;

double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Seconds and nanoseconds are folded into one millisecond count: 2 s and 500000 ns give 2000.5
  // ms.
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int compareDoubles(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  // Yields -1, 0 or 1 directly, since a difference of doubles cast to int would turn 0.4 into 0,
  // which means equal.
  return (x > y) - (x < y);
}

double medianOf(double *values, int count) {
  // count must be positive; with an even count the two middle values are averaged, so {1, 3, 5, 7}
  // gives (3 + 5) / 2 = 4.
  qsort(values, count, sizeof *values, compareDoubles);
  return count % 2 ? values[count / 2]
                   : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int pinToCurrentCpu(void) {
  int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  // The mask holds only the CPU that sched_getcpu reported.
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    perror("sched_setaffinity");
    exit(1);
  }
  return cpu;
}

double runProcess(char *const argv[], char *output, size_t outputSize) {
  int pipeFds[2];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (pipe(pipeFds) != 0) {
      perror("pipe");
      exit(1);
    }
    // In the child, stdout becomes the pipe's write end, and both original descriptors are closed,
    // so only stdout keeps the pipe open there.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
  }

  // The clock starts before the spawn, so process start-up is part of the returned time.
  double start = nowMs();
  pid_t pid;
  int spawnError = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError) {
    fprintf(stderr, "cannot run %s: %s\n", argv[0], strerror(spawnError));
    exit(1);
  }
  if (output) {
    // The parent must drop its write end, or read would never see end of file after the child
    // exits.
    close(pipeFds[1]);
    size_t length = 0;
    // One byte stays free for the terminator: an outputSize of 4 reads at most 3 bytes.
    while (length + 1 < outputSize) {
      ssize_t got =
          read(pipeFds[0], output + length, outputSize - 1 - length);
      if (got < 0 && errno == EINTR)
        continue;
      // Zero means end of file; any other read error also stops reading with what was gathered.
      if (got <= 0)
        break;
      length += got;
    }
    output[length] = 0;
    close(pipeFds[0]);
  }
  // A host's signals (a profiler's timer, say) interrupt the waits.
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    ;
  double elapsed = nowMs() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", argv[0]);
    exit(1);
  }
  return elapsed;
}

const char *makeScratchDirectory(void) {
  // static, so the path outlives the call; mkdtemp replaces the six X's in this buffer itself.
  static char path[] = "/tmp/zelto-bench-XXXXXX";
  if (!mkdtemp(path)) {
    perror("mkdtemp");
    exit(1);
  }
  return path;
}

void removeDirectory(const char *path) {
  // Goes through runProcess, so a failed removal ends the program.
  char *argv[] = {"/bin/rm", "-rf", (char *)path, NULL};
  runProcess(argv, NULL, 0);
}

void writeToFile(void *userData, const char *bytes, size_t length) {
  if (fwrite(bytes, 1, length, userData) != length)
    exit(1);
}

void rewriteInFile(void *userData, const char *bytes, size_t length,
                   uint64_t offset) {
  FILE *file = userData;
  // The current end is saved so that later writeToFile calls append after the patched bytes, not
  // after them.
  long end = ftell(file);
  if (fseek(file, (long)offset, SEEK_SET) != 0 ||
      fwrite(bytes, 1, length, file) != length || fseek(file, end, SEEK_SET))
    exit(1);
}
