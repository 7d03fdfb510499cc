/*
 * Reads and rebuilds loop identifiers, treating an option whose first operand is null or not a
 * string as nameless instead of failing. findLoopProperty returns the first option with a matching
 * name. addLoopProperties copies the options it keeps, appends the new ones and builds a distinct
 * node that refers to itself.
 */
#include "LoopProperties.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

namespace {

// The name an option starts with, or nothing when it has none.
StringRef optionName(const Metadata *Option) {
  const auto *Node = dyn_cast_or_null<MDNode>(Option);
  if (!Node || Node->getNumOperands() == 0)
    return "";
  const auto *Name = dyn_cast_or_null<MDString>(Node->getOperand(0).get());
  return Name ? Name->getString() : "";
}

} // namespace

MDNode *findLoopProperty(const Loop &L, StringRef Name) {
  MDNode *ID = L.getLoopID();
  if (!ID)
    return nullptr;
  // drop_begin skips operand 0, which is the identifier's reference to itself.
  for (const MDOperand &Option : drop_begin(ID->operands()))
    if (optionName(Option.get()) == Name)
      return cast<MDNode>(Option.get());
  return nullptr;
}

void addLoopProperties(Loop &L, ArrayRef<MDNode *> Properties,
                       ArrayRef<StringRef> RemovePrefixes) {
  LLVMContext &C = L.getHeader()->getContext();
  // The first operand refers to the identifier itself, set once it exists.
  SmallVector<Metadata *, 8> Options = {nullptr};
  if (MDNode *ID = L.getLoopID())
    for (const MDOperand &Option : drop_begin(ID->operands())) {
      StringRef Name = optionName(Option.get());
      // A nameless option is always kept, because no prefix test runs on it.
      if (Name.empty() || none_of(RemovePrefixes, [Name](StringRef Prefix) {
            return Name.starts_with(Prefix);
          }))
        Options.push_back(Option.get());
    }
  Options.append(Properties.begin(), Properties.end());
  // The node is distinct, so it is not merged with another loop's identical identifier. Its
  // operand 0 is then pointed back at the node itself.
  MDNode *NewID = MDNode::getDistinct(C, Options);
  NewID->replaceOperandWith(0, NewID);
  L.setLoopID(NewID);
}
