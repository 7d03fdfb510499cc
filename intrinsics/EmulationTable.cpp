// The by-name emulation table and its lookup, which costs hash comparisons
// only: no allocation, one text comparison per hash match.

#include "EmulationTable.h"

#include <cstring>

using namespace llvm;

constexpr EmulationRow EmulationHandlerTable[NumEmulationRows] = {
#define EMULATION_ROW(Name, Argc, Routine) {Name, Argc, Routine},
#include "EmulationTable.def"
};

namespace {

constexpr std::array<uint32_t, NumEmulationRows> hashRowNames() {
  std::array<uint32_t, NumEmulationRows> Hashes = {};
  for (unsigned I = 0; I < NumEmulationRows; ++I)
    Hashes[I] = EmulationNameHash(EmulationHandlerTable[I].Name);
  return Hashes;
}

} // namespace

// Computed while compiling, so the array is read-only data from the start.
constexpr std::array<uint32_t, NumEmulationRows> EmulationRowHashes =
    hashRowNames();

Value *emitEmulation(BodyBuilder *builder, const char *name, int32_t argc,
                     Value **args, int32_t imm) {
  uint32_t Hash = EmulationNameHash(name);
  for (unsigned I = 0; I < NumEmulationRows; ++I) {
    const EmulationRow &Row = EmulationHandlerTable[I];
    if (EmulationRowHashes[I] == Hash && Row.Argc == argc &&
        std::strcmp(Row.Name, name) == 0)
      return Row.Routine(builder, argc, args, imm);
  }
  return nullptr;
}
