#ifndef ZELTO_INTERFACE_MOVERS_H
#define ZELTO_INTERFACE_MOVERS_H

// What a value referenced by copied IR becomes in the destination module.

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

#include <utility>

namespace llvm {
class Function;
class GlobalVariable;
class Module;
} // namespace llvm

// Maps every global variable of Source to its namesake in Destination (local
// ones included), or to itself when the two are one module.
void mapNamesakes(llvm::ValueToValueMapTy &Map, llvm::Module &Source,
                  llvm::Module &Destination);

// Variables created in a destination module without their initialisers,
// which are mapped once the copy that reached them is done: LLVM's mapper may
// not be entered again from a materialiser.
class VariableCopies {
public:
  // A variable like Source in Destination, mapped from Source in Map.
  llvm::GlobalVariable *create(llvm::GlobalVariable &Source,
                               llvm::Module &Destination,
                               llvm::ValueToValueMapTy &Map);
  bool empty() const { return Pending.empty(); }
  // Maps the initialisers of every variable created, including those that
  // the mapping itself creates.
  void mapInitializers(llvm::ValueToValueMapTy &Map,
                       llvm::ValueMaterializer &Materializer);

private:
  llvm::SmallVector<std::pair<llvm::GlobalVariable *, llvm::GlobalVariable *>,
                    8>
      Pending;
};

// Copies global variables: each referenced variable is created once in the
// destination with its initialiser mapped the same way; a function an
// initialiser refers to is declared there.
class GlobalMover : public llvm::ValueMaterializer {
public:
  explicit GlobalMover(llvm::Module &Destination)
      : Map(128), Destination(Destination) {}

  llvm::Value *materialize(llvm::Value *V) override;
  // Maps G, then the initialisers of every variable created meanwhile.
  void move(llvm::GlobalVariable &G);

  llvm::ValueToValueMapTy Map;

private:
  llvm::Module &Destination;
  VariableCopies Variables;
};

// Copies a function body with what it references: functions of the
// destination are reused, other definitions copied with their bodies (or
// declared), global variables created, intrinsics declared.
class FunctionMover : public llvm::ValueMaterializer {
public:
  FunctionMover(llvm::Module &Destination, llvm::StringRef CpuKindName,
                bool CopyBodies, bool OneDefinition, bool Tag)
      : Destination(Destination), CpuKindName(CpuKindName),
        CopyBodies(CopyBodies), OneDefinition(OneDefinition), Tag(Tag) {}

  llvm::Value *materialize(llvm::Value *V) override;
  // Fills Target, a function of the destination, with a copy of Source and
  // everything the copy needs, then gives the calls of every function it
  // reached that function's calling convention.
  void copy(llvm::Function &Target, llvm::Function &Source);

private:
  void copyBody(llvm::Function &Target, llvm::Function &Source);
  void finishPending(llvm::Function &Target);

  llvm::ValueToValueMapTy Map;
  llvm::Module &Destination;
  llvm::SmallVector<llvm::Function *, 16> Pending;
  llvm::StringRef CpuKindName;
  bool CopyBodies;
  bool OneDefinition;
  bool Tag;
  // LLVM's mapper may not be entered again from a materialiser: bodies
  // reached during a copy are filled in after it, like initialisers.
  llvm::SmallVector<std::pair<llvm::Function *, llvm::Function *>, 8>
      PendingBodies;
  VariableCopies Variables;
};

#endif
