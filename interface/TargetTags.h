#ifndef ZELTO_INTERFACE_TARGETTAGS_H
#define ZELTO_INTERFACE_TARGETTAGS_H

#include "ZeltoNames.h"

#include "llvm/ADT/StringRef.h"

#include <cstdint>

namespace llvm {
class Function;
class FunctionType;
class Module;
} // namespace llvm

// The CPU kind held by the module's target flag. A module that was never bound
// to a target machine, or whose flag holds no integer, ends in the fatal path.
int32_t getModuleTargetCpuKind(const llvm::Module &M);

// Sets the empty target tag on F, replacing an earlier one.
void tagFunctionWithTargetMeta(llvm::Function &F);

// With Tag false, Module::getOrInsertFunction. With Tag true, an existing
// function of that name is returned unchanged, whatever its type; otherwise a
// new external declaration of type Ty is made and tagged. A name that another
// kind of global holds ends in the fatal path.
llvm::Function *getOrInsertTargetFunction(llvm::Module &M, llvm::StringRef Name,
                                          llvm::FunctionType *Ty, bool Tag);

#endif
