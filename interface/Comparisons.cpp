// Comparisons and selects. The flag of the ordering comparisons picks the
// unsigned integer predicate and the unordered floating predicate together.

#include "Arithmetic.h"
#include "BodyBuilder.h"
#include "zelto.h"

using namespace llvm;

namespace {

// Only L is inspected. When isFloatingValue reports it, the floating predicate is used; otherwise
// the integer predicate is used. R is passed as given, so it has to be of L's type.
Value *compare(BodyBuilder &B, Value *L, Value *R, CmpInst::Predicate Int,
               CmpInst::Predicate Floating) {
  if (isFloatingValue(L))
    return B.CreateFCmp(Floating, L, R);
  return B.CreateICmp(Int, L, R);
}

// Pointers are compared for equality as 64-bit integers on every target.
Value *compareForEquality(BodyBuilder &B, Value *L, Value *R,
                          CmpInst::Predicate Int, CmpInst::Predicate Floating) {
  // Only L's type is checked, but R is converted too, so both operands must be pointers. The
  // resulting i64 values then take the integer predicate.
  if (L->getType()->isPointerTy()) {
    L = B.CreatePtrToInt(L, B.getInt64Ty());
    R = B.CreatePtrToInt(R, B.getInt64Ty());
  }
  return compare(B, L, R, Int, Floating);
}

} // namespace

extern "C" Value *zelto_CompareEqual(BodyBuilder *B, Value *L, Value *R) {
  return compareForEquality(*B, L, R, CmpInst::ICMP_EQ, CmpInst::FCMP_OEQ);
}

extern "C" Value *zelto_CompareNotEqual(BodyBuilder *B, Value *L, Value *R) {
  // FCMP_UNE is true when either operand is NaN. This makes it the exact negation of the FCMP_OEQ
  // used for equality above.
  return compareForEquality(*B, L, R, CmpInst::ICMP_NE, CmpInst::FCMP_UNE);
}

extern "C" Value *zelto_CompareGreaterThan(BodyBuilder *B, Value *L, Value *R,
                                           bool Unsigned) {
  // The one flag picks both the unsigned integer predicate and the unordered floating predicate.
  // With a NaN operand the unordered form is true and the ordered form is false. For example, 1.0
  // > NaN gives true under UGT and false under OGT.
  return Unsigned ? compare(*B, L, R, CmpInst::ICMP_UGT, CmpInst::FCMP_UGT)
                  : compare(*B, L, R, CmpInst::ICMP_SGT, CmpInst::FCMP_OGT);
}

extern "C" Value *zelto_CompareGreaterOrEqual(BodyBuilder *B, Value *L,
                                              Value *R, bool Unsigned) {
  return Unsigned ? compare(*B, L, R, CmpInst::ICMP_UGE, CmpInst::FCMP_UGE)
                  : compare(*B, L, R, CmpInst::ICMP_SGE, CmpInst::FCMP_OGE);
}

extern "C" Value *zelto_CompareLessThan(BodyBuilder *B, Value *L, Value *R,
                                        bool Unsigned) {
  return Unsigned ? compare(*B, L, R, CmpInst::ICMP_ULT, CmpInst::FCMP_ULT)
                  : compare(*B, L, R, CmpInst::ICMP_SLT, CmpInst::FCMP_OLT);
}

extern "C" Value *zelto_CompareLessOrEqual(BodyBuilder *B, Value *L, Value *R,
                                           bool Unsigned) {
  return Unsigned ? compare(*B, L, R, CmpInst::ICMP_ULE, CmpInst::FCMP_ULE)
                  : compare(*B, L, R, CmpInst::ICMP_SLE, CmpInst::FCMP_OLE);
}

extern "C" Value *zelto_Select(BodyBuilder *B, Value *Condition, Value *IfTrue,
                               Value *IfFalse) {
  return B->CreateSelect(Condition, IfTrue, IfFalse);
}
