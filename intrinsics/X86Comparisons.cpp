// The x86 comparisons, sign-bit masks and shifts by an immediate, in portable
// IR except for the low-lane double comparison.

#include "BodyBuilder.h"
#include "CpuKind.h"
#include "EmulationTable.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/ConstantFolding.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Module.h"

#include <algorithm>

using namespace llvm;

namespace {

// The x86 comparison codes 0 to 15 (16 to 31 differ only in signalling).
constexpr CmpInst::Predicate X86CompareCodes[16] = {
    CmpInst::FCMP_OEQ, CmpInst::FCMP_OLT, CmpInst::FCMP_OLE,
    CmpInst::FCMP_UNO, CmpInst::FCMP_UNE, CmpInst::FCMP_UGE,
    CmpInst::FCMP_UGT, CmpInst::FCMP_ORD, CmpInst::FCMP_UEQ,
    CmpInst::FCMP_ULT, CmpInst::FCMP_ULE, CmpInst::FCMP_FALSE,
    CmpInst::FCMP_ONE, CmpInst::FCMP_OGE, CmpInst::FCMP_OGT,
    CmpInst::FCMP_TRUE};

constexpr int32_t DirectPredicateBit = 0x100;
constexpr int32_t ExchangeOperandsBit = 0x200;

// All ones where the comparison holds, in the operands' own type.
Value *laneMask(IRBuilderBase &B, CmpInst::Predicate Predicate, Value *L,
                Value *R) {
  Value *Holds = B.CreateFCmp(Predicate, L, R);
  Type *Ty = L->getType();
  Type *Lanes = Ty->getWithNewType(
      B.getIntNTy(Ty->getScalarType()->getPrimitiveSizeInBits()));
  return B.CreateBitCast(B.CreateSExt(Holds, Lanes), Ty);
}

// SSE's cmpsd reads predicate bits 2:0 and AVX's vcmpsd bits 4:0, and LLVM
// passes the byte through in either encoding.
bool hasWideCmpSdPredicates(int32_t Kind) {
  return Kind == ZELTO_CPU_AVX || Kind == ZELTO_CPU_AVX2;
}

// vcmpsd's answer for predicate Code (8 to 31) in portable IR.
Value *portableCmpSd(IRBuilderBase &B, int32_t Code, Value *A, Value *Bv) {
  Value *Low = laneMask(B, X86CompareCodes[Code & 15],
                        B.CreateExtractElement(A, uint64_t(0)),
                        B.CreateExtractElement(Bv, uint64_t(0)));
  return B.CreateInsertElement(A, Low, uint64_t(0));
}

} // namespace

Value *emulateFcmp(BodyBuilder *builder, int32_t, Value **args, int32_t imm) {
  CmpInst::Predicate Predicate;
  if (imm & DirectPredicateBit) {
    Predicate = static_cast<CmpInst::Predicate>(imm & 15);
    if (imm & ExchangeOperandsBit)
      std::swap(args[0], args[1]);
  } else {
    if (static_cast<uint32_t>(imm) > 31)
      return nullptr;
    Predicate = X86CompareCodes[imm & 15];
  }
  return laneMask(*builder, Predicate, args[0], args[1]);
}

Value *emulateCmpeqPi(BodyBuilder *builder, int32_t, Value **args, int32_t) {
  Value *Equal = builder->CreateICmpEQ(args[0], args[1]);
  return builder->CreateSExt(Equal, args[0]->getType());
}

Value *emulateCmpgtPi(BodyBuilder *builder, int32_t, Value **args, int32_t) {
  Value *Greater = builder->CreateICmpSGT(args[0], args[1]);
  return builder->CreateSExt(Greater, args[0]->getType());
}

// Kinds with AVX take every predicate as the instruction's, and elsewhere
// predicates 8 to 31 are built portably to give vcmpsd's answer.
Value *emulateWrappedCmpSd(BodyBuilder *builder, int32_t, Value **args,
                           int32_t imm) {
  if (static_cast<uint32_t>(imm) > 255)
    return nullptr;
  BodyBuilder &B = *builder;
  int32_t Code = imm & 31;
  Module *M = B.GetInsertBlock()->getModule();
  if (Code < 8 || hasWideCmpSdPredicates(getRowCpuKind(*M))) {
    Value *Operands[] = {args[0], args[1],
                         ConstantInt::get(B.getContext(), APInt(8, Code))};
    return B.CreateIntrinsic(Intrinsic::x86_sse2_cmp_sd, Operands);
  }
  return portableCmpSd(B, Code, args[0], args[1]);
}

