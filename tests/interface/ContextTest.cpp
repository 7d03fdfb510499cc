#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/Config/llvm-config.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/ValueHandle.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/TargetParser/Triple.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

// True when the four targets are registered, down to their last layer (the
// assembly parser), and no other.
bool targetsAreRegistered() {
  const std::set<std::string> Allowed = {
      "arm",      "armeb",   "thumb",      "thumbeb", "x86",
      "x86-64",   "aarch64", "aarch64_be", "arm64",   "aarch64_32",
      "arm64_32", "wasm32",  "wasm64"};
  for (const Target &T : TargetRegistry::targets())
    if (!Allowed.count(T.getName()))
      return false;
  for (const char *TripleName :
       {"armv7-unknown-linux-gnueabihf", "x86_64-pc-linux-gnu",
        "aarch64-unknown-linux-gnu", "wasm32-unknown-unknown"}) {
    std::string Error;
    const Target *T = TargetRegistry::lookupTarget(Triple(TripleName), Error);
    if (!T || !T->hasTargetMachine() || !T->hasMCAsmBackend() ||
        !T->hasMCAsmParser())
      return false;
  }
  return true;
}

void hostHandler(const char *Reason) {
  std::fprintf(stderr, "host handler: %s\n", Reason);
}

unsigned occurrences(const char *OptionName) {
  auto &Options = cl::getRegisteredOptions();
  auto It = Options.find(OptionName);
  return It == Options.end() ? 0 : It->second->getNumOccurrences();
}

} // namespace

TEST(ContextTest, VersionQueriesNeedNoContext) {
  EXPECT_EQ(zelto_GetVersion(), 0x6c00);
  EXPECT_EQ(zelto_GetLLVMMajorVersion(), LLVM_VERSION_MAJOR);
  EXPECT_EQ(zelto_GetStubArchitecture(), 0);
}

TEST(ContextTest, EachCallMakesANewContext) {
  ZeltoCustomContext *A = zelto_CreateContext();
  ZeltoCustomContext *B = zelto_CreateContext();
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_NE(A, B);
  // The handle is an LLVM context.
  LLVMContext &AsLLVM = *A;
  EXPECT_EQ(&Type::getInt32Ty(AsLLVM)->getContext(), &AsLLVM);
  zelto_DestroyContext(A);
  zelto_DestroyContext(B);
}

