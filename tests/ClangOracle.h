#ifndef ZELTO_TESTS_CLANGORACLE_H
#define ZELTO_TESTS_CLANGORACLE_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Process.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Support/xxhash.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

// C source compiled by the installed clang 22 into a shared object and loaded
// into the test, so that what the library builds can be run beside what clang
// makes of the same operations, optimised at the given level; Flags go to
// clang as they are (target features, for example). The objects are kept in
// the build tree by a hash of source and flags, so the many test processes
// that ask for one oracle compile it once.
class ClangOracle {
public:
  explicit ClangOracle(const std::string &Source,
                       llvm::StringRef Optimization = "-O2",
                       llvm::ArrayRef<std::string> Flags = {}) {
    std::string Key = Optimization.str();
    for (const std::string &Flag : Flags)
      Key += '\0' + Flag;
    Key += '\0' + Source;
    std::string Cached = std::string(ZELTO_ORACLE_CACHE_DIR) + "/" +
                         llvm::utohexstr(llvm::xxh3_64bits(Key)) + ".so";
    if (!llvm::sys::fs::exists(Cached) &&
        !compile(Source, Optimization, Flags, Cached))
      return;
    Handle = dlopen(Cached.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle)
      ADD_FAILURE() << dlerror();
  }

  ~ClangOracle() {
    if (Handle)
      dlclose(Handle);
  }

  template <typename FnType> FnType *get(const std::string &Name) {
    return Handle ? reinterpret_cast<FnType *>(dlsym(Handle, Name.c_str()))
                  : nullptr;
  }

private:
  // Compiles into a scratch directory, then moves the object into the cache
  // under a name of its own before renaming it, so that concurrent tests
  // never load a half-written file.
  static bool compile(const std::string &Source, llvm::StringRef Optimization,
                      llvm::ArrayRef<std::string> Flags,
                      const std::string &Cached) {
    llvm::SmallString<128> Dir;
    if (llvm::sys::fs::createUniqueDirectory("zelto-oracle", Dir)) {
      ADD_FAILURE() << "no temporary directory";
      return false;
    }
    std::string Input = (Dir + "/oracle.c").str();
    std::string Library = (Dir + "/liboracle.so").str();
    {
      std::error_code EC;
      llvm::raw_fd_ostream(Input, EC) << Source;
      if (EC) {
        ADD_FAILURE() << EC.message();
        return false;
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
    bool Compiled = Status == 0;
    if (!Compiled)
      ADD_FAILURE() << "clang failed: " << Error << "\n" << Source;
    std::string Partial =
        Cached + "." + std::to_string(llvm::sys::Process::getProcessId());
    if (Compiled &&
        (llvm::sys::fs::create_directories(ZELTO_ORACLE_CACHE_DIR) ||
         llvm::sys::fs::copy_file(Library, Partial) ||
         llvm::sys::fs::rename(Partial, Cached))) {
      ADD_FAILURE() << "cannot keep the oracle as " << Cached;
      Compiled = false;
    }
    llvm::sys::fs::remove_directories(Dir);
    return Compiled;
  }

  void *Handle = nullptr;
};

#endif
