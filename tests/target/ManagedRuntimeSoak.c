/* A host in the shape of a managed runtime (a JVM or a .NET process): four of
 * its threads make implicit null checks, loads through NULL in a probe that
 * its fault handler resumes, while four other threads run the library's
 * stages, each in a context of its own: reads of damaged bitcode that must be
 * refused, reads, verification, optimisation and emission of a good module,
 * JIT compilation and calls, and links.
 *
 * The host's handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP
 * (SA_SIGINFO | SA_ONSTACK, on an alternate stack the host gives each of its
 * threads) resumes a fault at the probe's load by siglongjmp (two host
 * threads) or by moving the pc to a recovery label (the other two); any other
 * fault of a host thread is one it cannot explain and ends the process (exit
 * 70); a fault of any other thread goes to the action the host found when it
 * installed itself, as HotSpot and .NET chain, which is what keeps the
 * stages' crashes contained after the host replaced the library's handler.
 * After every library call a thread's signal mask, alternate stack and
 * floating-point environment must be those the host gave it.
 *
 * Usage: zelto-managed-runtime-soak [switches] SECONDS SCRATCH LINK_A.o
 * LINK_B.o LINKED DAMAGED.bc... LINKED is what `ld.lld -e fz_start -o LINKED
 * LINK_A.o LINK_B.o` writes.
 *   --install-after-link  the host installs its handler only after a link
 *                         (by default before any call of the library)
 *   --timers              SIGPROF and SIGALRM at 1 kHz
 *   --suspend=rt|usr2     SIGRTMIN (as .NET) or SIGUSR2 (as HotSpot) sent to
 *                         every host and stage thread at 1 kHz
 *   --block-signals       the stage threads block every signal
 *   --swap-alt-stacks     the stage threads start without an alternate stack
 *                         and a message callback inside a read gives its
 *                         thread a new one each round, which must stay
 * The signal handlers other than the fault handler have no SA_RESTART. Each
 * stage thread finishes at least one round whatever SECONDS is; the links
 * write into SCRATCH. Prints one line per count, then "every check held" and
 * exits 0, or the checks that failed and exits 1.
 */
#define _GNU_SOURCE
#include "zelto.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

/* ---- The null-check probe ------------------------------------------------ */

/* Loads through its argument; a fault at nullCheckLoad resumes either by
 * siglongjmp or at nullCheckRecovery, which returns -1. */
long nullCheck(const volatile long *Address);
extern const char nullCheckLoad[], nullCheckRecovery[];
__asm__(".text\n"
        ".globl nullCheck\n.hidden nullCheck\n.type nullCheck,@function\n"
        "nullCheck:\n"
        ".globl nullCheckLoad\n.hidden nullCheckLoad\n"
        "nullCheckLoad:\n  movq (%rdi), %rax\n  ret\n"
        ".globl nullCheckRecovery\n.hidden nullCheckRecovery\n"
        "nullCheckRecovery:\n  movq $-1, %rax\n  ret\n"
        ".size nullCheck, .-nullCheck\n");

/* ---- Counts -------------------------------------------------------------- */

enum Count {
  ChecksByJump,
  ChecksByPc,
  DamagedRefused,
  GoodEmissions,
  GoodJitCalls,
  GoodLinks,
  OverlappingLinks,
  AltStacksKept,
  FaultsPassedOn,
  ProfTicks,
  AlarmTicks,
  NumCounts
};
static const char *const CountNames[NumCounts] = {
    "host null checks handled at the probe by siglongjmp",
    "host null checks handled at the probe by moving the pc",
    "damaged reads refused as damaged",
    "emissions equal to the reference object",
    "JIT calls with the expected result",
    "links whose output is ld.lld's",
    "links refused while another ran (retried, not errors)",
    "alternate stacks installed in a callback and kept",
    "faults of other threads the host's handler passed on",
    "SIGPROF ticks taken by the host's handler",
    "SIGALRM ticks taken by the host's handler",
};

enum Failure {
  ChecksNotHandledOnce,
  FaultsNotAsRaised,
  DamagedNotRefused,
  GoodReadsFailed,
  EmissionsDifferent,
  JitCallsWrong,
  LinksFailed,
  MasksChanged,
  AltStacksChanged,
  FloatingPointChanged,
  SuspendsLost,
  SuspendsThroughMask,
  TicksMissing,
  ActionsNotTheHosts,
  StageFaultsBypassedHost,
  NumFailures
};
static const char *const FailureNames[NumFailures] = {
    "host null checks not handled exactly once at the probe",
    "host faults that did not arrive as the kernel raised them",
    "damaged reads not refused as damaged",
    "reads of the good module that failed or gave a broken one",
    "emissions different from the reference object",
    "JIT compilations or calls without the expected result",
    "links that failed or whose output is not ld.lld's",
    "library calls after which the thread's signal mask had changed",
    "library calls after which the thread's alternate stack had changed",
    "library calls after which the thread's floating-point environment had "
    "changed",
    "suspend signals sent to a thread and never taken by the host's handler",
    "suspend signals taken by a thread that blocks them",
    "timers whose ticks never reached the host's handler",
    "host signal actions no longer the host's at the end",
    "stage faults that did not pass through the host's later handler",
};

