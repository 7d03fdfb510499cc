// The -debug and -debug-only options that a release LLVM does not register,
// for a build with ZELTO_PASS_STATISTICS on: they switch on the own passes'
// LLVM_DEBUG output, all of it or that of the passes named.

#include "PassStatistics.h"

#include "llvm/Support/CommandLine.h"

#include <string>
#include <vector>

using namespace llvm;

#undef setCurrentDebugTypes

namespace llvm {
void setCurrentDebugTypes(const char **Types, unsigned Count);
} // namespace llvm

namespace {

cl::opt<bool, true> Debug("debug", cl::desc("Enable debug output"), cl::Hidden,
                          cl::location(DebugFlag));

// LLVM's list of debug types holds what it was last given, so each occurrence
// hands it every type named so far.
std::vector<std::string> DebugTypes;

cl::list<std::string> DebugOnly(
    "debug-only",
    cl::desc("Enable debug output of the passes named (DEBUG_TYPE)"),
    cl::Hidden, cl::CommaSeparated, cl::value_desc("pass name"),
    cl::callback([](const std::string &Type) {
      DebugTypes.push_back(Type);
      std::vector<const char *> Types;
      for (const std::string &Name : DebugTypes)
        Types.push_back(Name.c_str());
      setCurrentDebugTypes(Types.data(), Types.size());
      DebugFlag = true;
    }));

} // namespace
