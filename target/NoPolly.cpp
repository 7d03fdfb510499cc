// LLVM's LTO back end, which the embedded linker carries, registers every
// pass-builder extension LLVM was configured with. Polly is one of them but is
// not shipped as a static library; this extension that adds no pass stands in.

#include "llvm/Config/llvm-config.h"
#include "llvm/Plugins/PassPlugin.h"

llvm::PassPluginLibraryInfo getPollyPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "Polly", LLVM_VERSION_STRING,
          [](llvm::PassBuilder &) {}};
}
