// LLD's thread_local allocators, found by their vtables.

#include "LinkerThreadAllocators.h"

#include "lld/Common/Memory.h"

#include <cstring>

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

} // namespace

bool releaseSectionAllocator(void *Object) {
  const AllocatorKind *Kind = kindOf(Object);
  if (!Kind || !Kind->Sections)
    return false;
  releaseSlabs(Object);
  return true;
}
