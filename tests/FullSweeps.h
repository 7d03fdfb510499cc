#ifndef ZELTO_TESTS_FULLSWEEPS_H
#define ZELTO_TESTS_FULLSWEEPS_H

#include <cstdlib>
#include <cstring>

// Whether the long differential sweeps run whole (ZELTO_FULL_SWEEPS=1, as
// scripts/run-full-sweeps.sh sets it). Otherwise each takes a fixed sample
// that still reaches every row or case it covers, so the default run stays
// inside CI's time.
inline bool fullSweeps() {
  const char *Value = std::getenv("ZELTO_FULL_SWEEPS");
  return Value && std::strcmp(Value, "1") == 0;
}

#endif
