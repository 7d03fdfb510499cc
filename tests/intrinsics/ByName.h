/*
 * Helpers for intrinsic tests. byName sends a request by name to the zelto export that matches the
 * operand count. instructionCount sums the instructions of every function in a module, so a test
 * can compare the totals before and after a request.
 */
#ifndef ZELTO_TESTS_INTRINSICS_BYNAME_H
#define ZELTO_TESTS_INTRINSICS_BYNAME_H

#include "zelto.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Module.h"

// A request by name through the export of its operand count.
inline llvm::Value *byName(BodyBuilder *B, const char *Name,
                           llvm::ArrayRef<llvm::Value *> Args, int32_t Imm = -1,
                           int32_t Mask = 0, int32_t ImmBits = 0,
                           llvm::Type *Overload = nullptr) {
  // Imm, Mask, ImmBits and Overload pass through unchanged to whichever export the operand count
  // picks.
  switch (Args.size()) {
  case 0:
    return zelto_Intrinsic_byname0(B, Name, Imm, Mask, ImmBits, Overload);
  case 1:
    return zelto_Intrinsic_byname1(B, Name, Args[0], Imm, Mask, ImmBits,
                                   Overload);
  case 2:
    return zelto_Intrinsic_byname2(B, Name, Args[0], Args[1], Imm, Mask,
                                   ImmBits, Overload);
  case 3:
    return zelto_Intrinsic_byname3(B, Name, Args[0], Args[1], Args[2], Imm,
                                   Mask, ImmBits, Overload);
  // Any count above three reaches the four-operand export, which is given only Args[0] to Args[3].
  default:
    return zelto_Intrinsic_byname4(B, Name, Args[0], Args[1], Args[2], Args[3],
                                   Imm, Mask, ImmBits, Overload);
  }
}

// All instructions of M, to show that a refused request emitted nothing.
inline size_t instructionCount(const llvm::Module &M) {
  // Declarations count zero, so only defined bodies add to the total.
  size_t Count = 0;
  for (const llvm::Function &F : M)
    Count += F.getInstructionCount();
  return Count;
}

#endif
