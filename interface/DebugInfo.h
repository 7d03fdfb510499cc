#ifndef ZELTO_INTERFACE_DEBUGINFO_H
#define ZELTO_INTERFACE_DEBUGINFO_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/IR/DIBuilder.h"
#include "llvm/IR/TrackingMDRef.h"

#include <cstdint>
#include <string>

namespace llvm {
class Module;
} // namespace llvm

// The record behind a debug module handle: one per IR module, alive from
// zelto_CreateDebugModule to zelto_DestroyDebugModule.
struct DebugModuleRecord {
  DebugModuleRecord(llvm::Module &M, int32_t Flags)
      : Builder(M, /*AllowUnresolved=*/true), M(&M), Flags(Flags) {}

  llvm::DIBuilder Builder;
  llvm::Module *M;
  int32_t Flags;
  llvm::DICompileUnit *Unit = nullptr;
  // Struct forward declarations made here. DIBuilder keeps its own list of
  // unresolved nodes private, and finalisation must find the ones never ended.
  llvm::SmallVector<llvm::TrackingMDNodeRef, 8> ForwardDeclarations;
};

// Names of the managed language in the debugger's "::" form. cleanDebugName
// also removes the compiler's closure-class marker.
std::string cleanDebugName(llvm::StringRef Name);
std::string cppDebugName(llvm::StringRef Name);

// LLVM's "CodeView" module flag turns off DWARF on every object format, so it
// may only stay on modules whose triple is COFF; binding and emission, which
// set the triple, call this.
void dropCodeViewFlagOffCoff(llvm::Module &M);

#endif
