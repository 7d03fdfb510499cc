// The by-name dispatcher and its five exports.

#include "IntrinsicByName.h"
#include "ArmNeonCalls.h"
#include "BodyBuilder.h"
#include "EmulationTable.h"
#include "NullArguments.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

#include <algorithm>

using namespace llvm;

namespace {

// How many overload types the intrinsic's declaration takes: one past the
// highest overload slot any of its type descriptors refers to.
unsigned countOverloadSlots(Intrinsic::ID Id) {
  // Reads the intrinsic's type descriptors. Each kind that refers to an overload type names a
  // slot, so descriptors that refer to slots 0 and 1 give a count of 2.
  SmallVector<Intrinsic::IITDescriptor, 8> Table;
  Intrinsic::getIntrinsicInfoTableEntries(Id, Table);
  unsigned Slots = 0;
  for (const Intrinsic::IITDescriptor &D : Table) {
    switch (D.Kind) {
    case Intrinsic::IITDescriptor::Argument:
    case Intrinsic::IITDescriptor::ExtendArgument:
    case Intrinsic::IITDescriptor::TruncArgument:
    case Intrinsic::IITDescriptor::SameVecWidthArgument:
    case Intrinsic::IITDescriptor::VecElementArgument:
    case Intrinsic::IITDescriptor::Subdivide2Argument:
    case Intrinsic::IITDescriptor::Subdivide4Argument:
    case Intrinsic::IITDescriptor::VecOfBitcastsToInt:
      Slots = std::max(Slots, D.getArgumentNumber() + 1);
      break;
    // This kind refers to both its own overload slot and a referenced one, so both count toward
    // the total.
    case Intrinsic::IITDescriptor::VecOfAnyPtrsToElt:
      Slots = std::max(
          {Slots, D.getOverloadArgNumber() + 1, D.getRefArgNumber() + 1});
      break;
    case Intrinsic::IITDescriptor::OneNthEltsVecArgument:
      Slots = std::max(Slots, D.getRefArgNumber() + 1);
      break;
    default:
      break;
    }
  }
  return Slots;
}

// The immediate as a constant of its width, or null for a width other than
// 8, 16, 32 or 64 or a value that the width cannot hold. 64 bits take the
// value sign-extended.
Constant *immediateConstant(LLVMContext &C, int32_t Imm, int32_t ImmBits) {
  // Any ImmBits other than the four widths yields null.
  if (ImmBits != 8 && ImmBits != 16 && ImmBits != 32 && ImmBits != 64)
    return nullptr;
  // Below 32 bits the value must fit as signed or as unsigned. With 8 bits, 200 and -56 both pass
  // and become the byte 0xC8, while 300 fails.
  if (ImmBits < 32 && !isIntN(ImmBits, Imm) && !isUIntN(ImmBits, Imm))
    return nullptr;
  return ConstantInt::get(C, APInt(ImmBits, static_cast<int64_t>(Imm),
                                   /*isSigned=*/true, /*implicitTrunc=*/true));
}

} // namespace

// LLVM's own type decoder trusts the overload types it is given, so their
// number, the types the intrinsic accepts and the call's operands are all
// checked first.
Value *emitIntrinsicCall(BodyBuilder &B, Intrinsic::ID Id,
                         ArrayRef<Value *> Operands, int32_t OverloadMask,
                         Type *OverloadType, int32_t Imm, int32_t ImmBits) {
  if (Id == Intrinsic::not_intrinsic)
    return nullptr;
  // Overload types come in this order: the explicit type first, then the type of each operand
  // whose bit is set in OverloadMask. Mask 0b101 with three operands adds the types of operands 0
  // and 2.
  SmallVector<Type *, 6> OverloadTypes;
  if (OverloadType)
    OverloadTypes.push_back(OverloadType);
  for (auto [I, Operand] : enumerate(Operands))
    if (OverloadMask >> I & 1)
      OverloadTypes.push_back(Operand->getType());
  SmallVector<Value *, 6> CallOperands(Operands);
  // An Imm of -1 means there is no immediate; any other value is appended as the last operand.
  if (Imm != -1) {
    Constant *Immediate = immediateConstant(B.getContext(), Imm, ImmBits);
    if (!Immediate)
      return nullptr;
    CallOperands.push_back(Immediate);
  }
  // The count is checked before Intrinsic::getType, which assumes the right number of overload
  // types.
  if (OverloadTypes.size() != countOverloadSlots(Id))
    return nullptr;
  FunctionType *Ty = Intrinsic::getType(B.getContext(), Id, OverloadTypes);
  SmallVector<Type *, 6> Deduced;
  // getIntrinsicSignature returns false when the overload types do not satisfy the intrinsic's
  // descriptors, and the call then yields null.
  if (!Intrinsic::getIntrinsicSignature(Id, Ty, Deduced))
    return nullptr;
  // A variadic intrinsic needs at least its fixed parameters; any other intrinsic needs exactly
  // its parameter count. Each fixed parameter must then match its operand's type exactly.
  if (Ty->isVarArg() ? Ty->getNumParams() > CallOperands.size()
                     : Ty->getNumParams() != CallOperands.size())
    return nullptr;
  for (unsigned I = 0; I < Ty->getNumParams(); ++I)
    if (Ty->getParamType(I) != CallOperands[I]->getType())
      return nullptr;
  return B.CreateIntrinsic(Id, OverloadTypes, CallOperands);
}

