// The value materialisers of cross-module copies.

#include "Movers.h"
#include "EmbeddedModules.h"
#include "FunctionAttributes.h"
#include "TargetTags.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Error.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

namespace {

// A declaration of Source's function in Destination under Name, for code
// that only refers to it.
Function *declareLike(Function &Source, Module &Destination, StringRef Name) {
  // Returns the function already named Name in Destination, or a new declaration with Source's
  // type.
  FunctionCallee Callee =
      Destination.getOrInsertFunction(Name, Source.getFunctionType());
  return cast<Function>(Callee.getCallee());
}

Function *declareLike(Function &Source, Module &Destination) {
  return declareLike(Source, Destination, Source.getName());
}

// Errors from lazy loading are consumed and discarded, so the caller proceeds whether or not the
// body was read.
void materializeOrDrop(GlobalValue &GV) { consumeError(GV.materialize()); }

bool isLazilyLoaded(const Function &F) {
  // True while Source's module still has a materialiser, that is, while its functions are read
  // lazily.
  return F.getParent()->getMaterializer() != nullptr;
}

} // namespace

void mapNamesakes(ValueToValueMapTy &Map, Module &Source, Module &Destination) {
  for (GlobalVariable &G : Source.globals()) {
    // Variables without a namesake stay unmapped, so the materialiser later creates them through
    // VariableCopies.
    if (&Source == &Destination)
      Map[&G] = &G;
    else if (GlobalVariable *Namesake = Destination.getGlobalVariable(
                 G.getName(), /*AllowInternal=*/true))
      Map[&G] = Namesake;
  }
}

GlobalVariable *VariableCopies::create(GlobalVariable &Source,
                                       Module &Destination,
                                       ValueToValueMapTy &Map) {
  auto *G =
      new GlobalVariable(Destination, Source.getValueType(),
                         Source.isConstant(), Source.getLinkage(),
                         /*Initializer=*/nullptr, Source.getName(),
                         /*InsertBefore=*/nullptr, GlobalValue::NotThreadLocal,
                         Source.getAddressSpace());
  G->copyAttributesFrom(&Source);
  G->setAlignment(Source.getAlign());
  // Mapping before the initialiser is mapped means a variable whose initialiser refers to itself
  // reaches this copy instead of creating another.
  Map[&Source] = G;
  // Declarations have no initialiser, so nothing is queued for them.
  if (!Source.isDeclaration())
    Pending.push_back({G, &Source});
  return G;
}

void VariableCopies::mapInitializers(ValueToValueMapTy &Map,
                                     ValueMaterializer &Materializer) {
  while (!Pending.empty()) {
    // Mapping an initialiser may create more variables and push them here; the loop runs until the
    // queue is empty.
    auto [Copy, Source] = Pending.pop_back_val();
    Copy->setInitializer(MapValue(Source->getInitializer(), Map, RF_None,
                                  nullptr, &Materializer));
  }
}

Value *GlobalMover::materialize(Value *V) {
  if (auto It = Map.find(V); It != Map.end())
    return It->second;
  // A function an initialiser points at is declared, so the copy never refers
  // into the source module.
  if (auto *F = dyn_cast<Function>(V))
    return F->getParent() == &Destination ? F : declareLike(*F, Destination);
  auto *Source = dyn_cast<GlobalVariable>(V);
  // Null tells LLVM's mapper to handle any other value itself.
  return Source ? Variables.create(*Source, Destination, Map) : nullptr;
}

void GlobalMover::move(GlobalVariable &G) {
  // Mapping G calls materialize, which creates its copy and queues the initialiser filled in on
  // the next line.
  MapValue(&G, Map, RF_None, nullptr, this);
  Variables.mapInitializers(Map, *this);
}

