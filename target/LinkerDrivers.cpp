// The LLD drivers linked into the library, run so that no linker failure can
// end or corrupt the host's process.

#include "LinkerDrivers.h"
#include "Containment.h"
#include "LinkerThreadAllocators.h"
#include "ProcessOptions.h"
#include "ThreadExitActions.h"

#include "lld/Common/CommonLinkerContext.h"
#include "lld/Common/Driver.h"
#include "llvm/ADT/MapVector.h"
#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/Allocator.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/thread.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

LLD_HAS_DRIVER(coff)
LLD_HAS_DRIVER(elf)
LLD_HAS_DRIVER(macho)
LLD_HAS_DRIVER(wasm)

using namespace llvm;

namespace {

// Set when the linker crashed: its state may be corrupt, so it never runs
// again.
std::atomic<bool> linkerCrashed{false};

// Set while a link runs: LLD's drivers keep process-wide state, so a second
// link at the same time is refused rather than run over the first.
std::atomic<bool> linkRunning{false};

// The stack a program's main thread usually gets, whatever default the host
// gives new threads.
constexpr unsigned LinkThreadStackSize = 8 << 20;

lld::Driver driverFor(LinkerFlavor Flavor) {
  switch (Flavor) {
  case LinkerFlavor::Elf:
    return &lld::elf::link;
  case LinkerFlavor::Coff:
    return &lld::coff::link;
  case LinkerFlavor::MachO:
    return &lld::macho::link;
  case LinkerFlavor::Wasm:
    return &lld::wasm::link;
  case LinkerFlavor::None:
    break;
  }
  return nullptr;
}

// A fatal error or a crash on one of the worker threads that LLD's parallel
// work runs on would end the process, so a link runs on its own thread alone.
// Returns the host's option that asks for threads, unless it asks for one.
std::optional<std::string> threadsOption(ArrayRef<const char *> Args,
                                         LinkerFlavor Flavor) {
  for (size_t I = 0; I < Args.size(); ++I) {
    StringRef Arg = Args[I];
    std::optional<StringRef> Value;
    std::string Spelled = Arg.str();
    if (Flavor == LinkerFlavor::Coff) {
      // LINK.EXE's options ignore case.
      if (Arg.size() > 9 && (Arg[0] == '/' || Arg[0] == '-') &&
          Arg.substr(1, 8).equals_insensitive("threads:"))
        Value = Arg.substr(9);
    } else {
      StringRef Name = Arg;
      if (!Name.consume_front("--"))
        Name.consume_front("-");
      if (Name.size() < Arg.size() && Name.consume_front("threads")) {
        if (Name.consume_front("="))
          Value = Name;
        else if (Name.empty()) {
          Value = I + 1 < Args.size() ? StringRef(Args[I + 1]) : "";
          Spelled += " " + Value->str();
        }
      }
    }
    unsigned Threads;
    if (Value && !(to_integer(*Value, Threads, 0) && Threads == 1))
      return Spelled;
  }
  return std::nullopt;
}

} // namespace

// The records of LLD 22's Mach-O driver (its SymbolTable.cpp) that wait for
// the end of symbol resolution to be reported, laid out as LLD lays them out.
// Outside the anonymous namespace: the lists below have external linkage.
// The configure step pins the LLD release and reads the lists' sizes in its
// archive (cmake/LLDMachOLayout.cmake).
namespace machopending {

struct DuplicateSymbol {
  std::pair<std::string, std::string> FirstDefinition;
  std::pair<std::string, std::string> SecondDefinition;
  const void *Symbol;
};

struct UndefinedSymbol {
  std::vector<std::pair<const void *, uint64_t>> CodeReferences;
  std::vector<std::string> OtherReferences;
};

// The two lists, made global in the build's copy of LLD's Mach-O archive.
extern SmallVector<DuplicateSymbol>
    Duplicates asm("_ZN12_GLOBAL__N_111dupSymDiagsE")
        __attribute__((visibility("hidden")));
extern MapVector<const void *, UndefinedSymbol>
    Undefined asm("_ZN12_GLOBAL__N_16undefsE")
        __attribute__((visibility("hidden")));

// The duplicate-symbol list holds one record inline, so its size follows the
// record's; the map's does not depend on its records.
static_assert(sizeof(Duplicates) == LLD_MACHO_DUPLICATES_SIZE,
              "the duplicate-symbol list as LLD's Mach-O archive has it");
static_assert(sizeof(Undefined) == LLD_MACHO_UNDEFINED_SIZE,
              "the undefined-symbol map as LLD's Mach-O archive has it");

} // namespace machopending

namespace {

// The Mach-O driver replaces its symbol table and configuration when a link
// starts and its own clean-up empties the rest, but a link that stops before
// reporting leaves these two lists holding the link's freed symbols.
void resetMachODriverState() {
  machopending::Duplicates.clear();
  machopending::Undefined.clear();
}

} // namespace

