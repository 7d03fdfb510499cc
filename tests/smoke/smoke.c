/* Loads the shared library the way a host does, with dlopen, and drives a few
 * exports through the public header's signatures. Any further arguments name
 * damaged bitcode files that LLVM's reader cannot survive: each read must be
 * refused, and the context must still read a good module afterwards. */
#include "LoadExport.h"
#include "zelto.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

static int visited;

static void countGlobal(void *userData, ZeltoModule *module,
                        ZeltoGlobalVariable *global) {
  (void)module;
  (void)global;
  ++*(int *)userData;
  ++visited;
}

struct Bytes {
  char *data;
  size_t size;
};

static void appendBytes(void *userData, const char *bytes, size_t length) {
  struct Bytes *out = userData;
  out->data = realloc(out->data, out->size + length);
  memcpy(out->data + out->size, bytes, length);
  out->size += length;
}

static struct Bytes readFile(const char *path) {
  struct Bytes in = {NULL, 0};
  FILE *file = fopen(path, "rb");
  char chunk[4096];
  size_t length;
  while (file && (length = fread(chunk, 1, sizeof chunk, file)) > 0)
    appendBytes(&in, chunk, length);
  if (file)
    fclose(file);
  return in;
}

/* A host's fatal-error hook ends the process, as the library expects. */
static void endProcess(const char *reason) {
  fprintf(stderr, "fatal error: %s\n", reason);
  exit(1);
}

static const char damagedText[] =
    "The module cannot be read: the input is damaged";

struct Messages {
  int count;
  int damaged;
};

static void countMessage(void *userData, const char *text, size_t length) {
  struct Messages *messages = userData;
  ++messages->count;
  if (length == strlen(damagedText) && memcmp(text, damagedText, length) == 0)
    ++messages->damaged;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s LIBRARY [DAMAGED-BITCODE...]\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  LOAD(lib, zelto_InstallErrorHandler)
  LOAD(lib, zelto_GetVersion)
  LOAD(lib, zelto_CreateContext)
  LOAD(lib, zelto_BeginModule)
  LOAD(lib, zelto_CreateGlobalString)
  LOAD(lib, zelto_ForEachModuleGlobal)
  LOAD(lib, zelto_DestroyModule)
  LOAD(lib, zelto_DestroyContext)
  LOAD(lib, zelto_WriteModule)
  LOAD(lib, zelto_ReadModule)

  p_zelto_InstallErrorHandler(endProcess);
  if (p_zelto_GetVersion() != 0x6c00) {
    fprintf(stderr, "unexpected version\n");
    return 1;
  }
  ZeltoCustomContext *context = p_zelto_CreateContext();
  /* The library carries its own C++ runtime and loads libxml2 only for a
   * manifest merge: neither comes into the host with it. */
  static const char *const notLoaded[] = {"libstdc++.so.6", "libxml2.so.2"};
  for (size_t i = 0; i < sizeof notLoaded / sizeof *notLoaded; ++i)
    if (dlopen(notLoaded[i], RTLD_LAZY | RTLD_NOLOAD)) {
      fprintf(stderr, "%s came with the library\n", notLoaded[i]);
      return 1;
    }
  ZeltoModule *module = p_zelto_BeginModule(context, "smoke");
  p_zelto_CreateGlobalString(module, "a", "first");
  p_zelto_CreateGlobalString(module, "b", "second");
  int count = 0;
  p_zelto_ForEachModuleGlobal(module, &count, countGlobal);
  struct Bytes bitcode = {NULL, 0};
  p_zelto_WriteModule(module, &bitcode, appendBytes);
  p_zelto_DestroyModule(module);
  p_zelto_DestroyContext(context);
  if (count != 2 || visited != 2) {
    fprintf(stderr, "visited %d globals, expected 2\n", count);
    return 1;
  }

  if (argc > 2) {
    /* The 32 GiB that damaged input asks for is then refused on any machine. */
    struct rlimit addressSpace = {(rlim_t)1 << 34, (rlim_t)1 << 34};
    setrlimit(RLIMIT_AS, &addressSpace);
    ZeltoCustomContext *readContext = p_zelto_CreateContext();
    for (int i = 2; i < argc; ++i) {
      struct Bytes input = readFile(argv[i]);
      struct Messages messages = {0, 0};
      ZeltoModule *damaged = p_zelto_ReadModule(
          readContext, input.data, input.size, &messages, countMessage);
      free(input.data);
      if (damaged || messages.damaged != 1) {
        fprintf(stderr, "%s: read %s with %d damaged-input messages\n", argv[i],
                damaged ? "a module" : "nothing", messages.damaged);
        return 1;
      }
    }
    struct Messages messages = {0, 0};
    ZeltoModule *back = p_zelto_ReadModule(
        readContext, bitcode.data, bitcode.size, &messages, countMessage);
    count = 0;
    if (back)
      p_zelto_ForEachModuleGlobal(back, &count, countGlobal);
    if (count != 2 || messages.count != 0) {
      fprintf(stderr, "the good module read back with %d globals\n", count);
      return 1;
    }
    p_zelto_DestroyModule(back);
    p_zelto_DestroyContext(readContext);
  }
  free(bitcode.data);
  if (dlclose(lib) != 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  return 0;
}
