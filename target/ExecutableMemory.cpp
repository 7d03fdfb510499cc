// Raw page mappings for code the host writes itself.

#include "Fatal.h"
#include "zelto.h"

#include "llvm/Support/Memory.h"

#include <system_error>

using namespace llvm;

namespace {

unsigned getProtectionFlags(uint32_t Flags) {
  unsigned Protection = 0;
  if (Flags & ZELTO_MEMORY_READ)
    Protection |= sys::Memory::MF_READ;
  if (Flags & ZELTO_MEMORY_WRITE)
    Protection |= sys::Memory::MF_WRITE;
  if (Flags & ZELTO_MEMORY_EXECUTE)
    Protection |= sys::Memory::MF_EXEC;
  // LLVM knows no protection for write and execute without read (it would map
  // an undefined one); x86 pages that can be written are readable anyway.
  if ((Protection & sys::Memory::MF_WRITE) &&
      (Protection & sys::Memory::MF_EXEC))
    Protection |= sys::Memory::MF_READ;
  return Protection;
}

void *allocateMemory(uint32_t Size, unsigned Protection) {
  // Nor does LLVM know a mapping without any access.
  if (!Protection)
    return nullptr;
  std::error_code Error;
  return sys::Memory::allocateMappedMemory(Size, nullptr, Protection, Error)
      .base();
}

} // namespace

extern "C" void *zelto_AllocateMemory(uint32_t size, uint32_t flags) {
  return allocateMemory(size, getProtectionFlags(flags));
}

extern "C" void zelto_FreeMemory(void *base, uint32_t size) {
  sys::MemoryBlock Block(base, size);
  (void)sys::Memory::releaseMappedMemory(Block);
}

extern "C" void zelto_JitWrite(void *destination, const void *source,
                               uint32_t length) {
  requireEntries(destination, length, __func__, "destination");
  requireEntries(source, length, __func__, "source");
  // Byte by byte from the lowest address, as the host expects for ranges that
  // overlap; the compiler must not turn this into a library copy.
  auto *To = static_cast<volatile uint8_t *>(destination);
  auto *From = static_cast<const uint8_t *>(source);
  for (uint32_t I = 0; I < length; ++I)
    To[I] = From[I];
}