Value *FunctionMover::materialize(Value *V) {
  if (auto It = Map.find(V); It != Map.end())
    return It->second;
  if (auto *Source = dyn_cast<GlobalVariable>(V))
    return Variables.create(*Source, Destination, Map);
  auto *F = dyn_cast<Function>(V);
  if (!F)
    return nullptr;
  // Intrinsics are always declared anew in the destination rather than copied.
  if (F->getName().starts_with("llvm."))
    return declareLike(*F, Destination);
  if (F->getParent() == &Destination)
    return F;
  materializeOrDrop(*F);
  // A forwarder of the shared module calls the SLEEF library under its own
  // symbol, which the platform's mangling then completes.
  StringRef Name = getSleefSymbolName(F->getName());
  Function *Result = Destination.getFunction(Name);
  // A body is copied only when CopyBodies is set, the source defines it, and it is either not
  // dllexport or its name starts with ClonePrefix; the body itself is filled later from
  // PendingBodies.
  if (!Result && CopyBodies && !F->isDeclaration() &&
      (!F->hasDLLExportStorageClass() || F->getName().starts_with(ClonePrefix))) {
    Result = Function::Create(F->getFunctionType(), F->getLinkage(),
                              F->getName(), Destination);
    Map[F] = Result;
    PendingBodies.push_back({Result, F});
  } else if (!Result) {
    // Otherwise the function is declared under Name, with the source's linkage and attributes.
    Result = declareLike(*F, Destination, Name);
    zelto_CopyFunctionLinkage(Result, F);
    Result->setAttributes(F->getAttributes());
  }
  // Every function reached is recorded for finishPending.
  Pending.push_back(Result);
  return Result;
}

void FunctionMover::copyBody(Function &Target, Function &Source) {
  materializeOrDrop(Source);
  auto TargetArg = Target.arg_begin();
  for (Argument &Arg : Source.args()) {
    TargetArg->setName(Arg.getName());
    // Each source argument maps to the target argument at the same position, whose name it also
    // takes.
    Map[&Arg] = &*TargetArg++;
  }
  Map[&Source] = &Target;
  // Variables Destination already has under the same name are reused rather than created.
  mapNamesakes(Map, *Source.getParent(), Destination);

  SmallVector<ReturnInst *, 8> Returns;
  CloneFunctionInto(&Target, &Source, Map,
                    CloneFunctionChangeType::DifferentModule, Returns, "",
                    nullptr, nullptr, this);
  // An llvm.dbg.cu entry without operands is erased from Destination.
  if (NamedMDNode *Units = Destination.getNamedMetadata("llvm.dbg.cu"))
    if (Units->getNumOperands() == 0)
      Units->eraseFromParent();
  if (Tag)
    tagFunctionWithTargetMeta(Target);

  // An address-taken function from a fully loaded module becomes internal with the C convention;
  // otherwise OneDefinition chooses linkonce_odr, or the source's linkage is kept.
  if (!isLazilyLoaded(Source) &&
      Source.hasAddressTaken(nullptr, /*IgnoreCallbackUses=*/false,
                             /*IgnoreAssumeLikeCalls=*/true)) {
    zelto_SetFunctionLinkage(&Target, /*internal*/ 3);
    Target.setCallingConv(CallingConv::C);
  } else if (OneDefinition) {
    zelto_SetFunctionLinkage(&Target, /*linkonce_odr*/ 5);
  } else {
    Target.setLinkage(Source.getLinkage());
  }
  Target.setAttributes(Source.getAttributes());
  Target.setDSOLocal(true);
}

void FunctionMover::finishPending(Function &Target) {
  // Each reached function is passed its own calling convention through setCallingConvention.
  for (Function *F : Pending)
    setCallingConvention(*F, F->getCallingConv());
  // Target joins the list so that its subprogram's compile unit is considered too.
  Pending.push_back(&Target);
  if (NamedMDNode *Units = Destination.getNamedMetadata("llvm.dbg.cu")) {
    // Units already listed are held so that each compile unit is added once.
    SmallPtrSet<MDNode *, 8> Held;
    for (MDNode *Unit : Units->operands())
      Held.insert(Unit);
    for (Function *F : Pending)
      if (DISubprogram *SP = F->getSubprogram())
        if (DICompileUnit *Unit = SP->getUnit())
          if (Held.insert(Unit).second)
            Units->addOperand(Unit);
  }
  // Cleared so that the next copy starts with no reached functions.
  Pending.clear();
}

void FunctionMover::copy(Function &Target, Function &Source) {
  copyBody(Target, Source);
  // Bodies first: each may reach further functions and variables.
  while (!PendingBodies.empty() || !Variables.empty()) {
    if (!PendingBodies.empty()) {
      auto [Copy, From] = PendingBodies.pop_back_val();
      copyBody(*Copy, *From);
    } else {
      Variables.mapInitializers(Map, *this);
    }
  }
  finishPending(Target);
}
