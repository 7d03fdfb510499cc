#ifndef ZELTO_PASSES_ZELTOALIASANALYSES_H
#define ZELTO_PASSES_ZELTOALIASANALYSES_H

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/PassManager.h"

// NoAlias for a stack slot of this frame against a global or an incoming
// argument, which cannot point into a slot made after them. A pointer loaded
// from memory is never followed to its address: it may be anything.
class StackAliasAnalysis : public llvm::AAResultBase {
public:
  llvm::AliasResult alias(const llvm::MemoryLocation &LocA,
                          const llvm::MemoryLocation &LocB, llvm::AAQueryInfo &,
                          const llvm::Instruction *);
  // Holds no state, so it never goes stale.
  bool invalidate(llvm::Function &, const llvm::PreservedAnalyses &,
                  llvm::FunctionAnalysisManager::Invalidator &) {
    return false;
  }
};

class StackAliasAnalysisProvider
    : public llvm::AnalysisInfoMixin<StackAliasAnalysisProvider> {
public:
  using Result = StackAliasAnalysis;
  StackAliasAnalysis run(llvm::Function &, llvm::FunctionAnalysisManager &) {
    return StackAliasAnalysis();
  }

private:
  friend llvm::AnalysisInfoMixin<StackAliasAnalysisProvider>;
  static llvm::AnalysisKey Key;
};

// NoAlias for the result of a call whose return is noalias, when it does not
// escape, against an incoming argument or a stack slot.
class ReturnNoAliasAnalysis : public llvm::AAResultBase {
public:
  llvm::AliasResult alias(const llvm::MemoryLocation &LocA,
                          const llvm::MemoryLocation &LocB, llvm::AAQueryInfo &,
                          const llvm::Instruction *);
  bool invalidate(llvm::Function &, const llvm::PreservedAnalyses &,
                  llvm::FunctionAnalysisManager::Invalidator &) {
    return false;
  }
};

class ReturnNoAliasAnalysisProvider
    : public llvm::AnalysisInfoMixin<ReturnNoAliasAnalysisProvider> {
public:
  using Result = ReturnNoAliasAnalysis;
  ReturnNoAliasAnalysis run(llvm::Function &, llvm::FunctionAnalysisManager &) {
    return ReturnNoAliasAnalysis();
  }

private:
  friend llvm::AnalysisInfoMixin<ReturnNoAliasAnalysisProvider>;
  static llvm::AnalysisKey Key;
};

#endif
