#include "DebugInfoMoveExportsPass.h"
#include "OwnPasses.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

#include <string>

using namespace llvm;

namespace {

// WebAssembly's CPU kinds.
bool isWebAssembly(int32_t CpuKind) { return CpuKind == 7 || CpuKind == 13; }

// An export whose subprogram already carries its name has nothing to move:
// renaming it would only push the wrapper off the export name.
bool hasBodyToMove(const Function &F) {
  if (!F.hasExternalLinkage() || !F.hasDLLExportStorageClass())
    return false;
  const DISubprogram *SP = F.getSubprogram();
  return SP && !SP->getName().empty() && SP->getName() != F.getName();
}

// Builds, under F's former export name, the exported wrapper that calls F
// with its own arguments and returns what F returns.
void makeExportWrapper(Function &F, StringRef ExportName) {
  Function *W = zelto_CloneFunctionWithoutBodyToModule(&F, F.getParent());
  W->setMetadata("zelto.index.meta", F.getMetadata("zelto.index.meta"));
  W->setLinkage(GlobalValue::ExternalLinkage);
  W->setDLLStorageClass(GlobalValue::DLLExportStorageClass);
  if (!W->hasDefaultVisibility())
    W->setDSOLocal(true);
  W->setName(ExportName);
  W->setSubprogram(nullptr);

  ZeltoBodyBuilder *Body = zelto_BeginFunctionBody(W, 0);
  ZeltoCallBuilder *Call = zelto_BeginCall(Body, &F, 0);
  for (Argument &A : W->args())
    zelto_AddCallArgument(Body, Call, &A);
  CallInst *Result = zelto_EndCall(Body, Call);
  zelto_CopyFunctionAttributesToCall(W, Result);
  zelto_Return(Body, Result);
  zelto_EndFunctionBody(Body);
}

} // namespace

PreservedAnalyses DebugInfoMoveExportsPass::run(Module &M,
                                                ModuleAnalysisManager &) {
  if (isWebAssembly(Target->cpuKind))
    return PreservedAnalyses::all();
  bool Changed = false;
  // The wrappers are appended during the walk; they have no subprogram, so
  // they never qualify.
  for (Function &F : M) {
    if (!hasBodyToMove(F))
      continue;
    F.setLinkage(GlobalValue::InternalLinkage);
    F.setVisibility(GlobalValue::DefaultVisibility);
    F.setDLLStorageClass(GlobalValue::DefaultStorageClass);
    F.setDSOLocal(true);
    std::string ExportName = F.getName().str();
    F.setName(F.getSubprogram()->getName());
    makeExportWrapper(F, ExportName);
    // The verifier rejects noinline beside alwaysinline.
    F.removeFnAttr(Attribute::AlwaysInline);
    F.addFnAttr(Attribute::NoInline);
    Changed = true;
  }
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void addDebugInfoMoveExportsPass(ModulePassManager &MPM,
                                 ZeltoTargetMachine &Target) {
  MPM.addPass(DebugInfoMoveExportsPass(Target));
}
