#ifndef ZELTO_TESTS_TARGET_PROCESSMAPPINGS_H
#define ZELTO_TESTS_TARGET_PROCESSMAPPINGS_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

#include <cstdint>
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

#endif