static atomic_ulong Counts[NumCounts];
static atomic_ulong Failures[NumFailures];
static atomic_int FailuresTold;

/* Counts a failure and says what it was, for the first few. */
static void fail(enum Failure Kind, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));
static void fail(enum Failure Kind, const char *Format, ...) {
  atomic_fetch_add(&Failures[Kind], 1);
  if (atomic_fetch_add(&FailuresTold, 1) >= 20)
    return;
  va_list Args;
  va_start(Args, Format);
  flockfile(stdout);
  printf("check failed: ");
  vprintf(Format, Args);
  printf("\n");
  funlockfile(stdout);
  va_end(Args);
}

/* ---- Options ------------------------------------------------------------- */

static int InstallAfterLink, Timers, BlockSignals, SwapAltStacks;
static int SuspendSignal; /* 0: no suspend signals */
static double Seconds;
static const char *Scratch, *LinkA, *LinkB, *Linked;
static const char **DamagedPaths;
static int NumDamaged;

/* ---- The host's fault handler -------------------------------------------- */

enum Role { RoleStage, RoleHost };
static __thread int Role = RoleStage;
static __thread int RecoverByJump;
static __thread sigjmp_buf ProbeRecovery;
static __thread unsigned long ProbeEntries;

static const int HostFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                       SIGTRAP};
static struct sigaction FoundActions[NSIG];

static void say(const char *Text) {
  ssize_t Written = write(1, Text, strlen(Text));
  (void)Written;
}

/* Hands a fault that is not the host's to the action that was in place
 * before the host's, as HotSpot's and .NET's chaining does. */
static void passOn(int Signal, siginfo_t *Info, void *Context) {
  const struct sigaction *Found = &FoundActions[Signal];
  if (Found->sa_flags & SA_SIGINFO) {
    Found->sa_sigaction(Signal, Info, Context);
    return;
  }
  if (Found->sa_handler != SIG_DFL && Found->sa_handler != SIG_IGN) {
    Found->sa_handler(Signal);
    return;
  }
  say("host handler: a fault of another thread with only the default action "
      "before the host's: the process ends by it\n");
  signal(Signal, SIG_DFL);
  if (Info->si_code <= 0)
    raise(Signal);
}

static void hostFault(int Signal, siginfo_t *Info, void *Context) {
  ucontext_t *UC = Context;
  greg_t *PC = &UC->uc_mcontext.gregs[REG_RIP];
  if (*PC == (greg_t)nullCheckLoad) {
    ++ProbeEntries;
    if (Signal != SIGSEGV || Info->si_code != SEGV_MAPERR || Info->si_addr)
      atomic_fetch_add(&Failures[FaultsNotAsRaised], 1);
    if (RecoverByJump)
      siglongjmp(ProbeRecovery, 1);
    *PC = (greg_t)nullCheckRecovery;
    return;
  }
  if (Role == RoleHost) {
    /* What a runtime does with a crash in its own code: a report, then the
     * end of the process. */
    Dl_info Where = {0};
    dladdr((void *)*PC, &Where);
    char Text[256];
    snprintf(Text, sizeof Text,
             "host handler: a fault the host cannot explain on a host thread: "
             "signal %d si_code %d si_addr %p pc %p (%s)\n",
             Signal, Info->si_code, Info->si_addr, (void *)*PC,
             Where.dli_sname ? Where.dli_sname : "?");
    say(Text);
    _exit(70);
  }
  atomic_fetch_add(&Counts[FaultsPassedOn], 1);
  passOn(Signal, Info, Context);
}

static void installHostFaultHandler(void) {
  struct sigaction Action = {0};
  Action.sa_sigaction = hostFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (size_t I = 0; I < sizeof HostFaultSignals / sizeof *HostFaultSignals;
       ++I)
    sigaction(HostFaultSignals[I], &Action, &FoundActions[HostFaultSignals[I]]);
  Dl_info Found = {0};
  const struct sigaction *Segv = &FoundActions[SIGSEGV];
  void *Handler = Segv->sa_flags & SA_SIGINFO ? (void *)Segv->sa_sigaction
                                              : (void *)Segv->sa_handler;
  if (Handler == (void *)SIG_DFL)
    printf("the host's handler found for SIGSEGV: the default action\n");
  else {
    dladdr(Handler, &Found);
    printf("the host's handler found for SIGSEGV: %s in %s\n",
           Found.dli_sname ? Found.dli_sname : "?",
           Found.dli_fname ? Found.dli_fname : "?");
  }
}

/* One null check: the fault must reach the host's handler exactly once, at
 * the probe, and come back the way this thread recovers. */
static int nullCheckHandled(void) {
  unsigned long Before = ProbeEntries;
  long Result = 0;
  if (RecoverByJump) {
    if (sigsetjmp(ProbeRecovery, 1) == 0) {
      nullCheck(NULL);
      Result = 0;
    } else
      Result = -1;
  } else
    Result = nullCheck(NULL);
  return Result == -1 && ProbeEntries == Before + 1;
}

