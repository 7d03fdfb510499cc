// The analysis set-up of an optimisation run, with the own passes known by
// name to its pass builder.

#include "OptimizationAnalyses.h"
#include "ConditionalAbortInsertPass.h"
#include "ConditionalAbortTransformPass.h"
#include "DeadLoopRemovalPass.h"
#include "DebugInfoMoveExportsPass.h"
#include "DeterministicConstantFoldingPass.h"
#include "EarlyIndexMetaGroupPass.h"
#include "EarlyMemOptsPass.h"
#include "FoldConstantVariablesPass.h"
#include "InlinerPass.h"
#include "IntrinsicImplementationsPass.h"
#include "LoopIntrinsicReplacementPass.h"
#include "LoopIntrinsicValidationPass.h"
#include "NoAliasCloningPass.h"
#include "NoVectorizeAllocaLoopsPass.h"
#include "OwnPasses.h"
#include "PeepholePass.h"
#include "PostInliningFunctionEliminationPass.h"
#include "PreInliningAssumePropagationPass.h"
#include "RenameTaggedInfoAndInjectSJLJPass.h"
#include "SPMDLoopMarkingPass.h"
#include "SPMDVectorizerPass.h"
#include "SaveContextForZeltoAbortPass.h"
#include "SleefInjectionPass.h"
#include "StripDebugInfoPass.h"
#include "VZAAIntrinsicReplacementPass.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/BasicAliasAnalysis.h"
#include "llvm/Analysis/ScopedNoAliasAA.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/Pass.h"
#include "llvm/Support/Error.h"
#include "llvm/Target/TargetMachine.h"

#include <type_traits>

using namespace llvm;

namespace {

// Library functions no pass may introduce: memset_pattern16 would tie the code
// to C libraries that have it.
TargetLibraryInfoImpl libraryInfo(const TargetMachine &TM,
                                  const VectorFunctionTable &Table) {
  TargetLibraryInfoImpl TLII(TM.getTargetTriple());
  TLII.setUnavailable(LibFunc_memset_pattern4);
  TLII.setUnavailable(LibFunc_memset_pattern8);
  TLII.setUnavailable(LibFunc_memset_pattern16);
  TLII.addVectorizableFunctions(Table.rows());
  return TLII;
}

// The alias analyses LLVM asks in this order; the first definite answer wins.
AAManager aliasAnalyses(uint32_t Level, FunctionAnalysisManager &FAM) {
  AAManager AA;
  AA.registerFunctionAnalysis<BasicAA>();
  if (Level >= 2) {
    AA.registerFunctionAnalysis<ScopedNoAliasAA>();
    registerZeltoAliasAnalyses(FAM, AA);
  }
  return AA;
}

// A parser of one flag, Option, read as LLVM reads its own passes' flags.
auto flag(StringRef Option) {
  return [Option](StringRef Params, StringRef PassName) {
    return PassBuilder::parseSinglePassOption(Params, Option, PassName);
  };
}

// The host's strip mode from "keep-line-tables" and "keep-all".
Expected<int32_t> parseStripMode(StringRef Params, StringRef PassName) {
  int32_t Mode = 0;
  while (!Params.empty()) {
    StringRef Option;
    std::tie(Option, Params) = Params.split(';');
    if (Option == "keep-line-tables")
      Mode |= ZELTO_STRIP_KEEP_LINE_TABLES;
    else if (Option == "keep-all")
      Mode |= ZELTO_STRIP_KEEP_ALL;
    else
      return createStringError("invalid " + PassName + " pass parameter '" +
                               Option + "'");
  }
  return Mode;
}

// Adds to PM the own pass of PM's unit that Name names, built for Target, as
// ZeltoPasses.def lists them. A parameter the pass does not take leaves the
// name unparsed, with the parser's reason in ParameterError.
template <typename PassManagerT>
bool parseZeltoPass(StringRef Name, PassManagerT &PM,
                    ZeltoTargetMachine &Target, std::string &ParameterError) {
#define ZELTO_PARSE_PASS(UNIT, NAME, CREATE_PASS)                              \
  if constexpr (std::is_same_v<PassManagerT, UNIT>)                            \
    if (Name == NAME) {                                                        \
      PM.addPass(CREATE_PASS);                                                 \
      return true;                                                             \
    }
#define ZELTO_PARSE_PASS_WITH_PARAMS(UNIT, NAME, CREATE_PASS, PARSER)          \
  if constexpr (std::is_same_v<PassManagerT, UNIT>)                            \
    if (PassBuilder::checkParametrizedPassName(Name, NAME)) {                  \
      auto Params = PassBuilder::parsePassParameters(                          \
          [](StringRef P) { return PARSER(P, NAME); }, Name, NAME);            \
      if (!Params) {                                                           \
        ParameterError = toString(Params.takeError());                         \
        return false;                                                          \
      }                                                                        \
      PM.addPass(CREATE_PASS(*Params));                                        \
      return true;                                                             \
    }
#define MODULE_PASS(NAME, CREATE_PASS)                                         \
  ZELTO_PARSE_PASS(ModulePassManager, NAME, CREATE_PASS)
#define MODULE_PASS_WITH_PARAMS(NAME, CLASS, CREATE_PASS, PARSER, PARAMS)      \
  ZELTO_PARSE_PASS_WITH_PARAMS(ModulePassManager, NAME, CREATE_PASS, PARSER)
#define CGSCC_PASS_WITH_PARAMS(NAME, CLASS, CREATE_PASS, PARSER, PARAMS)       \
  ZELTO_PARSE_PASS_WITH_PARAMS(CGSCCPassManager, NAME, CREATE_PASS, PARSER)
#define FUNCTION_PASS(NAME, CREATE_PASS)                                       \
  ZELTO_PARSE_PASS(FunctionPassManager, NAME, CREATE_PASS)
#define FUNCTION_PASS_WITH_PARAMS(NAME, CLASS, CREATE_PASS, PARSER, PARAMS)    \
  ZELTO_PARSE_PASS_WITH_PARAMS(FunctionPassManager, NAME, CREATE_PASS, PARSER)
#include "ZeltoPasses.def"
#undef ZELTO_PARSE_PASS
#undef ZELTO_PARSE_PASS_WITH_PARAMS
  return false;
}

// Makes the own passes of one unit known to Builder's pipeline parser.
template <typename PassManagerT>
void registerZeltoPasses(PassBuilder &Builder, ZeltoTargetMachine &Target,
                         std::string &ParameterError) {
  Builder.registerPipelineParsingCallback(
      [&Target, &ParameterError](StringRef Name, PassManagerT &PM,
                                 ArrayRef<PassBuilder::PipelineElement>) {
        return parseZeltoPass(Name, PM, Target, ParameterError);
      });
}

// Maps each own pass's title, which instrumentation and printed pipelines
// show, to its name. Added at once rather than from a callback as LLVM adds
// its own: the first mapping of a title wins, and LLVM's inliner has the title
// of the own one.
void registerZeltoClassNames(PassInstrumentationCallbacks &Callbacks,
                             ZeltoTargetMachine &Target) {
#define ZELTO_CLASS_NAME(NAME, CLASS)                                          \
  Callbacks.addClassToPassName(CLASS::name(), NAME);
#define MODULE_PASS(NAME, CREATE_PASS)                                         \
  ZELTO_CLASS_NAME(NAME, decltype(CREATE_PASS))
#define MODULE_PASS_WITH_PARAMS(NAME, CLASS, CREATE_PASS, PARSER, PARAMS)      \
  ZELTO_CLASS_NAME(NAME, CLASS)
#define CGSCC_PASS_WITH_PARAMS(NAME, CLASS, CREATE_PASS, PARSER, PARAMS)       \
  ZELTO_CLASS_NAME(NAME, CLASS)
#define FUNCTION_PASS(NAME, CREATE_PASS)                                       \
  ZELTO_CLASS_NAME(NAME, decltype(CREATE_PASS))
#define FUNCTION_PASS_WITH_PARAMS(NAME, CLASS, CREATE_PASS, PARSER, PARAMS)    \
  ZELTO_CLASS_NAME(NAME, CLASS)
#include "ZeltoPasses.def"
#undef ZELTO_CLASS_NAME
}

} // namespace

