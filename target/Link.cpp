// Linking through the embedded linker, and the process's own command line.

#include "Fatal.h"
#include "LinkerDrivers.h"
#include "NullArguments.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/StringSaver.h"

#include <mutex>

using namespace llvm;

namespace {

// Every text and array zelto_LinkSanitizeArgs hands out lives here until the
// library is unloaded.
struct ArgumentArena {
  std::mutex Lock;
  BumpPtrAllocator Allocator;
};

ArgumentArena &argumentArena() {
  static ArgumentArena Arena;
  return Arena;
}

// The kernel's record of the command line: each argument ends with a zero.
// Entry 0 becomes the full path of the executable, as the program was found.
SmallVector<const char *, 16> readOwnCommandLine(StringSaver &Saver) {
  SmallVector<const char *, 16> Args;
  auto Record = MemoryBuffer::getFileAsStream("/proc/self/cmdline");
  if (!Record)
    return Args;
  StringRef Rest = (*Record)->getBuffer();
  while (!Rest.empty()) {
    auto [Arg, Tail] = Rest.split('\0');
    Args.push_back(Saver.save(Arg).data());
    Rest = Tail;
  }
  SmallString<256> Executable;
  if (!Args.empty() && !sys::fs::real_path("/proc/self/exe", Executable))
    Args[0] = Saver.save(Executable.str()).data();
  return Args;
}

} // namespace

extern "C" int32_t zelto_Link(int32_t argc, const char **argv, void *userData,
                              ZeltoMessageCallback message) {
  requireEntries(argv, argc, __func__, "argv");
  std::string Text;
  raw_string_ostream Stream(Text);
  ArrayRef<const char *> Args;
  if (argv && argc > 0)
    Args = ArrayRef(argv, argc);
  bool Linked = runLinkerDriver(Args, Stream, Stream);
  if (!Text.empty())
    messageOrDrop(message)(userData, Text.data(), Text.size());
  return Linked ? 0 : 1;
}

extern "C" void zelto_LinkSanitizeArgs(int32_t *argc, char ***argv) {
  requireNonNull(argc, __func__, "argc");
  requireNonNull(argv, __func__, "argv");
  ArgumentArena &Arena = argumentArena();
  std::lock_guard<std::mutex> Guard(Arena.Lock);
  StringSaver Saver(Arena.Allocator);
  SmallVector<const char *, 16> Args = readOwnCommandLine(Saver);
  *argc = static_cast<int32_t>(Args.size());
  Args.push_back(nullptr);
  auto *Array = Arena.Allocator.Allocate<char *>(Args.size());
  for (size_t I = 0; I != Args.size(); ++I)
    Array[I] = const_cast<char *>(Args[I]);
  *argv = Array;
}

extern "C" bool zelto_IsLinkingSupported(void) { return true; }
