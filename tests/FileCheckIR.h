/*
 * Lets tests match IR against FileCheck directives. fileCheck reads the checks, then matches the
 * input, and both steps report into one string that becomes the failure message. The printed
 * overloads turn a module or value into the text it matches.
 */
#ifndef ZELTO_TESTS_FILECHECKIR_H
#define ZELTO_TESTS_FILECHECKIR_H

#include "llvm/ADT/SmallString.h"
#include "llvm/FileCheck/FileCheck.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Value.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>

// Matches Text against FileCheck directives ("CHECK:", "CHECK-NEXT:",
// "CHECK-NOT:", ...) as LLVM's own tests do; a failure carries FileCheck's
// report.
inline testing::AssertionResult fileCheck(llvm::StringRef Text,
                                          llvm::StringRef Checks) {
  // SourceMgr sends every diagnostic to OS, so Report gathers all of FileCheck's messages.
  std::string Report;
  llvm::raw_string_ostream OS(Report);
  llvm::SourceMgr SM;
  SM.setDiagHandler(
      [](const llvm::SMDiagnostic &D, void *Out) {
        D.print("FileCheck", *static_cast<llvm::raw_ostream *>(Out));
      },
      &OS);
  llvm::FileCheck FC{llvm::FileCheckRequest()};
  llvm::SmallString<1024> CheckText, InputText;
  auto CheckBuffer = llvm::MemoryBuffer::getMemBufferCopy(Checks, "checks");
  // The canonical text lives in CheckText; the buffer added below refers to it without copying, so
  // CheckText must outlive SM's use of it.
  llvm::StringRef CanonicalChecks =
      FC.CanonicalizeFile(*CheckBuffer, CheckText);
  SM.AddNewSourceBuffer(
      llvm::MemoryBuffer::getMemBuffer(CanonicalChecks, "checks", false),
      llvm::SMLoc());
  // readCheckFile returns true when the checks themselves are malformed.
  if (FC.readCheckFile(SM, CanonicalChecks))
    return testing::AssertionFailure() << "bad checks:\n" << Report;
  auto InputBuffer = llvm::MemoryBuffer::getMemBufferCopy(Text, "input");
  llvm::StringRef CanonicalInput = FC.CanonicalizeFile(*InputBuffer, InputText);
  SM.AddNewSourceBuffer(
      llvm::MemoryBuffer::getMemBuffer(CanonicalInput, "input", false),
      llvm::SMLoc());
  // checkInput has the opposite sense: true means the input matched.
  if (!FC.checkInput(SM, CanonicalInput))
    return testing::AssertionFailure() << Report << "\ninput was:\n"
                                       << Text.str();
  return testing::AssertionSuccess();
}

// IR text. Function attributes print as group references (#0) that only the
// module's text resolves.
inline std::string printed(const llvm::Module &M) {
  // No annotation writer is given, so the text is plain IR.
  std::string Text;
  llvm::raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

inline std::string printed(const llvm::Value &V) {
  std::string Text;
  llvm::raw_string_ostream OS(Text);
  V.print(OS);
  return Text;
}

#endif
