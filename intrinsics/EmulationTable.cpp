// The by-name emulation table and its lookup: a binary search over the row
// hashes, one text comparison, no allocation; and the CPU kind rows build for.

#include "EmulationTable.h"
#include "CpuKind.h"
#include "HostCpu.h"
#include "TargetTags.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicsAArch64.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Module.h"

#include <algorithm>
#include <cstring>

using namespace llvm;

// A bound row's routine is a lambda without captures: a plain function of its
// own even where another row binds the same generic routine and parameters,
// so only the rows that name one routine share it.
constexpr EmulationRow EmulationHandlerTable[NumEmulationRows] = {
#define EMULATION_ROW(Name, Argc, Routine) {Name, Argc, Routine},
#define EMULATION_ROW_BOUND(Name, Argc, Generic, ...)                          \
  {Name, Argc,                                                                 \
   [](BodyBuilder *B, int32_t, Value **Args, int32_t Imm) -> Value * {         \
     return Generic(B, Args, Imm __VA_OPT__(, ) __VA_ARGS__);                  \
   }},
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

namespace {

struct HashedRow {
  uint32_t Hash;
  uint32_t Row;
};

// The rows ordered by hash, for a binary search in place of a scan of all of
// them. The row names' hashes are distinct, so at most one row can match.
constexpr std::array<HashedRow, NumEmulationRows> sortRowsByHash() {
  std::array<HashedRow, NumEmulationRows> Sorted = {};
  for (uint32_t I = 0; I < NumEmulationRows; ++I) {
    uint32_t J = I;
    for (; J > 0 && Sorted[J - 1].Hash > EmulationRowHashes[I]; --J)
      Sorted[J] = Sorted[J - 1];
    Sorted[J] = {EmulationRowHashes[I], I};
  }
  return Sorted;
}

constexpr std::array<HashedRow, NumEmulationRows> RowsByHash = sortRowsByHash();

constexpr bool hashesAreDistinct() {
  for (unsigned I = 1; I < NumEmulationRows; ++I)
    if (RowsByHash[I - 1].Hash == RowsByHash[I].Hash)
      return false;
  return true;
}
static_assert(hashesAreDistinct(), "two row names share a hash");

} // namespace

Value *emitEmulation(BodyBuilder *builder, const char *name, int32_t argc,
                     Value **args, int32_t imm) {
  uint32_t Hash = EmulationNameHash(name);
  const HashedRow *Candidate = std::lower_bound(
      RowsByHash.begin(), RowsByHash.end(), Hash,
      [](const HashedRow &Row, uint32_t Hash) { return Row.Hash < Hash; });
  if (Candidate == RowsByHash.end() || Candidate->Hash != Hash)
    return nullptr;
  const EmulationRow &Row = EmulationHandlerTable[Candidate->Row];
  if (Row.Argc != argc || std::strcmp(Row.Name, name) != 0)
    return nullptr;
  return Row.Routine(builder, argc, args, imm);
}

int32_t getRowCpuKind(const Module &M) {
  auto *Flag = mdconst::dyn_extract_or_null<ConstantInt>(
      M.getModuleFlag(TargetMetaName));
  if (!Flag)
    return ZELTO_CPU_AUTO;
  auto Kind = static_cast<int32_t>(Flag->getZExtValue());
  // Ahead-of-time records turn "auto" into a kind on Windows, macOS and Linux,
  // so an x86-64 macOS or Linux module of "auto" is a JIT module, whose
  // machine has the host's instruction sets.
  const Triple &T = M.getTargetTriple();
  if (Kind == ZELTO_CPU_AUTO && T.getArch() == Triple::x86_64 &&
      (T.isOSLinux() || T.isOSDarwin()))
    return getHostCpuKind();
  return Kind;
}

void adaptRowsToModuleCpuKind(Module &M) {
  int32_t Kind = getRowCpuKind(M);
  adaptCmpSdToCpuKind(M, Kind);
  adaptFusedRowsToCpuKind(M, Kind);
}
