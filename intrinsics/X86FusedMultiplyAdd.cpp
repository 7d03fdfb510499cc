// The x86 fused multiply-add and scalar-lane rows of the emulation table:
// every fused operation is one call of llvm.fma, negations are fneg of its
// operands, and the scalar rows keep operand 0's upper lanes.

#include "BodyBuilder.h"
#include "EmulationTable.h"

#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace {

Value *callFma(BodyBuilder *B, Value *X, Value *Y, Value *Z) {
  Function *Callee = Intrinsic::getOrInsertDeclaration(
      B->GetInsertBlock()->getModule(), Intrinsic::fma, {X->getType()});
  return B->CreateCall(Callee->getFunctionType(), Callee, {X, Y, Z});
}

Value *lane0(BodyBuilder *B, Value *V) {
  return B->CreateExtractElement(V, uint64_t(0));
}

Value *put0(BodyBuilder *B, Value *V, Value *Scalar) {
  return B->CreateInsertElement(V, Scalar, uint64_t(0));
}

// r1 = a*b + c and r2 = a*b - c, joined so that the odd lanes come from the
// first operand of the shuffle and the even lanes from the second.
Value *alternate(BodyBuilder *B, Value **Args, bool EvenSubtracts) {
  Value *Added = callFma(B, Args[0], Args[1], Args[2]);
  Value *Subtracted = callFma(B, Args[0], Args[1], B->CreateFNeg(Args[2]));
  unsigned N = cast<FixedVectorType>(Args[0]->getType())->getNumElements();
  SmallVector<int, 16> Mask;
  for (unsigned I = 0; I < N; ++I)
    Mask.push_back(I % 2 ? I : I + N);
  return EvenSubtracts ? B->CreateShuffleVector(Added, Subtracted, Mask)
                       : B->CreateShuffleVector(Subtracted, Added, Mask);
}

} // namespace

Value *emulateFmsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegC = B->CreateFNeg(Args[2]);
  return callFma(B, Args[0], Args[1], NegC);
}

Value *emulateFnmadd(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(Args[0]);
  return callFma(B, NegA, Args[1], Args[2]);
}

Value *emulateFnmsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(Args[0]);
  Value *NegC = B->CreateFNeg(Args[2]);
  return callFma(B, NegA, Args[1], NegC);
}

Value *emulateFmaddScalar(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *A = lane0(B, Args[0]);
  Value *Bs = lane0(B, Args[1]);
  Value *C = lane0(B, Args[2]);
  return put0(B, Args[0], callFma(B, A, Bs, C));
}

Value *emulateFmsubScalar(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *A = lane0(B, Args[0]);
  Value *Bs = lane0(B, Args[1]);
  Value *C = lane0(B, Args[2]);
  Value *NegC = B->CreateFNeg(C);
  return put0(B, Args[0], callFma(B, A, Bs, NegC));
}

Value *emulateFnmaddScalar(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(lane0(B, Args[0]));
  Value *Bs = lane0(B, Args[1]);
  Value *C = lane0(B, Args[2]);
  return put0(B, Args[0], callFma(B, NegA, Bs, C));
}

Value *emulateFnmsubScalar(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *NegA = B->CreateFNeg(lane0(B, Args[0]));
  Value *Bs = lane0(B, Args[1]);
  Value *NegC = B->CreateFNeg(lane0(B, Args[2]));
  return put0(B, Args[0], callFma(B, NegA, Bs, NegC));
}

Value *emulateFmaddsub(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  return alternate(B, Args, /*EvenSubtracts=*/true);
}

Value *emulateFmsubadd(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  return alternate(B, Args, /*EvenSubtracts=*/false);
}

// llvm.sqrt directly, not the math declaration: one lane needs no body.
Value *emulateSqrtSs(BodyBuilder *B, int32_t, Value **Args, int32_t) {
  Value *Root = B->CreateUnaryIntrinsic(Intrinsic::sqrt, lane0(B, Args[0]));
  return put0(B, Args[0], Root);
}
