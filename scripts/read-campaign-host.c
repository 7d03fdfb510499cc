/* Reads inputs in turn in one process, as a host that reads cached or
 * received modules would (scripts/damaged-read-campaign.py): reads each file
 * named on standard input in a fresh context and takes what reads through
 * verification, binding, finalisation, optimisation at level 2 and emission.
 * Prints per input its index, how the read ended, the resident size in KiB
 * after it and the first line of the read's last message.
 * Endings: module, refused (the check named what is damaged), crashed (LLVM's
 * reader crashed), abandoned (LLVM gave up otherwise: an allocation it could
 * not make), broken, unreadable (LLVM's reader refused it).
 * A fatal error prints "fatal" and its reason and ends the process with 3.
 * Usage: read-campaign-host */
#include "zelto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long residentKiB(void) {
  FILE *Status = fopen("/proc/self/status", "r");
  char Line[256];
  long KiB = -1;
  while (Status && fgets(Line, sizeof Line, Status))
    if (sscanf(Line, "VmRSS: %ld", &KiB) == 1)
      break;
  if (Status)
    fclose(Status);
  return KiB;
}

static char LastMessage[512];

static void message(void *UserData, const char *Text, size_t Length) {
  (void)UserData;
  size_t N = Length < sizeof LastMessage - 1 ? Length : sizeof LastMessage - 1;
  memcpy(LastMessage, Text, N);
  LastMessage[N] = 0;
  char *Newline = strchr(LastMessage, '\n');
  if (Newline)
    *Newline = 0;
}

static void fatal(const char *Reason) {
  printf("fatal %s\n", Reason);
  fflush(stdout);
  _exit(3);
}

static void countBytes(void *UserData, const char *Data, size_t Length) {
  (void)Data;
  *(size_t *)UserData += Length;
}

static void rewriteBytes(void *UserData, const char *Data, size_t Length,
                         uint64_t Offset) {
  (void)UserData, (void)Data, (void)Length, (void)Offset;
}

static const char Damaged[] = "The module cannot be read: the input is damaged";

static const char *ending(const ZeltoModule *M) {
  if (M)
    return "module";
  if (!strncmp(LastMessage, Damaged, sizeof Damaged - 1)) {
    const char *Rest = LastMessage + sizeof Damaged - 1;
    if (!*Rest)
      return "abandoned";
    return strstr(Rest, "crashed") ? "crashed" : "refused";
  }
  if (strstr(LastMessage, "the module is broken"))
    return "broken";
  return "unreadable";
}

int main(void) {
  zelto_InstallErrorHandler(fatal);
  setvbuf(stdout, NULL, _IOLBF, 0);
  ZeltoTargetMachine *Target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, "", ZELTO_CPU_X64_SSE4, false,
      ZELTO_OBJECT_FORMAT_DEFAULT, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  char Path[4096];
  for (int Index = 0; fgets(Path, sizeof Path, stdin); ++Index) {
    Path[strcspn(Path, "\n")] = 0;
    FILE *In = fopen(Path, "rb");
    if (!In)
      return 2;
    fseek(In, 0, SEEK_END);
    long Size = ftell(In);
    fseek(In, 0, SEEK_SET);
    char *Bytes = malloc(Size ? Size : 1);
    if (fread(Bytes, 1, Size, In) != (size_t)Size)
      return 2;
    fclose(In);
    LastMessage[0] = 0;
    ZeltoCustomContext *Context = zelto_CreateContext();
    ZeltoModule *M = zelto_ReadModule((ZeltoLLVMContext *)Context, Bytes,
                                      Size, NULL, message);
    const char *End = ending(M);
    if (M && !zelto_VerifyModule(M, NULL, message)) {
      size_t Emitted = 0;
      zelto_SetTargetMachineForModule(M, Target);
      zelto_FinalizeModule(M, Target);
      zelto_OptimizeModule(M, Target, NULL, NULL, 2, false, 0);
      zelto_WriteModuleObjectToMemory(Target, M, &Emitted, countBytes,
                                      rewriteBytes);
    }
    if (M)
      zelto_DestroyModule(M);
    zelto_DestroyContext(Context);
    free(Bytes);
    printf("%d %s %ld %s\n", Index, End, residentKiB(), LastMessage);
  }
  return 0;
}
