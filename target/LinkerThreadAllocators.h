#ifndef ZELTO_TARGET_LINKERTHREADALLOCATORS_H
#define ZELTO_TARGET_LINKERTHREADALLOCATORS_H

// LLD's ELF driver builds sections and symbols in thread_local allocators
// (lld::SpecificAlloc<T>), which free what they hold only when their thread
// ends: a link's own thread, which ends with the link.

// Gives back the memory of Object, one of LLD's allocators, without
// destroying what was built in it, when it is an allocator of input sections:
// after a link that stopped, one of them may be half-built. Returns whether it
// did; the allocator stays usable.
bool releaseSectionAllocator(void *Object);

#endif