/* ---- What each thread keeps ---------------------------------------------- */

static const size_t AltStackSize = 64 << 10;

static stack_t newAltStack(void) {
  stack_t Stack = {0};
  Stack.ss_size = AltStackSize;
  Stack.ss_sp = mmap(NULL, AltStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Stack.ss_sp == MAP_FAILED) {
    perror("mmap");
    exit(2);
  }
  if (sigaltstack(&Stack, NULL)) {
    perror("sigaltstack");
    exit(2);
  }
  return Stack;
}

/* MXCSR whole, and the x87 control word and exception flags. */
struct FloatingPointState {
  unsigned Mxcsr;
  unsigned short X87Control, X87Status;
};

static struct FloatingPointState floatingPointState(void) {
  struct FloatingPointState State;
  __asm__ volatile("stmxcsr %0" : "=m"(State.Mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(State.X87Control));
  __asm__ volatile("fnstsw %0" : "=m"(State.X87Status));
  State.X87Status &= 0x3f;
  return State;
}

/* The mask, alternate stack and floating-point environment the host gave
 * the thread. */
static __thread sigset_t ExpectedMask;
static __thread stack_t ExpectedAltStack;
static __thread struct FloatingPointState ExpectedFloatingPoint;
static __thread const char *ThreadName;

static void setUpThreadSignals(const char *Name, int BlockAll, int AltStack) {
  ThreadName = Name;
  if (AltStack)
    ExpectedAltStack = newAltStack();
  else
    sigaltstack(NULL, &ExpectedAltStack);
  if (BlockAll) {
    sigset_t All;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, NULL);
  }
  pthread_sigmask(SIG_SETMASK, NULL, &ExpectedMask);
  ExpectedFloatingPoint = floatingPointState();
}

/* Whether the thread's mask and alternate stack are still the host's. A
 * change is counted once: what the thread has then is the state later calls
 * must keep. */
static void checkThreadSignals(const char *After) {
  sigset_t Mask;
  pthread_sigmask(SIG_SETMASK, NULL, &Mask);
  for (int Signal = 1; Signal < NSIG; ++Signal)
    if (sigismember(&Mask, Signal) != sigismember(&ExpectedMask, Signal)) {
      fail(MasksChanged, "%s: after %s signal %d is %s", ThreadName, After,
           Signal, sigismember(&Mask, Signal) ? "blocked" : "unblocked");
      ExpectedMask = Mask;
      break;
    }
  stack_t Stack;
  sigaltstack(NULL, &Stack);
  if (ExpectedAltStack.ss_flags & SS_DISABLE
          ? !(Stack.ss_flags & SS_DISABLE)
          : Stack.ss_sp != ExpectedAltStack.ss_sp ||
                Stack.ss_size != ExpectedAltStack.ss_size || Stack.ss_flags) {
    fail(AltStacksChanged,
         "%s: after %s the alternate stack is %p+%zu (flags %d), not the "
         "host's %p+%zu (flags %d)",
         ThreadName, After, Stack.ss_sp, Stack.ss_size, Stack.ss_flags,
         ExpectedAltStack.ss_sp, ExpectedAltStack.ss_size,
         ExpectedAltStack.ss_flags);
    ExpectedAltStack = Stack;
  }
}

/* After a call of the library, the floating-point environment must be the
 * thread's too, as HotSpot checks after native calls. (A handler left by
 * siglongjmp keeps the kernel's fresh environment, so host threads are not
 * held to theirs.) */
static void checkThreadState(const char *After) {
  checkThreadSignals(After);
  struct FloatingPointState Now = floatingPointState();
  if (Now.Mxcsr != ExpectedFloatingPoint.Mxcsr ||
      Now.X87Control != ExpectedFloatingPoint.X87Control ||
      Now.X87Status != ExpectedFloatingPoint.X87Status) {
    fail(FloatingPointChanged,
         "%s: after %s MXCSR is %#x, the x87 control word %#x and its flags "
         "%#x, not the host's %#x, %#x and %#x",
         ThreadName, After, Now.Mxcsr, Now.X87Control, Now.X87Status,
         ExpectedFloatingPoint.Mxcsr, ExpectedFloatingPoint.X87Control,
         ExpectedFloatingPoint.X87Status);
    ExpectedFloatingPoint = Now;
  }
}

/* ---- Timers and suspend signals ------------------------------------------ */

enum { NumHostThreads = 4, NumStageThreads = 4 };
enum { NumThreads = NumHostThreads + NumStageThreads };

struct Registered {
  pthread_t Thread;
  atomic_int Ready;
  int Blocks;
  atomic_ulong Sent, Taken;
};
static struct Registered Registry[NumThreads];
static __thread int RegistryIndex = -1;

static void tick(int Signal) {
  int Saved = errno;
  atomic_fetch_add(&Counts[Signal == SIGPROF ? ProfTicks : AlarmTicks], 1);
  errno = Saved;
}

