/* Memory across compiles: resident-memory growth of a host that compiles the
 * example kernel 1,000 times with a fresh context, target-machine record and
 * module each time, and links the object every 50th time. */
#include "Measure.h"
#include "kernel.h"
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Cycles 1 to FIRST_MEASURED_CYCLE are warm-up; OPT_LEVEL goes to the target machine. */
enum {
  CYCLES = 1000,
  FIRST_MEASURED_CYCLE = 100,
  LINK_EVERY = 50,
  OPT_LEVEL = 2
};
/* The growth the library aims to stay within, in KiB. */
static const long growthBudgetKiB = 256;

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  /* Empty messages from the linker print nothing. */
  if (length)
    fprintf(stderr, "%.*s\n", (int)length, text);
}

static long residentKiB(void) {
  long pages = 0, resident = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (!statm || fscanf(statm, "%ld %ld", &pages, &resident) != 2)
    exit(1);
  fclose(statm);
  /* The second statm field is resident pages; with 4096-byte pages each counts 4 KiB, so 1000
     pages give 4000 KiB. A failed open or parse ends the program. */
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static void compileOnce(const char *objectPath, const char *libraryPath,
                        bool link) {
  /* Everything is created and destroyed within one call, so memory left afterwards is what
     outlives destruction. */
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, OPT_LEVEL,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoModule *module = zelto_BeginModule(context, "kernel");
  /* The module is bound to the target before the kernel is built and finalised before its object
     is written. */
  zelto_SetTargetMachineForModule(module, target);
  buildKernel(context, module);
  zelto_FinalizeModule(module, target);
  FILE *object = fopen(objectPath, "wb");
  if (!object)
    exit(1);
  zelto_WriteModuleObjectToMemory(target, module, object, writeToFile,
                                  rewriteInFile);
  if (fclose(object) != 0)
    exit(1);
  /* Torn down module first, then target, then context, the reverse of creation. */
  zelto_DestroyModule(module);
  zelto_DestroyTargetMachine(target);
  zelto_DestroyContext(context);
  if (link) {
    /* Every link overwrites the same library file from the freshly written object. */
    const char *args[] = {"ld.lld",   "-flavor", "gnu",      "-shared",
                          objectPath, "-o",      libraryPath};
    if (zelto_Link(sizeof args / sizeof *args, args, NULL, printMessage) != 0)
      exit(1);
  }
}

int main(void) {
  const char *directory = makeScratchDirectory();
  char objectPath[256], libraryPath[256];
  snprintf(objectPath, sizeof objectPath, "%s/kernel.o", directory);
  snprintf(libraryPath, sizeof libraryPath, "%s/libkernel.so", directory);

  long start = residentKiB(), atFirst = 0;
  for (int cycle = 1; cycle <= CYCLES; ++cycle) {
    /* Links happen on cycles 50, 100, ..., 1000: twenty in all. */
    compileOnce(objectPath, libraryPath, cycle % LINK_EVERY == 0);
    /* The baseline follows cycle 100, which is itself a link cycle, so linking's lasting caches
       are already warm. */
    if (cycle == FIRST_MEASURED_CYCLE)
      atFirst = residentKiB();
  }
  long atLast = residentKiB();
  removeDirectory(directory);

  /* Growth starts from atFirst, not start, so warm-up is excluded; start is only printed. */
  long growth = atLast - atFirst;
  printf("Resident memory over %d compiles (a link every %d)\n", CYCLES,
         LINK_EVERY);
  printf("  fair: one process; the first %d cycles warm the caches that "
         "persist by design (LLVM's registries,\n"
         "        the allocator's pages); growth is read from /proc/self/statm "
         "between cycle %d and cycle %d\n",
         FIRST_MEASURED_CYCLE, FIRST_MEASURED_CYCLE, CYCLES);
  printf("  before the first cycle %8ld KiB\n", start);
  printf("  at cycle %-4d          %8ld KiB\n", FIRST_MEASURED_CYCLE, atFirst);
  printf("  at cycle %-4d          %8ld KiB\n", CYCLES, atLast);
  printf("  growth                 %8ld KiB (budget %ld KiB, ratio %.3f)\n",
         growth, growthBudgetKiB, (double)growth / growthBudgetKiB);
  return 0;
}
