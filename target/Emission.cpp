// Object code and target assembly through the host's callbacks.

#include "CallbackStreams.h"
#include "CodeGenDiagnostics.h"
#include "Containment.h"
#include "DebugInfo.h"
#include "Fatal.h"
#include "Finalize.h"
#include "HintIntrinsics.h"
#include "KnownTargetNames.h"
#include "ModuleBinding.h"
#include "ValidModule.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/LegacyPassManager.h"
#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

using namespace llvm;

namespace {

// LLVM's code generators crash on the WebAssembly object format for another
// architecture, and on any other format for WebAssembly.
bool hasCodeGeneratorForFormat(const Triple &TT) {
  return TT.isWasm() == TT.isOSBinFormatWasm();
}

// LLVM's code generators trust IR that its verifier passes, and some damage
// passes it (a lexical block whose file is another kind of node, say): they
// then follow a bad pointer. The crash is contained long enough to reach the
// fatal path with the module's name, which a host's handler can report.
void runPassesOrEndInFatalPath(legacy::PassManager &PM, Module &M) {
  Containment CodeGeneration;
  if (!CodeGeneration.run([&] { PM.run(M); }))
    CodeGeneration.endInFatalPath("The module '" + M.getModuleIdentifier() +
                                      "' cannot be emitted",
                                  "code generation");
}

void runCodeGeneration(TargetMachine &TM, Module &M, raw_pwrite_stream &OS,
                       CodeGenFileType FileType) {
  // As llc does by default: instruction selection meets broken IR with
  // "Cannot select", or with code that returns garbage.
  requireValidModule(M);
  requireFinalizedModule(M, /*BeforeOptimization=*/false);
  requireKnownTargetNames(M, TM);
  CodeGenDiagnosticScope Scope(M.getContext());
  removeExpectationMarkers(M);
  legacy::PassManager PM;
  // Without these checks a target that cannot emit would look like one whose
  // output is empty, or crash inside LLVM.
  if (!hasCodeGeneratorForFormat(TM.getTargetTriple()) ||
      TM.addPassesToEmitFile(PM, OS, /*DwoOut=*/nullptr, FileType,
                             /*DisableVerify=*/true))
    zeltoFatal(Twine("Target cannot emit ") +
               (FileType == CodeGenFileType::ObjectFile ? "object files"
                                                        : "assembly") +
               " for triple " + TM.getTargetTriple().str());
  runPassesOrEndInFatalPath(PM, M);
  OS.flush();
}

void writeObject(ZeltoTargetMachine &Record, Module &M, void *UserData,
                 ZeltoWriteCallback Write, ZeltoPWriteCallback PWrite) {
  requireBoundToTargetMachine(M, Record, "emitted");
  TargetMachine &TM = *Record.targetMachine;
  M.setTargetTriple(TM.getTargetTriple());
  M.setDataLayout(TM.createDataLayout());
  dropCodeViewFlagOffCoff(M);
  zelto_raw_callback_pwrite_stream OS(Write, PWrite, UserData);
  runCodeGeneration(TM, M, OS, CodeGenFileType::ObjectFile);
}

// The verbosity stays on the target machine for later assembly.
void printAssembly(ZeltoTargetMachine &Record, bool Verbose, Module &M,
                   void *UserData, ZeltoWriteCallback Write) {
  requireBoundToTargetMachine(M, Record, "emitted");
  zelto_raw_pcallback_stream OS(Write, UserData);
  TargetMachine &TM = *Record.targetMachine;
  TM.Options.MCOptions.AsmVerbose = Verbose;
  runCodeGeneration(TM, M, OS, CodeGenFileType::AssemblyFile);
}

} // namespace

extern "C" void zelto_WriteModuleObjectToMemory(ZeltoTargetMachine *Record,
                                                Module *M, void *UserData,
                                                ZeltoWriteCallback Write,
                                                ZeltoPWriteCallback PWrite) {
  requireNonNull(Write, __func__, "write");
  requireNonNull(PWrite, __func__, "pwrite");
  writeObject(*Record, *M, UserData, Write, PWrite);
}

extern "C" void zelto_PrintModuleAssembly(ZeltoTargetMachine *Record,
                                          bool Verbose, Module *M,
                                          void *UserData,
                                          ZeltoWriteCallback Write) {
  requireNonNull(Write, __func__, "write");
  printAssembly(*Record, Verbose, *M, UserData, Write);
}