static void suspendRequest(int Signal, siginfo_t *Info, void *Context) {
  (void)Signal;
  (void)Info;
  (void)Context;
  if (RegistryIndex >= 0)
    atomic_fetch_add(&Registry[RegistryIndex].Taken, 1);
}

static void installWithoutRestart(int Signal, struct sigaction *Action) {
  Action->sa_flags |= SA_ONSTACK;
  sigemptyset(&Action->sa_mask);
  sigaction(Signal, Action, NULL);
}

static void installHostSignals(void) {
  if (Timers) {
    struct sigaction Tick = {0};
    Tick.sa_handler = tick;
    installWithoutRestart(SIGPROF, &Tick);
    installWithoutRestart(SIGALRM, &Tick);
  }
  if (SuspendSignal) {
    struct sigaction Suspend = {0};
    Suspend.sa_sigaction = suspendRequest;
    Suspend.sa_flags = SA_SIGINFO;
    installWithoutRestart(SuspendSignal, &Suspend);
  }
}

static void setTimers(long Microseconds) {
  struct itimerval Every = {{0, Microseconds}, {0, Microseconds}};
  setitimer(ITIMER_PROF, &Every, NULL);
  setitimer(ITIMER_REAL, &Every, NULL);
}

static void registerThread(int Index, int Blocks) {
  RegistryIndex = Index;
  Registry[Index].Thread = pthread_self();
  Registry[Index].Blocks = Blocks;
  atomic_store(&Registry[Index].Ready, 1);
}

static atomic_int StopSuspending;

/* Asks every registered thread to stop at 1 kHz, as a runtime's safepoints
 * do, each time after the thread took the last request: a standard signal
 * sent twice before it is taken arrives once. */
static void *suspender(void *Unused) {
  (void)Unused;
  while (!atomic_load(&StopSuspending)) {
    for (int I = 0; I < NumThreads; ++I) {
      struct Registered *R = &Registry[I];
      if (!atomic_load(&R->Ready) ||
          atomic_load(&R->Sent) != atomic_load(&R->Taken))
        continue;
      atomic_fetch_add(&R->Sent, 1);
      if (pthread_kill(R->Thread, SuspendSignal))
        atomic_fetch_sub(&R->Sent, 1);
    }
    struct timespec Millisecond = {0, 1000 * 1000};
    nanosleep(&Millisecond, NULL);
  }
  return NULL;
}

/* ---- Host threads -------------------------------------------------------- */

static atomic_int Stop;

static void *hostThread(void *Arg) {
  int Index = (int)(intptr_t)Arg;
  static const char *const Names[NumHostThreads] = {
      "host thread 0", "host thread 1", "host thread 2", "host thread 3"};
  Role = RoleHost;
  RecoverByJump = Index < 2;
  setUpThreadSignals(Names[Index], 0, 1);
  registerThread(Index, 0);
  while (!atomic_load(&Stop)) {
    if (nullCheckHandled())
      atomic_fetch_add(&Counts[RecoverByJump ? ChecksByJump : ChecksByPc], 1);
    else
      fail(ChecksNotHandledOnce,
           "%s: a null check came back without one entry of the handler",
           ThreadName);
  }
  checkThreadSignals("the run");
  if (!nullCheckHandled())
    fail(ChecksNotHandledOnce, "%s: the final null check", ThreadName);
  return NULL;
}

/* ---- Stages -------------------------------------------------------------- */

static const char DamagedText[] =
    "The module cannot be read: the input is damaged";

/* fz_main(n): a loop the optimiser rewrites; kernelOracle is the same in C. */
static const char GoodModule[] =
    "define i32 @fz_main(i32 %n) {\n"
    "entry:\n"
    "  br label %loop\n"
    "loop:\n"
    "  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]\n"
    "  %acc = phi i32 [ 7, %entry ], [ %acc.next, %loop ]\n"
    "  %sq = mul i32 %i, %i\n"
    "  %mixed = xor i32 %acc, %sq\n"
    "  %acc.next = add i32 %mixed, %n\n"
    "  %i.next = add i32 %i, 1\n"
    "  %done = icmp eq i32 %i.next, 100\n"
    "  br i1 %done, label %exit, label %loop\n"
    "exit:\n"
    "  ret i32 %acc.next\n"
    "}\n";

static int32_t kernelOracle(int32_t N) {
  uint32_t Acc = 7;
  for (uint32_t I = 0; I < 100; ++I)
    Acc = (Acc ^ (I * I)) + (uint32_t)N;
  return (int32_t)Acc;
}

/* Debug information of an old version, which the read strips with a
 * warning: the read calls the message callback while it runs. */
static const char OldDebugInfoModule[] =
    "define void @f() !dbg !4 {\n  ret void\n}\n"
    "!llvm.dbg.cu = !{!2}\n"
    "!llvm.module.flags = !{!0}\n"
    "!0 = !{i32 2, !\"Debug Info Version\", i32 1}\n"
    "!1 = !DIFile(filename: \"a.c\", directory: \"/\")\n"
    "!2 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, "
    "emissionKind: FullDebug)\n"
    "!3 = !DISubroutineType(types: !{})\n"
    "!4 = distinct !DISubprogram(name: \"f\", scope: !1, file: !1, line: 1, "
    "type: !3, unit: !2, spFlags: DISPFlagDefinition)\n";

