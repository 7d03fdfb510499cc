// The last changes before emission: calling conventions for the target and
// level, AArch64 branch protection, and an order of functions and variables
// that does not depend on the order the host built them in. Also the check of
// per-CPU modules for one dispatched function, and the exported-function list.

#include "Containment.h"
#include "CpuKind.h"
#include "Fatal.h"
#include "FunctionAttributes.h"
#include "Stage.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/ADT/StringMap.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Names compare as unsigned bytes, a prefix first: StringRef's own order.
bool functionOrderLess(const Function &A, const Function &B) {
  bool AExternal = A.getLinkage() == GlobalValue::ExternalLinkage;
  bool BExternal = B.getLinkage() == GlobalValue::ExternalLinkage;
  if (AExternal != BExternal)
    return AExternal;
  return A.getName().compare(B.getName()) < 0;
}

bool globalOrderLess(const GlobalVariable *A, const GlobalVariable *B) {
  return A->getName().compare(B->getName()) < 0;
}

void fitCallingConventions(Module &M, const ZeltoTargetMachine &Record) {
  if (Record.targetMachine->getOptLevel() == CodeGenOptLevel::None ||
      Record.platform == ZELTO_PLATFORM_WEBASSEMBLY) {
    for (Function &F : M)
      if (F.getCallingConv() != CallingConv::C)
        setCallingConvention(F, CallingConv::C);
    return;
  }
  if (Record.platform != ZELTO_PLATFORM_WINDOWS_FASTCC)
    return;
  for (Function &F : M) {
    if (F.getCallingConv() == CallingConv::X86_VectorCall)
      setCallingConvention(F, CallingConv::Fast);
    // Outside a COMDAT section COFF has no one-definition rule.
    if (F.hasLinkOnceODRLinkage() && !F.hasComdat())
      F.setComdat(M.getOrInsertComdat(F.getName()));
  }
}

bool wantsBranchProtection(const ZeltoTargetMachine &Record) {
  return (Record.platform == ZELTO_PLATFORM_ANDROID ||
          Record.platform == ZELTO_PLATFORM_ANDROID_AARCH64) &&
         isAArch64CpuKind(Record.cpuKind) && Record.branchProtection == 1;
}

// Landing pads and signed return addresses. The back end reads
// "sign-return-address"="all"; the other names are the front end's. Every
// definition is marked, since the object's note claims the protection for all
// of it, and an internal function reached indirectly needs its landing pad.
void addBranchProtection(Module &M) {
  for (const char *Flag : {"branch-target-enforcement",
                           "sign-return-address-all", "sign-return-address"})
    if (!M.getModuleFlag(Flag))
      M.addModuleFlag(Module::Warning, Flag, 1);
  for (Function &F : M) {
    if (F.isDeclaration())
      continue;
    F.addFnAttr("branch-target-enforcement");
    F.addFnAttr("sign-return-address-all");
    F.addFnAttr("sign-return-address", "all");
  }
}

void normaliseOrder(Module &M) {
  M.getFunctionList().sort(functionOrderLess);
  std::vector<GlobalVariable *> Globals;
  for (GlobalVariable &G : M.globals())
    Globals.push_back(&G);
  std::stable_sort(Globals.begin(), Globals.end(), globalOrderLess);
  for (GlobalVariable *G : Globals)
    M.removeGlobalVariable(G);
  for (GlobalVariable *G : Globals)
    M.insertGlobalVariable(G);
}

// A crash names the module being walked.
bool crossVerify(ArrayRef<Module *> Modules, const int32_t *CpuIds,
                 void *UserData, ZeltoMessageCallback Message) {
  StringMap<int32_t> Owners;
  bool Conflict = false;
  const Module *Current = nullptr;
  Containment CrossVerification;
  if (!CrossVerification.run([&] {
        for (size_t I = 0; I < Modules.size(); ++I) {
          Current = Modules[I];
          for (const Function &F : *Current) {
            if (F.isDeclaration() || !F.hasLinkOnceODRLinkage())
              continue;
            auto [Owner, New] = Owners.try_emplace(F.getName(), CpuIds[I]);
            if (New || Owner->second == CpuIds[I])
              continue;
            std::string Text = "'" + F.getName().str() +
                               "' is defined LinkOnceODR across cpu modules\n";
            HostCode Host;
            Message(UserData, Text.data(), Text.size());
            Conflict = true;
          }
        }
      }))
    CrossVerification.endInFatalPath(
        "zelto_CrossVerifyModulesForDispatch: The module '" +
            Current->getModuleIdentifier() + "' cannot be cross-verified",
        "cross-verification");
  return Conflict;
}

} // namespace

extern "C" void zelto_CleanupModule(Module *module,
                                    ZeltoTargetMachine *record) {
  runModuleStage(__func__, *module, "cleaned up", "clean-up", [&] {
    fitCallingConventions(*module, *record);
    if (wantsBranchProtection(*record))
      addBranchProtection(*module);
    normaliseOrder(*module);
  });
}

extern "C" bool
zelto_CrossVerifyModulesForDispatch(Module **modules, const int32_t *cpuIds,
                                    size_t count, void *userData,
                                    ZeltoMessageCallback message) {
  requireEntries(modules, count, __func__, "modules");
  requireEntries(cpuIds, count, __func__, "cpuIds");
  requireNonNull(message, __func__, "message");
  return crossVerify(ArrayRef(modules, count), cpuIds, userData, message);
}

extern "C" void zelto_GetExternalFunctionsInModule(Module *module,
                                                   ZeltoNameCallback callback) {
  requireNonNull(callback, __func__, "callback");
  for (const Function &F : *module)
    if (!F.isDeclaration() && F.getLinkage() == GlobalValue::ExternalLinkage)
      callback(F.getName().str().c_str());
}
