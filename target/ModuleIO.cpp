// Modules in and out as IR text and bitcode.

#include "BitcodeCheck.h"
#include "CallbackStreams.h"
#include "Containment.h"
#include "Fatal.h"
#include "NullArguments.h"
#include "ReadRecovery.h"
#include "Stage.h"
#include "zelto.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <memory>
#include <string>

using namespace llvm;

namespace {

constexpr size_t BitcodeMagicSize = 4;

constexpr StringRef DamagedInputText =
    "The module cannot be read: the input is damaged";
// LLVM's reader may have written through a pointer it did not own before the
// crash that ended the read.
constexpr StringRef ReaderCrashedText =
    "; LLVM's reader crashed on it, and the process may be damaged";
constexpr StringRef BrokenModuleText =
    "The module cannot be read: the module is broken: ";

struct MessageTarget {
  void *UserData;
  ZeltoMessageCallback Message;
};

void forwardDiagnosticText(const DiagnosticInfo &DI,
                           const MessageTarget &Target) {
  std::string Text;
  raw_string_ostream OS(Text);
  DiagnosticPrinterRawOStream Printer(OS);
  DI.print(Printer);
  HostCode Host;
  Target.Message(Target.UserData, Text.data(), Text.size());
}

void readModuleDiagnosticHandler(const DiagnosticInfo *DI, void *Context) {
  forwardDiagnosticText(*DI, *static_cast<const MessageTarget *>(Context));
}

// What LLVM's readers do with the debug information of a module they read
// (llvm::UpgradeDebugInfo), which the process options switch off there: a
// module of the current debug-information version is verified, and one of
// another version, or whose debug information alone is broken, loses its
// debug information with a diagnostic. Returns false, with the verifier's
// reasons in Reasons, when the module is broken; LLVM would print them on
// the process's error stream and end in its fatal path. The reasons of
// broken debug information alone are dropped: the diagnostic tells the host.
bool upgradeDebugInfo(Module &M, std::string &Reasons) {
  // The module flags are not verified yet: Module::getModuleFlag would trust
  // their shape.
  unsigned Version = 0;
  if (NamedMDNode *Flags = M.getModuleFlagsMetadata())
    for (const MDNode *Flag : Flags->operands()) {
      if (Flag->getNumOperands() < 3)
        continue;
      auto *Key = dyn_cast_or_null<MDString>(Flag->getOperand(1));
      if (!Key || Key->getString() != "Debug Info Version")
        continue;
      if (auto *Value =
              mdconst::dyn_extract_or_null<ConstantInt>(Flag->getOperand(2)))
        Version = Value->getZExtValue();
      break;
    }
  if (Version == DEBUG_METADATA_VERSION) {
    bool BrokenDebugInfo = false;
    std::string Text;
    raw_string_ostream OS(Text);
    if (verifyModule(M, &OS, &BrokenDebugInfo)) {
      Reasons = StringRef(Text).rtrim('\n').str();
      return false;
    }
    if (!BrokenDebugInfo)
      return true;
    M.getContext().diagnose(DiagnosticInfoIgnoringInvalidDebugMetadata(M));
  }
  if (StripDebugInfo(M) && Version != DEBUG_METADATA_VERSION)
    M.getContext().diagnose(DiagnosticInfoDebugMetadataVersion(M, Version));
  return true;
}

void printModule(const Module &M, void *UserData, ZeltoWriteCallback Write) {
  zelto_raw_callback_stream OS(Write, UserData);
  M.print(OS, /*AAW=*/nullptr, /*ShouldPreserveUseListOrder=*/false,
          /*IsForDebug=*/false);
  OS.flush();
}

void writeModule(const Module &M, void *UserData, ZeltoWriteCallback Write) {
  zelto_raw_callback_stream OS(Write, UserData);
  WriteBitcodeToFile(M, OS, /*ShouldPreserveUseListOrder=*/false,
                     /*Index=*/nullptr, /*GenerateHash=*/false);
  OS.flush();
}

Module *readModule(LLVMContext &Context, const void *Data, size_t Size,
                   void *UserData, ZeltoMessageCallback Message) {
  MessageTarget Target{UserData, Message};
  Context.setDiagnosticHandlerCallBack(readModuleDiagnosticHandler, &Target,
                                       /*RespectFilters=*/false);

  StringRef Bytes(static_cast<const char *>(Data), Size);
  constexpr StringRef BufferName = "load_module_from_memory";
  // The IR lexer reads up to a terminating zero that the host's buffer need
  // not have, so text is copied; bitcode is read in place. LLVM's magic test
  // reads four bytes however few there are.
  std::unique_ptr<MemoryBuffer> TextCopy;
  MemoryBufferRef Buffer(Bytes, BufferName);
  const auto *Start = reinterpret_cast<const unsigned char *>(Bytes.begin());
  if (Bytes.size() < BitcodeMagicSize ||
      !isBitcode(Start, Start + Bytes.size())) {
    TextCopy = MemoryBuffer::getMemBufferCopy(Bytes, BufferName);
    Buffer = TextCopy->getMemBufferRef();
  }

  SMDiagnostic Error;
  std::unique_ptr<Module> M;
  std::string BrokenReasons;
  std::optional<std::string> Damage;
  Containment Read;
  if (!Read.run([&] {
        if (!TextCopy && (Damage = findUntrustedDamage(Buffer)))
          return;
        M = parseIR(Buffer, Error, Context);
        if (M && !upgradeDebugInfo(*M, BrokenReasons))
          M.reset();
      })) {
    // LLVM's reader crashed, asked for an allocation it cannot make, called
    // exit or took its fatal path; the module it left in the context is in an
    // unknown state and never freed, also one read whole whose verification
    // crashed.
    leaveContextToProcess(Context);
    (void)M.release();
    std::string Text;
    if (Read.ending() == Containment::Ending::FatalError)
      Text = (BrokenModuleText + Read.reason()).str();
    else if (Read.ending() == Containment::Ending::Crashed)
      Text = (DamagedInputText + ReaderCrashedText).str();
    else
      Text = DamagedInputText.str();
    Message(UserData, Text.data(), Text.size());
  } else if (Damage) {
    std::string Text = (DamagedInputText + ": " + *Damage).str();
    Message(UserData, Text.data(), Text.size());
  } else if (!BrokenReasons.empty()) {
    std::string Text = (BrokenModuleText + BrokenReasons).str();
    Message(UserData, Text.data(), Text.size());
  } else if (!M) {
    // As LLVM's tools print it: position, line and caret for IR text.
    std::string Text;
    raw_string_ostream OS(Text);
    Error.print(/*ProgName=*/nullptr, OS, /*ShowColors=*/false);
    StringRef Printed = StringRef(Text).rtrim('\n');
    Message(UserData, Printed.data(), Printed.size());
  }
  Context.setDiagnosticHandlerCallBack(nullptr, nullptr);
  return M.release();
}

} // namespace

extern "C" void zelto_PrintModule(Module *M, void *UserData,
                                  ZeltoWriteCallback Write) {
  requireNonNull(Write, __func__, "write");
  runModuleStage(__func__, *M, "printed", "the printer",
                 [&] { printModule(*M, UserData, Write); });
}

extern "C" void zelto_WriteModule(Module *M, void *UserData,
                                  ZeltoWriteCallback Write) {
  requireNonNull(Write, __func__, "write");
  runModuleStage(__func__, *M, "written as bitcode", "the bitcode writer",
                 [&] { writeModule(*M, UserData, Write); });
}

extern "C" Module *zelto_ReadModule(LLVMContext *Context, const void *Data,
                                    size_t Size, void *UserData,
                                    ZeltoMessageCallback Message) {
  requireEntries(Data, Size, __func__, "data");
  return readModule(*Context, Data, Size, UserData, messageOrDrop(Message));
}
