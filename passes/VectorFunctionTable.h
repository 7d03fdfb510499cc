#ifndef ZELTO_PASSES_VECTORFUNCTIONTABLE_H
#define ZELTO_PASSES_VECTORFUNCTIONTABLE_H

#include "llvm/Analysis/TargetLibraryInfo.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace llvm {
class LLVMContext;
} // namespace llvm

// The scalar functions the loop vectoriser may replace by vector forms: the
// conditional abort, the math declarations that finalisation leaves, and
// LLVM's math intrinsics. Wider forms only for the AVX kinds. The rows refer
// to names the table owns, so it outlives every use of its rows.
class VectorFunctionTable {
public:
  VectorFunctionTable(llvm::LLVMContext &Context, int32_t CpuKind);
  VectorFunctionTable(const VectorFunctionTable &) = delete;
  VectorFunctionTable &operator=(const VectorFunctionTable &) = delete;

  llvm::ArrayRef<llvm::VecDesc> rows() const { return Rows; }

private:
  llvm::StringRef keep(std::string Text);
  void addRow(std::string Scalar, std::string Vector, unsigned Lanes,
              std::string Prefix);

  std::deque<std::string> Names;
  std::vector<llvm::VecDesc> Rows;
};

#endif
