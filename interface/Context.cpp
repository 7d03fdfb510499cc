// Context creation and destruction, and the process-wide LLVM set-up that the
// first context or target machine performs.

#include "Containment.h"
#include "ErrorHandler.h"
#include "Fatal.h"
#include "OnceFlag.h"
#include "ProcessOptions.h"
#include "ReadRecovery.h"
#include "SignalPolicy.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/raw_ostream.h"

#include <mutex>
#include <new>

using namespace llvm;

// The twenty target initialisers in registration order: five layers, each
// over the four targets in the same order, since a layer registers into the
// target entries that the earlier layers made.
#define ZELTO_EACH_TARGET(Action, Layer)                                       \
  Action(ARM##Layer) Action(X86##Layer) Action(AArch64##Layer)                 \
      Action(WebAssembly##Layer)
#define ZELTO_EACH_INITIALIZER(Action)                                         \
  ZELTO_EACH_TARGET(Action, TargetInfo)                                        \
  ZELTO_EACH_TARGET(Action, Target)                                            \
  ZELTO_EACH_TARGET(Action, TargetMC)                                          \
  ZELTO_EACH_TARGET(Action, AsmPrinter)                                        \
  ZELTO_EACH_TARGET(Action, AsmParser)
#define ZELTO_DECLARE_INITIALIZER(Name) extern "C" void LLVMInitialize##Name();
#define ZELTO_CALL_INITIALIZER(Name) LLVMInitialize##Name();

ZELTO_EACH_INITIALIZER(ZELTO_DECLARE_INITIALIZER)

namespace {

std::atomic<int32_t> llvmInitOnceFlag{0};

void registerTargets() { ZELTO_EACH_INITIALIZER(ZELTO_CALL_INITIALIZER) }

// A contained stage takes the failure as its own.
void failAllocation(void * /*UserData*/, const char *Reason,
                    bool /*GenCrashDiag*/) {
  Containment::leaveOnAllocationFailure(Reason);
  zeltoFatal(Twine("Out of memory: ") + Reason);
}

// LLVM answers an allocation it cannot make (damaged bitcode can ask for one
// near 2^32 entries, say) with an abort that the host's fatal-error hook never
// sees.
void routeAllocationFailuresToFatalPath() {
  install_bad_alloc_error_handler(failAllocation);
}

// The contexts in which a read was abandoned part-way.
struct LeftContexts {
  std::mutex Lock;
  DenseSet<const LLVMContext *> Contexts;
};

LeftContexts &leftContexts() {
  static LeftContexts Left;
  return Left;
}

// Forgets the context as it is destroyed, since a later context may be made
// at the same address.
bool forgetContextLeftToProcess(const LLVMContext *Context) {
  LeftContexts &Left = leftContexts();
  std::lock_guard<std::mutex> Guard(Left.Lock);
  return Left.Contexts.erase(Context);
}

} // namespace

void leaveContextToProcess(const LLVMContext &Context) {
  LeftContexts &Left = leftContexts();
  std::lock_guard<std::mutex> Guard(Left.Lock);
  Left.Contexts.insert(&Context);
}

void applyProcessOptions() {
  // Constant math calls are never folded with the host's C library, whose
  // results differ between hosts. LLVM's readers would verify some modules
  // with the reasons going to the process's error stream: the read upgrades
  // debug information itself (target/ModuleIO.cpp).
  const char *Args[] = {"", "-x86-asm-syntax=intel",
                        "-disable-nounwind-inference",
                        "-disable-fp-call-folding",
                        "-disable-auto-upgrade-debug-info"};
  std::string Errors;
  raw_string_ostream ErrorStream(Errors);
  if (!cl::ParseCommandLineOptions(std::size(Args), Args, "", &ErrorStream))
    zeltoFatal("Failed to set the LLVM options of the process: " + Errors);
}

ZeltoCustomContext::~ZeltoCustomContext() {
  delete SharedModule;
  for (Module *M : ArmNeonModules)
    delete M;
}

void setUpProcess() {
  runOnce(llvmInitOnceFlag, [] {
    applyProcessOptions();
    registerTargets();
    routeAllocationFailuresToFatalPath();
    installFatalErrorRoute();
    installSignalPolicy();
  });
}

extern "C" ZeltoCustomContext *zelto_CreateContext(void) {
  setUpProcess();
  return new (std::nothrow) ZeltoCustomContext();
}

extern "C" void zelto_DestroyContext(ZeltoCustomContext *Context) {
  if (forgetContextLeftToProcess(Context))
    return;
  delete Context;
}
