#ifndef ZELTO_TARGET_LINKERTHREADALLOCATORS_H
#define ZELTO_TARGET_LINKERTHREADALLOCATORS_H

#include "ThreadExitActions.h"

// LLD's ELF driver builds sections and symbols in thread_local allocators
// (lld::SpecificAlloc<T>), which free what they hold only when their thread
// ends. A link's own thread ends with the link, but the worker threads that a
// link with --threads above 1 uses are LLVM's, and live as long as the
// process: their allocators are emptied after each link instead.

// Whether Object, a thread_local object being registered for destruction, is
// one of LLD's allocators.
bool isLinkerThreadAllocator(const void *Object);

// Gives back the memory of Object, one of LLD's allocators, without
// destroying what was built in it, when it is an allocator of input sections:
// after a link that stopped, one of them may be half-built. Returns whether it
// did; the allocator stays usable.
bool releaseSectionAllocator(void *Object);

// Keeps Object, an allocator of a worker thread, for emptyWorkerAllocators.
// Returns what the thread's end must run in place of Destroy(Object), which
// it includes.
ThreadExitActions::Action keepWorkerAllocator(void (*Destroy)(void *),
                                              void *Object);

// Empties the allocators of the worker threads, destroying what they built.
// Runs between links, when no worker runs a link's tasks. A stop (LLD's fatal
// error) on a worker thread ends the process, so what they built is whole.
void emptyWorkerAllocators();

#endif
