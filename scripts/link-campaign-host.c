/* Links pairs of objects in turn in one process, as a host would: reads
 * "A.o B.o" lines from standard input, links each pair with the flavour's
 * command line (scripts/damaged-link-campaign.py, scripts/link-memory.sh),
 * and prints each link's index, result, the resident size in KiB after it and
 * "crashed" when the linker crashed.
 * Usage: link-campaign-host FLAVOUR OUT [--threads=N] */
#include "zelto.h"

#include <stdio.h>
#include <string.h>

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

/* Whether the last link's message said that the linker crashed. */
static int Crashed;

static void message(void *UserData, const char *Text, size_t Length) {
  (void)UserData;
  static const char Crash[] = "the linker crashed;";
  Crashed = 0;
  for (size_t I = 0; I + sizeof Crash - 1 <= Length; ++I)
    if (!memcmp(Text + I, Crash, sizeof Crash - 1))
      Crashed = 1;
}

int main(int argc, char **argv) {
  const char *Flavour = argv[1], *Out = argv[2];
  const char *Threads = argc > 3 ? argv[3] : NULL;
  char Line[4096], A[2048], B[2048], OutArg[2100];
  snprintf(OutArg, sizeof OutArg, "/out:%s", Out);
  int Index = 0;
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (fgets(Line, sizeof Line, stdin)) {
    if (sscanf(Line, "%2047s %2047s", A, B) != 2)
      continue;
    const char *Args[32];
    int N = 0;
    Args[N++] = "zelto";
    Args[N++] = "-flavor";
    if (!strcmp(Flavour, "elf")) {
      const char *Rest[] = {"ld.lld", "-e", "fz_start", "-o", Out};
      for (int I = 0; I < 5; ++I) Args[N++] = Rest[I];
    } else if (!strcmp(Flavour, "coff")) {
      const char *Rest[] = {"link", "/dll", "/noentry", "/nodefaultlib",
                            "/machine:x64", "/export:fz_start",
                            "/force:unresolved", OutArg};
      for (int I = 0; I < 8; ++I) Args[N++] = Rest[I];
    } else if (!strcmp(Flavour, "macho")) {
      const char *Rest[] = {"ld64.lld", "-arch", "x86_64", "-platform_version",
                            "macos", "11.0", "11.0", "-dylib", "-undefined",
                            "dynamic_lookup", "-o", Out};
      for (int I = 0; I < 12; ++I) Args[N++] = Rest[I];
    } else {
      const char *Rest[] = {"wasm", "--no-entry", "--export-all",
                            "--allow-undefined", "-o", Out};
      for (int I = 0; I < 6; ++I) Args[N++] = Rest[I];
    }
    if (Threads)
      Args[N++] = Threads;
    Args[N++] = A;
    Args[N++] = B;
    int Code = zelto_Link(N, Args, NULL, message);
    printf("%d %d %ld %s %s%s\n", Index++, Code, residentKiB(), A, B,
           Crashed ? " crashed" : "");
  }
  return 0;
}
