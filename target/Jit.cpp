// The in-process JIT: MCJIT over a JIT-mode target machine, registration of
// finished modules, host functions bound through their "_Ptr" globals, and a
// disassembly dump of what has been compiled.

#include "Jit.h"
#include "CodeGenDiagnostics.h"
#include "Containment.h"
#include "CpuKind.h"
#include "Fatal.h"
#include "Finalize.h"
#include "HintIntrinsics.h"
#include "HostCpu.h"
#include "ModuleBinding.h"
#include "NullArguments.h"
#include "SleefSymbols.h"
#include "ZeltoCustomContext.h"
#include "ZeltoNames.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm-c/Disassembler.h"
#include "llvm/ExecutionEngine/ExecutionEngine.h"
#include "llvm/ExecutionEngine/MCJIT.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Mangler.h"
#include "llvm/IR/Module.h"
#include "llvm/Object/ObjectFile.h"
#include "llvm/Object/SymbolSize.h"
#include "llvm/Support/DynamicLibrary.h"
#include "llvm/Support/Error.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/TargetParser/Host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace llvm;

extern "C" void LLVMInitializeX86Disassembler();

void MyJITEventListener::notifyObjectLoaded(
    ObjectKey, const object::ObjectFile &Object,
    const RuntimeDyld::LoadedObjectInfo &LoadInfo) {
  for (const auto &[Symbol, Size] : object::computeSymbolSizes(Object)) {
    Expected<object::SymbolRef::Type> Type = Symbol.getType();
    Expected<StringRef> Name = Symbol.getName();
    Expected<uint64_t> Address = Symbol.getAddress();
    Expected<object::section_iterator> Section = Symbol.getSection();
    if (!Type || !Name || !Address || !Section) {
      consumeError(Type.takeError());
      consumeError(Name.takeError());
      consumeError(Address.takeError());
      consumeError(Section.takeError());
      continue;
    }
    if (*Type != object::SymbolRef::ST_Function ||
        *Section == Object.section_end())
      continue;
    // The object's address is relative to its section as the object lays it
    // out; the engine placed the section elsewhere.
    uint64_t Loaded = LoadInfo.getSectionLoadAddress(**Section) + *Address -
                      (*Section)->getAddress();
    Functions.push_back({Name->str(), Size, Loaded});
  }
}

