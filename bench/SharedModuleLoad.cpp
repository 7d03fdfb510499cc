// The first use of the shared module, lazily: zelto_GetSharedModule on a
// fresh context and one forwarder materialised, against a full parse of the
// same embedded image with LLVM's bitcode reader; then the first
// zelto_GetSharedModule of a fresh process, beside that process's dlopen of
// the library and first context.
//
// Fair by construction: both in-process figures read the same bytes in
// place, each repetition starts from a fresh context made outside the timed
// region, one untimed round warms both, and the median of the rounds is
// reported. The fresh-process figure pays what a compiler started once per
// source file pays: the image, the reader's code and the heap all cold. Its
// children are this program, pinned to one CPU, loading the library with
// dlopen as a host does.

#include "EmbeddedModules.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

extern "C" {
#include "Measure.h"
}

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Error.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace llvm;

namespace {

constexpr int Rounds = 21;
constexpr int DefaultRuns = 11;
constexpr const char *Forwarder = "Sleef_sinf4_u10sse2";

// Median seconds of Rounds runs of Body, each on a context of its own.
double medianSeconds(const std::function<void(ZeltoCustomContext *)> &Body) {
  std::vector<double> Seconds;
  for (int Round = 0; Round <= Rounds; ++Round) {
    ZeltoCustomContext *Ctx = zelto_CreateContext();
    auto Start = std::chrono::steady_clock::now();
    Body(Ctx);
    auto End = std::chrono::steady_clock::now();
    zelto_DestroyContext(Ctx);
    if (Round > 0)
      Seconds.push_back(std::chrono::duration<double>(End - Start).count());
  }
  std::nth_element(Seconds.begin(), Seconds.begin() + Rounds / 2,
                   Seconds.end());
  return Seconds[Rounds / 2];
}

void check(bool Ok, const char *What) {
  if (!Ok) {
    std::fprintf(stderr, "shared-module-load: %s\n", What);
    std::exit(1);
  }
}

// Resident kilobytes of this process, read without allocating, so that the
// reading adds nothing to what it measures.
long residentKb() {
  char Text[128] = {};
  int File = open("/proc/self/statm", O_RDONLY);
  check(File >= 0 && read(File, Text, sizeof Text - 1) > 0,
        "cannot read /proc/self/statm");
  close(File);
  long Size = 0, Resident = 0;
  check(std::sscanf(Text, "%ld %ld", &Size, &Resident) == 2,
        "unexpected /proc/self/statm");
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child: loads the library, makes the first context, and prints the
// milliseconds of both, the milliseconds of the first zelto_GetSharedModule
// and the resident kilobytes that call added.
int runChild(const char *Library) {
  double Start = nowMs();
  void *Handle = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
  check(Handle, "cannot load the library");
  auto *CreateContext = reinterpret_cast<ZeltoCustomContext *(*)()>(
      dlsym(Handle, "zelto_CreateContext"));
  auto *GetSharedModule =
      reinterpret_cast<ZeltoModule *(*)(ZeltoCustomContext *)>(
          dlsym(Handle, "zelto_GetSharedModule"));
  check(CreateContext && GetSharedModule, "the library lacks an export");
  ZeltoCustomContext *Ctx = CreateContext();
  double Opened = nowMs();
  long Before = residentKb();
  double Called = nowMs();
  check(GetSharedModule(Ctx), "no shared module");
  double Returned = nowMs();
  long After = residentKb();
  std::printf("%f %f %ld\n", Opened - Start, Returned - Called, After - Before);
  return 0;
}

struct FreshProcessFigures {
  double OpenMs, FirstCallMs, LeastMs, GreatestMs, ResidentKb;
};

FreshProcessFigures runFreshProcesses(const char *Library, int Runs) {
  char *Self = realpath("/proc/self/exe", nullptr);
  check(Self, "cannot find this program");
  char ChildFlag[] = "--child";
  char *Argv[] = {Self, ChildFlag, const_cast<char *>(Library), nullptr};
  std::vector<double> Open, First, Resident;
  for (int Run = 0; Run < Runs; ++Run) {
    char Output[256];
    runProcess(Argv, Output, sizeof Output);
    double OpenMs, FirstMs;
    long Kb;
    check(std::sscanf(Output, "%lf %lf %ld", &OpenMs, &FirstMs, &Kb) == 3,
          "unexpected output of a child");
    Open.push_back(OpenMs);
    First.push_back(FirstMs);
    Resident.push_back(Kb);
  }
  std::free(Self);
  FreshProcessFigures Figures;
  Figures.OpenMs = medianOf(Open.data(), Runs);
  Figures.FirstCallMs = medianOf(First.data(), Runs);
  // medianOf sorted the first-call times.
  Figures.LeastMs = First.front();
  Figures.GreatestMs = First.back();
  Figures.ResidentKb = medianOf(Resident.data(), Runs);
  return Figures;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !std::strcmp(argv[1], "--child"))
    return runChild(argv[2]);
  int Runs = argc > 1 ? std::atoi(argv[1]) : DefaultRuns;
  // Another build of the library may be measured in place of this one.
  const char *Library = argc > 2 ? argv[2] : ZELTO_LIBRARY_PATH;
  if (Runs < 1) {
    std::fprintf(stderr, "usage: %s [RUNS [LIBRARY]]\n", argv[0]);
    return 2;
  }
  int Cpu = pinToCurrentCpu();

  double Lazy = medianSeconds([](ZeltoCustomContext *Ctx) {
    Function *F = zelto_GetSharedModule(Ctx)->getFunction(Forwarder);
    check(F && !errorToBool(F->materialize()), "no forwarder to materialise");
  });
  double Full = medianSeconds([](ZeltoCustomContext *Ctx) {
    Expected<std::unique_ptr<Module>> M =
        parseBitcodeFile(MemoryBufferRef(getSharedImage(), "full"), *Ctx);
    check(bool(M), "the image does not parse");
  });
  FreshProcessFigures Fresh = runFreshProcesses(Library, Runs);

  double FullMs = Full * 1e3;
  std::printf("shared image: %zu bytes, median of %d rounds, pinned to CPU "
              "%d\n",
              getSharedImage().size(), Rounds, Cpu);
  std::printf("zelto_GetSharedModule + one forwarder: %10.3f ms\n", Lazy * 1e3);
  std::printf("full parse (parseBitcodeFile):        %10.3f ms\n", FullMs);
  std::printf("ratio full / lazy:                     %10.2f\n", Full / Lazy);
  std::printf("fresh processes loading %s, median of %d runs:\n", Library,
              Runs);
  std::printf("  dlopen + first zelto_CreateContext:  %10.3f ms\n",
              Fresh.OpenMs);
  std::printf("  first zelto_GetSharedModule:         %10.3f ms (%.3f to "
              "%.3f), %+.0f KB resident\n",
              Fresh.FirstCallMs, Fresh.LeastMs, Fresh.GreatestMs,
              Fresh.ResidentKb);
  std::printf("  ratio first call / full parse:       %10.2f\n",
              Fresh.FirstCallMs / FullMs);
  std::printf("  ratio first call / dlopen + context: %10.2f\n",
              Fresh.FirstCallMs / Fresh.OpenMs);
}
