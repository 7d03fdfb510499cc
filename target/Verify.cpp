// Module verification for the host: LLVM's verifier, then the call-site and
// debug-scope checks that LLVM leaves to the optimiser and code generator to
// trip over.

#include "CallbackStreams.h"
#include "Containment.h"
#include "Fatal.h"
#include "ValidModule.h"
#include "zelto.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/Twine.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"

#include <string>

using namespace llvm;

namespace {

// Passes a pointer and a length rather than a C string, so Text need not end in a null byte and
// the callback sees exactly the characters Text spans.
void sendMessage(void *UserData, ZeltoMessageCallback Message, StringRef Text) {
  HostCode Host;
  Message(UserData, Text.data(), Text.size());
}

// A direct call whose ABI attributes differ from its callee's is accepted by
// LLVM's verifier but miscompiled later.
bool checkCallAgainstCallee(const CallBase &Call, const Function &Callee,
                            void *UserData, ZeltoMessageCallback Message) {
  // The convention is compared before any argument, so a call that differs in both reports only
  // the convention.
  if (Call.getCallingConv() != Callee.getCallingConv()) {
    sendMessage(UserData, Message, "Calling conventions did not match!");
    return true;
  }
  const AttributeList CallerAttrs = Call.getAttributes();
  const AttributeList CalleeAttrs = Callee.getAttributes();
  // Only these four parameter attributes are compared between call and callee; every other
  // attribute may differ without a report.
  static const Attribute::AttrKind AbiKinds[] = {
      Attribute::StructRet, Attribute::ByVal, Attribute::InReg,
      Attribute::InAlloca};
  for (unsigned I = 0, E = Call.arg_size(); I != E; ++I) {
    for (Attribute::AttrKind Kind : AbiKinds) {
      bool CallerHas = CallerAttrs.hasParamAttr(I, Kind);
      bool CalleeHas = CalleeAttrs.hasParamAttr(I, Kind);
      if (CallerHas == CalleeHas)
        continue;
      // The attribute is named by its numeric AttrKind value, not its spelling. With byval on the
      // callee's parameter but not the call's, the last two lines read "Callee has attribute: 1"
      // and "Caller has attribute: 0".
      std::string Text =
          (Twine("Callee/caller attribute ABI did not match for argument ") +
           Twine(I) + " and attribute " + Twine(unsigned(Kind)) +
           "!\nCallee function: " + Callee.getName() +
           "\nCaller function: " + Call.getFunction()->getName() +
           "\nCallee has attribute: " + (CalleeHas ? "1" : "0") +
           "\nCaller has attribute: " + (CallerHas ? "1" : "0"))
              .str();
      sendMessage(UserData, Message, Text);
      return true;
    }
    // Reached only when all four kinds agree at I; sret and byval must then also carry their type
    // on both sides.
    for (const AttributeList &Attrs : {CallerAttrs, CalleeAttrs}) {
      if (Attrs.hasParamAttr(I, Attribute::StructRet) &&
          !Attrs.getParamStructRetType(I)) {
        sendMessage(
            UserData, Message,
            "Callee/caller struct-ret attribute did not have required type!");
        return true;
      }
      if (Attrs.hasParamAttr(I, Attribute::ByVal) &&
          !Attrs.getParamByValType(I)) {
        sendMessage(UserData, Message,
                    "Callee/caller byval attribute did not have required "
                    "type!");
        return true;
      }
    }
  }
  // False means every argument of this call passed every check.
  return false;
}

// A local variable retained by a subprogram other than its own scope's makes
// the debug-information writer emit it in the wrong function.
bool checkRetainedNodes(const Module &M, const DISubprogram &SP, void *UserData,
                        ZeltoMessageCallback Message) {
  // Only local variables are checked; any other retained node is skipped.
  for (const DINode *Node : SP.getRetainedNodes()) {
    const auto *Variable = dyn_cast_or_null<DILocalVariable>(Node);
    if (!Variable)
      continue;
    // The variable's scope may be a lexical block, so getSubprogram walks up to the enclosing
    // subprogram before comparing.
    const DISubprogram *Owner = Variable->getScope()->getSubprogram();
    if (Owner == &SP)
      continue;
    std::string Text =
        "Debug subprogram's retained nodes existed in wrong other "
        "subprograms scope!\n";
    // The stream appends after the heading: the subprogram that retains the variable, then its
    // owner, each on its own line; with no owner the second line stays empty.
    raw_string_ostream OS(Text);
    SP.print(OS, &M);
    OS << '\n';
    if (Owner)
      Owner->print(OS, &M);
    OS << '\n';
    sendMessage(UserData, Message, Text);
    return true;
  }
  return false;
}

// Three stages in order, each returning true on its first report: LLVM's verifier, the debug field
// kinds, then the call and retained-node checks. False means all passed.
bool verifyModuleForHost(const Module &M, void *UserData,
                         ZeltoMessageCallback Message) {
  bool BrokenDebugInfo = false;
  zelto_raw_callback_stream OS(Message, UserData);
  // With BrokenDebugInfo given, the verifier reports debug-information faults there and not in its
  // result, so both are tested. The flush pushes buffered text to the callback before any return.
  bool Broken = verifyModule(M, &OS, &BrokenDebugInfo);
  OS.flush();
  if (Broken || BrokenDebugInfo)
    return true;
  if (const char *Mistyped = findMistypedDebugField(M)) {
    sendMessage(UserData, Message, Mistyped);
    return true;
  }

  // Each subprogram is kept once, in the order first met. Only subprograms that are an
  // instruction's direct scope are collected; a location inside a lexical block adds none.
  SetVector<const DISubprogram *> SeenSubprograms;
  for (const Function &F : M) {
    for (const BasicBlock &BB : F) {
      for (const Instruction &I : BB) {
        if (const DILocation *Loc = I.getDebugLoc().get())
          if (const auto *SP = dyn_cast<DISubprogram>(Loc->getScope()))
            SeenSubprograms.insert(SP);
        // Only CallInst is checked here; invokes and other call kinds pass.
        const auto *Call = dyn_cast<CallInst>(&I);
        if (!Call)
          continue;
        // Indirect calls and calls whose type differs from the callee's are skipped, since the
        // argument-by-argument comparison needs one parameter list.
        const auto *Callee = dyn_cast<Function>(Call->getCalledOperand());
        if (!Callee || Call->getFunctionType() != Callee->getFunctionType())
          continue;
        if (checkCallAgainstCallee(*Call, *Callee, UserData, Message))
          return true;
      }
    }
  }

  // Runs after the whole walk, so a call mismatch anywhere is reported before any retained-node
  // problem.
  for (const DISubprogram *SP : SeenSubprograms)
    if (checkRetainedNodes(M, *SP, UserData, Message))
      return true;
  return false;
}

// LLVM's verifier prints what it finds wrong, and its printer follows the
// same pointers that are wrong: damage it was meant to report crashes it. A
// verification that does not return finds the module broken, with why.
bool verifyModuleContained(const Module &M, void *UserData,
                           ZeltoMessageCallback Message) {
  bool Broken = false;
  Containment Verification;
  // run returns true when the lambda came back normally; Broken then holds its verdict, and stays
  // false otherwise.
  if (Verification.run(
          [&] { Broken = verifyModuleForHost(M, UserData, Message); }))
    return Broken;
  // Any other ending counts the module as broken, with one message saying what stopped the
  // verifier.
  std::string Text =
      "The module '" + M.getModuleIdentifier() + "' cannot be verified: ";
  switch (Verification.ending()) {
  case Containment::Ending::Crashed:
    Text += "the verifier crashed";
    break;
  case Containment::Ending::Exited:
  case Containment::Ending::Stopped:
    Text += "the verifier " + Verification.describe();
    break;
  case Containment::Ending::Returned:
  case Containment::Ending::FatalError:
  case Containment::Ending::OutOfMemory:
    // LLVM's own reason, as the fatal path keeps it.
    Text += Verification.describe();
    break;
  }
  sendMessage(UserData, Message, Text);
  return true;
}

} // namespace

extern "C" bool zelto_VerifyModule(Module *M, void *UserData,
                                   ZeltoMessageCallback Message) {
  // Only Message is checked; UserData is never read here, only handed back to the callback.
  requireNonNull(Message, __func__, "message");
  return verifyModuleContained(*M, UserData, Message);
}
