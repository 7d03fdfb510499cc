// The first use of the shared module, lazily: zelto_GetSharedModule on a
// fresh context and one forwarder materialised, against a full parse of the
// same embedded image with LLVM's bitcode reader.
//
// Fair by construction: both read the same bytes in place, each repetition
// starts from a fresh context made outside the timed region, one untimed
// round warms both, and the median of the rounds is reported.

#include "EmbeddedModules.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Error.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace llvm;

namespace {

constexpr int Rounds = 21;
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

} // namespace

int main() {
  double Lazy = medianSeconds([](ZeltoCustomContext *Ctx) {
    Function *F = zelto_GetSharedModule(Ctx)->getFunction(Forwarder);
    check(F && !errorToBool(F->materialize()), "no forwarder to materialise");
  });
  double Full = medianSeconds([](ZeltoCustomContext *Ctx) {
    Expected<std::unique_ptr<Module>> M =
        parseBitcodeFile(MemoryBufferRef(getSharedImage(), "full"), *Ctx);
    check(bool(M), "the image does not parse");
  });
  std::printf("shared image: %zu bytes, median of %d rounds\n",
              getSharedImage().size(), Rounds);
  std::printf("zelto_GetSharedModule + one forwarder: %10.3f ms\n", Lazy * 1e3);
  std::printf("full parse (parseBitcodeFile):        %10.3f ms\n", Full * 1e3);
  std::printf("ratio full / lazy:                     %10.2f\n", Full / Lazy);
}
