// LLD's thread_local allocators, found by their vtables and emptied between
// links.

#include "LinkerThreadAllocators.h"

#include "lld/Common/Memory.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"

#include <cstring>
#include <memory>
#include <mutex>

using namespace llvm;

// The vtables of the allocators, made hidden in the library.
namespace linkerallocators {
#define LINKER_THREAD_ALLOCATOR(VTABLE, SECTIONS)                              \
  extern const void *const VTABLE[] asm(#VTABLE)                               \
      __attribute__((visibility("hidden")));
#include "LinkerThreadAllocators.def"
} // namespace linkerallocators

namespace {

struct AllocatorKind {
  const void *const *VTable;
  bool Sections;
};

constexpr AllocatorKind Kinds[] = {
#define LINKER_THREAD_ALLOCATOR(VTABLE, SECTIONS)                              \
  {linkerallocators::VTABLE, SECTIONS},
#include "LinkerThreadAllocators.def"
};

// Every kind has one layout: its vtable pointer, then a
// SpecificBumpPtrAllocator, which is one BumpPtrAllocator whatever its type.
using AnyAllocator = lld::SpecificAlloc<char>;

const AllocatorKind *kindOf(const void *Object) {
  // An object's vtable pointer points past the offset-to-top and type-info
  // entries. Object is a thread_local object with a destructor: its first
  // word can be read whatever it is, and is only compared.
  constexpr unsigned EntriesBeforeFunctions = 2;
  const void *Table;
  std::memcpy(&Table, Object, sizeof Table);
  for (const AllocatorKind &Kind : Kinds)
    if (Table == Kind.VTable + EntriesBeforeFunctions)
      return &Kind;
  return nullptr;
}

void releaseSlabs(void *Object) {
  static_cast<AnyAllocator *>(Object)->alloc = SpecificBumpPtrAllocator<char>();
}

struct WorkerAllocator {
  void (*Destroy)(void *);
  void *Object;
  // The allocator as it was built, empty: destroying it leaves nothing to
  // rebuild it from but these bytes, which a new allocator at the same
  // address would hold again (its slab lists point into itself).
  alignas(AnyAllocator) unsigned char Empty[sizeof(AnyAllocator)];
};

struct WorkerAllocators {
  std::mutex Lock;
  SmallVector<std::unique_ptr<WorkerAllocator>, 16> List;
};

// Never destroyed: worker threads end after the library's statics are gone.
WorkerAllocators &workerAllocators() {
  static auto *Allocators = new WorkerAllocators;
  return *Allocators;
}

void forgetAndDestroy(void *Entry) {
  auto *Worker = static_cast<WorkerAllocator *>(Entry);
  void (*Destroy)(void *) = Worker->Destroy;
  void *Object = Worker->Object;
  {
    WorkerAllocators &Allocators = workerAllocators();
    std::lock_guard<std::mutex> Guard(Allocators.Lock);
    erase_if(Allocators.List,
             [&](const auto &Kept) { return Kept.get() == Worker; });
  }
  Destroy(Object);
}

} // namespace

bool isLinkerThreadAllocator(const void *Object) {
  return kindOf(Object) != nullptr;
}

bool releaseSectionAllocator(void *Object) {
  const AllocatorKind *Kind = kindOf(Object);
  if (!Kind || !Kind->Sections)
    return false;
  releaseSlabs(Object);
  return true;
}

ThreadExitActions::Action keepWorkerAllocator(void (*Destroy)(void *),
                                              void *Object) {
  auto Worker = std::make_unique<WorkerAllocator>();
  Worker->Destroy = Destroy;
  Worker->Object = Object;
  std::memcpy(Worker->Empty, Object, sizeof Worker->Empty);
  WorkerAllocator *Entry = Worker.get();
  {
    WorkerAllocators &Allocators = workerAllocators();
    std::lock_guard<std::mutex> Guard(Allocators.Lock);
    Allocators.List.push_back(std::move(Worker));
  }
  return {forgetAndDestroy, Entry};
}

void emptyWorkerAllocators() {
  WorkerAllocators &Allocators = workerAllocators();
  std::lock_guard<std::mutex> Guard(Allocators.Lock);
  for (const auto &Worker : Allocators.List) {
    Worker->Destroy(Worker->Object);
    std::memcpy(Worker->Object, Worker->Empty, sizeof Worker->Empty);
  }
}
