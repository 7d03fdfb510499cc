// The fixed pass pipeline: LLVM's passes and the system's own, by level.
//
// The phases, in order:
// 1. Early simplification. Index grouping reads the call graph as the host
//    wrote it, before inlining and erasing hide what an entry point reaches.
//    Then each function's early memory rewrites come before any of LLVM's
//    passes, at every level: slots hoisted to the entry block are ones SROA
//    can split, and large aggregate values become field loads and block
//    copies, which code generation handles far better. SPMD kernel calls are
//    pinned to the loops the front end wrote around them, and loop expectations
//    become loop metadata (below level 2 they simply go) before any pass
//    moves, merges or deletes the loops they name.
// 2. Inlining. The call-graph walk simplifies each function before and after
//    the inliner; call ranges become assumptions before inlining drops them
//    with the call, and dead loops go once the scalar passes have emptied
//    them. Functions left without callers go after the walk.
// 3. Preparation for vectorisation: constant globals marked, SPMD kernels
//    inlined into loops declared parallel, abort checks made straight-line
//    calls and noalias given to callees' parameters, all before the loop
//    vectoriser looks at the loops.
// 4. Vectorisation. Alias expectations are checked against the alias
//    information the vectoriser will use; loops with stack slots are kept
//    scalar right before it; loop expectations are checked last, on the loops
//    as they will be emitted.
// 5. Lowering of what vectorisation left: bodies for the conditional aborts
//    of the widths chosen, the math declarations and, once no pass can make
//    more of them, the memory intrinsics.
// 6. Late folding of the constants that lowering leaves.
// 7. Output preparation, last since it renames and wraps what the host links:
//    per-CPU names, the abort context saved around exports, debug information
//    stripped, and exports made debug-friendly, which finds nothing to move
//    where stripping or context saving went first.
//
// What the levels add: level 0 runs only what the output needs (index groups,
// early memory rewrites, expectations removed unread, always-inline functions
// inlined and uncalled ones erased, lowering and output preparation); level 1
// adds LLVM's first scalar clean-up and combining around deterministic
// folding; level 2 the inliner with the full function simplification, the
// preparation and vectorisation, and the expectations checked; level 3
// interprocedural constant propagation, the peephole rewrites and further
// scalar passes.

#include "Pipeline.h"
#include "OwnPasses.h"
#include "ZeltoPassManagers.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/Transforms/AggressiveInstCombine/AggressiveInstCombine.h"
#include "llvm/Transforms/IPO/AlwaysInliner.h"
#include "llvm/Transforms/IPO/ConstantMerge.h"
#include "llvm/Transforms/IPO/FunctionAttrs.h"
#include "llvm/Transforms/IPO/GlobalOpt.h"
#include "llvm/Transforms/IPO/SCCP.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/ADCE.h"
#include "llvm/Transforms/Scalar/BDCE.h"
#include "llvm/Transforms/Scalar/CorrelatedValuePropagation.h"
#include "llvm/Transforms/Scalar/DeadStoreElimination.h"
#include "llvm/Transforms/Scalar/EarlyCSE.h"
#include "llvm/Transforms/Scalar/GVN.h"
#include "llvm/Transforms/Scalar/IndVarSimplify.h"
#include "llvm/Transforms/Scalar/InstSimplifyPass.h"
#include "llvm/Transforms/Scalar/JumpThreading.h"
#include "llvm/Transforms/Scalar/LICM.h"
#include "llvm/Transforms/Scalar/LoopDeletion.h"
#include "llvm/Transforms/Scalar/LoopDistribute.h"
#include "llvm/Transforms/Scalar/LoopIdiomRecognize.h"
#include "llvm/Transforms/Scalar/LoopLoadElimination.h"
#include "llvm/Transforms/Scalar/LoopPassManager.h"
#include "llvm/Transforms/Scalar/LoopRotation.h"
#include "llvm/Transforms/Scalar/LoopSimplifyCFG.h"
#include "llvm/Transforms/Scalar/LoopUnrollPass.h"
#include "llvm/Transforms/Scalar/LowerConstantIntrinsics.h"
#include "llvm/Transforms/Scalar/MemCpyOptimizer.h"
#include "llvm/Transforms/Scalar/MergedLoadStoreMotion.h"
#include "llvm/Transforms/Scalar/Reassociate.h"
#include "llvm/Transforms/Scalar/SCCP.h"
#include "llvm/Transforms/Scalar/SROA.h"
#include "llvm/Transforms/Scalar/SimpleLoopUnswitch.h"
#include "llvm/Transforms/Scalar/SimplifyCFG.h"
#include "llvm/Transforms/Scalar/TailRecursionElimination.h"
#include "llvm/Transforms/Scalar/WarnMissedTransforms.h"
#include "llvm/Transforms/Utils/InjectTLIMappings.h"
#include "llvm/Transforms/Vectorize/LoopVectorize.h"
#include "llvm/Transforms/Vectorize/SLPVectorizer.h"
#include "llvm/Transforms/Vectorize/VectorCombine.h"

