/* Loads the shared library the way a host does, with dlopen, and drives a few
 * exports through the public header's signatures. Any further arguments name
 * damaged bitcode files that LLVM's reader cannot survive: each read must be
 * refused, and the context must still read a good module afterwards. A kernel
 * whose sine resolves to SLEEF, which the library loaded out of the process's
 * sight, runs in the JIT with SLEEF's bits. */
#include "LoadExport.h"
#include "zelto.h"

#include <dlfcn.h>
#include <immintrin.h>
#include <stdint.h>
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

static const char SineKernelIR[] = "\
define void @sines(ptr %out, ptr %in) {\n\
  %x = load <4 x float>, ptr %in, align 4\n\
  %r = call <4 x float> @llvm.sin.v4f32(<4 x float> %x)\n\
  store <4 x float> %r, ptr %out, align 4\n\
  ret void\n\
}\n\
declare <4 x float> @llvm.sin.v4f32(<4 x float>)\n";

/* On x86-64 SSE4.2 at math precision 1 the sine is SLEEF's u10 sse4. */
static int runSleefKernel(void *lib) {
  const char *sleefName = "Sleef_sinf4_u10sse4";
  if (dlsym(RTLD_DEFAULT, sleefName)) {
    fprintf(stderr, "SLEEF is visible to the process\n");
    return 1;
  }
  LOAD(lib, zelto_CreateContext)
  LOAD(lib, zelto_DestroyContext)
  LOAD(lib, zelto_CreateTargetMachine)
  LOAD(lib, zelto_CreateJIT)
  LOAD(lib, zelto_DestroyJIT)
  LOAD(lib, zelto_ReadModule)
  LOAD(lib, zelto_SetTargetMachineForModule)
  LOAD(lib, zelto_FinalizeModule)
  LOAD(lib, zelto_OptimizeModule)
  LOAD(lib, zelto_JITRegisterModule)
  LOAD(lib, zelto_JITCompileFunction)
  ZeltoCustomContext *context = p_zelto_CreateContext();
  ZeltoTargetMachine *record = p_zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, true,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_HIGH, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = p_zelto_CreateJIT(context, record);
  ZeltoModule *module = p_zelto_ReadModule(context, SineKernelIR,
                                           strlen(SineKernelIR), NULL, NULL);
  if (!jit || !module) {
    fprintf(stderr, "no JIT or no kernel\n");
    return 1;
  }
  p_zelto_SetTargetMachineForModule(module, record);
  p_zelto_FinalizeModule(module, record);
  p_zelto_OptimizeModule(module, record, NULL, NULL, 2, false, 0);
  p_zelto_JITRegisterModule(jit, module);
  void (*sines)(float *, const float *) =
      (void (*)(float *, const float *))p_zelto_JITCompileFunction(
          jit, module, "sines", NULL);
  /* The library's own copy of SLEEF, reached through its handle only. */
  void *sleef = dlopen("libsleef.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  __m128 (*oracle)(__m128) =
      sleef ? (__m128(*)(__m128))dlsym(sleef, sleefName) : NULL;
  if (!sines || !oracle) {
    fprintf(stderr, "no kernel or no %s\n", sleefName);
    return 1;
  }
  const float in[4] = {0.5f, -2.0f, 1000.0f, 1e-30f};
  float out[4], expected[4];
  sines(out, in);
  _mm_storeu_ps(expected, oracle(_mm_loadu_ps(in)));
  if (memcmp(out, expected, sizeof out) != 0) {
    fprintf(stderr, "the kernel's sines differ from SLEEF's\n");
    return 1;
  }
  dlclose(sleef);
  p_zelto_DestroyJIT(jit);
  p_zelto_DestroyContext(context);
  return 0;
}

static void countMessage(void *userData, const char *text, size_t length) {
  struct Messages *messages = userData;
  ++messages->count;
  if (length >= strlen(damagedText) &&
      memcmp(text, damagedText, strlen(damagedText)) == 0)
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
#ifdef __SANITIZE_ADDRESS__
    fprintf(stderr, "skipped: AddressSanitizer's shadow memory does not fit "
                    "the 16 GiB address-space limit that refuses the "
                    "allocations\n");
    return 77; /* the test's SKIP_RETURN_CODE */
#endif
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
  if (argc == 2 && runSleefKernel(lib) != 0)
    return 1;
  if (dlclose(lib) != 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  return 0;
}