// Names beginning "llvm." resolve to an LLVM intrinsic, and an unknown one looks up to
// not_intrinsic, which yields null. Arm Neon prefixes go to emitArmNeonCall without the immediate
// or overload arguments. Every other name goes to emulation with the immediate.
Value *emitIntrinsicByName(BodyBuilder *builder, const char *name, int32_t argc,
                           Value **args, int32_t imm, int32_t overloadMask,
                           int32_t immBits, Type *overloadType) {
  StringRef Name(name);
  ArrayRef<Value *> Operands(args, argc);
  if (Name.starts_with("llvm."))
    return emitIntrinsicCall(*builder, Intrinsic::lookupIntrinsicID(Name),
                             Operands, overloadMask, overloadType, imm,
                             immBits);
  if (Name.starts_with(ArmNeonPrefix) || Name.starts_with(ArmNeon64Prefix))
    return emitArmNeonCall(*builder, name, Operands);
  return emitEmulation(builder, name, argc, args, imm);
}

// Each export packs its fixed number of operands into a local array and forwards it, with the name
// passed through nameOrEmpty. The array lives only for the duration of the call.
extern "C" Value *zelto_Intrinsic_byname0(BodyBuilder *builder,
                                          const char *name, int32_t imm,
                                          int32_t overloadMask, int32_t immBits,
                                          Type *overloadType) {
  return emitIntrinsicByName(builder, nameOrEmpty(name), 0, nullptr, imm,
                             overloadMask, immBits, overloadType);
}

extern "C" Value *zelto_Intrinsic_byname1(BodyBuilder *builder,
                                          const char *name, Value *a0,
                                          int32_t imm, int32_t overloadMask,
                                          int32_t immBits, Type *overloadType) {
  Value *Args[] = {a0};
  return emitIntrinsicByName(builder, nameOrEmpty(name), 1, Args, imm,
                             overloadMask, immBits, overloadType);
}

extern "C" Value *zelto_Intrinsic_byname2(BodyBuilder *builder,
                                          const char *name, Value *a0,
                                          Value *a1, int32_t imm,
                                          int32_t overloadMask, int32_t immBits,
                                          Type *overloadType) {
  Value *Args[] = {a0, a1};
  return emitIntrinsicByName(builder, nameOrEmpty(name), 2, Args, imm,
                             overloadMask, immBits, overloadType);
}

extern "C" Value *zelto_Intrinsic_byname3(BodyBuilder *builder,
                                          const char *name, Value *a0,
                                          Value *a1, Value *a2, int32_t imm,
                                          int32_t overloadMask, int32_t immBits,
                                          Type *overloadType) {
  Value *Args[] = {a0, a1, a2};
  return emitIntrinsicByName(builder, nameOrEmpty(name), 3, Args, imm,
                             overloadMask, immBits, overloadType);
}

extern "C" Value *zelto_Intrinsic_byname4(BodyBuilder *builder,
                                          const char *name, Value *a0,
                                          Value *a1, Value *a2, Value *a3,
                                          int32_t imm, int32_t overloadMask,
                                          int32_t immBits, Type *overloadType) {
  Value *Args[] = {a0, a1, a2, a3};
  return emitIntrinsicByName(builder, nameOrEmpty(name), 4, Args, imm,
                             overloadMask, immBits, overloadType);
}
