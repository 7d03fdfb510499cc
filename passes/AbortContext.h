#ifndef ZELTO_PASSES_ABORTCONTEXT_H
#define ZELTO_PASSES_ABORTCONTEXT_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"

class BodyBuilder;
namespace llvm {
class CallBase;
class CallInst;
class Function;
class GlobalVariable;
class Module;
} // namespace llvm

// Whether G holds the abort handler. Names that LLVM made unique with a suffix
// count too.
bool isAbortHandlerGlobal(const llvm::GlobalVariable &G);

// Whether Call calls the abort handler: its callee is a value loaded from an
// abort-handler global. A call that only passes such a value on is not one.
bool isAbortHandlerCall(const llvm::CallBase &Call);

// The module's abort-handler calls, in the order of the globals, their loads
// and the loads' users.
llvm::SmallVector<llvm::CallInst *, 8> findAbortHandlerCalls(llvm::Module &M);

// The function that returns the jump buffer the entry point saved: the
// per-CPU name the tag gives it, or its bare name when the host did not tag
// it. Null when the module has neither.
llvm::Function *findAbortContextFunction(llvm::Module &M);

// Links a new AbortContext (a 176-byte record in the function's frame) in
// front of the current thread's list and saves xmm6 to xmm15 into it.
void emitAbortContextPush(BodyBuilder &B);
// Sets the thread's slot back to the previous record of the one it holds.
void emitAbortContextPop(BodyBuilder &B);

#endif
