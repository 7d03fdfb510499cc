// Calls of Arm Neon functions by name: the embedded Arm Neon modules define
// them, and finalisation later copies the bodies into the host's module.

#include "ArmNeonCalls.h"
#include "BodyBuilder.h"
#include "Fatal.h"
#include "ZeltoCustomContext.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

// The module the triple takes "zelto_armneon_" names from; "zelto_arm64_"
// names always come from the AArch64 extensions module.
ZeltoCustomContext::ArmNeonModuleType armNeonModuleFor(const Module &M,
                                                       StringRef Name) {
  const Triple &T = M.getTargetTriple();
  switch (T.getArch()) {
  case Triple::arm:
  case Triple::armeb:
  case Triple::aarch64:
  case Triple::aarch64_be:
  case Triple::aarch64_32:
    break;
  default:
    zeltoFatal("Unsupported Arm triple: `" + T.str() + "`");
  }
  if (Name.starts_with(ArmNeon64Prefix))
    return ZeltoCustomContext::ArmNeon64Ext;
  return T.isAArch64() ? ZeltoCustomContext::ArmNeon64
                       : ZeltoCustomContext::ArmNeon32;
}

bool fitsParameters(const FunctionType &Ty, ArrayRef<Value *> Args) {
  if (Ty.getNumParams() != Args.size())
    return false;
  for (unsigned I = 0; I < Args.size(); ++I)
    if (Ty.getParamType(I) != Args[I]->getType())
      return false;
  return true;
}

} // namespace

Value *emitArmNeonCall(BodyBuilder &Builder, const char *Name,
                       ArrayRef<Value *> Args) {
  Module &M = *Builder.GetInsertBlock()->getModule();
  Function *Callee = M.getFunction(Name);
  if (!Callee) {
    auto &Context = static_cast<ZeltoCustomContext &>(M.getContext());
    Module *Neon = Context.getArmNeonModule(armNeonModuleFor(M, Name));
    Function *Definition = Neon->getFunction(Name);
    if (!Definition)
      zeltoFatal(Twine("Unable to find Arm Neon function `") + Name + "`");
    if (!fitsParameters(*Definition->getFunctionType(), Args))
      return nullptr;
    Callee = zelto_CloneFunctionWithoutBodyToModule(Definition, &M);
  } else if (!fitsParameters(*Callee->getFunctionType(), Args)) {
    return nullptr;
  }
  return Builder.CreateCall(Callee->getFunctionType(), Callee, Args);
}
