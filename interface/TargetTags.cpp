/*
 * Reads a module's target CPU kind from its module flag and marks functions with an empty metadata
 * node under the same name, finding or creating functions by name.
 */
#include "TargetTags.h"
#include "Fatal.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

using namespace llvm;

int32_t getModuleTargetCpuKind(const Module &M) {
  auto *Flag = mdconst::dyn_extract_or_null<ConstantInt>(
      M.getModuleFlag(TargetMetaName));
  if (!Flag)
    zeltoFatal("Module '" + M.getModuleIdentifier() +
               "' has no target CPU kind: bind it with "
               "zelto_SetTargetMachineForModule first.");
  // The flag's value is read zero-extended and then narrowed to int32_t.
  return static_cast<int32_t>(Flag->getZExtValue());
}

void tagFunctionWithTargetMeta(Function &F) {
  F.setMetadata(TargetMetaName, MDNode::get(F.getContext(), {}));
}

Function *getOrInsertTargetFunction(Module &M, StringRef Name, FunctionType *Ty,
                                    bool Tag) {
  GlobalValue *Existing = M.getNamedValue(Name);
  if (Existing && !isa<Function>(Existing))
    zeltoFatal("Function name '" + Name +
               "' is taken by a global that is not a function");
  // Untagged requests use getOrInsertFunction, which may reuse a function of another type.
  if (!Tag)
    return cast<Function>(M.getOrInsertFunction(Name, Ty).getCallee());
  // A tagged request reuses an existing function as it is, without adding the tag; only a newly
  // created one is tagged.
  if (Existing)
    return cast<Function>(Existing);
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage, Name, M);
  tagFunctionWithTargetMeta(*F);
  return F;
}
