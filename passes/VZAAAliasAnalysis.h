#ifndef ZELTO_PASSES_VZAAALIASANALYSIS_H
#define ZELTO_PASSES_VZAAALIASANALYSIS_H

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/PassManager.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace llvm {
class DataLayout;
class DIType;
class Function;
class Module;
class StructType;
class Type;
} // namespace llvm

// Answers NoAlias when two pointers are reached from one root through
// different struct members that the front end marked disjoint ("vzaa."
// records), typed by the roots' debug types and "zelto.typemap".
//
// What the front end promises when it marks members disjoint:
// - an object reachable through one disjoint member is never reachable
//   through another, at any time: paths compare loads without regard to when
//   they run;
// - a subprogram's type array holds the return type and then exactly one type
//   per IR argument, hidden and sret parameters included; any other count
//   makes the function's arguments unusable as roots;
// - struct names are unique in the context: a second struct "S" in the same
//   context becomes "S.0" while its record may stay "vzaa.S", and its facts
//   are lost (one context per module keeps them).
// Calls keep LLVM's default effects: kernels read and write memory.
class VZAAAliasAnalysis : public llvm::AAResultBase {
public:
  // Element 0 the struct's flag, element k + 1 member k's tag; absent ones
  // read 0.
  using StructInfo = llvm::SmallVector<uint32_t, 8>;

  // Shared by the provider and every result it hands out, so that a rebuild
  // is seen by all of them.
  struct Tables {
    llvm::DenseMap<llvm::StructType *, StructInfo> StructInfos;
    llvm::DenseMap<const llvm::DIType *, llvm::Type *> DebugToIR;
    llvm::DenseMap<llvm::Type *, const llvm::DIType *> IRToDebug;
    const llvm::Module *M = nullptr;
    const llvm::DataLayout *DL = nullptr;
  };

  explicit VZAAAliasAnalysis(std::shared_ptr<Tables> Shared)
      : Shared(std::move(Shared)) {}

  llvm::AliasResult alias(const llvm::MemoryLocation &LocA,
                          const llvm::MemoryLocation &LocB,
                          llvm::AAQueryInfo &AAQI, const llvm::Instruction *);

  // Stays valid within its module; a function of another module rebuilds
  // the shared tables.
  bool invalidate(llvm::Function &F, const llvm::PreservedAnalyses &,
                  llvm::FunctionAnalysisManager::Invalidator &);

  static void rebuildForModule(Tables &T, const llvm::Module &M);

private:
  std::shared_ptr<Tables> Shared;
};

// The types of F's subprogram, when it has one per argument plus the return:
// a hidden parameter missing from the list would shift every argument's type.
std::optional<llvm::DITypeRefArray> subprogramTypes(const llvm::Function &F);

class VZAAAliasAnalysisProvider
    : public llvm::AnalysisInfoMixin<VZAAAliasAnalysisProvider> {
public:
  using Result = VZAAAliasAnalysis;
  VZAAAliasAnalysis run(llvm::Function &F, llvm::FunctionAnalysisManager &);

private:
  friend llvm::AnalysisInfoMixin<VZAAAliasAnalysisProvider>;
  static llvm::AnalysisKey Key;
  std::shared_ptr<VZAAAliasAnalysis::Tables> Shared =
      std::make_shared<VZAAAliasAnalysis::Tables>();
};

#endif
