// Each entry point given the host indices of every function it reaches.

#include "EarlyIndexMetaGroupPass.h"
#include "OwnPasses.h"
#include "ZeltoNames.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/CallGraph.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-early-index-meta-group"

STATISTIC(NumEntryPointsGrouped,
          "Entry points given the indices of what they reach");

namespace {

MDNode *indexMeta(const CallGraphNode &Node) {
  const Function *F = Node.getFunction();
  return F ? F->getMetadata(IndexMetaName) : nullptr;
}

// Depth-first from Root, collecting each taken node's own index. A node pushed
// from several call sites before it is first taken is taken, and collected,
// once per push; the repeats are kept.
SmallVector<Metadata *, 8> collectIndices(CallGraphNode &Root) {
  SmallVector<Metadata *, 8> Indices;
  SmallVector<CallGraphNode *, 16> Stack{&Root};
  SmallPtrSet<CallGraphNode *, 16> Visited;
  while (!Stack.empty()) {
    CallGraphNode *Node = Stack.pop_back_val();
    Visited.insert(Node);
    if (MDNode *Index = indexMeta(*Node); Index && Index->getNumOperands())
      Indices.push_back(Index->getOperand(0));
    for (const CallGraphNode::CallRecord &Call : *Node)
      if (Call.second->getFunction() && !Visited.count(Call.second))
        Stack.push_back(Call.second);
  }
  return Indices;
}

} // namespace

PreservedAnalyses EarlyIndexMetaGroupPass::run(Module &M,
                                               ModuleAnalysisManager &) {
  CallGraph Graph(M);
  SmallVector<std::pair<Function *, SmallVector<Metadata *, 8>>, 8> Groups;
  for (const CallGraphNode::CallRecord &Call :
       *Graph.getExternalCallingNode()) {
    Function *Root = Call.second->getFunction();
    // A link-once ODR copy may be replaced by another module's at link time,
    // so it is no entry point of this module's own.
    if (!Root || Root->hasLinkOnceODRLinkage() || !indexMeta(*Call.second))
      continue;
    Groups.emplace_back(Root, collectIndices(*Call.second));
  }

  // Replaced only after every walk, so each walk reads the indices as given.
  bool Changed = false;
  for (auto &[Root, Indices] : Groups) {
    if (Indices.empty())
      continue;
    LLVM_DEBUG(dbgs() << Root->getName() << " reaches " << Indices.size()
                      << " indices\n");
    ++NumEntryPointsGrouped;
    Root->setMetadata(IndexMetaName, MDNode::get(M.getContext(), Indices));
    Changed = true;
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addEarlyIndexMetaGroupPass(ModulePassManager &MPM) {
  MPM.addPass(EarlyIndexMetaGroupPass());
}
