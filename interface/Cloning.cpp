// Copies of modules, global variables, function bodies and declarations into
// other modules, and of a function's linkage, signature and debug metadata.

#include "ContextTransfer.h"
#include "CpuKind.h"
#include "Movers.h"
#include "Stage.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Error.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

using namespace llvm;

namespace {

// Each of Source's global variables is handled in turn. With ReuseExisting set and a same-named
// variable already in Destination, that variable is kept and only its alignment may change.
// Otherwise Source's variable is moved into Destination.
void cloneGlobals(Module &Source, Module &Destination, bool ReuseExisting) {
  for (GlobalVariable &G : Source.globals()) {
    // Only a non-local variable is found here.
    if (ReuseExisting)
      if (GlobalVariable *Existing =
              Destination.getGlobalVariable(G.getName())) {
        // The kept variable ends up with the larger of the two alignments, and valueOrOne counts
        // an unset alignment as 1. For example, Source at 16 against an unset Existing sets 16,
        // while Source unset against Existing at 8 leaves 8.
        if (G.getAlign().valueOrOne() > Existing->getAlign().valueOrOne())
          Existing->setAlignment(G.getAlign());
        // Skipping the move leaves Source's variable where it is, so Destination never gets a
        // second definition under that name.
        continue;
      }
    // Any lazily read part of the variable is loaded before the move. An error from that load is
    // consumed, so the move runs either way.
    consumeError(G.materialize());
    // Each variable gets its own mover. Its map is filled by mapNamesakes from both modules before
    // move reads it.
    GlobalMover Mover(Destination);
    mapNamesakes(Mover.Map, Source, Destination);
    Mover.move(G);
  }
}

// The module flags Destination lacks, by key, then the debug-information
// nodes it has none of.
void copyDebugInfoModule(Module &Destination, Module &Source) {
  // A single map serves every MapMetadata call below. A node reached from both a flag and a named
  // node is therefore mapped once, and later references reuse that result.
  ValueToValueMapTy Map;
  if (NamedMDNode *Flags = Source.getModuleFlagsMetadata()) {
    NamedMDNode *Into = Destination.getOrInsertModuleFlagsMetadata();
    for (MDNode *Flag : Flags->operands()) {
      // Operand 1 of a module flag is its key string. A flag whose key is not a string is skipped.
      // A key that Destination already has keeps Destination's value.
      auto *Key = dyn_cast_or_null<MDString>(Flag->getOperand(1));
      if (Key && !Destination.getModuleFlag(Key->getString()))
        Into->addOperand(MapMetadata(Flag, Map));
    }
  }
  // A name is copied only when Destination has nothing under it, and then all of Source's nodes
  // are copied. Destination's existing compile units are therefore never mixed with Source's.
  for (const char *Name : {"llvm.dbg.cu", "Debug Info Version"}) {
    NamedMDNode *From = Source.getNamedMetadata(Name);
    if (!From || Destination.getNamedMetadata(Name))
      continue;
    NamedMDNode *Into = Destination.getOrInsertNamedMetadata(Name);
    for (MDNode *Node : From->operands())
      Into->addOperand(MapMetadata(Node, Map));
  }
}

// Builds a declaration in Destination with Source's name, type, attributes and argument names.
// Types and attribute sets belong to one context, so when the contexts differ both are rebuilt
// through a ContextTransfer.
Function *cloneWithoutBody(Function &Source, Module &Destination) {
  FunctionType *Ty = Source.getFunctionType();
  AttributeList Attributes = Source.getAttributes();
  if (&Destination.getContext() != &Source.getContext()) {
    ContextTransfer Transfer(Destination.getContext());
    Ty = cast<FunctionType>(Transfer.convert(Ty));
    // The attributes are converted for exactly as many parameters as the converted function type
    // has.
    Attributes = Transfer.convert(Attributes, Ty->getNumParams());
  }
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage,
                                 Source.getName(), Destination);
  zelto_SetFunctionLinkage(F, /*external, C convention*/ 1);
  F->setAttributes(Attributes);
  for (auto [To, From] : zip(F->args(), Source.args()))
    To.setName(From.getName());
  return F;
}

// Adds a bodiless function to F's own module with F's type, linkage, attributes and argument
// names. It also gets every metadata attachment except the profile and debug ones.
Function *copySignature(Function &F, const char *Name) {
  Function *Copy = Function::Create(F.getFunctionType(), F.getLinkage(), Name,
                                    F.getParent());
  Copy->setAttributes(F.getAttributes());
  // A declaration may carry neither a profile nor its own subprogram.
  SmallVector<std::pair<unsigned, MDNode *>, 4> Attachments;
  F.getAllMetadata(Attachments);
  for (auto [Kind, Node] : Attachments)
    if (Kind != LLVMContext::MD_prof && Kind != LLVMContext::MD_dbg)
      Copy->addMetadata(Kind, *Node);
  for (auto [To, From] : zip(Copy->args(), F.args()))
    To.setName(From.getName());
  return Copy;
}

} // namespace

extern "C" Module *zelto_CloneModule(Module *module) {
  Module *Clone = nullptr;
  runModuleStage(__func__, *module, "cloned", "cloning",
                 [&] { Clone = CloneModule(*module).release(); });
  return Clone;
}

extern "C" void zelto_CloneGlobals(Module *source, Module *destination,
                                   bool reuseExisting) {
  runModuleStage(__func__, *source, "cloned", "cloning",
                 [&] { cloneGlobals(*source, *destination, reuseExisting); });
}

extern "C" void zelto_CopyDebugInfoModule(Module *destination, Module *source) {
  runModuleStage(__func__, *destination, "given debug information", "cloning",
                 [&] { copyDebugInfoModule(*destination, *source); });
}

// Every non-zero option turns on the mover's Tag. The body is copied into destination, in
// destination's module, while the stage is reported against source.
extern "C" void zelto_CloneFunctionInto(ZeltoTargetMachine *target,
                                        Function *destination, Function *source,
                                        int32_t option) {
  FunctionMover Mover(*destination->getParent(),
                      getCpuKindName(target->cpuKind), /*CopyBodies=*/true,
                      /*OneDefinition=*/true, /*Tag=*/option != 0);
  runFunctionStage(__func__, *source, "cloned", "cloning",
                   [&] { Mover.copy(*destination, *source); });
}

extern "C" Function *zelto_CloneFunctionWithoutBodyToModule(Function *source,
                                                            Module *module) {
  Function *Clone = nullptr;
  runFunctionStage(__func__, *source, "cloned", "cloning",
                   [&] { Clone = cloneWithoutBody(*source, *module); });
  return Clone;
}

// The comdat is never copied, only cleared. When source has no comdat, destination's is dropped.
// When source has one, destination keeps whatever it already had.
extern "C" void zelto_CopyFunctionLinkage(Function *destination,
                                          Function *source) {
  destination->setLinkage(source->getLinkage());
  destination->setVisibility(source->getVisibility());
  destination->setDLLStorageClass(source->getDLLStorageClass());
  destination->setCallingConv(source->getCallingConv());
  destination->setDSOLocal(source->isDSOLocal());
  destination->setUnnamedAddr(source->getUnnamedAddr());
  if (!source->hasComdat())
    destination->setComdat(nullptr);
}

extern "C" Function *zelto_CopyFunctionSignature(Function *function,
                                                 const char *name) {
  // A null name becomes an empty one, which leaves the copy unnamed.
  return copySignature(*function, name ? name : "");
}
