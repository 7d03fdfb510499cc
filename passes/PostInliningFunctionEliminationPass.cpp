// Functions that the inliner left without callers erased.

#include "PostInliningFunctionEliminationPass.h"
#include "OwnPasses.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/CallGraph.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Debug.h"

using namespace llvm;

#define DEBUG_TYPE "zelto-post-inlining-function-elimination"

STATISTIC(NumFunctionsErased, "Functions erased once nothing called them");

namespace {

// The functions reachable from outside the module through direct calls.
SmallPtrSet<const Function *, 32> reachableFunctions(Module &M) {
  CallGraph Graph(M);
  SmallPtrSet<const Function *, 32> Reachable;
  SmallVector<const CallGraphNode *, 32> Worklist;
  auto Visit = [&](const CallGraphNode *Node) {
    const Function *F = Node->getFunction();
    if (F && Reachable.insert(F).second)
      Worklist.push_back(Node);
  };
  for (const CallGraphNode::CallRecord &Root :
       *Graph.getExternalCallingNode()) {
    const Function *F = Root.second->getFunction();
    if (F && !F->hasLinkOnceODRLinkage())
      Visit(Root.second);
  }
  while (!Worklist.empty())
    for (const CallGraphNode::CallRecord &Call : *Worklist.pop_back_val())
      Visit(Call.second);
  return Reachable;
}

} // namespace

// One sweep only: a dead function still called by another dead one keeps its
// use and stays until a later run.
PreservedAnalyses
PostInliningFunctionEliminationPass::run(Module &M, ModuleAnalysisManager &) {
  SmallPtrSet<const Function *, 32> Reachable = reachableFunctions(M);
  SmallVector<Function *, 16> Dead;
  for (Function &F : M)
    if (!Reachable.count(&F) && !F.getName().starts_with("llvm.") &&
        F.use_empty())
      Dead.push_back(&F);
  if (Dead.empty())
    return PreservedAnalyses::all();
  // Bodies go first, so no erased function still refers to another.
  for (Function *F : Dead) {
    LLVM_DEBUG(dbgs() << "Erasing " << F->getName() << "\n");
    ++NumFunctionsErased;
    F->dropAllReferences();
    F->deleteBody();
  }
  for (Function *F : Dead)
    F->eraseFromParent();
  return PreservedAnalyses::none();
}

void addPostInliningFunctionEliminationPass(ModulePassManager &MPM) {
  MPM.addPass(PostInliningFunctionEliminationPass());
}
