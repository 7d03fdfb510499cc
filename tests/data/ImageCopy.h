#ifndef ZELTO_TESTS_DATA_IMAGECOPY_H
#define ZELTO_TESTS_DATA_IMAGECOPY_H

#include "ZeltoCustomContext.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

// Copies Source, a function of a lazily loaded image, into Dest under Name as
// the resolvers do: through zelto_CloneFunctionInto, which copies what it
// calls and declares the SLEEF library's callees under the library's symbol.
// The copy is link-once-ODR with the fast convention: call it through that.
inline llvm::Function *copyFromImage(llvm::Function &Source, llvm::Module &Dest,
                                     llvm::StringRef Name) {
  llvm::Function *Copy =
      llvm::Function::Create(Source.getFunctionType(),
                             llvm::GlobalValue::ExternalLinkage, Name, Dest);
  // Cloning reads nothing of the record but its CPU kind's name.
  ZeltoTargetMachine Record{};
  zelto_CloneFunctionInto(&Record, Copy, &Source, 0);
  return Copy;
}

#endif
