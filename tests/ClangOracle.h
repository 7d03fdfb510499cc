#ifndef ZELTO_TESTS_CLANGORACLE_H
#define ZELTO_TESTS_CLANGORACLE_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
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
    std::string Cached = cachePath(Source, Optimization, Flags, "so") + ".so";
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

  // Header precompiled for oracles built with the same optimisation and
  // flags, kept in the cache beside its source (clang reads both); empty when
  // clang refuses it. Oracles that share a large header such as immintrin.h
  // pass {"-include-pch", path} and skip parsing it, most of their compile.
  static std::string precompiledHeader(const std::string &Header,
                                       llvm::StringRef Optimization,
                                       llvm::ArrayRef<std::string> Flags) {
    std::string Base = cachePath(Header, Optimization, Flags, "pch");
    std::string Precompiled = Base + ".pch";
    if (llvm::sys::fs::exists(Precompiled))
      return Precompiled;
    // A header of this process's own, written once and never again: a
    // precompiled header holds its source's path and time, so the one that
    // wins the rename below must name a file no other test rewrites.
    std::string Source = partialPath(Base + ".h");
    {
      std::error_code EC =
          llvm::sys::fs::create_directories(ZELTO_ORACLE_CACHE_DIR);
      if (!EC) {
        llvm::raw_fd_ostream Out(Source, EC);
        Out << Header;
      }
      if (EC) {
        ADD_FAILURE() << "cannot keep the header as " << Source;
        return "";
      }
    }
    if (!runClang(Optimization, Flags, {"-x", "c-header"}, Source, {},
                  Precompiled))
      return "";
    return Precompiled;
  }

private:
  // The cache's name for what clang makes of Source with these flags.
  static std::string cachePath(const std::string &Source,
                               llvm::StringRef Optimization,
                               llvm::ArrayRef<std::string> Flags,
                               llvm::StringRef Kind) {
    std::string Key = Kind.str() + '\0' + Optimization.str();
    for (const std::string &Flag : Flags)
      Key += '\0' + Flag;
    Key += '\0' + Source;
    return std::string(ZELTO_ORACLE_CACHE_DIR) + "/" +
           llvm::utohexstr(llvm::xxh3_64bits(Key));
  }

  // A name of this process's own beside Path, renamed to Path once written,
  // so that concurrent tests never read a half-written file.
  static std::string partialPath(const std::string &Path) {
    return Path + "." + std::to_string(llvm::sys::Process::getProcessId());
  }

  // Compiles Source (C text) in a scratch directory into a shared object
  // kept in the cache as Cached.
  static bool compile(const std::string &Source, llvm::StringRef Optimization,
                      llvm::ArrayRef<std::string> Flags,
                      const std::string &Cached) {
    llvm::SmallString<128> Dir;
    if (llvm::sys::fs::createUniqueDirectory("zelto-oracle", Dir)) {
      ADD_FAILURE() << "no temporary directory";
      return false;
    }
    std::string Input = (Dir + "/oracle.c").str();
    bool Compiled = false;
    {
      std::error_code EC;
      llvm::raw_fd_ostream(Input, EC) << Source;
      if (EC)
        ADD_FAILURE() << EC.message();
      else
        Compiled =
            runClang(Optimization, Flags, {"-shared"}, Input, {"-lm"}, Cached);
    }
    llvm::sys::fs::remove_directories(Dir);
    return Compiled;
  }

  // Runs clang over Input with the oracles' flags, Mode (what to make) and
  // Libraries, and moves its output into the cache as Cached.
  static bool runClang(llvm::StringRef Optimization,
                       llvm::ArrayRef<std::string> Flags,
                       llvm::ArrayRef<llvm::StringRef> Mode,
                       const std::string &Input,
                       llvm::ArrayRef<llvm::StringRef> Libraries,
                       const std::string &Cached) {
    if (llvm::sys::fs::create_directories(ZELTO_ORACLE_CACHE_DIR)) {
      ADD_FAILURE() << "cannot create " << ZELTO_ORACLE_CACHE_DIR;
      return false;
    }
    std::string Partial = partialPath(Cached);
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    llvm::SmallVector<llvm::StringRef, 16> Args = {Clang, Optimization, "-fPIC",
                                                   "-fno-builtin", "-w"};
    Args.append(Flags.begin(), Flags.end());
    Args.append(Mode.begin(), Mode.end());
    Args.append({"-o", Partial, Input});
    Args.append(Libraries.begin(), Libraries.end());
    std::string Error;
    int Status =
        llvm::sys::ExecuteAndWait(Clang, Args, std::nullopt, {}, 0, 0, &Error);
    if (Status != 0) {
      ADD_FAILURE() << "clang failed: " << Error << "\n" << readSource(Input);
      llvm::sys::fs::remove(Partial);
      return false;
    }
    if (llvm::sys::fs::rename(Partial, Cached)) {
      ADD_FAILURE() << "cannot keep the oracle as " << Cached;
      return false;
    }
    return true;
  }

  static std::string readSource(const std::string &Path) {
    auto Buffer = llvm::MemoryBuffer::getFile(Path);
    return Buffer ? (*Buffer)->getBuffer().str() : std::string();
  }

  void *Handle = nullptr;
};

#endif
