/* Loads the shared library the way a host does, with dlopen, and drives a few
 * exports through the public header's signatures. */
#include "zelto.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#define LOAD(handle, name)                                                     \
  __typeof__(name) *p_##name = (__typeof__(name) *)dlsym(handle, #name);       \
  if (!p_##name) {                                                             \
    fprintf(stderr, "missing export %s\n", #name);                             \
    return 1;                                                                  \
  }

static int visited;

static void countGlobal(void *userData, ZeltoModule *module,
                        ZeltoGlobalVariable *global) {
  (void)module;
  (void)global;
  ++*(int *)userData;
  ++visited;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  LOAD(lib, zelto_GetVersion)
  LOAD(lib, zelto_CreateContext)
  LOAD(lib, zelto_BeginModule)
  LOAD(lib, zelto_CreateGlobalString)
  LOAD(lib, zelto_ForEachModuleGlobal)
  LOAD(lib, zelto_DestroyModule)
  LOAD(lib, zelto_DestroyContext)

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
  p_zelto_DestroyModule(module);
  p_zelto_DestroyContext(context);
  if (count != 2 || visited != 2) {
    fprintf(stderr, "visited %d globals, expected 2\n", count);
    return 1;
  }
  if (dlclose(lib) != 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  return 0;
}