using namespace llvm;

namespace {

// Every function pass manager goes into its adaptor as the system's own type;
// the caller's is left empty, so each adaptor gets a fresh one.
void addFunctionPasses(ModulePassManager &MPM, FunctionPassManager &FPM) {
  MPM.addPass(createModuleToFunctionPassAdaptor(
      ZeltoCustomFunctionPassManager(std::move(FPM)),
      /*EagerlyInvalidate=*/false));
}

void addFunctionPasses(CGSCCPassManager &CGPM, FunctionPassManager &FPM) {
  CGPM.addPass(createCGSCCToFunctionPassAdaptor(
      ZeltoCustomFunctionPassManager(std::move(FPM)),
      /*EagerlyInvalidate=*/false, /*NoRerun=*/false));
}

void addLoopPasses(FunctionPassManager &FPM, LoopPassManager &&LPM) {
  FPM.addPass(
      createFunctionToLoopPassAdaptor(std::move(LPM), /*UseMemorySSA=*/true));
}

LICMPass licm() {
  return LICMPass(LICMOptions(/*MssaOptCap=*/100,
                              /*MssaNoAccForPromotionCap=*/250,
                              /*AllowSpeculation=*/true));
}

SimplifyCFGPass lateSimplifyCFG() {
  return SimplifyCFGPass(SimplifyCFGOptions()
                             .forwardSwitchCondToPhi(true)
                             .convertSwitchToLookupTable(true)
                             .needCanonicalLoops(false)
                             .hoistCommonInsts(true)
                             .sinkCommonInsts(true));
}

SROAPass sroa() { return SROAPass(SROAOptions::PreserveCFG); }

GVNPass gvn() { return GVNPass(GVNOptions().setMemDep(true)); }

void addEarlySimplification(ModulePassManager &MPM,
                            const ZeltoTargetMachine &Target, uint32_t Level) {
  addEarlyIndexMetaGroupPass(MPM);
  FunctionPassManager FPM;
  addEarlyMemOptsPass(FPM);
  // Only the SPMD vectoriser, from level 2, reads the pins.
  if (Level >= 2)
    addSPMDLoopMarkingPass(FPM);
  if (Level >= 1) {
    FPM.addPass(SimplifyCFGPass());
    FPM.addPass(sroa());
    FPM.addPass(EarlyCSEPass(/*UseMemorySSA=*/false));
    addDeterministicConstantFoldingPass(FPM, Target);
  }
  // Nothing validates the expectations below level 2.
  addLoopIntrinsicReplacementPass(FPM, /*LevelBelowTwo=*/Level < 2);
  addFunctionPasses(MPM, FPM);
}

// What the walk runs on each function before the inliner visits its calls.
void addPreInliningSimplification(CGSCCPassManager &CGPM,
                                  const ZeltoTargetMachine &Target,
                                  uint32_t Level) {
  FunctionPassManager FPM;
  if (Level >= 1) {
    FPM.addPass(InstCombinePass());
    addDeterministicConstantFoldingPass(FPM, Target);
  }
  if (Level == 3) {
    addPeepholePass(FPM);
    FPM.addPass(SimplifyCFGPass());
  }
  if (Level >= 2)
    addPreInliningAssumePropagationPass(FPM);
  addFunctionPasses(CGPM, FPM);
}

// What the walk runs on each function after the inliner.
void addPostInliningSimplification(CGSCCPassManager &CGPM,
                                   const ZeltoTargetMachine &Target,
                                   uint32_t Level, bool SizeFlag) {
  FunctionPassManager FPM;
  if (Level >= 2) {
    FPM.addPass(sroa());
    FPM.addPass(EarlyCSEPass(/*UseMemorySSA=*/Level >= 3));
    FPM.addPass(JumpThreadingPass());
    FPM.addPass(CorrelatedValuePropagationPass());
    addDeterministicConstantFoldingPass(FPM, Target);
  }
  if (Level == 3) {
    FPM.addPass(SimplifyCFGPass());
    FPM.addPass(AggressiveInstCombinePass());
    FPM.addPass(InstCombinePass());
    addPeepholePass(FPM);
  }
  if (Level >= 2) {
    FPM.addPass(TailCallElimPass(/*UpdateFunctionEntryCount=*/true));
    FPM.addPass(SimplifyCFGPass());
    FPM.addPass(ReassociatePass());
    LoopPassManager LPM;
    LPM.addPass(LoopRotatePass(/*EnableHeaderDuplication=*/!SizeFlag,
                               /*PrepareForLTO=*/false));
    LPM.addPass(licm());
    LPM.addPass(
        SimpleLoopUnswitchPass(/*NonTrivial=*/!SizeFlag, /*Trivial=*/true));
    LPM.addPass(LoopSimplifyCFGPass());
    LPM.addPass(IndVarSimplifyPass(/*WidenIndVars=*/true));
    LPM.addPass(LoopIdiomRecognizePass());
    LPM.addPass(LoopDeletionPass());
    addLoopPasses(FPM, std::move(LPM));
    FPM.addPass(MergedLoadStoreMotionPass(
        MergedLoadStoreMotionOptions(/*SplitFooterBB=*/false)));
    FPM.addPass(gvn());
    FPM.addPass(MemCpyOptPass());
    FPM.addPass(SCCPPass());
    if (Level > 2)
      FPM.addPass(BDCEPass());
    FPM.addPass(InstCombinePass());
    addDeterministicConstantFoldingPass(FPM, Target);
    addPeepholePass(FPM);
  }
  if (Level == 3) {
    FPM.addPass(JumpThreadingPass());
    FPM.addPass(CorrelatedValuePropagationPass());
  }
  if (Level >= 2)
    FPM.addPass(DSEPass());
  if (Level == 3) {
    LoopPassManager LPM;
    LPM.addPass(licm());
    addLoopPasses(FPM, std::move(LPM));
  }
  if (Level >= 2) {
    FPM.addPass(ADCEPass());
    FPM.addPass(SimplifyCFGPass());
    FPM.addPass(InstCombinePass());
    addDeterministicConstantFoldingPass(FPM, Target);
    addDeadLoopRemovalPass(FPM);
    FPM.addPass(sroa());
    FPM.addPass(MemCpyOptPass());
  }
  addFunctionPasses(CGPM, FPM);
}

void addInlining(ModulePassManager &MPM, const ZeltoTargetMachine &Target,
                 uint32_t Level, bool SizeFlag) {
  if (Level == 3) {
    MPM.addPass(IPSCCPPass(IPSCCPOptions(/*AllowFuncSpec=*/true)));
    MPM.addPass(GlobalOptPass());
  }
  // Below level 2 nothing else inlines, and an alwaysinline body may be one
  // that no library defines (C++ headers' available_externally ones).
  if (Level < 2)
    MPM.addPass(AlwaysInlinerPass(/*InsertLifetimeIntrinsics=*/Level == 1));
  CGSCCPassManager CGPM;
  addPreInliningSimplification(CGPM, Target, Level);
  if (Level >= 2) {
    addInlinerPass(CGPM, SizeFlag);
    CGPM.addPass(PostOrderFunctionAttrsPass(/*SkipNonRecursive=*/false));
  }
  addPostInliningSimplification(CGPM, Target, Level, SizeFlag);
  MPM.addPass(createModuleToPostOrderCGSCCPassAdaptor(
      ZeltoCustomCGSCCPassManager(std::move(CGPM))));
  addPostInliningFunctionEliminationPass(MPM);
}

void addVectorizationPreparation(ModulePassManager &MPM, bool SizeFlag,
                                 bool StrictFloat) {
  MPM.addPass(GlobalOptPass());
  addFoldConstantVariablesPass(MPM);
  addSPMDVectorizerPass(MPM, StrictFloat);
  addConditionalAbortTransformPass(MPM);
  addNoAliasCloningPass(MPM, SizeFlag);
}

void addVectorization(ModulePassManager &MPM, uint32_t Level, bool SizeFlag,
                      bool StrictFloat) {
  FunctionPassManager FPM;
  FPM.addPass(InjectTLIMappings());
  FPM.addPass(LowerConstantIntrinsicsPass());
  addVZAAIntrinsicReplacementPass(FPM, /*LevelBelowTwo=*/Level < 2);
  // At levels 0 and 1 the empty loop pass manager still canonicalises loops.
  LoopPassManager LPM;
  if (Level >= 2) {
    LPM.addPass(licm());
    LPM.addPass(LoopRotatePass(/*EnableHeaderDuplication=*/!SizeFlag,
                               /*PrepareForLTO=*/false));
  }
  addLoopPasses(FPM, std::move(LPM));
  if (Level >= 2) {
    FPM.addPass(LoopDistributePass());
    addNoVectorizeAllocaLoopsPass(FPM);
    FPM.addPass(LoopVectorizePass(
        LoopVectorizeOptions(/*InterleaveOnlyWhenForced=*/false,
                             /*VectorizeOnlyWhenForced=*/StrictFloat)));
    FPM.addPass(LoopLoadEliminationPass());
    FPM.addPass(InstCombinePass());
    FPM.addPass(lateSimplifyCFG());
    if (!StrictFloat)
      FPM.addPass(SLPVectorizerPass());
    FPM.addPass(VectorCombinePass(/*TryEarlyFoldsOnly=*/false));
    if (Level == 3)
      FPM.addPass(InstCombinePass());
    // LLVM reads the level as a plain int; higher ones mean "at least 3".
    FPM.addPass(LoopUnrollPass(LoopUnrollOptions(static_cast<int>(Level),
                                                 /*OnlyWhenForced=*/SizeFlag,
                                                 /*ForgetSCEV=*/false)));
    FPM.addPass(sroa());
    FPM.addPass(gvn());
    FPM.addPass(InstCombinePass());
    if (Level == 3) {
      LoopPassManager LICMOnly;
      LICMOnly.addPass(licm());
      addLoopPasses(FPM, std::move(LICMOnly));
      FPM.addPass(InstSimplifyPass());
      FPM.addPass(SimplifyCFGPass());
    }
    FPM.addPass(WarnMissedTransformationsPass());
    addLoopIntrinsicValidationPass(FPM);
  }
  addFunctionPasses(MPM, FPM);
}

void addLowering(ModulePassManager &MPM, ZeltoTargetMachine &Target,
                 uint32_t Level, bool SizeFlag) {
  if (Level >= 2)
    addConditionalAbortInsertPass(MPM, Target);
  addSleefInjectionPass(MPM, Target, /*Vectorizing=*/Level >= 2 && !SizeFlag);
  addIntrinsicImplementationsPass(MPM, Target,
                                  /*LevelBelowTwoOrSize=*/Level < 2 ||
                                      SizeFlag);
}

void addLateFolding(ModulePassManager &MPM, const ZeltoTargetMachine &Target,
                    uint32_t Level) {
  if (Level >= 1) {
    FunctionPassManager FPM;
    addDeterministicConstantFoldingPass(FPM, Target);
    addFunctionPasses(MPM, FPM);
  }
  if (Level >= 2)
    MPM.addPass(ConstantMergePass());
}

void addOutputPreparation(ModulePassManager &MPM, ZeltoTargetMachine &Target,
                          int32_t StripMode) {
  addRenameTaggedInfoAndInjectSJLJPass(MPM);
  addSaveContextForZeltoAbortPass(MPM, Target);
  addStripDebugInfoPass(MPM, StripMode);
  addDebugInfoMoveExportsPass(MPM, Target);
}

} // namespace

void buildZeltoPipeline(ModulePassManager &MPM, uint32_t Level, bool SizeFlag,
                        ZeltoTargetMachine &Target, int32_t StripMode) {
  bool StrictFloat = Target.floatMode == ZELTO_FLOAT_MODE_STRICT;
  addEarlySimplification(MPM, Target, Level);
  addInlining(MPM, Target, Level, SizeFlag);
  if (Level >= 2)
    addVectorizationPreparation(MPM, SizeFlag, StrictFloat);
  addVectorization(MPM, Level, SizeFlag, StrictFloat);
  addLowering(MPM, Target, Level, SizeFlag);
  addLateFolding(MPM, Target, Level);
  addOutputPreparation(MPM, Target, StripMode);
}