TEST(ContextTest, FirstContextSetsUpTheProcess) {
  EXPECT_EXIT(
      {
        bool Before = TargetRegistry::targets().empty() &&
                      occurrences("x86-asm-syntax") == 0;
        ZeltoCustomContext *C = zelto_CreateContext();
        bool After = targetsAreRegistered() &&
                     occurrences("x86-asm-syntax") == 1 &&
                     occurrences("disable-nounwind-inference") == 1;
        zelto_DestroyContext(C);
        // Destroying the last context undoes nothing.
        bool Kept = targetsAreRegistered();
        std::exit(Before && After && Kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ContextTest, ConcurrentFirstCallsSetUpOnce) {
  // A second parse of the options would fail ("may only occur zero or one
  // times") and end in the fatal path, so a clean exit shows one set-up.
  EXPECT_EXIT(
      {
        constexpr int Threads = 8;
        std::atomic<bool> Go{false};
        std::atomic<int> Complete{0};
        std::vector<ZeltoCustomContext *> Contexts(Threads);
        std::vector<std::thread> Workers;
        for (int I = 0; I < Threads; ++I)
          Workers.emplace_back([&, I] {
            while (!Go.load())
              std::this_thread::yield();
            Contexts[I] = zelto_CreateContext();
            if (targetsAreRegistered())
              ++Complete;
          });
        Go = true;
        for (std::thread &T : Workers)
          T.join();
        std::set<ZeltoCustomContext *> Distinct(Contexts.begin(),
                                                Contexts.end());
        bool Ok = Complete == Threads && Distinct.size() == Threads &&
                  !Distinct.count(nullptr) &&
                  occurrences("x86-asm-syntax") == 1;
        for (ZeltoCustomContext *C : Contexts)
          zelto_DestroyContext(C);
        std::exit(Ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ContextTest, DestroyContextDeletesModulesStillAlive) {
  // The host may leave modules to the context; destroying it must not leak or
  // double-free them (run under a leak checker to see the former).
  ZeltoCustomContext *C = zelto_CreateContext();
  zelto_BeginModule(C, "left-behind-1");
  ZeltoModule *Destroyed = zelto_BeginModule(C, "destroyed");
  zelto_BeginModule(C, "left-behind-2");
  zelto_DestroyModule(Destroyed);
  zelto_DestroyContext(C);
}

namespace {

// Counts the deletions of the values it watches.
class DeletionCounter : public CallbackVH {
public:
  DeletionCounter(Value *V, int &Count) : CallbackVH(V), Count(Count) {}
  void deleted() override {
    ++Count;
    setValPtr(nullptr);
  }

private:
  int &Count;
};

} // namespace

TEST(ContextTest, DestroyContextDeletesTheContentsOfModulesStillAlive) {
  ZeltoCustomContext *C = zelto_CreateContext();
  int Deleted = 0;
  std::vector<std::unique_ptr<DeletionCounter>> Watched;
  for (const char *Name : {"left-behind-1", "left-behind-2"}) {
    ZeltoModule *M = zelto_BeginModule(C, Name);
    Constant *Text = zelto_CreateGlobalString(M, "text", Name);
    Watched.push_back(
        std::make_unique<DeletionCounter>(Text->stripPointerCasts(), Deleted));
  }
  zelto_DestroyContext(C);
  EXPECT_EQ(Deleted, 2);
}

TEST(ContextTest, DestroyContextDeletesTheSharedModule) {
  ZeltoCustomContext *C = zelto_CreateContext();
  int Deleted = 0;
  DeletionCounter Watched(
      zelto_GetSharedModule(C)->getFunction("zelto.cpu_get_feature_x86_64"),
      Deleted);
  zelto_DestroyContext(C);
  EXPECT_EQ(Deleted, 1);
}

namespace {

// Reads one of the damaged-bitcode fixtures, which LLVM's reader does not
// survive; true when the read was refused with one message.
bool abandonRead(ZeltoCustomContext *C, const char *Fixture) {
  auto Bytes = MemoryBuffer::getFile(Twine(ZELTO_FIXTURES_DIR "/") + Fixture);
  if (!Bytes)
    return false;
  int Messages = 0;
  ZeltoModule *M = zelto_ReadModule(
      C, (*Bytes)->getBufferStart(), (*Bytes)->getBufferSize(), &Messages,
      [](void *Count, const char *, size_t) { ++*static_cast<int *>(Count); });
  return !M && Messages == 1;
}

} // namespace

TEST(ContextTest, DestroyContextLeavesAContextWithAnAbandonedReadToTheProcess) {
  // The abandoned module's state is unknown, so the context is left with all
  // it holds: not even the host's module in it is deleted.
  ZeltoCustomContext *C = zelto_CreateContext();
  ZeltoModule *M = zelto_BeginModule(C, "left-behind");
  Constant *Text = zelto_CreateGlobalString(M, "text", "left-behind");
  int Deleted = 0;
  DeletionCounter Watched(Text->stripPointerCasts(), Deleted);
  ASSERT_TRUE(abandonRead(C, "crash-struct-index.bc"));
  zelto_DestroyContext(C);
  EXPECT_EQ(Deleted, 0);
}

TEST(ContextTest, IgnoredExportsChangeNothing) {
  ZeltoCustomContext *C = zelto_CreateContext();
  ZeltoModule *M = zelto_BeginModule(C, "m");
  std::string Before, After;
  raw_string_ostream(Before) << *M;
  zelto_EndModule(M);
  zelto_EndModule(nullptr);
  zelto_SetFunctionFloatMode(nullptr, ZELTO_FLOAT_MODE_FAST);
  raw_string_ostream(After) << *M;
  EXPECT_EQ(Before, After);
  zelto_DestroyModule(M);
  zelto_DestroyContext(C);
}

TEST(ContextDeathTest, FirstContextRoutesAllocationFailuresToTheHostsHook) {
  // Without the set-up LLVM would abort with its own text, past the host.
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler(hostHandler);
        zelto_CreateContext();
        report_bad_alloc_error("a table of 4294967295 attributes");
      },
      testing::KilledBySignal(SIGABRT),
      "^host handler: Out of memory: a table of 4294967295 attributes");
}

TEST(ContextDeathTest, AllocationFailuresOutsideReadsStillEndInTheHostsHook) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit the 16 GiB "
                  "address-space limit that makes the allocation fail";
#endif
  // Neither a read refused earlier on the thread nor a crash recovery of
  // another kind, as a link runs in, turns the failure into a refusal.
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler([](const char *Reason) {
          std::fprintf(stderr, "host handler: %s\n", Reason);
          std::_Exit(3);
        });
        ZeltoCustomContext *C = zelto_CreateContext();
        // The 32 GiB that the input asks for is then refused on any machine.
        rlimit AddressSpace;
        AddressSpace.rlim_cur = AddressSpace.rlim_max = rlim_t(1) << 34;
        setrlimit(RLIMIT_AS, &AddressSpace);
        if (!abandonRead(C, "huge-attribute-list.bc"))
          std::_Exit(1);
        CrashRecoveryContext::Enable();
        CrashRecoveryContext Recovery;
        Recovery.RunSafely(
            [] { report_bad_alloc_error("a table of 4294967295 attributes"); });
        std::_Exit(2);
      },
      testing::ExitedWithCode(3),
      "^host handler: Out of memory: a table of 4294967295 attributes");
}