// The instruction's form built for a kind with AVX reads as another
// predicate on a kind without; the portable form is right on every kind.
void adaptCmpSdToCpuKind(Module &M, int32_t Kind) {
  Function *CmpSd =
      Intrinsic::getDeclarationIfExists(&M, Intrinsic::x86_sse2_cmp_sd);
  if (!CmpSd || hasWideCmpSdPredicates(Kind))
    return;
  for (User *U : make_early_inc_range(CmpSd->users())) {
    auto *Call = dyn_cast<CallInst>(U);
    auto *Code = Call && Call->getCalledFunction() == CmpSd
                     ? dyn_cast<ConstantInt>(Call->getArgOperand(2))
                     : nullptr;
    if (!Code || (Code->getZExtValue() & 31) < 8)
      continue;
    IRBuilder<> B(Call);
    Call->replaceAllUsesWith(portableCmpSd(B, Code->getZExtValue() & 31,
                                           Call->getArgOperand(0),
                                           Call->getArgOperand(1)));
    Call->eraseFromParent();
  }
}

Value *emulateMovemask(BodyBuilder *builder, int32_t, Value **args, int32_t) {
  Value *V = args[0];
  unsigned N = cast<FixedVectorType>(V->getType())->getNumElements();
  if (N > 32)
    return nullptr;
  BodyBuilder &B = *builder;
  Value *Signs = B.CreateICmpSLT(V, Constant::getNullValue(V->getType()));
  Type *Bits = B.getIntNTy(N);
  Value *Mask = nullptr;
  // The builder's folder cannot cast a vector constant to an integer (that
  // needs the data layout), so constant lanes are folded here.
  if (auto *Folded = dyn_cast<Constant>(Signs))
    Mask = ConstantFoldCastOperand(Instruction::BitCast, Folded, Bits,
                                   B.GetInsertBlock()->getDataLayout());
  if (!Mask)
    Mask = B.CreateBitCast(Signs, Bits);
  return B.CreateZExt(Mask, B.getInt32Ty());
}

// Every lane shifted by imm: Shl, LShr or AShr.
Value *emitLaneShift(BodyBuilder *B, Value **Args, int32_t Imm,
                     Instruction::BinaryOps Shift) {
  Value *V = Args[0];
  Type *Ty = V->getType();
  unsigned Width = Ty->getScalarSizeInBits();
  uint32_t Count = static_cast<uint32_t>(Imm);
  // x86 fills with the sign bit for every count from the width on.
  if (Shift == Instruction::AShr)
    return B->CreateAShr(V, ConstantInt::get(Ty, std::min(Count, Width - 1)));
  if (Count >= Width)
    return Constant::getNullValue(Ty);
  return B->CreateBinOp(Shift, V, ConstantInt::get(Ty, Count));
}

// Bytes shifted towards the high end (Shl) or the low end (LShr) within each
// 16-byte lane of a <16 x i8> or <32 x i8>, zeros entering; one shuffle
// against the zero vector.
Value *emitByteShift(BodyBuilder *B, Value **Args, int32_t Imm,
                     Instruction::BinaryOps Shift) {
  Value *V = Args[0];
  bool Left = Shift == Instruction::Shl;
  auto *Ty = cast<FixedVectorType>(V->getType());
  int N = Ty->getNumElements();
  int Count = std::min(Imm & 255, 16);
  Value *Zero = Constant::getNullValue(Ty);
  SmallVector<int, 32> Mask;
  for (int Lane = 0; Lane < N; Lane += 16)
    for (int I = 0; I < 16; ++I) {
      // Left shuffles (zero, V), right shuffles (V, zero).
      if (Left)
        Mask.push_back(I >= Count ? N + Lane + I - Count : 0);
      else
        Mask.push_back(I + Count < 16 ? Lane + I + Count : N);
    }
  return Left ? B->CreateShuffleVector(Zero, V, Mask)
              : B->CreateShuffleVector(V, Zero, Mask);
}
