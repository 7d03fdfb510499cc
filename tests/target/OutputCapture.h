#ifndef ZELTO_TESTS_TARGET_OUTPUTCAPTURE_H
#define ZELTO_TESTS_TARGET_OUTPUTCAPTURE_H

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What a host's write and positional-write callbacks received.
struct CapturedOutput {
  std::string Bytes;
  std::vector<size_t> Pieces;
  size_t PWrites = 0;
  // A positional write reached past the bytes delivered before it.
  bool PWriteBeyondDelivered = false;

  static void write(void *UserData, const char *Bytes, size_t Length) {
    auto &Out = *static_cast<CapturedOutput *>(UserData);
    Out.Bytes.append(Bytes, Length);
    Out.Pieces.push_back(Length);
  }

  static void pwrite(void *UserData, const char *Bytes, size_t Length,
                     uint64_t Offset) {
    auto &Out = *static_cast<CapturedOutput *>(UserData);
    ++Out.PWrites;
    if (Offset + Length > Out.Bytes.size()) {
      Out.PWriteBeyondDelivered = true;
      return;
    }
    Out.Bytes.replace(Offset, Length, Bytes, Length);
  }
};

// What a host's message callback received, one text per call.
struct CapturedMessages {
  std::vector<std::string> Texts;

  static void message(void *UserData, const char *Text, size_t Length) {
    static_cast<CapturedMessages *>(UserData)->Texts.emplace_back(Text, Length);
  }

  std::string joined() const {
    std::string All;
    for (const std::string &Text : Texts)
      All += Text;
    return All;
  }
};

// A directory that lives as long as the test.
class ScratchDir {
public:
  ScratchDir() {
    EXPECT_FALSE(llvm::sys::fs::createUniqueDirectory("zelto-output", Path));
  }
  ~ScratchDir() { llvm::sys::fs::remove_directories(Path); }

  std::string directory() const { return Path.str().str(); }

  std::string file(llvm::StringRef Name) const {
    return (Path + "/" + Name).str();
  }

  std::string write(llvm::StringRef Name, llvm::StringRef Bytes) const {
    std::string File = file(Name);
    std::error_code EC;
    llvm::raw_fd_ostream OS(File, EC);
    EXPECT_FALSE(EC) << EC.message();
    OS << Bytes;
    return File;
  }

private:
  llvm::SmallString<128> Path;
};

// Runs a shell command; its standard output, and whether it exited with 0.
struct CommandResult {
  std::string Output;
  bool Succeeded;
};

inline CommandResult runCommand(const std::string &Command) {
  CommandResult Result{"", false};
  FILE *Pipe = popen(Command.c_str(), "r");
  if (!Pipe)
    return Result;
  char Buffer[4096];
  while (size_t N = fread(Buffer, 1, sizeof(Buffer), Pipe))
    Result.Output.append(Buffer, N);
  Result.Succeeded = pclose(Pipe) == 0;
  return Result;
}

// The disassembly of one function of an llvm-objdump listing.
inline std::string disassemblyOf(const std::string &Listing,
                                 const std::string &Name) {
  size_t Start = Listing.find("<" + Name + ">:\n");
  if (Start == std::string::npos)
    return "";
  size_t End = Listing.find("\n\n", Start);
  return Listing.substr(Start, End == std::string::npos ? End : End - Start);
}

// The instructions of one function of a listing made with --no-show-raw-insn,
// each as "mnemonic\toperands".
inline std::vector<std::string> instructionsOf(const std::string &Listing,
                                               const std::string &Name) {
  std::vector<std::string> Instructions;
  // The lines point into the text, which must outlive them.
  std::string Disassembly = disassemblyOf(Listing, Name);
  llvm::SmallVector<llvm::StringRef, 8> Lines;
  llvm::StringRef(Disassembly).split(Lines, '\n', -1, false);
  for (llvm::StringRef Line : Lines) {
    // "  offset:  \tmnemonic\toperands"; the label's line has nothing after
    // its colon.
    llvm::StringRef Instruction = Line.split(':').second.trim();
    if (!Instruction.empty())
      Instructions.push_back(Instruction.str());
  }
  return Instructions;
}

#endif