struct Bytes {
  char *Data;
  size_t Size;
};

static void appendBytes(void *UserData, const char *Data, size_t Length) {
  struct Bytes *Out = UserData;
  Out->Data = realloc(Out->Data, Out->Size + Length);
  memcpy(Out->Data + Out->Size, Data, Length);
  Out->Size += Length;
}

static void rewriteBytes(void *UserData, const char *Data, size_t Length,
                         uint64_t Offset) {
  struct Bytes *Out = UserData;
  if (Offset + Length <= Out->Size)
    memcpy(Out->Data + Offset, Data, Length);
}

static struct Bytes readFile(const char *Path) {
  struct Bytes In = {NULL, 0};
  FILE *File = fopen(Path, "rb");
  if (!File) {
    perror(Path);
    exit(2);
  }
  char Chunk[1 << 14];
  size_t Length;
  while ((Length = fread(Chunk, 1, sizeof Chunk, File)) > 0)
    appendBytes(&In, Chunk, Length);
  fclose(File);
  return In;
}

static int sameBytes(const struct Bytes *A, const struct Bytes *B) {
  return A->Size == B->Size && memcmp(A->Data, B->Data, A->Size) == 0;
}

/* The library's messages of one call, joined. */
static void collectMessage(void *UserData, const char *Text, size_t Length) {
  appendBytes(UserData, Text, Length);
}

static void takeText(struct Bytes *Messages) { appendBytes(Messages, "", 1); }

/* Links never overlap other work of the library (zelto.h), so stages share
 * this lock and a link takes it alone. */
static pthread_rwlock_t LibraryWork;

struct Stage {
  int Index;
  const char *Name;
  ZeltoCustomContext *Context;
  ZeltoTargetMachine *Target;
  struct Bytes *Damaged;
};

static struct Bytes ReferenceObject, ReferenceLink;

static ZeltoTargetMachine *newObjectRecord(void) {
  return zelto_CreateTargetMachine(ZELTO_PLATFORM_LINUX, NULL,
                                   ZELTO_CPU_X64_SSE4, false,
                                   ZELTO_OBJECT_FORMAT_ELF, 0, 2, 0, 0, false);
}

static ZeltoModule *readGood(struct Stage *S) {
  struct Bytes Messages = {NULL, 0};
  ZeltoModule *M =
      zelto_ReadModule((ZeltoLLVMContext *)S->Context, GoodModule,
                       strlen(GoodModule), &Messages, collectMessage);
  checkThreadState("a good read");
  if (M && zelto_VerifyModule(M, &Messages, collectMessage)) {
    zelto_DestroyModule(M);
    M = NULL;
  }
  checkThreadState("verification");
  if (!M) {
    takeText(&Messages);
    fail(GoodReadsFailed, "%s: %s", S->Name, Messages.Data);
  }
  free(Messages.Data);
  return M;
}

static void readDamaged(struct Stage *S, unsigned Round) {
  const struct Bytes *In = &S->Damaged[Round % NumDamaged];
  struct Bytes Messages = {NULL, 0};
  ZeltoModule *M = zelto_ReadModule((ZeltoLLVMContext *)S->Context, In->Data,
                                    In->Size, &Messages, collectMessage);
  checkThreadState("a damaged read");
  takeText(&Messages);
  if (!M && !strncmp(Messages.Data, DamagedText, strlen(DamagedText)))
    atomic_fetch_add(&Counts[DamagedRefused], 1);
  else if (!M)
    fail(DamagedNotRefused, "%s, round %u: %s: refused [%s]", S->Name, Round,
         DamagedPaths[Round % NumDamaged], Messages.Data);
  else {
    struct Bytes Reasons = {NULL, 0};
    bool Broken = zelto_VerifyModule(M, &Reasons, collectMessage);
    takeText(&Reasons);
    fail(DamagedNotRefused,
         "%s, round %u: %s: read, and the verifier finds it %s [%.200s]",
         S->Name, Round, DamagedPaths[Round % NumDamaged],
         Broken ? "broken" : "valid", Reasons.Data);
    free(Reasons.Data);
  }
  free(Messages.Data);
}

static struct Bytes emitGood(struct Stage *S) {
  struct Bytes Object = {NULL, 0};
  ZeltoModule *M = readGood(S);
  if (!M)
    return Object;
  zelto_SetTargetMachineForModule(M, S->Target);
  zelto_FinalizeModule(M, S->Target);
  zelto_OptimizeModule(M, S->Target, NULL, NULL, 2, false, 0);
  checkThreadState("optimisation");
  zelto_WriteModuleObjectToMemory(S->Target, M, &Object, appendBytes,
                                  rewriteBytes);
  checkThreadState("emission");
  zelto_DestroyModule(M);
  return Object;
}

