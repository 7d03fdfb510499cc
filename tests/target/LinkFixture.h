#ifndef ZELTO_TESTS_TARGET_LINKFIXTURE_H
#define ZELTO_TESTS_TARGET_LINKFIXTURE_H

#include "OutputCapture.h"
#include "zelto.h"

#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A scratch directory with helpers that compile C with LLVM's clang, link
// through zelto_Link and run LLVM's tools on the results.
class LinkFixture : public testing::Test {
protected:
  struct LinkResult {
    int32_t Code;
    int Calls;
    std::string Text;
  };

  std::string path(llvm::StringRef Name) { return Scratch.file(Name); }

  std::string writeFile(llvm::StringRef Name, llvm::StringRef Text) {
    return Scratch.write(Name, Text);
  }

  static std::string readFile(llvm::StringRef Path) {
    auto Buffer = llvm::MemoryBuffer::getFile(Path);
    return Buffer ? (*Buffer)->getBuffer().str() : std::string();
  }

  // Compiles C source to an object for Target; returns the object's path.
  std::string compile(llvm::StringRef Name, llvm::StringRef Source,
                      llvm::StringRef Target,
                      std::vector<std::string> Flags = {}) {
    std::string SourcePath = writeFile((Name + ".c").str(), Source);
    std::string Object = path((Name + ".o").str());
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::vector<llvm::StringRef> Args = {Clang, "-target",  Target, "-O2",
                                         "-c",  SourcePath, "-o",   Object};
    Args.insert(Args.end(), Flags.begin(), Flags.end());
    EXPECT_EQ(llvm::sys::ExecuteAndWait(Clang, Args), 0) << Name.str();
    return Object;
  }

  static LinkResult link(int32_t Argc, const char **Argv) {
    CapturedMessages Messages;
    int32_t Code = zelto_Link(Argc, Argv, &Messages, CapturedMessages::message);
    return {Code, int(Messages.Texts.size()), Messages.joined()};
  }

  static LinkResult link(std::vector<std::string> Argv) {
    std::vector<const char *> Pointers;
    for (const std::string &Arg : Argv)
      Pointers.push_back(Arg.c_str());
    return link(static_cast<int32_t>(Pointers.size()), Pointers.data());
  }

  // Runs Program and returns its exit code, with its standard output in Out.
  int run(llvm::StringRef Program, std::vector<llvm::StringRef> Args,
          std::string *Out = nullptr) {
    std::string Error;
    int Code = runFor(60, Program, Args, Out, Error);
    EXPECT_TRUE(Error.empty()) << Error;
    return Code;
  }

  // Runs Program for at most Seconds and returns its exit code, with its
  // standard output (and its standard error after it, when asked) in Out; -2,
  // with the reason in Error, when it crashed or was stopped for taking too
  // long.
  int runFor(unsigned Seconds, llvm::StringRef Program,
             llvm::ArrayRef<llvm::StringRef> Args, std::string *Out,
             std::string &Error, bool WithStandardError = false) {
    std::string OutPath = path("stdout.txt");
    // LLVM opens a redirect without truncating it: a shorter output would end
    // in what the previous run printed.
    llvm::sys::fs::remove(OutPath);
    std::optional<llvm::StringRef> Redirects[] = {
        std::nullopt, OutPath,
        WithStandardError ? std::optional<llvm::StringRef>(OutPath)
                          : std::nullopt};
    int Code = llvm::sys::ExecuteAndWait(Program, Args, std::nullopt, Redirects,
                                         Seconds, 0, &Error);
    if (Out)
      *Out = readFile(OutPath);
    return Code;
  }

  // The relocatable object emitted for M, written as Name in the scratch
  // directory; returns its path.
  std::string objectFile(ZeltoTargetMachine *Target, llvm::Module &M,
                         llvm::StringRef Name) {
    CapturedOutput Object;
    zelto_WriteModuleObjectToMemory(Target, &M, &Object, CapturedOutput::write,
                                    CapturedOutput::pwrite);
    return writeFile(Name, Object.Bytes);
  }

  // Finalises M for Target, optimises it at OptLevel unless that is negative,
  // verifies it and writes its object as Name in the scratch directory; M is
  // destroyed. Returns the object's path.
  std::string finishedObject(ZeltoTargetMachine *Target, llvm::Module *M,
                             llvm::StringRef Name, int32_t OptLevel = -1) {
    zelto_FinalizeModule(M, Target);
    if (OptLevel >= 0)
      zelto_OptimizeModule(M, Target, nullptr, nullptr, OptLevel, false, 0);
    CapturedMessages Messages;
    EXPECT_FALSE(zelto_VerifyModule(M, &Messages, CapturedMessages::message))
        << Messages.joined();
    std::string Object = objectFile(Target, *M, Name);
    zelto_DestroyModule(M);
    return Object;
  }

  // Compiles the C driver Source and links it with Objects into a static
  // AArch64 Linux program over the arm64 C library; returns its path.
  std::string linkAArch64Program(llvm::StringRef Name, llvm::StringRef Source,
                                 const std::vector<std::string> &Objects) {
    std::string Driver = writeFile((Name + ".c").str(), Source);
    std::string Exe = path(Name);
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::vector<llvm::StringRef> Args = {
        Clang, "--target=aarch64-linux-gnu", "-O2", "-fuse-ld=lld", "-static",
        Driver};
    Args.insert(Args.end(), Objects.begin(), Objects.end());
    Args.insert(Args.end(), {"-lm", "-o", Exe});
    EXPECT_EQ(llvm::sys::ExecuteAndWait(Clang, Args), 0) << Name.str();
    return Exe;
  }

  // The standard output of an LLVM tool run over Args.
  std::string tool(llvm::StringRef Name, std::vector<llvm::StringRef> Args) {
    std::string Path = (LLVM_TOOLS_DIR "/" + Name).str();
    Args.insert(Args.begin(), Path);
    std::string Out;
    EXPECT_EQ(run(Path, Args, &Out), 0) << Name.str();
    return Out;
  }

  ScratchDir Scratch;
};

#endif
