// The check that a module is valid before a stage runs on it: LLVM's verifier
// and the debug fields it leaves unchecked.

#include "ValidModule.h"
#include "Containment.h"
#include "Fatal.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <string>

using namespace llvm;

const char *findMistypedDebugField(const Module &M) {
  DebugInfoFinder Finder;
  Finder.processModule(M);
  for (const DIScope *Scope : Finder.scopes())
    if (const Metadata *File = Scope->getRawFile(); File && !isa<DIFile>(File))
      return "invalid file";
  for (const DIGlobalVariableExpression *Expression : Finder.global_variables())
    if (const Metadata *Annotations =
            Expression->getVariable()->getRawAnnotations();
        Annotations && !isa<MDTuple>(Annotations))
      return "invalid annotations";
  return nullptr;
}

void requireValidModule(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  bool Broken = false;
  const char *Mistyped = nullptr;
  // The verifier prints what it finds wrong, and its printer follows the same
  // bad pointers: damage it was meant to report crashes it.
  Containment Verification;
  if (!Verification.run([&] {
        Broken = verifyModule(M, &OS);
        if (!Broken)
          Mistyped = findMistypedDebugField(M);
      }))
    Verification.endInFatalPath("The module '" + M.getModuleIdentifier() +
                                    "' is broken",
                                "the verifier");
  StringRef Problem;
  if (Broken)
    // The lines after the first print the values it names.
    Problem = StringRef(Text).split('\n').first;
  else if (Mistyped)
    Problem = Mistyped;
  else
    return;
  zeltoFatal("The module '" + M.getModuleIdentifier() +
             "' is broken: " + Problem);
}