static void compileAndCall(struct Stage *S, unsigned Round) {
  ZeltoTargetMachine *Record = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, NULL, ZELTO_CPU_X64_SSE4, true,
      ZELTO_OBJECT_FORMAT_ELF, 0, 2, 0, 0, false);
  ZeltoJIT *Jit = zelto_CreateJIT(S->Context, Record);
  if (!Jit) {
    fail(JitCallsWrong, "%s: no JIT", S->Name);
    return;
  }
  ZeltoModule *M = readGood(S);
  if (M) {
    zelto_SetTargetMachineForModule(M, Record);
    zelto_FinalizeModule(M, Record);
    zelto_OptimizeModule(M, Record, NULL, NULL, 2, false, 0);
    checkThreadState("optimisation");
    zelto_JITRegisterModule(Jit, M);
    int32_t (*Kernel)(int32_t) = (int32_t(*)(int32_t))(
        uintptr_t)zelto_JITCompileFunction(Jit, M, "fz_main", NULL);
    checkThreadState("JIT compilation");
    int32_t Argument = (int32_t)(Round * 7919u + (unsigned)S->Index);
    if (!Kernel)
      fail(JitCallsWrong, "%s: fz_main not compiled", S->Name);
    else if (Kernel(Argument) != kernelOracle(Argument))
      fail(JitCallsWrong, "%s: fz_main(%d) = %d, expected %d", S->Name,
           Argument, Kernel(Argument), kernelOracle(Argument));
    else
      atomic_fetch_add(&Counts[GoodJitCalls], 1);
  }
  zelto_DestroyJIT(Jit);
}

/* A read whose message callback gives the thread a new alternate stack: the
 * stack must still be the thread's when the read has returned. */
static __thread stack_t RetiredAltStack;
static __thread int Replaced;
static void installAltStackInCallback(void *UserData, const char *Text,
                                      size_t Length) {
  (void)UserData;
  (void)Text;
  (void)Length;
  if (Replaced)
    return;
  Replaced = 1;
  RetiredAltStack = ExpectedAltStack;
  ExpectedAltStack = newAltStack();
}

static void readSwappingAltStack(struct Stage *S) {
  Replaced = 0;
  ZeltoModule *M = zelto_ReadModule(
      (ZeltoLLVMContext *)S->Context, OldDebugInfoModule,
      strlen(OldDebugInfoModule), NULL, installAltStackInCallback);
  unsigned long Before = atomic_load(&Failures[AltStacksChanged]);
  checkThreadState("a read whose callback installed an alternate stack");
  if (!M || !Replaced) {
    fail(GoodReadsFailed, "%s: the read with old debug information %s", S->Name,
         M ? "never called its callback" : "failed");
  } else if (atomic_load(&Failures[AltStacksChanged]) == Before) {
    atomic_fetch_add(&Counts[AltStacksKept], 1);
    /* The library no longer knows the old stack; one it still used would
     * show at the next check. */
    if (!(RetiredAltStack.ss_flags & SS_DISABLE))
      munmap(RetiredAltStack.ss_sp, RetiredAltStack.ss_size);
  }
  if (M)
    zelto_DestroyModule(M);
}

static int linkGoodPair(const char *Output, struct Bytes *Messages) {
  const char *Args[] = {"zelto", "-flavor", "ld.lld", "-e", "fz_start",
                        "-o",    Output,    LinkA,    LinkB};
  pthread_rwlock_wrlock(&LibraryWork);
  int Rc =
      zelto_Link(sizeof Args / sizeof *Args, Args, Messages, collectMessage);
  pthread_rwlock_unlock(&LibraryWork);
  checkThreadState("a link");
  takeText(Messages);
  return Rc;
}

static void linkAndCompare(struct Stage *S) {
  char Output[4096];
  snprintf(Output, sizeof Output, "%s/link-%d.out", Scratch, S->Index);
  for (;;) {
    struct Bytes Messages = {NULL, 0};
    int Rc = linkGoodPair(Output, &Messages);
    if (Rc && strstr(Messages.Data, "another link is running")) {
      atomic_fetch_add(&Counts[OverlappingLinks], 1);
      free(Messages.Data);
      continue;
    }
    if (Rc)
      fail(LinksFailed, "%s: link failed: %s", S->Name, Messages.Data);
    else {
      struct Bytes Out = readFile(Output);
      if (sameBytes(&Out, &ReferenceLink))
        atomic_fetch_add(&Counts[GoodLinks], 1);
      else
        fail(LinksFailed, "%s: the link's output is not ld.lld's", S->Name);
      free(Out.Data);
    }
    free(Messages.Data);
    return;
  }
}

static void stageRound(struct Stage *S, unsigned Round) {
  pthread_rwlock_rdlock(&LibraryWork);
  readDamaged(S, Round);
  if (SwapAltStacks)
    readSwappingAltStack(S);
  struct Bytes Object = emitGood(S);
  if (Object.Data) {
    if (sameBytes(&Object, &ReferenceObject))
      atomic_fetch_add(&Counts[GoodEmissions], 1);
    else
      fail(EmissionsDifferent,
           "%s: an object of %zu bytes, not the %zu of "
           "the reference",
           S->Name, Object.Size, ReferenceObject.Size);
    free(Object.Data);
  }
  compileAndCall(S, Round);
  pthread_rwlock_unlock(&LibraryWork);
  linkAndCompare(S);
}

