/* A C host that uses no math and loads the library with dlopen, so neither
 * the C math library nor libgcc_s is visible to the process's symbol search.
 * It JIT-compiles, for an x86-64 processor without F16C and FMA, code that
 * converts half-precision floats, fuses multiply-adds and calls the C math
 * library, and prints each operation's input and result bits, one per line:
 * "name input... result". Usage: LIBRARY PLATFORM (2 Linux, 1 macOS, whose
 * objects name every routine with a leading underscore and may not call into
 * this process, so the C math library is left out there). */
#include "LoadExport.h"
#include "zelto.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const char HalfAndFusedIR[] = "\
define void @widen(ptr %in, ptr %out) {\n\
  %h = load <8 x half>, ptr %in, align 2\n\
  %f = fpext <8 x half> %h to <8 x float>\n\
  store <8 x float> %f, ptr %out, align 4\n\
  ret void\n\
}\n\
define void @narrow(ptr %in, ptr %out) {\n\
  %f = load <8 x float>, ptr %in, align 4\n\
  %h = fptrunc <8 x float> %f to <8 x half>\n\
  store <8 x half> %h, ptr %out, align 2\n\
  ret void\n\
}\n\
define void @narrow_double(ptr %in, ptr %out) {\n\
  %d = load <4 x double>, ptr %in, align 8\n\
  %h = fptrunc <4 x double> %d to <4 x half>\n\
  store <4 x half> %h, ptr %out, align 2\n\
  ret void\n\
}\n\
define float @fused(float %a, float %b, float %c) {\n\
  %r = call float @llvm.fma.f32(float %a, float %b, float %c)\n\
  ret float %r\n\
}\n\
define double @fused_double(double %a, double %b, double %c) {\n\
  %r = call double @llvm.fma.f64(double %a, double %b, double %c)\n\
  ret double %r\n\
}\n\
declare float @llvm.fma.f32(float, float, float)\n\
declare double @llvm.fma.f64(double, double, double)\n";

/* Calls with errno semantics, which stay calls of the C library. */
static const char MathLibraryIR[] = "\
define double @root(double %x) {\n\
  %r = call double @sqrt(double %x)\n\
  ret double %r\n\
}\n\
define double @power(double %x, double %y) {\n\
  %r = call double @pow(double %x, double %y)\n\
  ret double %r\n\
}\n\
declare double @sqrt(double)\n\
declare double @pow(double, double)\n";

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s\n", (int)length, text);
}

static uint32_t floatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

static uint64_t doubleBits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