// LLD's own flavour table is private to lld::lldMain's dispatcher, which
// ignores case, falls back on the program name and reports an unknown flavour
// on the process's error stream; here the flavour text alone chooses, exactly,
// and the refusal goes to the link's own output.
LinkerFlavor parseLinkerFlavor(const char *Text) {
  if (!Text)
    return LinkerFlavor::None;
  StringRef Name(Text);
  if (Name == "ld" || Name == "ld.lld" || Name == "gnu")
    return LinkerFlavor::Elf;
  if (Name == "wasm" || Name == "ld-wasm")
    return LinkerFlavor::Wasm;
  if (Name == "link")
    return LinkerFlavor::Coff;
  if (Name == "ld64" || Name == "ld64.lld" || Name == "darwin")
    return LinkerFlavor::MachO;
  return LinkerFlavor::None;
}

bool runLinkerDriver(ArrayRef<const char *> Argv, raw_ostream &Out,
                     raw_ostream &Err) {
  if (Argv.size() < 3) {
    Err << "a link command line needs a program name, a flavour switch and a "
           "flavour\n";
    return false;
  }
  bool Idle = false;
  if (!linkRunning.compare_exchange_strong(Idle, true)) {
    Err << "another link is running in this process; links do not run in "
           "parallel\n";
    return false;
  }
  scope_exit LinkDone([] { linkRunning = false; });
  if (linkerCrashed) {
    Err << "the linker crashed in an earlier link; no further link can run "
           "in this process\n";
    return false;
  }
  SmallVector<const char *, 32> Args(Argv.begin(), Argv.end());
  LinkerFlavor Flavor = parseLinkerFlavor(Args[2]);
  lld::Driver Driver = driverFor(Flavor);
  if (!Driver) {
    Err << "unknown linker flavour '" << (Args[2] ? Args[2] : "(null)")
        << "'; the flavours are ld, ld.lld, gnu, link, ld64, ld64.lld, "
           "darwin, wasm and ld-wasm\n";
    return false;
  }
  Args.erase(Args.begin() + 1, Args.begin() + 3);
  for (const char *Arg : Args)
    if (!Arg) {
      Err << "a link command line holds a null argument\n";
      return false;
    }
  if (std::optional<std::string> Threads = threadsOption(Args, Flavor)) {
    Err << "'" << *Threads
        << "': a link runs on one thread, since a failure on one of the "
           "linker's worker threads would end the process\n";
    return false;
  }
  // Last, so that it holds over a response file's option too.
  Args.push_back(Flavor == LinkerFlavor::Coff ? "/threads:1" : "--threads=1");
  // The process set-up gives LLVM's fatal errors the library's route, which a
  // link takes even when the host made no context before it.
  setUpProcess();

  // LLD's fatal errors leave the driver through Process::Exit, which returns
  // to the containment instead of ending the process; so do LLVM's fatal
  // errors (its object readers' on a damaged input), exit() and signals, the
  // last counting as a crash. The link runs on a thread of its own: LLD's ELF
  // driver allocates sections and symbols from thread_local allocators, and
  // the thread runs their destructors contained too, with everything else the
  // link left, before it ends. lld::lldMain wraps a driver in recovery as
  // well, but after a fatal error it neither frees the link's context nor
  // lets another link run, and it knows nothing of LLVM's fatal errors, the
  // Mach-O lists or those destructors; a link here must be re-runnable after
  // a fatal error.
  bool Linked = false;
  bool Crashed = false;
  Containment Link;
  {
    llvm::thread LinkThread(std::optional<unsigned>(LinkThreadStackSize), [&] {
      ThreadExitActions ExitActions;
      bool Returned = Link.run([&] {
        Linked = Driver(Args, Out, Err, /*exitEarly=*/false,
                        /*disableOutput=*/false);
      });
      Crashed = !Returned && Link.ending() == Containment::Ending::Crashed;
      // After a crash the linker's memory is not trusted: what the link left
      // is never freed. Otherwise every link starts from a fresh linker
      // context, and releasing all of it here keeps memory flat across links.
      if (!Crashed) {
        Containment Teardown;
        Crashed = !Teardown.run([&] {
          lld::CommonLinkerContext::destroy();
          if (Flavor == LinkerFlavor::MachO)
            resetMachODriverState();
          // LLD's fatal errors (a section that reaches past the end of its
          // file, say) stop a link inside a section's constructor, leaving
          // its slot half-built over whatever the memory held before: its
          // allocator would destroy it, and free pointers it never held.
          if (Link.ending() == Containment::Ending::Returned)
            ExitActions.runAll();
          else
            ExitActions.runAll(releaseSectionAllocator);
        });
      }
    });
    LinkThread.join();
  }
  // What ExitOnError logged before an exit() belongs to the link's output.
  Err << Link.takeLoggedErrors();
  // Options given with -mllvm apply to this link only.
  cl::ResetAllOptionOccurrences();
  applyProcessOptions();
  switch (Link.ending()) {
  case Containment::Ending::FatalError:
  case Containment::Ending::OutOfMemory:
    Err << "the link stopped on a fatal error: " << Link.describe() << "\n";
    break;
  case Containment::Ending::Exited:
    Err << "the link stopped: the linker " << Link.describe() << "\n";
    break;
  case Containment::Ending::Returned:
  case Containment::Ending::Crashed:
  case Containment::Ending::Stopped:
    break;
  }
  if (Crashed) {
    linkerCrashed = true;
    Err << "the linker crashed; no further link can run in this process\n";
  }
  return Link.ending() == Containment::Ending::Returned && Linked && !Crashed;
}
