// The C++ runtime's registration of thread_local destructors, taken over on a
// thread that keeps its own.

#include "ThreadExitActions.h"

// glibc's registration, which libstdc++'s __cxa_thread_atexit forwards to.
extern "C" int __cxa_thread_atexit_impl(void (*Destroy)(void *), void *Object,
                                        void *DsoHandle);

namespace {

// Trivially destructible, so reading it never registers a destructor itself.
thread_local ThreadExitActions *keptActions = nullptr;

} // namespace

// The Itanium C++ ABI entry that compiled code calls the first time a thread
// reaches a thread_local object with a destructor. Defined here, it serves the
// library's own code, LLD and LLVM included, in place of libstdc++'s copy.
extern "C" int __cxa_thread_atexit(void (*Destroy)(void *), void *Object,
                                   void *DsoHandle) {
  if (ThreadExitActions *Kept = keptActions) {
    Kept->keep(Destroy, Object);
    return 0;
  }
  return __cxa_thread_atexit_impl(Destroy, Object, DsoHandle);
}

ThreadExitActions::ThreadExitActions() { keptActions = this; }

ThreadExitActions::~ThreadExitActions() { keptActions = nullptr; }

void ThreadExitActions::runAll(llvm::function_ref<bool(void *)> Release) {
  // One at a time: a destructor that crashes leaves the rest kept, and they
  // are dropped rather than run over a broken heap.
  while (!Actions.empty()) {
    Action Next = Actions.pop_back_val();
    if (!Release || !Release(Next.Object))
      Next.Destroy(Next.Object);
  }
}