OptimizationAnalyses::OptimizationAnalyses(
    LLVMContext &Context, ZeltoTargetMachine &Target, uint32_t Level,
    function_ref<void(PassInstrumentationCallbacks &)> Instrument)
    : Table(Context, Target.cpuKind),
      LibraryInfo(libraryInfo(*Target.targetMachine, Table)),
      Builder(Target.targetMachine, PipelineTuningOptions(), std::nullopt,
              &Callbacks) {
  OptNone.registerCallbacks(Callbacks);
  PrintIR.registerCallbacks(Callbacks);
  if (TimePassesIsEnabled) {
    Timing.emplace(/*Enabled=*/true);
    Timing->registerCallbacks(Callbacks);
  }
  registerZeltoClassNames(Callbacks, Target);
  if (Instrument)
    Instrument(Callbacks);
  registerZeltoPasses<ModulePassManager>(Builder, Target, ParameterError);
  registerZeltoPasses<CGSCCPassManager>(Builder, Target, ParameterError);
  registerZeltoPasses<FunctionPassManager>(Builder, Target, ParameterError);

  Builder.registerLoopAnalyses(LAM);
  // The standard registrations below keep these: a registration is never
  // replaced.
  TargetMachine *TM = Target.targetMachine;
  FAM.registerPass([TM] { return TM->getTargetIRAnalysis(); });
  FAM.registerPass([this] { return TargetLibraryAnalysis(LibraryInfo); });
  // Built before its registration: the own providers' registrations must not
  // run inside FAM's.
  AAManager AA = aliasAnalyses(Level, FAM);
  FAM.registerPass([&AA] { return std::move(AA); });
  Builder.registerFunctionAnalyses(FAM);
  Builder.registerCGSCCAnalyses(CGAM);
  Builder.registerModuleAnalyses(MAM);
  Builder.crossRegisterProxies(LAM, FAM, CGAM, MAM);
}

Error OptimizationAnalyses::parsePassPipeline(ModulePassManager &MPM,
                                              StringRef Text) {
  ParameterError.clear();
  Error E = Builder.parsePassPipeline(MPM, Text);
  // The parser of a pass's parameters knows better than "unknown pass name".
  if (E && !ParameterError.empty()) {
    consumeError(std::move(E));
    return createStringError(ParameterError);
  }
  return E;
}