static float bitsFloat(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY PLATFORM\n", argv[0]);
    return 2;
  }
  int platform = atoi(argv[2]);
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  /* The library's own dependencies stay out of the process's search. */
  printf("visible %d %d\n", dlsym(RTLD_DEFAULT, "sqrt") != NULL,
         dlsym(RTLD_DEFAULT, "__extendhfsf2") != NULL);
  LOAD(lib, zelto_CreateContext)
  LOAD(lib, zelto_DestroyContext)
  LOAD(lib, zelto_CreateTargetMachine)
  LOAD(lib, zelto_CreateJIT)
  LOAD(lib, zelto_DestroyJIT)
  LOAD(lib, zelto_ReadModule)
  LOAD(lib, zelto_SetTargetMachineForModule)
  LOAD(lib, zelto_FinalizeModule)
  LOAD(lib, zelto_JITRegisterModule)
  LOAD(lib, zelto_JITCompileFunction)

  ZeltoCustomContext *context = p_zelto_CreateContext();
  /* x64_sse4: no F16C, no FMA. */
  ZeltoTargetMachine *record = p_zelto_CreateTargetMachine(
      platform, NULL, ZELTO_CPU_X64_SSE4, true, ZELTO_OBJECT_FORMAT_ELF,
      ZELTO_MATH_PRECISION_STANDARD, 2, ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoJIT *jit = p_zelto_CreateJIT(context, record);
  if (!jit) {
    fprintf(stderr, "no JIT\n");
    return 1;
  }
  ZeltoModule *modules[2] = {NULL, NULL};
  const char *texts[2] = {HalfAndFusedIR, MathLibraryIR};
  int moduleCount = platform == ZELTO_PLATFORM_MACOS ? 1 : 2;
  for (int i = 0; i < moduleCount; ++i) {
    modules[i] = p_zelto_ReadModule(context, texts[i], strlen(texts[i]), NULL,
                                    printMessage);
    if (!modules[i])
      return 1;
    p_zelto_SetTargetMachineForModule(modules[i], record);
    p_zelto_FinalizeModule(modules[i], record);
    p_zelto_JITRegisterModule(jit, modules[i]);
  }
#define COMPILE(module, type, name)                                            \
  __typeof__(type) name =                                                      \
      (__typeof__(type))p_zelto_JITCompileFunction(jit, module, #name, NULL);  \
  if (!name) {                                                                 \
    fprintf(stderr, "no function %s\n", #name);                                \
    return 1;                                                                  \
  }
  COMPILE(modules[0], void (*)(const uint16_t *, float *), widen)
  COMPILE(modules[0], void (*)(const float *, uint16_t *), narrow)
  COMPILE(modules[0], void (*)(const double *, uint16_t *), narrow_double)
  COMPILE(modules[0], float (*)(float, float, float), fused)
  COMPILE(modules[0], double (*)(double, double, double), fused_double)

  /* One, minus two, the largest, the smallest subnormal, infinity, a third,
   * minus zero, a quiet NaN. */
  const uint16_t halves[8] = {0x3c00, 0xc000, 0x7bff, 0x0001,
                              0x7c00, 0x3555, 0x8000, 0x7e00};
  float widened[8];
  widen(halves, widened);
  for (int i = 0; i < 8; ++i)
    printf("widen %04x %08x\n", halves[i], floatBits(widened[i]));

  /* Exact, the largest half, the first float that rounds to infinity, one
   * that underflows, an inexact one, a NaN, a tie that rounds to even. */
  const float singles[8] = {1.0f,
                            -2.5f,
                            65504.0f,
                            65520.0f,
                            1e-8f,
                            0.1f,
                            bitsFloat(0x7fc00000),
                            1.00048828125f};
  uint16_t narrowed[8];
  narrow(singles, narrowed);
  for (int i = 0; i < 8; ++i)
    printf("narrow %08x %04x\n", floatBits(singles[i]), narrowed[i]);

  /* 1 + 2^-11 + 2^-40 rounds up when narrowed directly and to even through a
   * float. */
  const double doubles[4] = {1.0 + 0x1p-11 + 0x1p-40, 0.1, -65519.0, 1e-7};
  uint16_t narrowedDoubles[4];
  narrow_double(doubles, narrowedDoubles);
  for (int i = 0; i < 4; ++i)
    printf("narrow_double %016llx %04x\n",
           (unsigned long long)doubleBits(doubles[i]), narrowedDoubles[i]);

  /* (1 + e)(1 - e) - 1 is -e^2 fused and 0 otherwise. */
  float a = 1.0f + 0x1p-23f, b = 1.0f - 0x1p-23f, c = -1.0f;
  printf("fused %08x %08x %08x %08x\n", floatBits(a), floatBits(b),
         floatBits(c), floatBits(fused(a, b, c)));
  double x = 1.0 + 0x1p-52, y = 1.0 - 0x1p-52, z = -1.0;
  printf("fused_double %016llx %016llx %016llx %016llx\n",
         (unsigned long long)doubleBits(x), (unsigned long long)doubleBits(y),
         (unsigned long long)doubleBits(z),
         (unsigned long long)doubleBits(fused_double(x, y, z)));

  if (moduleCount == 2) {
    COMPILE(modules[1], double (*)(double), root)
    COMPILE(modules[1], double (*)(double, double), power)
    const double roots[3] = {2.0, -1.0, 1e300};
    for (int i = 0; i < 3; ++i)
      printf("root %016llx %016llx\n", (unsigned long long)doubleBits(roots[i]),
             (unsigned long long)doubleBits(root(roots[i])));
    const double powers[3][2] = {{2.0, 0.5}, {10.0, -3.0}, {-8.0, 1.0 / 3}};
    for (int i = 0; i < 3; ++i)
      printf("power %016llx %016llx %016llx\n",
             (unsigned long long)doubleBits(powers[i][0]),
             (unsigned long long)doubleBits(powers[i][1]),
             (unsigned long long)doubleBits(power(powers[i][0], powers[i][1])));
  }
  p_zelto_DestroyJIT(jit);
  p_zelto_DestroyContext(context);
  return 0;
}
