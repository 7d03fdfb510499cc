#ifndef ZELTO_TESTS_GUARDEDPAGES_H
#define ZELTO_TESTS_GUARDEDPAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// Pages of data between two inaccessible pages; an area of n bytes is placed
// against the lower guard or against the upper one.
class GuardedPages {
public:
  explicit GuardedPages(size_t Bytes) {
    Page = sysconf(_SC_PAGESIZE);
    Data = (Bytes + Page - 1) / Page * Page;
    Base = static_cast<uint8_t *>(mmap(nullptr, Data + 2 * Page,
                                       PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(Base, Page, PROT_NONE);
    mprotect(Base + Page + Data, Page, PROT_NONE);
  }
  ~GuardedPages() { munmap(Base, Data + 2 * Page); }
  GuardedPages(const GuardedPages &) = delete;
  GuardedPages &operator=(const GuardedPages &) = delete;

  uint8_t *area(size_t Bytes, bool AgainstUpper) {
    return AgainstUpper ? Base + Page + Data - Bytes : Base + Page;
  }

private:
  size_t Page;
  size_t Data;
  uint8_t *Base;
};

#endif
