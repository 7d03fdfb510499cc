// Hosts that behave as managed runtimes, run whole over the shared library:
// they handle their own faults (implicit null checks), keep their own signal
// handlers and chain crash reporters to them, send themselves signals, run
// debug traps, pass their own linker arguments and set their own
// floating-point state. Each keeps all of that across the library's stages.

#include "OutputCapture.h"

#include <gtest/gtest.h>

#include "llvm/ADT/StringRef.h"

#include <csignal>
#include <regex>
#include <string>
#include <vector>

using llvm::StringRef;

namespace {

const std::string Links = ZELTO_FIXTURES_DIR "/link/";
const std::string GoodElf = Links + "good-elf-a.o " + Links + "good-elf-b.o";

// One run of a host: its arguments, the status a shell reports for it, and
// what its output (standard output and error together) must and must not say.
struct HostRun {
  std::string Arguments;
  int Status;
  std::vector<std::string> Said, NotSaid;
  // ECMAScript patterns, each found somewhere in the output.
  std::vector<std::string> Matched = {};
};

void expectRuns(const std::string &Host, const std::vector<HostRun> &Runs) {
  for (const HostRun &Run : Runs) {
    std::string Command =
        std::string(ZELTO_RUNTIME_HOSTS_DIR "/") + Host + " " + Run.Arguments;
    SCOPED_TRACE(Command);
    // The hosts that end by a signal must leave no core file behind.
    CommandResult R =
        runCommand("ulimit -c 0; " + Command + " 2>&1; echo status $?");
    std::string Wrong;
    std::string Status = "status " + std::to_string(Run.Status) + "\n";
    if (!StringRef(R.Output).ends_with(Status))
      Wrong += "not " + Status;
    for (const std::string &Text : Run.Said)
      if (R.Output.find(Text) == std::string::npos)
        Wrong += "not said: " + Text + "\n";
    for (const std::string &Text : Run.NotSaid)
      if (R.Output.find(Text) != std::string::npos)
        Wrong += "said: " + Text + "\n";
    for (const std::string &Pattern : Run.Matched)
      if (!std::regex_search(R.Output, std::regex(Pattern)))
        Wrong += "not matched: " + Pattern + "\n";
    EXPECT_EQ(Wrong, "") << "The host's output:\n" << R.Output;
  }
}

class ManagedRuntimeHostsTest : public testing::Test {
protected:
  void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer takes the hosts' faults and signals";
#endif
  }

  ScratchDir Scratch;
};

} // namespace

// A host's null check reaches its own handler once, at the load, whether its
// handler was there before the first link or installed after one; a handler
// installed after a link stays in place through later links. Links on one
// thread while another thread's null checks are handled all succeed.
TEST_F(ManagedRuntimeHostsTest, NullChecksReachTheHostsHandlerAtTheLoad) {
  std::string Out = Scratch.file("out") + " " + GoodElf;
  const std::vector<std::string> AtTheLoad = {
      "host handler: signal 11 si_code 1 si_addr (nil) rip",
      "(the null-check load)", "null check returned -1 after 1 deliveries"};
  const std::vector<std::string> Unexplained = {"cannot explain",
                                                "link failed"};
  std::vector<std::string> HandlerInPlace = AtTheLoad;
  HandlerInPlace.push_back("SIGSEGV action now: the host's");
  expectRuns(
      "null_check_after_link",
      {{Out, 0, HandlerInPlace, Unexplained},
       {Out + " before", 0, AtTheLoad, Unexplained, {"link: rc 0\n"}},
       {Out + " after",
        0,
        HandlerInPlace,
        Unexplained,
        {"link: rc 0\n[\\s\\S]*link: rc 0\n[\\s\\S]*SIGSEGV action now"}}});
  expectRuns("null_checks_during_links",
             {{Out + " 60",
               0,
               {"links 60, failed or different 0;"},
               {"failed to write output", "link failed"},
               {"host null checks ([1-9][0-9]*), handled \\1\n"}}});
}

// A host's handlers of the signals LLVM would take (SIGUSR1 for its
// information dump, SIGTERM, SIGINT, SIGHUP, SIGUSR2 and SIGQUIT) stay the
// host's after a link, also one that only prints the linker's version.
TEST_F(ManagedRuntimeHostsTest, HostsSignalHandlersStayAfterLinks) {
  std::vector<std::string> Kept;
  for (const char *Signal :
       {"SIGUSR1", "SIGUSR2", "SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT"}) {
    Kept.push_back(std::string(Signal) + " action is the host's");
    Kept.push_back(std::string("host's ") + Signal +
                   " handler ran 3 of 3 times");
  }
  std::vector<std::string> Linked = Kept;
  Linked.push_back("good link: rc 0");
  std::vector<std::string> Version = Kept;
  Version.push_back("zelto_Link(--version) returned 0");
  expectRuns("signals_after_link",
             {{"nolink", 0, Kept, {"not the host's"}},
              {"version", 0, Version, {"not the host's"}},
              {"link " + Scratch.file("out") + " " + GoodElf,
               0,
               Linked,
               {"not the host's"}}});
}

