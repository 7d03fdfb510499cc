// The wrapper that keeps an export's name while its body moves.

#include "ExportWrapper.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"

#include <string>

using namespace llvm;

namespace {

// Code outside the module reaches the export by its name, so code inside must
// take the same address wherever it takes one (tables, comparisons, aliases,
// arguments). Direct calls stay with the moved body.
void redirectAddressUses(Function &F, Function &W) {
  F.replaceUsesWithIf(&W, [](Use &U) {
    auto *Call = dyn_cast<CallBase>(U.getUser());
    return !Call || !Call->isCallee(&U);
  });
}

} // namespace

Function *moveExportBehindWrapper(Function &F, StringRef InnerName,
                                  void (*Enter)(BodyBuilder &),
                                  void (*Leave)(BodyBuilder &)) {
  F.setLinkage(GlobalValue::InternalLinkage);
  F.setVisibility(GlobalValue::DefaultVisibility);
  F.setDLLStorageClass(GlobalValue::DefaultStorageClass);
  F.setDSOLocal(true);
  std::string ExportName = F.getName().str();
  F.setName(InnerName);

  Function *W = zelto_CloneFunctionWithoutBodyToModule(&F, F.getParent());
  W->setMetadata(IndexMetaName, F.getMetadata(IndexMetaName));
  W->setLinkage(GlobalValue::ExternalLinkage);
  W->setDLLStorageClass(GlobalValue::DLLExportStorageClass);
  if (!W->hasDefaultVisibility())
    W->setDSOLocal(true);
  W->setName(ExportName);
  W->setSubprogram(nullptr);
  redirectAddressUses(F, *W);

  ZeltoBodyBuilder *Body = zelto_BeginFunctionBody(W, 0);
  if (Enter)
    Enter(*Body);
  ZeltoCallBuilder *Call = zelto_BeginCall(Body, &F, 0);
  for (Argument &A : W->args())
    zelto_AddCallArgument(Body, Call, &A);
  CallInst *Result = zelto_EndCall(Body, Call);
  zelto_CopyFunctionAttributesToCall(W, Result);
  if (Leave)
    Leave(*Body);
  zelto_Return(Body, Result);
  zelto_EndFunctionBody(Body);

  // The verifier rejects noinline beside alwaysinline.
  F.removeFnAttr(Attribute::AlwaysInline);
  F.addFnAttr(Attribute::NoInline);
  return W;
}
