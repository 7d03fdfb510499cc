#ifndef ZELTO_TESTS_CLANGORACLE_H
#define ZELTO_TESTS_CLANGORACLE_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

// C source compiled by the installed clang 22 into a shared object and loaded
// into the test, so that what the library builds can be run beside what clang
// makes of the same operations, optimised at the given level; Flags go to
// clang as they are (target features, for example).
class ClangOracle {
public:
  explicit ClangOracle(const std::string &Source,
                       llvm::StringRef Optimization = "-O2",
                       llvm::ArrayRef<std::string> Flags = {}) {
    if (llvm::sys::fs::createUniqueDirectory("zelto-oracle", Dir)) {
      ADD_FAILURE() << "no temporary directory";
      return;
    }
    std::string Input = (Dir + "/oracle.c").str();
    std::string Library = (Dir + "/liboracle.so").str();
    {
      std::error_code EC;
      llvm::raw_fd_ostream(Input, EC) << Source;
      if (EC) {
        ADD_FAILURE() << EC.message();
        return;
      }
    }
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    llvm::SmallVector<llvm::StringRef, 16> Args = {
        Clang, Optimization, "-fPIC", "-shared", "-fno-builtin", "-w"};
    Args.append(Flags.begin(), Flags.end());
    Args.append({"-o", Library, Input, "-lm"});
    std::string Error;
    int Status =
        llvm::sys::ExecuteAndWait(Clang, Args, std::nullopt, {}, 0, 0, &Error);
    if (Status != 0) {
      ADD_FAILURE() << "clang failed: " << Error << "\n" << Source;
      return;
    }
    Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle)
      ADD_FAILURE() << dlerror();
  }

  ~ClangOracle() {
    if (Handle)
      dlclose(Handle);
    if (!Dir.empty())
      llvm::sys::fs::remove_directories(Dir);
  }

  template <typename FnType> FnType *get(const std::string &Name) {
    return Handle ? reinterpret_cast<FnType *>(dlsym(Handle, Name.c_str()))
                  : nullptr;
  }

private:
  llvm::SmallString<128> Dir;
  void *Handle = nullptr;
};

#endif
