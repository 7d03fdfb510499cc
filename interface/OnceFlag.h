#ifndef ZELTO_INTERFACE_ONCEFLAG_H
#define ZELTO_INTERFACE_ONCEFLAG_H

#include <atomic>
#include <cstdint>

// Process-wide one-time work: 0 = not begun, 1 = running, 2 = done. The caller
// that claims the flag runs the work; every other caller spins until it is
// done, so no caller returns before the work is complete.
template <typename Work> void runOnce(std::atomic<int32_t> &Flag, Work W) {
  int32_t Expected = 0;
  if (Flag.compare_exchange_strong(Expected, 1, std::memory_order_acq_rel)) {
    W();
    Flag.fetch_add(1, std::memory_order_release);
    return;
  }
  while (Flag.load(std::memory_order_acquire) != 2) {
  }
}

#endif
