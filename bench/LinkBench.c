/* Link speed: zelto_Link of generated objects into a shared library, against
 * LLVM's ld.lld on the same arguments, over many runs of a fresh process each,
 * with the spread of the ratio between runs. */
#include "GeneratedModule.h"
#include "Measure.h"
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

enum {
  OBJECT_COUNT = 50,
  FUNCTIONS_PER_OBJECT = 20,
  OPT_LEVEL = 2,
  DEFAULT_LINKS = 15,
  DEFAULT_RUNS = 10
};

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  if (length)
    fprintf(stderr, "%.*s\n", (int)length, text);
}

static char *objectPath(const char *directory, int k) {
  char *path = malloc(strlen(directory) + 32);
  sprintf(path, "%s/object%d.o", directory, k);
  return path;
}

/* Object k defines o<k>_f0 ... o<k>_f19. */
static void writeObjects(const char *directory) {
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  for (int k = 0; k < OBJECT_COUNT; ++k) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "o%d_", k);
    char *text = generateModuleText(prefix, FUNCTIONS_PER_OBJECT);
    ZeltoModule *module =
        zelto_ReadModule(context, text, strlen(text), NULL, printMessage);
    if (!module)
      exit(1);
    char *path = objectPath(directory, k);
    FILE *file = fopen(path, "wb");
    if (!file)
      exit(1);
    free(path);
    zelto_WriteModuleObjectToMemory(target, module, file, writeToFile,
                                    rewriteInFile);
    if (fclose(file) != 0)
      exit(1);
    zelto_DestroyModule(module);
    free(text);
  }
  zelto_DestroyTargetMachine(target);
  zelto_DestroyContext(context);
}

/* Wall time and CPU time (user and system) of one link, in milliseconds. */
struct LinkTime {
  double wall, cpu;
};

