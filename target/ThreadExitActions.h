#ifndef ZELTO_TARGET_THREADEXITACTIONS_H
#define ZELTO_TARGET_THREADEXITACTIONS_H

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/SmallVector.h"

// While an instance lives, the destructors of thread_local objects that the
// calling thread creates are kept here instead of running when the thread
// ends. LLD's ELF driver frees its sections from such objects; a thread's end
// runs them after the last frame of ours is gone, where no crash recovery can
// reach, so the link thread runs them itself with runAll.
class ThreadExitActions {
public:
  // What a thread's end runs: Destroy(Object).
  struct Action {
    void (*Destroy)(void *);
    void *Object;
  };

  ThreadExitActions();
  // Destructors that runAll did not run are dropped with their objects.
  ~ThreadExitActions();
  ThreadExitActions(const ThreadExitActions &) = delete;
  ThreadExitActions &operator=(const ThreadExitActions &) = delete;

  // Runs the kept destructors, the last registered first, as a thread's end
  // would, including any registered while they run. An object for which
  // Release returns true has been released by it, and its destructor is
  // dropped.
  void runAll(llvm::function_ref<bool(void *Object)> Release = nullptr);

  // Called by the runtime's registration on the instance's thread.
  void keep(void (*Destroy)(void *), void *Object) {
    Actions.push_back({Destroy, Object});
  }

private:
  llvm::SmallVector<Action, 16> Actions;
};

#endif
