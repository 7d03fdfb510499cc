/* Link speed: zelto_Link of generated objects into a shared library, against
 * LLVM's ld.lld on the same arguments. */
#include "GeneratedModule.h"
#include "Measure.h"
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
  OBJECT_COUNT = 50,
  FUNCTIONS_PER_OBJECT = 20,
  PLATFORM_LINUX = 2,
  CPU_X64_SSE4 = 4,
  OPT_LEVEL = 2
};

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  if (length)
    fprintf(stderr, "%.*s\n", (int)length, text);
}

/* Object k defines o<k>_f0 ... o<k>_f19. */
static void writeObjects(const char *directory, char **paths) {
  ZeltoCustomContext *context = zelto_CreateContext();
  ZeltoTargetMachine *target = zelto_CreateTargetMachine(
      PLATFORM_LINUX, NULL, CPU_X64_SSE4, false, 0, 0, OPT_LEVEL, 0, 0, false);
  for (int k = 0; k < OBJECT_COUNT; ++k) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "o%d_", k);
    char *text = generateModuleText(prefix, FUNCTIONS_PER_OBJECT);
    ZeltoModule *module =
        zelto_ReadModule(context, text, strlen(text), NULL, printMessage);
    if (!module)
      exit(1);
    paths[k] = malloc(strlen(directory) + 32);
    sprintf(paths[k], "%s/object%d.o", directory, k);
    FILE *file = fopen(paths[k], "wb");
    if (!file)
      exit(1);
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

static double linkWithLibrary(int argc, char **argv) {
  double start = nowMs();
  if (zelto_Link(argc, (const char **)argv, NULL, printMessage) != 0)
    exit(1);
  return nowMs() - start;
}

int main(int argc, char **argv) {
  int links = argc > 1 ? atoi(argv[1]) : 15;
  if (links < 1) {
    fprintf(stderr, "usage: %s [LINKS]\n", argv[0]);
    return 2;
  }
  int cpu = pinToCurrentCpu();
  const char *directory = makeScratchDirectory();
  char *objects[OBJECT_COUNT];
  writeObjects(directory, objects);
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

  double *all = calloc(4 * links, sizeof *all);
  double *libraryMany = all, *libraryOne = all + links,
         *lldMany = all + 2 * links, *lldOne = all + 3 * links;
  linkWithLibrary(FIXED_ARGS + OBJECT_COUNT, library); /* warm-up */
  for (int i = 0; i < links; ++i) {
    libraryMany[i] = linkWithLibrary(FIXED_ARGS + OBJECT_COUNT, library);
    libraryOne[i] = linkWithLibrary(FIXED_ARGS + 1, library);
    lld[FIXED_ARGS - 1 + OBJECT_COUNT] = NULL;
    lldMany[i] = runProcess(lld, NULL, 0);
    lld[FIXED_ARGS] = NULL;
    lldOne[i] = runProcess(lld, NULL, 0);
    lld[FIXED_ARGS] = objects[1];
  }
  double libMany = medianOf(libraryMany, links);
  double libOne = medianOf(libraryOne, links);
  double refMany = medianOf(lldMany, links);
  double refOne = medianOf(lldOne, links);

  printf("Link of %d objects (%d functions each) into a shared library\n",
         OBJECT_COUNT, FUNCTIONS_PER_OBJECT);
  printf("  fair: both pinned to CPU %d and on one linker thread; same "
         "arguments; medians of %d links each;\n"
         "        a one-object link is taken off each side, which removes "
         "ld.lld's process start-up\n",
         cpu, links);
  printf("  library  %8.2f ms (%d objects) - %6.2f ms (1 object) = %8.2f ms\n",
         libMany, OBJECT_COUNT, libOne, libMany - libOne);
  printf("  ld.lld   %8.2f ms (%d objects) - %6.2f ms (1 object) = %8.2f ms\n",
         refMany, OBJECT_COUNT, refOne, refMany - refOne);
  printf("  ratio    %8.3f\n", (libMany - libOne) / (refMany - refOne));
  for (int k = 0; k < OBJECT_COUNT; ++k)
    free(objects[k]);
  free(all);
  removeDirectory(directory);
  return 0;
}
