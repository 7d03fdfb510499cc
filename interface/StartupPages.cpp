// Page tables for the memory that loading the library is about to touch.
//
// Linked into the shared library only, whose linker script marks the gathered
// start-up code. The static constructors touch all of that code and every page
// of the zero-initialised data (LLVM's option objects live there); faulting
// those pages in one at a time costs several times more than one request for
// the whole range, on virtual machines an order of magnitude more.

#include <sys/mman.h>

#include <cstdint>

extern "C" char __zelto_startup_text_begin[], __zelto_startup_text_end[];
extern "C" char __bss_start[], _end[];

namespace {

// Kernels before Linux 5.14 refuse the request; the pages then fault in as
// they are touched, as without it.
void populate(const char *Begin, const char *End, int Advice) {
  const uintptr_t PageMask = 4095;
  uintptr_t First = reinterpret_cast<uintptr_t>(Begin) & ~PageMask;
  uintptr_t Last = (reinterpret_cast<uintptr_t>(End) + PageMask) & ~PageMask;
  madvise(reinterpret_cast<void *>(First), Last - First, Advice);
}

// Runs before every other constructor of the library.
__attribute__((constructor(101))) void populateStartupPages() {
  populate(__zelto_startup_text_begin, __zelto_startup_text_end,
           MADV_POPULATE_READ);
  populate(__bss_start, _end, MADV_POPULATE_WRITE);
}

} // namespace