static struct Bytes *DamagedInputs;

static void *stageThread(void *Arg) {
  int Index = (int)(intptr_t)Arg;
  static const char *const Names[NumStageThreads] = {
      "stage thread 0", "stage thread 1", "stage thread 2", "stage thread 3"};
  setUpThreadSignals(Names[Index], BlockSignals, !SwapAltStacks);
  registerThread(NumHostThreads + Index, BlockSignals);
  struct Stage S = {Index, Names[Index], zelto_CreateContext(),
                    newObjectRecord(), DamagedInputs};
  unsigned Round = 0;
  do
    stageRound(&S, Round++);
  while (!atomic_load(&Stop));
  pthread_rwlock_rdlock(&LibraryWork);
  zelto_DestroyTargetMachine(S.Target);
  zelto_DestroyContext(S.Context);
  pthread_rwlock_unlock(&LibraryWork);
  checkThreadState("the run");
  return NULL;
}

/* ---- The run ------------------------------------------------------------- */

static int parseArguments(int Argc, char **Argv) {
  int I = 1;
  for (; I < Argc && !strncmp(Argv[I], "--", 2); ++I) {
    if (!strcmp(Argv[I], "--install-after-link"))
      InstallAfterLink = 1;
    else if (!strcmp(Argv[I], "--timers"))
      Timers = 1;
    else if (!strcmp(Argv[I], "--suspend=rt"))
      SuspendSignal = SIGRTMIN;
    else if (!strcmp(Argv[I], "--suspend=usr2"))
      SuspendSignal = SIGUSR2;
    else if (!strcmp(Argv[I], "--block-signals"))
      BlockSignals = 1;
    else if (!strcmp(Argv[I], "--swap-alt-stacks"))
      SwapAltStacks = 1;
    else
      return 0;
  }
  if (Argc - I < 6)
    return 0;
  Seconds = atof(Argv[I]);
  Scratch = Argv[I + 1];
  LinkA = Argv[I + 2];
  LinkB = Argv[I + 3];
  Linked = Argv[I + 4];
  DamagedPaths = (const char **)Argv + I + 5;
  NumDamaged = Argc - I - 5;
  return 1;
}

/* The main thread's link, the process's first stage, and the reference
 * object, made before the other threads start. */
static void makeReferences(void) {
  char Output[4096];
  snprintf(Output, sizeof Output, "%s/first-link.out", Scratch);
  struct Bytes Messages = {NULL, 0};
  int Rc = linkGoodPair(Output, &Messages);
  struct Bytes Out = Rc ? (struct Bytes){NULL, 0} : readFile(Output);
  if (!sameBytes(&Out, &ReferenceLink)) {
    printf("the first link %s: %s\n", Rc ? "failed" : "differs from LINKED",
           Messages.Data);
    exit(1);
  }
  free(Out.Data);
  free(Messages.Data);
  if (InstallAfterLink)
    installHostFaultHandler();
  struct Stage Main = {-1, "main thread", zelto_CreateContext(),
                       newObjectRecord(), NULL};
  ReferenceObject = emitGood(&Main);
  if (!ReferenceObject.Size || memcmp(ReferenceObject.Data, "\177ELF", 4)) {
    printf("the reference emission gave no ELF object\n");
    exit(1);
  }
  zelto_DestroyTargetMachine(Main.Target);
  zelto_DestroyContext(Main.Context);
}

/* The handlers of the signals the host installed besides its fault handler
 * must be the host's still. */
static void checkHostActions(void) {
  int Signals[3], Count = 0;
  if (Timers) {
    Signals[Count++] = SIGPROF;
    Signals[Count++] = SIGALRM;
  }
  if (SuspendSignal)
    Signals[Count++] = SuspendSignal;
  for (int I = 0; I < Count; ++I) {
    struct sigaction Now;
    sigaction(Signals[I], NULL, &Now);
    void *Handler = Now.sa_flags & SA_SIGINFO ? (void *)Now.sa_sigaction
                                              : (void *)Now.sa_handler;
    if (Handler != (void *)tick && Handler != (void *)suspendRequest)
      fail(ActionsNotTheHosts, "the action of signal %d is not the host's",
           Signals[I]);
  }
}

