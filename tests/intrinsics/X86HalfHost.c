/* A C host that loads the library with dlopen, so libgcc_s is not in its
 * process's symbol search, and JIT-compiles the two half-to-float rows for one
 * x86-64 CPU kind. Each row reads eight halves and writes its floats; every
 * conversion is printed as "row half float" in hexadecimal, one per line.
 * Usage: LIBRARY CPUKIND HALF... (a multiple of eight halves). */
#include "LoadExport.h"
#include "zelto.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const char Declarations[] = "\
declare void @widen4(ptr, ptr)\n\
declare void @widen8(ptr, ptr)\n";

static void printMessage(void *userData, const char *text, size_t length) {
  (void)userData;
  fprintf(stderr, "%.*s\n", (int)length, text);
}

int main(int argc, char **argv) {
  if (argc < 3 || (argc - 3) % 8 != 0) {
    fprintf(stderr, "usage: %s LIBRARY CPUKIND HALF...\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  printf("visible %d\n", dlsym(RTLD_DEFAULT, "__extendhfsf2") != NULL);
  LOAD(lib, zelto_CreateContext)
  LOAD(lib, zelto_DestroyContext)
  LOAD(lib, zelto_CreateTargetMachine)
  LOAD(lib, zelto_CreateJIT)
  LOAD(lib, zelto_DestroyJIT)
  LOAD(lib, zelto_ReadModule)
  LOAD(lib, zelto_SetTargetMachineForModule)
  LOAD(lib, zelto_FinalizeModule)
  LOAD(lib, zelto_FindFunctionByName)
  LOAD(lib, zelto_BeginFunctionBody)
  LOAD(lib, zelto_EndFunctionBody)
  LOAD(lib, zelto_LoadArgument)
  LOAD(lib, zelto_GetBuiltinType)
  LOAD(lib, zelto_NewVectorType)
  LOAD(lib, zelto_Load)
  LOAD(lib, zelto_Store)
  LOAD(lib, zelto_Return)
  LOAD(lib, zelto_Intrinsic_byname1)
  LOAD(lib, zelto_JITRegisterModule)
  LOAD(lib, zelto_JITCompileFunction)

  ZeltoCustomContext *context = p_zelto_CreateContext();
  ZeltoTargetMachine *record = p_zelto_CreateTargetMachine(
      2, NULL, atoi(argv[2]), true, 0, 0, 2, 0, 0, false);
  ZeltoJIT *jit = p_zelto_CreateJIT(context, record);
  ZeltoModule *module = p_zelto_ReadModule(
      context, Declarations, strlen(Declarations), NULL, printMessage);
  if (!jit || !module)
    return 1;
  p_zelto_SetTargetMachineForModule(module, record);
  const char *rows[2] = {"emulated.vcvtph2ps.128", "emulated.vcvtph2ps.256"};
  const char *names[2] = {"widen4", "widen8"};
  ZeltoType *halves =
      p_zelto_NewVectorType(p_zelto_GetBuiltinType(context, 6), 8);
  for (int i = 0; i < 2; ++i) {
    ZeltoBodyBuilder *b = p_zelto_BeginFunctionBody(
        p_zelto_FindFunctionByName(module, names[i]), 0);
    ZeltoValue *in = p_zelto_Load(b, halves, p_zelto_LoadArgument(b, 1), 1,
                                  false, false, false, false);
    ZeltoValue *floats =
        p_zelto_Intrinsic_byname1(b, rows[i], in, -1, 0, 0, NULL);
    if (!floats) {
      fprintf(stderr, "%s not served\n", rows[i]);
      return 1;
    }
    p_zelto_Store(b, p_zelto_LoadArgument(b, 0), floats, 1, false);
    p_zelto_Return(b, NULL);
    p_zelto_EndFunctionBody(b);
  }
  p_zelto_FinalizeModule(module, record);
  p_zelto_JITRegisterModule(jit, module);
  for (int i = 0; i < 2; ++i) {
    void (*widen)(float *, const uint16_t *) =
        (void (*)(float *, const uint16_t *))p_zelto_JITCompileFunction(
            jit, module, names[i], NULL);
    if (!widen)
      return 1;
    for (int set = 3; set < argc; set += 8) {
      uint16_t in[8];
      float out[8];
      for (int lane = 0; lane < 8; ++lane)
        in[lane] = (uint16_t)strtoul(argv[set + lane], NULL, 16);
      widen(out, in);
      for (int lane = 0; lane < (i ? 8 : 4); ++lane) {
        uint32_t bits;
        memcpy(&bits, &out[lane], sizeof bits);
        printf("%s %04x %08x\n", names[i], in[lane], bits);
      }
    }
  }
  p_zelto_DestroyJIT(jit);
  p_zelto_DestroyContext(context);
  return 0;
}
