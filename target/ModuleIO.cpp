// Modules in and out as IR text and bitcode.

#include "CallbackStreams.h"
#include "CrashRecovery.h"
#include "Fatal.h"
#include "ReadRecovery.h"
#include "zelto.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/SourceMgr.h"

#include <memory>
#include <string>

using namespace llvm;

namespace {

constexpr size_t BitcodeMagicSize = 4;

constexpr StringRef DamagedInputText =
    "The module cannot be read: the input is damaged";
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
  Target.Message(Target.UserData, Text.data(), Text.size());
}

// Stands in for a host that passed no message callback.
void dropMessage(void *, const char *, size_t) {}

void readModuleDiagnosticHandler(const DiagnosticInfo *DI, void *Context) {
  forwardDiagnosticText(*DI, *static_cast<const MessageTarget *>(Context));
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
  std::string FatalReason;
  bool Completed;
  {
    CrashRecoveryEnabled Enabled;
    CrashRecoveryContext Recovery;
    AllocationFailureRecovery Allocations;
    FatalErrorRecovery FatalErrors(FatalReason);
    Completed =
        Recovery.RunSafely([&] { M = parseIR(Buffer, Error, Context); });
  }
  if (!Completed) {
    // LLVM's reader crashed, asked for an allocation it cannot make or took
    // its fatal path; the module it left in the context is in an unknown
    // state and never freed.
    leaveContextToProcess(Context);
    std::string Text = FatalReason.empty()
                           ? DamagedInputText.str()
                           : (BrokenModuleText + FatalReason).str();
    Message(UserData, Text.data(), Text.size());
  } else if (!M) {
    StringRef Text = Error.getMessage();
    Message(UserData, Text.data(), Text.size());
  }
  Context.setDiagnosticHandlerCallBack(nullptr, nullptr);
  return M.release();
}

} // namespace

extern "C" void zelto_PrintModule(Module *M, void *UserData,
                                  ZeltoWriteCallback Write) {
  requireNonNull(Write, __func__, "write");
  printModule(*M, UserData, Write);
}

extern "C" void zelto_WriteModule(Module *M, void *UserData,
                                  ZeltoWriteCallback Write) {
  requireNonNull(Write, __func__, "write");
  writeModule(*M, UserData, Write);
}

extern "C" Module *zelto_ReadModule(LLVMContext *Context, const void *Data,
                                    size_t Size, void *UserData,
                                    ZeltoMessageCallback Message) {
  requireEntries(Data, Size, __func__, "data");
  return readModule(*Context, Data, Size, UserData,
                    Message ? Message : dropMessage);
}