static double cpuMs(int who) {
  struct rusage usage;
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

/* The process's CPU time counts the link's own thread, which has ended when
 * zelto_Link returns. */
static struct LinkTime linkWithLibrary(int argc, char **argv) {
  double cpu = cpuMs(RUSAGE_SELF), start = nowMs();
  if (zelto_Link(argc, (const char **)argv, NULL, printMessage) != 0)
    exit(1);
  return (struct LinkTime){nowMs() - start, cpuMs(RUSAGE_SELF) - cpu};
}

static struct LinkTime linkWithLld(char **argv) {
  double cpu = cpuMs(RUSAGE_CHILDREN);
  double wall = runProcess(argv, NULL, 0);
  return (struct LinkTime){wall, cpuMs(RUSAGE_CHILDREN) - cpu};
}

/* One run: LINKS rounds in this process, each a link of the 50 objects and
 * one of a single object by the library, then the same by ld.lld; prints the
 * median over the rounds of the difference within a round, wall time then
 * CPU time, library then ld.lld, in milliseconds. The two links of a round run
 * back to back, so the load they meet is alike and the difference keeps
 * little of it. */
static void measureRun(const char *directory, int links) {
  char *objects[OBJECT_COUNT];
  for (int k = 0; k < OBJECT_COUNT; ++k)
    objects[k] = objectPath(directory, k);
  char output[256];
  snprintf(output, sizeof output, "%s/libbench.so", directory);

  /* The library runs its links on one thread; ld.lld is told the same. */
  enum { FIXED_ARGS = 6 };
  char *library[FIXED_ARGS + OBJECT_COUNT + 1] = {"ld.lld",  "-flavor", "gnu",
                                                  "-shared", "-o",      output};
  char *lld[FIXED_ARGS + OBJECT_COUNT + 1] = {
      LLVM_TOOLS_DIR "/ld.lld", "--threads=1", "-shared", "-o", output};
  memcpy(library + FIXED_ARGS, objects, sizeof objects);
  memcpy(lld + FIXED_ARGS - 1, objects, sizeof objects);

  enum { LIBRARY_WALL, LLD_WALL, LIBRARY_CPU, LLD_CPU, FIGURES };
  double *all = calloc(FIGURES * links, sizeof *all);
  linkWithLibrary(FIXED_ARGS + OBJECT_COUNT, library); /* warm-up */
  for (int i = 0; i < links; ++i) {
    struct LinkTime libraryMany =
        linkWithLibrary(FIXED_ARGS + OBJECT_COUNT, library);
    struct LinkTime libraryOne = linkWithLibrary(FIXED_ARGS + 1, library);
    lld[FIXED_ARGS - 1 + OBJECT_COUNT] = NULL;
    struct LinkTime lldMany = linkWithLld(lld);
    lld[FIXED_ARGS] = NULL;
    struct LinkTime lldOne = linkWithLld(lld);
    lld[FIXED_ARGS] = objects[1];
    all[LIBRARY_WALL * links + i] = libraryMany.wall - libraryOne.wall;
    all[LLD_WALL * links + i] = lldMany.wall - lldOne.wall;
    all[LIBRARY_CPU * links + i] = libraryMany.cpu - libraryOne.cpu;
    all[LLD_CPU * links + i] = lldMany.cpu - lldOne.cpu;
  }
  for (int figure = 0; figure < FIGURES; ++figure)
    printf("%f ", medianOf(all + figure * links, links));
  printf("\n");
  for (int k = 0; k < OBJECT_COUNT; ++k)
    free(objects[k]);
  free(all);
}

struct Spread {
  double median, min, max;
};

/* Sorts values in place. */
static struct Spread spreadOf(double *values, int count) {
  double median = medianOf(values, count);
  return (struct Spread){median, values[0], values[count - 1]};
}

static void printSpread(const char *name, struct Spread s, const char *unit) {
  printf("  %-13s median %8.3f%s  min %8.3f%s  max %8.3f%s  spread %5.1f %%\n",
         name, s.median, unit, s.min, unit, s.max, unit,
         100 * (s.max - s.min) / s.median);
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "--run") == 0) {
    measureRun(argv[2], atoi(argv[3]));
    return 0;
  }
  int links = argc > 1 ? atoi(argv[1]) : DEFAULT_LINKS;
  int runs = argc > 2 ? atoi(argv[2]) : DEFAULT_RUNS;
  if (links < 1 || runs < 1 || argc > 3) {
    fprintf(stderr, "usage: %s [LINKS [RUNS]]\n", argv[0]);
    return 2;
  }
  int cpu = pinToCurrentCpu();
  const char *directory = makeScratchDirectory();
  writeObjects(directory);
  char self[4096];
  ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0)
    exit(1);
  self[selfLength] = 0;
  char linksText[16];
  snprintf(linksText, sizeof linksText, "%d", links);

  printf("Link of %d objects (%d functions each) into a shared library, %d "
         "runs\n",
         OBJECT_COUNT, FUNCTIONS_PER_OBJECT, runs);
  printf("  fair: every run is a fresh process; all pinned to CPU %d and on "
         "one linker thread; same arguments;\n"
         "        a run takes %d rounds, each a link of the objects and one of "
         "a single object on each side;\n"
         "        the single-object link, back to back, is taken off, which "
         "removes ld.lld's process start-up,\n"
         "        and the run's figure is the median over its rounds\n",
         cpu, links);
  printf("        CPU time is user and system time, to which waiting for the "
         "CPU adds nothing\n");
  printf("  run   wall: library ms  ld.lld ms  ratio   CPU: library ms  "
         "ld.lld ms  ratio\n");
  double *all = calloc(6 * runs, sizeof *all);
  double *libraryWall = all, *lldWall = all + runs, *wallRatio = all + 2 * runs;
  double *libraryCpu = all + 3 * runs, *lldCpu = all + 4 * runs,
         *cpuRatio = all + 5 * runs;
  for (int r = 0; r < runs; ++r) {
    char *run[] = {self, "--run", (char *)directory, linksText, NULL};
    char text[512];
    runProcess(run, text, sizeof text);
    if (sscanf(text, "%lf %lf %lf %lf", &libraryWall[r], &lldWall[r],
               &libraryCpu[r], &lldCpu[r]) != 4)
      exit(1);
    wallRatio[r] = libraryWall[r] / lldWall[r];
    cpuRatio[r] = libraryCpu[r] / lldCpu[r];
    printf("  %3d        %10.2f %10.2f %6.3f        %10.2f %10.2f %6.3f\n",
           r + 1, libraryWall[r], lldWall[r], wallRatio[r], libraryCpu[r],
           lldCpu[r], cpuRatio[r]);
  }
  printSpread("wall: library", spreadOf(libraryWall, runs), " ms");
  printSpread("      ld.lld", spreadOf(lldWall, runs), " ms");
  printSpread("      ratio", spreadOf(wallRatio, runs), "   ");
  printSpread("CPU:  library", spreadOf(libraryCpu, runs), " ms");
  printSpread("      ld.lld", spreadOf(lldCpu, runs), " ms");
  printSpread("      ratio", spreadOf(cpuRatio, runs), "   ");
  free(all);
  removeDirectory(directory);
  return 0;
}
