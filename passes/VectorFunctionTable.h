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
// math declarations that finalisation leaves, and LLVM's math intrinsics.
// Wider forms only for the AVX kinds. The conditional abort has none: a
// widened check would test a whole chunk of iterations at one point of the
// body, so it could report a later iteration or a later check first and let
// the chunk's stores pass the abort. The rows refer to names the table owns,
// so it outlives every use of its rows.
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