namespace {

void jitBzero(void *Pointer, size_t Length) { std::memset(Pointer, 0, Length); }

// Half-precision conversions that LLVM calls on processors without F16C. The
// library is built for the baseline processor, so these compile to calls of
// libgcc's routines. ELF code passes halves in SSE registers, as libgcc does;
// Mach-O code passes them in integer registers.
float jitExtendHalf(_Float16 Value) { return Value; }
_Float16 jitTruncateFloat(float Value) { return static_cast<_Float16>(Value); }
_Float16 jitTruncateDouble(double Value) {
  return static_cast<_Float16>(Value);
}
float machOExtendHalf(uint16_t Bits) {
  return __builtin_bit_cast(_Float16, Bits);
}
uint16_t machOTruncateFloat(float Value) {
  return __builtin_bit_cast(uint16_t, static_cast<_Float16>(Value));
}
uint16_t machOTruncateDouble(double Value) {
  return __builtin_bit_cast(uint16_t, static_cast<_Float16>(Value));
}

// The C math library, which a host that uses no math has not made visible to
// the process's symbol search (loaded by this library, it stays local).
void *mathLibrarySymbol(const std::string &Name) {
  static sys::DynamicLibrary MathLibrary =
      sys::DynamicLibrary::getLibrary("libm.so.6");
  return MathLibrary.isValid() ? MathLibrary.getAddressOfSymbol(Name.c_str())
                               : nullptr;
}

// Symbols that no registered module defines: a few C runtime routines first,
// then SLEEF, the C math library and whatever the process exports.
void *jitLazyFunctionCreator(const std::string &Name) {
  struct RuntimeSymbol {
    const char *Name;
    void *Address;
  };
  const RuntimeSymbol RuntimeSymbols[] = {
      {"fmodf", reinterpret_cast<void *>(
                    static_cast<float (*)(float, float)>(&::fmodf))},
      {"__extendhfsf2", reinterpret_cast<void *>(&jitExtendHalf)},
      {"___extendhfsf2", reinterpret_cast<void *>(&machOExtendHalf)},
      {"__truncsfhf2", reinterpret_cast<void *>(&jitTruncateFloat)},
      {"___truncsfhf2", reinterpret_cast<void *>(&machOTruncateFloat)},
      {"__truncdfhf2", reinterpret_cast<void *>(&jitTruncateDouble)},
      {"___truncdfhf2", reinterpret_cast<void *>(&machOTruncateDouble)},
      // LLVM calls these for fused multiply-adds on processors without FMA.
      {"fmaf", reinterpret_cast<void *>(
                   static_cast<float (*)(float, float, float)>(&::fmaf))},
      {"_fmaf", reinterpret_cast<void *>(
                    static_cast<float (*)(float, float, float)>(&::fmaf))},
      {"fma", reinterpret_cast<void *>(
                  static_cast<double (*)(double, double, double)>(&::fma))},
      {"_fma", reinterpret_cast<void *>(
                   static_cast<double (*)(double, double, double)>(&::fma))},
      {"__bzero", reinterpret_cast<void *>(&jitBzero)},
      {"___bzero", reinterpret_cast<void *>(&jitBzero)},
      {"memset", reinterpret_cast<void *>(&::memset)},
      {"_memset", reinterpret_cast<void *>(&::memset)},
      // Both copies go to memmove, which overlapping ranges cannot break.
      {"memcpy", reinterpret_cast<void *>(&::memmove)},
      {"_memcpy", reinterpret_cast<void *>(&::memmove)},
      {"memmove", reinterpret_cast<void *>(&::memmove)},
      {"_memmove", reinterpret_cast<void *>(&::memmove)},
  };
  for (const RuntimeSymbol &Symbol : RuntimeSymbols)
    if (Name == Symbol.Name)
      return Symbol.Address;
  // The SLEEF functions that copied forwarders call, bound through this
  // library's own link, so a host that loaded it locally still runs them.
  if (void *Address = findSleefSymbol(Name))
    return Address;
  if (void *Address = mathLibrarySymbol(Name))
    return Address;
  if (void *Address = sys::DynamicLibrary::SearchForAddressOfSymbol(Name))
    return Address;
  zeltoFatal("Attempt to call to an unresolved external function: " + Name);
}

ZeltoJIT *createJit(LLVMContext &Context, ZeltoTargetMachine &Record) {
  // The x86-64 kinds only add instructions from 3 to 6: code for a kind above
  // the host's would stop at the first instruction this processor lacks.
  if (isX64CpuKind(Record.cpuKind) && Record.cpuKind > getHostCpuKind())
    return nullptr;
  auto Root = std::make_unique<Module>("RootModule", Context);
  Root->setTargetTriple(Record.targetMachine->getTargetTriple());
  Root->setDataLayout(Record.targetMachine->createDataLayout());

  std::string Error;
  EngineBuilder Builder(std::move(Root));
  Builder.setEngineKind(EngineKind::JIT)
      .setErrorStr(&Error)
      .setVerifyModules(false);
  // The builder owns the machine from here on, and frees it on failure.
  Record.givenToJit = true;
  ExecutionEngine *Engine = Builder.create(Record.targetMachine);
  if (!Engine) {
    Record.targetMachine = nullptr;
    return nullptr;
  }

  auto *Jit = new ZeltoJIT{Engine, new MyJITEventListener(), &Record};
  Engine->InstallLazyFunctionCreator(jitLazyFunctionCreator);
  Engine->RegisterJITEventListener(Jit->listener);
  return Jit;
}

void registerModule(ZeltoJIT &Jit, Module *M) {
  if (M->getTargetTriple().empty())
    zeltoFatal("The specified module must be attached to a TargetMachine via "
               "zelto_SetTargetMachineForModule");
  requireFinalizedModule(*M, /*BeforeOptimization=*/false);
  requireBoundToTargetMachine(*M, *Jit.record, "JIT-compiled");
  // Each module keeps its own copy, so copies in several modules never clash.
  for (Function &F : *M)
    if (F.hasLinkOnceODRLinkage()) {
      F.setLinkage(GlobalValue::InternalLinkage);
      F.setVisibility(GlobalValue::DefaultVisibility);
      F.setDLLStorageClass(GlobalValue::DefaultStorageClass);
      F.setDSOLocal(true);
    }
  removeExpectationMarkers(*M);
  Jit.engine->addModule(std::unique_ptr<Module>(M));
  TargetMachine *TM = Jit.engine->getTargetMachine();
  M->setTargetTriple(TM->getTargetTriple());
  M->setDataLayout(TM->createDataLayout());
}

// Runs a lookup that compiles the modules not yet compiled. Code generation
// crashes on some IR that LLVM's verifier passes; M names the failure.
uint64_t compileContained(ZeltoJIT &Jit, Module &M,
                          function_ref<uint64_t()> Lookup) {
  CodeGenDiagnosticScope Scope(M.getContext());
  uint64_t Address = 0;
  Containment Compilation;
  if (!Compilation.run([&] { Address = Lookup(); }))
    Compilation.endInFatalPath("The module '" + M.getModuleIdentifier() +
                                   "' cannot be compiled by the JIT",
                               "code generation");
  return Address;
}

void registerExternalFunction(ZeltoJIT &Jit, const char *Name, void *Address) {
  std::string PointerName = (Twine(Name) + PointerGlobalSuffix).str();
  // Looked up among the modules first: the engine would take a name that no
  // module defines to the process's own symbols.
  GlobalVariable *Pointer = Jit.engine->FindGlobalVariableNamed(PointerName);
  if (!Pointer)
    return;
  // A constant lands in read-only memory, and its loads may have been folded.
  if (Pointer->isConstant())
    zeltoFatal("The pointer global " + PointerName +
               " is constant and cannot take the host's address");
  // The lookup compiles the module that defines the global.
  uint64_t Slot = compileContained(Jit, *Pointer->getParent(), [&] {
    return Jit.engine->getGlobalValueAddress(PointerName);
  });
  if (!Slot)
    return;
  *reinterpret_cast<void **>(Slot) = Address;
}

// One instruction's text at a time; dumps are never made on two threads at
// once.
char DisassemblyText[255];

void dumpFunction(LLVMDisasmContextRef Disassembler,
                  const JitFunctionEntry &Entry,
                  ZeltoDisassemblyCallback Dump) {
  auto *Code = reinterpret_cast<uint8_t *>(Entry.address);
  uint64_t Offset = 0;
  while (Offset < Entry.size) {
    size_t Length =
        LLVMDisasmInstruction(Disassembler, Code + Offset, Entry.size - Offset,
                              Offset, DisassemblyText, sizeof(DisassemblyText));
    if (Length == 0) {
      // A byte the disassembler cannot decode is shown as data.
      snprintf(DisassemblyText, sizeof(DisassemblyText), "\t.byte\t0x%02x",
               Code[Offset]);
      Length = 1;
    }
    Dump(DisassemblyText);
    Offset += Length;
  }
}

void dumpCompiledFunctions(ZeltoJIT &Jit, StringRef Requested,
                           ZeltoDisassemblyCallback Dump) {
  // The process set-up registers no disassembler; JIT code is always x86.
  LLVMInitializeX86Disassembler();
  LLVMDisasmContextRef Disassembler = LLVMCreateDisasm(
      sys::getProcessTriple().c_str(), nullptr, 0, nullptr, nullptr);
  if (!Disassembler)
    return;
  for (const JitFunctionEntry &Entry : Jit.listener->functions()) {
    std::string Header = "function " + Entry.name + ":";
    if (Entry.name == Requested)
      Header += " (main)";
    Header += "\n";
    Dump(Header.c_str());
    dumpFunction(Disassembler, Entry, Dump);
  }
  LLVMDisasmDispose(Disassembler);
}

uint64_t compileFunction(ZeltoJIT &Jit, Module &M, const char *Name,
                         ZeltoDisassemblyCallback Dump) {
  if (!M.getFunction(Name))
    return 0;
  uint64_t Address = compileContained(
      Jit, M, [&] { return Jit.engine->getFunctionAddress(Name); });
  if (Dump && !Jit.listener->functions().empty()) {
    // The listener has the objects' names, which carry the platform's prefix.
    std::string ObjectName;
    raw_string_ostream OS(ObjectName);
    Mangler::getNameWithPrefix(OS, Name, Jit.engine->getDataLayout());
    dumpCompiledFunctions(Jit, ObjectName, Dump);
  }
  return Address;
}

} // namespace

extern "C" ZeltoJIT *zelto_CreateJIT(ZeltoCustomContext *context,
                                     ZeltoTargetMachine *record) {
  if (record->givenToJit)
    zeltoFatal("zelto_CreateJIT: the record's target machine was already "
               "given to a JIT.");
  return createJit(*context, *record);
}

extern "C" void zelto_DestroyJIT(ZeltoJIT *jit) {
  // The engine tells the listener about the objects it frees.
  delete jit->engine;
  delete jit->listener;
  // Its machine went with the engine; the host never destroys the record.
  delete jit->record;
  delete jit;
}

extern "C" void zelto_JITRegisterModule(ZeltoJIT *jit, Module *module) {
  registerModule(*jit, module);
}

extern "C" void zelto_JITRegisterExternalFunction(ZeltoJIT *jit, void *unused,
                                                  const char *name,
                                                  void *address) {
  (void)unused;
  registerExternalFunction(*jit, nameOrEmpty(name), address);
}

extern "C" uint64_t zelto_JITCompileFunction(ZeltoJIT *jit, Module *module,
                                             const char *name,
                                             ZeltoDisassemblyCallback dump) {
  return compileFunction(*jit, *module, nameOrEmpty(name), dump);
}
