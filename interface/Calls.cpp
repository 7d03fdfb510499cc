// Calls built in steps: a call builder on a callee, its arguments, an optional
// range of the returned integer, then the call at the body's insertion point.
// Also the aggregate member reads and writes and the attribute copy.

#include "BodyBuilder.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

struct CallBuilder {
  Function *DirectCallee = nullptr;
  Value *IndirectCallee = nullptr;
  // The type of an indirect call; a direct call uses its callee's.
  FunctionType *Type = nullptr;
  int32_t TailKind = 0;
  SmallVector<Value *, 8> Arguments;
  ConstantInt *RangeLow = nullptr;
  // The inclusive high bound plus one, wrapped in the bounds' width.
  ConstantInt *RangeEnd = nullptr;
};

namespace {

// A bound keeps its meaning at the call's width when it fits there as a
// signed or as an unsigned value, the same way for both bounds; truncating any
// other bound would quietly describe another range.
bool boundsFitWidth(const APInt &Low, const APInt &High, unsigned Width) {
  if (Low.getBitWidth() < Width)
    return false;
  return (Low.isSignedIntN(Width) && High.isSignedIntN(Width)) ||
         (Low.isIntN(Width) && High.isIntN(Width));
}

void attachReturnRange(CallInst &Call, const CallBuilder &Builder) {
  auto *Result = dyn_cast<IntegerType>(Call.getType()->getScalarType());
  if (!Result)
    zeltoFatal("A return range needs a call that returns integers");
  unsigned Width = Result->getBitWidth();
  const APInt &Low = Builder.RangeLow->getValue();
  // The high bound is recovered from the stored end to check that it fits.
  APInt High = Builder.RangeEnd->getValue() - 1;
  if (!boundsFitWidth(Low, High, Width))
    zeltoFatal("The return range of a call does not fit its i" + Twine(Width) +
               " result");
  APInt NarrowLow = Low.trunc(Width);
  APInt NarrowEnd = Builder.RangeEnd->getValue().trunc(Width);
  // Low equal to end covers every value, which needs no metadata.
  if (NarrowLow == NarrowEnd)
    return;
  LLVMContext &Ctx = Call.getContext();
  Metadata *Bounds[] = {
      ConstantAsMetadata::get(ConstantInt::get(Ctx, NarrowLow)),
      ConstantAsMetadata::get(ConstantInt::get(Ctx, NarrowEnd))};
  Call.setMetadata(LLVMContext::MD_range, MDNode::get(Ctx, Bounds));
}

CallInst *emitDirectCall(BodyBuilder &B, Function &Callee,
                         ArrayRef<Value *> Arguments) {
  CallInst *Call = B.CreateCall(&Callee, Arguments);
  Call->setCallingConv(Callee.getCallingConv());
  unsigned Shared = std::min<size_t>(Arguments.size(), Callee.arg_size());
  for (unsigned I = 0; I < Shared; ++I)
    Call->addParamAttrs(
        I,
        AttrBuilder(B.getContext(), Callee.getAttributes().getParamAttrs(I)));
  return Call;
}

// The call the builder describes, at the body's insertion point.
CallInst *emitCall(BodyBuilder &B, const CallBuilder &Builder) {
  CallInst *Call =
      Builder.DirectCallee
          ? emitDirectCall(B, *Builder.DirectCallee, Builder.Arguments)
          : B.CreateCall(Builder.Type, Builder.IndirectCallee,
                         Builder.Arguments);
  switch (Builder.TailKind) {
  case ZELTO_TAIL_NOTAIL:
    Call->setTailCallKind(CallInst::TCK_NoTail);
    break;
  case ZELTO_TAIL_TAIL:
    Call->setTailCallKind(CallInst::TCK_Tail);
    break;
  case ZELTO_TAIL_MUSTTAIL:
    Call->setTailCallKind(CallInst::TCK_MustTail);
    break;
  }
  if (Builder.DirectCallee && Builder.DirectCallee->returnDoesNotAlias())
    Call->addRetAttr(Attribute::NoAlias);
  if (Builder.RangeLow)
    attachReturnRange(*Call, Builder);
  return Call;
}

} // namespace

extern "C" CallBuilder *zelto_BeginCall(BodyBuilder *, Function *Callee,
                                        int32_t TailKind) {
  auto *Builder = new CallBuilder;
  Builder->DirectCallee = Callee;
  Builder->TailKind = TailKind;
  return Builder;
}

extern "C" CallBuilder *zelto_BeginIndirectCall(BodyBuilder *, Value *Callee,
                                                Type *FnType,
                                                int32_t TailKind) {
  auto *Type = dyn_cast<FunctionType>(FnType);
  if (!Type)
    zeltoFatal("zelto_BeginIndirectCall needs a function type");
  auto *Builder = new CallBuilder;
  Builder->IndirectCallee = Callee;
  Builder->Type = Type;
  Builder->TailKind = TailKind;
  return Builder;
}

extern "C" void zelto_AddCallArgument(BodyBuilder *, CallBuilder *Builder,
                                      Value *Argument) {
  Builder->Arguments.push_back(Argument);
}

extern "C" void zelto_AddReturnIntRangeAssumptionToCall(BodyBuilder *,
                                                        CallBuilder *Builder,
                                                        ConstantInt *Low,
                                                        ConstantInt *High) {
  if (!Low || !High || Low->getType() != High->getType())
    zeltoFatal("A return range needs two bounds of one integer type");
  Builder->RangeLow = Low;
  Builder->RangeEnd = ConstantInt::get(Low->getContext(), High->getValue() + 1);
}

extern "C" CallInst *zelto_EndCall(BodyBuilder *B, CallBuilder *Builder) {
  CallInst *Call = emitCall(*B, *Builder);
  delete Builder;
  return Call;
}

extern "C" void zelto_CopyFunctionAttributesToCall(Function *F, Value *Call) {
  auto *Site = dyn_cast<CallBase>(Call);
  if (!Site)
    zeltoFatal("zelto_CopyFunctionAttributesToCall needs a call");
  Site->setAttributes(F->getAttributes());
}

extern "C" Value *zelto_ExtractFromAggregate(BodyBuilder *B, Value *Aggregate,
                                             uint32_t Index) {
  return B->CreateExtractValue(Aggregate, Index);
}

extern "C" Value *zelto_InsertIntoAggregate(BodyBuilder *B, Value *Aggregate,
                                            Value *Member, uint32_t Index) {
  return B->CreateInsertValue(Aggregate, Member, Index);
}
