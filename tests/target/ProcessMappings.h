#ifndef ZELTO_TESTS_TARGET_PROCESSMAPPINGS_H
#define ZELTO_TESTS_TARGET_PROCESSMAPPINGS_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// The permissions of the mapping that holds Address, as /proc/self/maps shows
// them ("r-xp"), or empty when nothing is mapped there.
inline std::string mappingPermissions(const void *Address) {
  auto Maps = llvm::MemoryBuffer::getFileAsStream("/proc/self/maps");
  if (!Maps)
    return "";
  auto Target = reinterpret_cast<uint64_t>(Address);
  llvm::SmallVector<llvm::StringRef, 64> Lines;
  (*Maps)->getBuffer().split(Lines, '\n', -1, false);
  for (llvm::StringRef Line : Lines) {
    auto [Range, Rest] = Line.split(' ');
    auto [Low, High] = Range.split('-');
    uint64_t Begin, End;
    if (Low.getAsInteger(16, Begin) || High.getAsInteger(16, End))
      continue;
    if (Target >= Begin && Target < End)
      return Rest.split(' ').first.str();
  }
  return "";
}

// A field of /proc/self/status, such as "VmRSS" or "Threads".
inline long processStatus(llvm::StringRef Field) {
  auto Buffer = llvm::MemoryBuffer::getFileAsStream("/proc/self/status");
  if (!Buffer)
    return -1;
  std::string Status = (*Buffer)->getBuffer().str();
  size_t At = Status.find((Field + ":").str());
  return At == std::string::npos ? -1
                                 : atol(Status.c_str() + At + Field.size() + 1);
}

// While it lives, the process may map only Headroom bytes more than it maps
// now: an allocation of many GiB then fails at once on any machine, however
// much memory it has and however it overcommits.
class AddressSpaceLimit {
public:
  explicit AddressSpaceLimit(rlim_t Headroom) {
    getrlimit(RLIMIT_AS, &Saved);
    rlimit Lowered = Saved;
    Lowered.rlim_cur = rlim_t(processStatus("VmSize")) * 1024 + Headroom;
    setrlimit(RLIMIT_AS, &Lowered);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &Saved); }
  AddressSpaceLimit(const AddressSpaceLimit &) = delete;
  AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

private:
  rlimit Saved;
};

#endif
