#ifndef ZELTO_TESTS_DATA_IMAGECOPY_H
#define ZELTO_TESTS_DATA_IMAGECOPY_H

#include "EmbeddedModules.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Error.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Copies Source, a function of a lazily loaded image, into Dest (a module of
// the same context) under Name, with the functions it calls: definitions are
// copied, declarations are declared again, and the SLEEF library's callees
// under the library's symbol, as a copy out of the image must.
inline llvm::Function *copyFromImage(llvm::Function &Source, llvm::Module &Dest,
                                     llvm::StringRef Name) {
  llvm::ValueToValueMapTy VMap;
  std::vector<std::pair<llvm::Function *, llvm::Function *>> Pending;
  auto Declare = [&](llvm::Function &From, llvm::StringRef NewName) {
    llvm::Function *To = llvm::Function::Create(
        From.getFunctionType(),
        From.isDeclaration() ? llvm::GlobalValue::ExternalLinkage
                             : From.getLinkage(),
        NewName, Dest);
    To->copyAttributesFrom(&From);
    VMap[&From] = To;
    if (!From.isDeclaration())
      Pending.emplace_back(&From, To);
    return To;
  };
  llvm::Function *Copy = Declare(Source, Name);
  while (!Pending.empty()) {
    auto [From, To] = Pending.back();
    Pending.pop_back();
    EXPECT_FALSE(llvm::errorToBool(From->materialize()))
        << From->getName().str();
    for (llvm::Instruction &I : llvm::instructions(*From))
      for (llvm::Value *Operand : I.operands())
        if (auto *Callee = llvm::dyn_cast<llvm::Function>(Operand))
          if (!VMap.count(Callee))
            Declare(*Callee, Callee->isDeclaration()
                                 ? getSleefSymbolName(Callee->getName())
                                 : Callee->getName());
    for (auto [FromArg, ToArg] : llvm::zip(From->args(), To->args()))
      VMap[&FromArg] = &ToArg;
    llvm::SmallVector<llvm::ReturnInst *, 2> Returns;
    llvm::CloneFunctionInto(To, From, VMap,
                            llvm::CloneFunctionChangeType::DifferentModule,
                            Returns);
  }
  return Copy;
}

#endif
