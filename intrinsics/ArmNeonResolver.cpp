// Bodies for the Arm Neon declarations that intrinsic requests and hosts leave
// in a module, copied from the embedded Arm Neon modules.

#include "ArmNeonResolver.h"

#include "CpuKind.h"
#include "Fatal.h"
#include "FunctionAttributes.h"
#include "ZeltoCustomContext.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace {

std::string describeType(Type *Ty) {
  std::string Text;
  raw_string_ostream OS(Text);
  Ty->print(OS);
  return Text;
}

// The module function the declaration takes its body from: type 1 then type 2
// on AArch64, type 0 otherwise.
Function *findArmNeonFunction(Function &Declaration, int32_t CpuKind) {
  auto &Ctx = static_cast<ZeltoCustomContext &>(Declaration.getContext());
  StringRef Name = Declaration.getName();
  if (!isAArch64CpuKind(CpuKind))
    return Ctx.getArmNeonModule(ZeltoCustomContext::ArmNeon32)
        ->getFunction(Name);
  if (Function *Found = Ctx.getArmNeonModule(ZeltoCustomContext::ArmNeon64)
                            ->getFunction(Name))
    return Found;
  Function *Found =
      Ctx.getArmNeonModule(ZeltoCustomContext::ArmNeon64Ext)->getFunction(Name);
  // Armv8.0 has none of the extensions those functions are written for, and
  // instruction selection would stop at the first one without naming it.
  if (Found && CpuKind == ZELTO_CPU_ARMV8A)
    zeltoFatal("Arm Neon function `" + Name +
               "` needs the Armv8.2-A extensions, which CPU kind " +
               Twine(CpuKind) + " lacks");
  return Found;
}

} // namespace

bool resolveArmNeonFunction(Function *declaration,
                            const ZeltoTargetMachine *target, bool) {
  StringRef Name = declaration->getName();
  if (!Name.contains(ArmNeonPrefix) && !Name.contains(ArmNeon64Prefix))
    return false;
  Function *Found = findArmNeonFunction(*declaration, target->cpuKind);
  if (!Found)
    zeltoFatal("Unable to find Arm Neon function `" + Name + "`");
  // Copying a body into a declaration of another type would leave arguments
  // of the wrong type behind, which only the verifier would report.
  if (declaration->getFunctionType() != Found->getFunctionType())
    zeltoFatal("Arm Neon function `" + Name + "` is declared as `" +
               describeType(declaration->getFunctionType()) +
               "` but defined as `" + describeType(Found->getFunctionType()) +
               "` for CPU kind " + Twine(target->cpuKind));
  // The copy only reads the record.
  zelto_CloneFunctionInto(const_cast<ZeltoTargetMachine *>(target), declaration,
                          Found, /*option=*/0);
  // The copy leaves a link-once-ODR comdat of the function's name: another
  // object's group of that name would make the linker drop this internal body.
  declaration->setComdat(nullptr);
  declaration->setLinkage(GlobalValue::InternalLinkage);
  declaration->setVisibility(GlobalValue::DefaultVisibility);
  declaration->setDLLStorageClass(GlobalValue::DefaultStorageClass);
  declaration->setDSOLocal(true);
  declaration->addFnAttr(Attribute::AlwaysInline);
  // The copy gave the calls the fast convention too.
  setCallingConvention(*declaration, CallingConv::C);
  return true;
}
