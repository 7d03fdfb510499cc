/* Start-up: dlopen of the library and its first zelto_CreateContext in fresh
 * processes, against the same process loading a small C library. */
#define _GNU_SOURCE
#include "Measure.h"
#include "zelto.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_DEPENDENCIES = 32, OUTPUT_SIZE = 4096 };
/* A small C library with no dependencies of its own, present wherever the
 * library is, since the library needs it. */
static const char baselineLibrary[] = "libz.so.1";

static void *openOrDie(const char *path) {
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "%s\n", dlerror());
    exit(1);
  }
  return handle;
}

static int countObject(struct dl_phdr_info *info, size_t size, void *count) {
  (void)info;
  (void)size;
  ++*(int *)count;
  return 0;
}

typedef struct {
  int alreadyLoaded;
  const char *library;
} NewObjects;

static int printNewObject(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  NewObjects *objects = data;
  if (objects->alreadyLoaded-- <= 0 &&
      strcmp(info->dlpi_name, objects->library))
    printf("%s\n", info->dlpi_name);
  return 0;
}

/* The child processes. "dependencies" lists the libraries that loading the
 * library brings in; "library" loads the libraries given after it, then the
 * library, and makes the first context; "baseline" only loads the library.
 * The last two print the milliseconds of each step on one line. */
static int runChild(const char *mode, const char *library, int argc,
                    char **argv) {
  if (!strcmp(mode, "dependencies")) {
    NewObjects objects = {0, library};
    dl_iterate_phdr(countObject, &objects.alreadyLoaded);
    openOrDie(library);
    dl_iterate_phdr(printNewObject, &objects);
    return 0;
  }
  double start = nowMs();
  for (int i = 0; i < argc; ++i)
    openOrDie(argv[i]);
  double loaded = nowMs();
  void *handle = openOrDie(library);
  double opened = nowMs();
  if (!strcmp(mode, "library")) {
    ZeltoCustomContext *(*createContext)(void) =
        (ZeltoCustomContext * (*)(void)) dlsym(handle, "zelto_CreateContext");
    if (!createContext || !createContext())
      return 1;
  }
  printf("%f %f %f\n", loaded - start, opened - loaded, nowMs() - opened);
  return 0;
}

/* A child's three figures, and the wall time of its whole process. */
typedef struct {
  double dependencies, library, context, process;
} Sample;

static Sample runSample(char **argv) {
  char output[OUTPUT_SIZE];
  Sample sample;
  sample.process = runProcess(argv, output, sizeof output);
  if (sscanf(output, "%lf %lf %lf", &sample.dependencies, &sample.library,
             &sample.context) != 3) {
    fprintf(stderr, "unexpected output: %s\n", output);
    exit(1);
  }
  return sample;
}

int main(int argc, char **argv) {
  if (argc > 3 && !strcmp(argv[1], "--child"))
    return runChild(argv[2], argv[3], argc - 4, argv + 4);
  int runs = argc > 1 ? atoi(argv[1]) : 30;
  /* Another build of the library may be measured in place of this one. */
  char *libraryPath = argc > 2 ? argv[2] : ZELTO_LIBRARY_PATH;
  if (runs < 1) {
    fprintf(stderr, "usage: %s [RUNS [LIBRARY]]\n", argv[0]);
    return 2;
  }
  int cpu = pinToCurrentCpu();
  char *self = realpath("/proc/self/exe", NULL);

  /* The libraries the library brings in, in load order. */
  char list[OUTPUT_SIZE];
  char *listArgv[] = {self, "--child", "dependencies", libraryPath, NULL};
  runProcess(listArgv, list, sizeof list);
  char *breakdownArgv[5 + MAX_DEPENDENCIES] = {self, "--child", "library",
                                               libraryPath};
  int dependencyCount = 0;
  for (char *line = strtok(list, "\n");
       line && dependencyCount < MAX_DEPENDENCIES; line = strtok(NULL, "\n"))
    breakdownArgv[4 + dependencyCount++] = line;

  char *libraryArgv[] = {self, "--child", "library", libraryPath, NULL};
  char *baselineArgv[] = {self, "--child", "baseline", (char *)baselineLibrary,
                          NULL};
  double *all = calloc(8 * runs, sizeof *all);
  double *total = all, *process = all + runs, *dependencies = all + 2 * runs,
         *library = all + 3 * runs, *context = all + 4 * runs,
         *baseline = all + 5 * runs, *baselineProcess = all + 6 * runs;
  /* The three kinds of run alternate, so a change of load hits all alike. */
  for (int i = 0; i < runs; ++i) {
    Sample plain = runSample(libraryArgv);
    total[i] = plain.library + plain.context;
    process[i] = plain.process;
    Sample parts = runSample(breakdownArgv);
    dependencies[i] = parts.dependencies;
    library[i] = parts.library;
    context[i] = parts.context;
    Sample small = runSample(baselineArgv);
    baseline[i] = small.library;
    baselineProcess[i] = small.process;
  }

  double totalMs = medianOf(total, runs);
  double baselineMs = medianOf(baseline, runs);
  printf("Start-up: dlopen of %s and the first zelto_CreateContext\n",
         libraryPath);
  printf("  fair: fresh processes pinned to CPU %d, medians of %d runs; the "
         "library, breakdown and baseline runs alternate\n",
         cpu, runs);
  printf("  library   %8.2f ms (whole process %.2f ms)\n", totalMs,
         medianOf(process, runs));
  printf("  baseline  %8.2f ms dlopen of %s (whole process %.2f ms)\n",
         baselineMs, baselineLibrary, medianOf(baselineProcess, runs));
  printf("  ratio     %8.1f\n", totalMs / baselineMs);
  printf("  breakdown, its libraries loaded first:\n");
  printf("    %d libraries it needs %8.2f ms\n", dependencyCount,
         medianOf(dependencies, runs));
  printf("    the library itself    %8.2f ms (mapping, relocation, static "
         "constructors)\n",
         medianOf(library, runs));
  printf("    first context         %8.2f ms (options, target "
         "registration)\n",
         medianOf(context, runs));
  for (int i = 0; i < dependencyCount; ++i)
    printf("      %s\n", breakdownArgv[4 + i]);
  free(all);
  free(self);
  return 0;
}