// A crash reporter that chains to the handler it found, installed between
// stages or during one, passes a host fault in a callback to the host's
// original handler once.
TEST_F(ManagedRuntimeHostsTest, ChainedReporterReachesTheHostsHandlerOnce) {
  const std::vector<std::string> Said = {
      "host's original handler reached: the fault was handled as designed"};
  const std::vector<std::string> NotSaid = {"the chain loops", "unexpected"};
  expectRuns("chained_reporter",
             {{"nostage", 0, Said, NotSaid}, {"stage", 0, Said, NotSaid}});
}

// A signal the stage did not raise itself ends the process as it would
// outside a stage: SIGABRT a watchdog sends to a thread reading a good
// module, and a debug trap in host code, in a callback during a stage or on
// another thread while one runs.
TEST_F(ManagedRuntimeHostsTest, SignalsNotOfTheStageEndTheProcess) {
  expectRuns("watchdog_abort", {{"host",
                                 128 + SIGABRT,
                                 {"watchdog: pthread_kill(worker, SIGABRT)"},
                                 {"lives on"}},
                                {"stage",
                                 128 + SIGABRT,
                                 {"watchdog: pthread_kill(worker, SIGABRT)"},
                                 {"read returned", "damaged", "lives on"}}});
  const std::vector<std::string> RanOn = {"ran on past its debug trap",
                                          "still alive"};
  expectRuns("debug_trap", {{"outside", 128 + SIGTRAP, {}, RanOn},
                            {"callback",
                             128 + SIGTRAP,
                             {"[read's message, inside the stage]"},
                             RanOn},
                            {"thread",
                             128 + SIGTRAP,
                             {"[read's message, inside the stage]"},
                             RanOn}});
}

// A thread count other than one among the host's linker arguments is refused
// with a message naming it before LLD starts (nothing written, no LLD
// diagnostic of the damaged pairs), and the host goes on to a good link; one
// thread is what the library runs anyway.
TEST_F(ManagedRuntimeHostsTest, LinkRefusesThreadCountsBeforeLLDStarts) {
  std::string Out = Scratch.file("out");
  std::string Elf = Out + " -flavor ld.lld -e fz_start -o " + Out + " ";
  std::string Coff = Out +
                     " -flavor link /dll /noentry /nodefaultlib /machine:x64 "
                     "/export:fz_start /force:unresolved /out:" +
                     Out + " " + Links + "good-coff-a.o " + Links +
                     "good-coff-b.o";
  std::string Later = " + -flavor ld.lld -e fz_start -o " +
                      Scratch.file("later") + " " + GoodElf;
  auto Pair = [&](const std::string &Name) {
    return Links + Name + "-a.o " + Links + Name + "-b.o";
  };
  // Refused with a message that names the option as the host wrote it, and
  // none of LLD's (the damaged pairs' own errors).
  auto Refused = [&](const std::string &Link, const std::string &Option) {
    return HostRun{Link + " " + Option + Later,
                   0,
                   {"zelto_Link returned 1; output not written",
                    "later link returned 0", "the host goes on",
                    "host's atexit handler ran"},
                   {"sh_offset", "later link message"},
                   {"first link message: [\\s\\S]*" + Option +
                    "[\\s\\S]*zelto_Link returned 1"}};
  };
  expectRuns("link_threads",
             {Refused(Elf + Pair("elf-sequence-refused"), "--threads=2"),
              Refused(Elf + Pair("elf-section-past-end"), "--threads=2"),
              Refused(Elf + GoodElf, "--threads 2"),
              Refused(Coff, "/threads:2"),
              {Elf + GoodElf + " --threads=1" + Later,
               0,
               {"zelto_Link returned 0; output written",
                "later link returned 0", "host's atexit handler ran"},
               {"link message"}}});
}

// Every stage (read, optimisation, emission, JIT compilation, link) gives the
// host back its MXCSR and x87 control and status words exactly, in twelve
// environments, and emits the same object as in the default one; with the
// inexact exception unmasked, code generation runs through.
TEST_F(ManagedRuntimeHostsTest, StagesKeepTheHostsFloatingPointEnvironment) {
  std::vector<std::string> Kept;
  for (const char *Env :
       {"rc-upward", "rc-downward", "rc-towardzero", "ftz-daz", "x87-pc-single",
        "flags-preset", "upward\\+ftz\\+daz\\+flags", "unmask-inv-zero-ovf",
        "unmask-denormal-underflow", "unmask-all", "unmask-inexact"})
    Kept.push_back(std::string("ENV ") + Env +
                   " +exit=0 \\(state kept\\) object vs default: same\n");
  Kept.push_back("ENV default +exit=0 \\(state kept\\) object vs default: -\n");
  expectRuns("fp_environment",
             {{ZELTO_FIXTURES_DIR "/hosts/fp_environment_loop.ll " + GoodElf +
                   " " + Scratch.directory(),
               0,
               {},
               {"code generation crashed", "STATE CHANGED", "FATAL",
                "killed by signal", "JIT's f returned"},
               Kept}});
}