/* Waits until every request sent to a thread that takes them was taken. */
static void checkSuspendRequests(void) {
  for (int Waited = 0; Waited < 10000; ++Waited) {
    int Outstanding = 0;
    for (int I = 0; I < NumThreads; ++I)
      Outstanding |= !Registry[I].Blocks && atomic_load(&Registry[I].Sent) !=
                                                atomic_load(&Registry[I].Taken);
    if (!Outstanding)
      break;
    struct timespec Millisecond = {0, 1000 * 1000};
    nanosleep(&Millisecond, NULL);
  }
  for (int I = 0; I < NumThreads; ++I) {
    unsigned long Sent = atomic_load(&Registry[I].Sent);
    unsigned long Taken = atomic_load(&Registry[I].Taken);
    if (Registry[I].Blocks && Taken)
      fail(SuspendsThroughMask, "thread %d blocks every signal yet took %lu", I,
           Taken);
    else if (!Registry[I].Blocks && Taken != Sent)
      fail(SuspendsLost, "thread %d: %lu sent, %lu taken", I, Sent, Taken);
  }
}

static void sleepFor(double Duration) {
  struct timespec Start, Now;
  clock_gettime(CLOCK_MONOTONIC, &Start);
  do {
    struct timespec Step = {0, 10 * 1000 * 1000};
    nanosleep(&Step, NULL);
    clock_gettime(CLOCK_MONOTONIC, &Now);
  } while ((double)(Now.tv_sec - Start.tv_sec) +
               (double)(Now.tv_nsec - Start.tv_nsec) / 1e9 <
           Duration);
}

int main(int Argc, char **Argv) {
  if (!parseArguments(Argc, Argv)) {
    fprintf(stderr,
            "usage: %s [--install-after-link] [--timers] [--suspend=rt|usr2] "
            "[--block-signals] [--swap-alt-stacks] SECONDS SCRATCH LINK_A.o "
            "LINK_B.o LINKED DAMAGED.bc...\n",
            Argv[0]);
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  ReferenceLink = readFile(Linked);
  DamagedInputs = calloc(NumDamaged, sizeof *DamagedInputs);
  for (int I = 0; I < NumDamaged; ++I)
    DamagedInputs[I] = readFile(DamagedPaths[I]);
  pthread_rwlockattr_t WriterFirst;
  pthread_rwlockattr_init(&WriterFirst);
  pthread_rwlockattr_setkind_np(&WriterFirst,
                                PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&LibraryWork, &WriterFirst);

  setUpThreadSignals("main thread", 0, 1);
  installHostSignals();
  if (!InstallAfterLink)
    installHostFaultHandler();
  makeReferences();
  if (Timers)
    setTimers(1000);

  pthread_t Threads[NumThreads], Suspender;
  for (int I = 0; I < NumHostThreads; ++I)
    pthread_create(&Threads[I], NULL, hostThread, (void *)(intptr_t)I);
  for (int I = 0; I < NumStageThreads; ++I)
    pthread_create(&Threads[NumHostThreads + I], NULL, stageThread,
                   (void *)(intptr_t)I);
  if (SuspendSignal)
    pthread_create(&Suspender, NULL, suspender, NULL);
  sleepFor(Seconds);
  if (SuspendSignal) {
    atomic_store(&StopSuspending, 1);
    pthread_join(Suspender, NULL);
    checkSuspendRequests();
  }
  atomic_store(&Stop, 1);
  for (int I = 0; I < NumThreads; ++I)
    pthread_join(Threads[I], NULL);
  if (Timers) {
    setTimers(0);
    if (!atomic_load(&Counts[ProfTicks]) || !atomic_load(&Counts[AlarmTicks]))
      fail(TicksMissing, "SIGPROF or SIGALRM never reached the host");
  }

  /* The host's handler is still in front of its own faults, on a thread that
   * made none before. */
  Role = RoleHost;
  for (RecoverByJump = 0; RecoverByJump < 2; ++RecoverByJump)
    if (nullCheckHandled())
      atomic_fetch_add(&Counts[RecoverByJump ? ChecksByJump : ChecksByPc], 1);
    else
      fail(ChecksNotHandledOnce, "main thread: the final null check");
  checkThreadSignals("the run");
  checkHostActions();
  /* A handler installed after the library's stays in front of it, so every
   * stage crash passes through it on its way to the library. */
  if (InstallAfterLink && atomic_load(&Counts[FaultsPassedOn]) <
                              atomic_load(&Counts[DamagedRefused]))
    fail(StageFaultsBypassedHost, "%lu faults passed on for %lu damaged reads",
         atomic_load(&Counts[FaultsPassedOn]),
         atomic_load(&Counts[DamagedRefused]));

  for (int I = 0; I < NumCounts; ++I)
    printf("%s: %lu\n", CountNames[I], atomic_load(&Counts[I]));
  if (SuspendSignal) {
    unsigned long Sent = 0, Taken = 0;
    for (int I = 0; I < NumThreads; ++I) {
      Sent += atomic_load(&Registry[I].Sent);
      Taken += atomic_load(&Registry[I].Taken);
    }
    printf("suspend signals sent: %lu, taken by the host's handler: %lu\n",
           Sent, Taken);
  }
  int Failed = 0;
  for (int I = 0; I < NumFailures; ++I)
    if (atomic_load(&Failures[I])) {
      printf("FAILED: %s: %lu\n", FailureNames[I], atomic_load(&Failures[I]));
      Failed = 1;
    }
  if (Failed)
    return 1;
  printf("every check held\n");
  return 0;
}
