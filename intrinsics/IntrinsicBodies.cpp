// Bodies for the math and lane declarations whose operation LLVM expresses
// directly: intrinsic calls, short instruction sequences, lane reductions and
// the compress and bitmask routines, built through the instruction exports.

#include "IntrinsicBodies.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "LaneReduction.h"
#include "MathIds.h"
#include "MathIntrinsics.h"
#include "ZeltoTargetMachine.h"
#include "zelto.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Module.h"

#include <optional>
#include <vector>

using namespace llvm;

namespace {

using Id = MathIntrinsicId;

// The operand form each id has in the table. SinCos counts three operands, but fitsBody declines
// it, so no body is built for it here.
enum class Shape { Unary, Binary, Ternary, SinCos };
// The result type a declaration must have: the first operand's type, that type's element type, a
// 32-bit integer, or nothing. fitsBody always declines Void.
enum class Result { First, Element, Int32, Void };

struct Signature {
  Shape Form;
  Result Returns;
};

// The operand count and result type every declaration of an id has, from the
// table the requests are made from.
std::optional<Signature> getSignature(Id MathId) {
  switch (MathId) {
#define MATH_INTRINSIC(Name, Enumerator, Number, ShapeName, ResultName)        \
  case Id::Enumerator:                                                         \
    return Signature{Shape::ShapeName, Result::ResultName};
#include "MathIntrinsics.def"
  default:
    return std::nullopt;
  }
}

// The final return is reached only for a value outside the enumerators.
unsigned operandCount(Shape Form) {
  switch (Form) {
  case Shape::Unary:
    return 1;
  case Shape::Binary:
    return 2;
  case Shape::Ternary:
  case Shape::SinCos:
    return 3;
  }
  return 0;
}

// Scalars and scalable vectors give zero, which callers use to tell a lone scalar from a fixed
// vector.
unsigned fixedLanes(Type *T) {
  if (auto *V = dyn_cast<FixedVectorType>(T))
    return V->getNumElements();
  return 0;
}

bool isNumber(Type *T) {
  return T->isIntOrIntVectorTy() || T->isFPOrFPVectorTy();
}

// Whether the declaration's operands and result are those a body of MathId is
// built for; anything else is declined rather than given invalid IR.
bool fitsBody(Function &F, Id MathId) {
  std::optional<Signature> Sig = getSignature(MathId);
  if (!Sig || Sig->Form == Shape::SinCos ||
      F.arg_size() != operandCount(Sig->Form))
    return false;
  // Every check below is made against the first operand's type. For every id except Compress, each
  // operand must match that type exactly.
  Type *T = F.getArg(0)->getType();
  Type *Ret = F.getReturnType();
  switch (Sig->Returns) {
  case Result::First:
    if (Ret != T)
      return false;
    break;
  case Result::Element:
    if (Ret != T->getScalarType())
      return false;
    break;
  case Result::Int32:
    if (!Ret->isIntegerTy(32))
      return false;
    break;
  case Result::Void:
    return false;
  }
  // Compress takes values, a destination pointer and a mask, so it skips the same-type loop. Both
  // vectors must have four lanes because the table path and the branch chain below handle exactly
  // four.
  if (MathId == Id::Compress) {
    Type *Mask = F.getArg(2)->getType();
    return fixedLanes(T) == 4 && fixedLanes(Mask) == 4 && isNumber(T) &&
           isNumber(Mask) && F.getArg(1)->getType()->isPointerTy();
  }
  for (Argument &Arg : F.args())
    if (Arg.getType() != T)
      return false;
  if (!isNumber(T))
    return false;
  // The element kind each id is built for. Ids missing from this switch are declined here, even if
  // the table lists them.
  switch (MathId) {
  case Id::Cos:
  case Id::Exp2:
  case Id::Exp:
  case Id::Log10:
  case Id::Log:
  case Id::Pow:
  case Id::Sin:
  case Id::Sqrt:
  case Id::Fma:
  case Id::Floor:
  case Id::Ceil:
  case Id::Trunc:
  case Id::Round:
  case Id::Rint:
  case Id::Copysign:
  case Id::Maxnum:
  case Id::Minnum:
  case Id::Log2:
    return T->isFPOrFPVectorTy();
  case Id::Popcount:
  case Id::Lzcnt:
  case Id::Tzcnt:
    return T->isIntOrIntVectorTy();
  case Id::Bitmask:
    return fixedLanes(T) == 4;
  case Id::Dot:
  case Id::Cmax:
  case Id::CmaxUnsigned:
  case Id::Cmin:
  case Id::CminUnsigned:
  case Id::Csum:
  case Id::Any:
  case Id::All:
    // The lane reductions work on fixed vectors (or a lone scalar).
    return !isa<ScalableVectorType>(T);
  // These accept integer or floating-point operands alike, because their builders branch on the
  // type.
  case Id::Sign:
  case Id::Max:
  case Id::MaxUnsigned:
  case Id::Min:
  case Id::MinUnsigned:
  case Id::Abs:
  case Id::Mad:
    return true;
  default:
    return false;
  }
}

// The call of an LLVM intrinsic overloaded on the first operand's type; its
// declaration is marked strictfp as every body's math intrinsics are.
Value *callMathIntrinsic(BodyBuilder &B, Intrinsic::ID IID,
                         ArrayRef<Value *> Args) {
  // Only Args[0]'s type is given as the overload, so callers pass operands that all share that
  // type.
  CallInst *Call = B.CreateIntrinsic(IID, {Args[0]->getType()}, Args);
  // The attribute is set on the intrinsic's declaration, which every call of that intrinsic and
  // type in the module shares.
  Call->getCalledFunction()->addFnAttr(Attribute::StrictFP);
  return Call;
}

// Folds the lanes left to right in a fixed order: for four lanes, ((x0 op x1) op x2) op x3. Every
// caller checks first that it has a fixed vector.
Value *laneChain(BodyBuilder &B, Value *X,
                 function_ref<Value *(Value *, Value *)> Combine) {
  unsigned N = fixedLanes(X->getType());
  Value *Acc = zelto_VectorGetComponentFixed(&B, X, 0);
  for (unsigned L = 1; L < N; ++L)
    Acc = Combine(Acc, zelto_VectorGetComponentFixed(&B, X, L));
  return Acc;
}

// A scalar is its own sum.
Value *buildCsum(BodyBuilder &B, Value *X) {
  unsigned N = fixedLanes(X->getType());
  if (N == 0)
    return X;
  Type *Elt = X->getType()->getScalarType();
  auto Add = [&](Value *L, Value *R) { return zelto_Add(&B, L, R, false); };
  // Doubles and lane counts other than four use the strict left-to-right chain. Four integer lanes
  // use LLVM's add reduction, since integer addition gives the same bits in any order.
  if (Elt->isDoubleTy() || N != 4)
    return laneChain(B, X, Add);
  if (!Elt->isFloatingPointTy())
    return B.CreateAddReduce(X);
  // (x0 + x1) + (x2 + x3): pairs first, the order SIMD code adds in.
  const int32_t PairMask[] = {1, 1, 3, 3};
  // Traced: S=(x1,x1,x3,x3) and T=X+S=(x0+x1,2x1,x2+x3,2x3). Indices 4..7 pick from T, so
  // U=(x2+x3,2x3,x3,x3), and lane 0 of T+U is (x0+x1)+(x2+x3).
  const int32_t HighMask[] = {6, 7, 2, 3};
  Value *S = zelto_VectorShuffleFixed(&B, X, X, PairMask, 4);
  Value *T = Add(X, S);
  Value *U = zelto_VectorShuffleFixed(&B, S, T, HighMask, 4);
  return zelto_VectorGetComponentFixed(&B, Add(T, U), 0);
}

// The lane reductions Cmax and CmaxUnsigned are listed too, so buildLaneMaxMin shares this
// direction test.
bool isMaximum(Id MathId) {
  return MathId == Id::Max || MathId == Id::MaxUnsigned ||
         MathId == Id::Maxnum || MathId == Id::Cmax ||
         MathId == Id::CmaxUnsigned;
}

Value *compareForSelect(BodyBuilder &B, bool Maximum, Value *A, Value *C,
                        bool Unsigned) {
  return Maximum ? zelto_CompareGreaterThan(&B, A, C, Unsigned)
                 : zelto_CompareLessThan(&B, A, C, Unsigned);
}

// Integers pick an operand by a signed or unsigned compare. Floats pick one by a compare plus,
// outside fast mode, a NaN check.
Value *buildMaxMin(BodyBuilder &B, Id MathId, Value *A, Value *C,
                   int32_t FloatMode) {
  bool Maximum = isMaximum(MathId);
  if (!A->getType()->isFPOrFPVectorTy()) {
    bool Unsigned = MathId == Id::MaxUnsigned || MathId == Id::MinUnsigned;
    return zelto_Select(&B, compareForSelect(B, Maximum, A, C, Unsigned), A, C);
  }
  Value *Greater = compareForSelect(B, Maximum, A, C, false);
  // In fast mode, one compare and select with no NaN handling.
  if (FloatMode == ZELTO_FLOAT_MODE_FAST)
    return zelto_Select(&B, Greater, A, C);
  // A NaN in either operand reaches the result.
  Value *Other = zelto_Select(&B, B.CreateFCmpUNO(A, A), A, C);
  return zelto_Select(&B, Greater, A, Other);
}

// Fast mode uses a plain compare and select. Other modes use LLVM's maxnum and minnum, which
// return the non-NaN operand when exactly one operand is NaN.
Value *buildMaxnum(BodyBuilder &B, bool Maximum, Value *A, Value *C,
                   int32_t FloatMode) {
  if (FloatMode == ZELTO_FLOAT_MODE_FAST)
    return zelto_Select(&B, compareForSelect(B, Maximum, A, C, false), A, C);
  return B.CreateBinaryIntrinsic(
      Maximum ? Intrinsic::maxnum : Intrinsic::minnum, A, C);
}

Value *buildLaneMaxMin(BodyBuilder &B, Id MathId, Value *A,
                       const ZeltoTargetMachine &Target) {
  unsigned N = fixedLanes(A->getType());
  if (N == 0)
    return A;
  bool Maximum = isMaximum(MathId);
  // Narrow vectors repeat lane 0, which changes no maximum or minimum.
  Value *W = N < 4 ? zelto_ConvertToVector(&B, A, 4, false) : A;
  // Integer lanes use LLVM's reductions, whose flag means signed, hence !Unsigned.
  if (!A->getType()->isFPOrFPVectorTy()) {
    bool Unsigned = MathId == Id::CmaxUnsigned || MathId == Id::CminUnsigned;
    return Maximum ? B.CreateIntMaxReduce(W, !Unsigned)
                   : B.CreateIntMinReduce(W, !Unsigned);
  }
  // On Arm kinds outside fast mode, the original N lanes are chained in order through buildMaxnum.
  // Every other case applies LLVM's FP max or min reduction to the widened vector.
  if (isArmCpuKind(Target.cpuKind) && Target.floatMode != ZELTO_FLOAT_MODE_FAST)
    return laneChain(B, A, [&](Value *L, Value *R) {
      return buildMaxnum(B, Maximum, L, R, Target.floatMode);
    });
  return Maximum ? B.CreateFPMaxReduce(W) : B.CreateFPMinReduce(W);
}

// For integers the result is -1, 0 or 1: -5 gives all-ones (that is, -1), 0 gives 0 and 7 gives 1.
Value *buildSign(BodyBuilder &B, Value *A) {
  Type *T = A->getType();
  Constant *Zero = zelto_ConstantZero(T);
  if (!T->isFPOrFPVectorTy()) {
    Value *Negative = zelto_CompareLessThan(&B, A, Zero, false);
    Value *Unit = zelto_Select(&B, Negative, Constant::getAllOnesValue(T),
                               ConstantInt::get(T, 1));
    return zelto_Select(&B, zelto_CompareEqual(&B, A, Zero), Zero, Unit);
  }
  // NaN and both zeros give +0.0.
  Value *Unit =
      B.CreateBinaryIntrinsic(Intrinsic::copysign, ConstantFP::get(T, 1.0), A);
  // UEQ also holds when A is NaN, so those lanes and both zeros select Zero. Otherwise copysign
  // gives A's sign to 1.0: -3.5 gives -1.0.
  return zelto_Select(&B, B.CreateFCmpUEQ(A, Zero), Zero, Unit);
}

// A lane counts as true when it is non-zero. The i32 result is 1 only if every lane (or the
// scalar) is true, and 0 otherwise.
Value *buildAll(BodyBuilder &B, Value *A, const ZeltoTargetMachine &Target) {
  Value *R = zelto_Not(
      &B, zelto_CompareEqual(&B, A, zelto_ConstantZero(A->getType())));
  if (unsigned N = fixedLanes(R->getType())) {
    // Arm kinds AND the lanes one by one. Other kinds use LLVM's and-reduction, with a three-lane
    // vector first widened to four.
    if (isArmCpuKind(Target.cpuKind))
      R = laneChain(
          B, R, [&](Value *L, Value *Lane) { return zelto_And(&B, L, Lane); });
    else
      R = B.CreateAndReduce(N == 3 ? zelto_ConvertToVector(&B, R, 4, false)
                                   : R);
  }
  return B.CreateZExt(R, B.getInt32Ty());
}

// The i32 result is 1 when any lane (or the scalar) is non-zero, and 0 otherwise.
Value *buildAny(BodyBuilder &B, Value *A) {
  Value *R = zelto_CompareNotEqual(&B, A, zelto_ConstantZero(A->getType()));
  if (fixedLanes(R->getType()))
    R = createLaneOrReduction(B, R);
  return B.CreateZExt(R, B.getInt32Ty());
}

// cttz is called with is_zero_poison false, so a zero lane yields the element width rather than
// poison.
Value *buildTzcnt(BodyBuilder &B, Value *A, Function &F,
                  const ZeltoTargetMachine &Target) {
  auto *VT = dyn_cast<FixedVectorType>(A->getType());
  if (!VT || VT->getNumElements() != 3 || !isArmCpuKind(Target.cpuKind))
    return B.CreateBinaryIntrinsic(Intrinsic::cttz, A, B.getFalse());
  // Arm kinds count a 3-lane vector on 4 lanes, in a body kept out of line
  // and unoptimised so that no pass narrows it back to 3 lanes.
  zelto_SetFunctionAttribute(&F, /*optnone*/ 3);
  zelto_SetFunctionAttribute(&F, /*noinline*/ 0);
  // Lane 3 of the wide vector stays poison. Only lanes 0..2 are copied back, so its count never
  // reaches the result.
  auto *Wide = FixedVectorType::get(VT->getElementType(), 4);
  Value *W = PoisonValue::get(Wide);
  for (unsigned L = 0; L < 3; ++L)
    W = B.CreateInsertElement(W, B.CreateExtractElement(A, L), L);
  Value *Counted = B.CreateBinaryIntrinsic(Intrinsic::cttz, W, B.getFalse());
  Value *R = PoisonValue::get(VT);
  for (unsigned L = 0; L < 3; ++L)
    R = B.CreateInsertElement(R, B.CreateExtractElement(Counted, L), L);
  return R;
}

// Lane truth packed into bits 0..3: a lane is true when it is non-zero (a NaN
// lane is false). LLVM lowers the i1-vector cast to movmskps on x86 and to a
// compare and add across lanes on AArch64.
Value *buildBitmask(BodyBuilder &B, Value *A) {
  Value *Truth = zelto_ConvertToBool1(&B, A);
  // Bitcasting <4 x i1> to i4 puts lane L in bit L, and the zext clears bits 4..31. For example,
  // truth (1,0,1,0) gives 5.
  return B.CreateZExt(B.CreateBitCast(Truth, B.getIntNTy(4)), B.getInt32Ty());
}

// Looks the table up by name first, so every compress body in the module shares one global.
// AllowInternal is needed to find the internal tables.
GlobalVariable *getCompressTable(Module &M, StringRef Name, Constant *Init) {
  if (GlobalVariable *GV = M.getGlobalVariable(Name, /*AllowInternal=*/true))
    return GV;
  auto *GV = new GlobalVariable(M, Init->getType(), /*isConstant=*/false,
                                GlobalValue::InternalLinkage, Init, Name);
  GV->setDSOLocal(true);
  return GV;
}

// Entry k lists the bytes of the 32-bit lanes whose bit in k is clear (the
// selected ones), then byte indices that pshufb turns into zero.
Constant *shuffleMaskTable(LLVMContext &Ctx) {
  // Byte 128 has its top bit set, which pshufb reads as "write zero".
  constexpr uint8_t Zeroing = 128;
  std::vector<Constant *> Entries;
  // For k=5, lanes 0 and 2 are unselected, so the entry is bytes 4..7 and 12..15 followed by eight
  // zeroing bytes.
  for (unsigned K = 0; K < 16; ++K) {
    SmallVector<uint8_t, 16> Bytes;
    for (unsigned L = 0; L < 4; ++L)
      if (!(K & (1u << L)))
        for (unsigned Byte = 0; Byte < 4; ++Byte)
          Bytes.push_back(4 * L + Byte);
    Bytes.resize(16, Zeroing);
    Entries.push_back(ConstantDataVector::get(Ctx, Bytes));
  }
  return ConstantArray::get(
      ArrayType::get(Entries[0]->getType(), Entries.size()), Entries);
}

// Entry k counts the clear bits among k's low four bits, which is the number of selected lanes:
// k=5 gives 2.
Constant *selectedCountTable(LLVMContext &Ctx) {
  SmallVector<uint8_t, 16> Counts;
  for (unsigned K = 0; K < 16; ++K)
    Counts.push_back(4 - popcount(K));
  return ConstantDataArray::get(Ctx, Counts);
}

// The kinds the shuffle path is emitted for. That path uses SSE movmskps and SSSE3 pshufb.
bool hasByteShuffle(int32_t CpuKind) {
  return CpuKind == ZELTO_CPU_X86_SSE4 || CpuKind == ZELTO_CPU_X64_SSE4 ||
         CpuKind == ZELTO_CPU_AVX || CpuKind == ZELTO_CPU_AVX2;
}

// One byte shuffle gathers the selected 32-bit lanes; only the first count
// lanes are stored, so a destination sized by the count is never overrun.
Value *buildShuffleCompress(BodyBuilder &B, Value *Values, Value *Destination,
                            Value *Mask) {
  Module &M = *B.GetInsertBlock()->getModule();
  LLVMContext &Ctx = M.getContext();
  Type *V4I32 = zelto_NewVectorType(B.getInt32Ty(), 4);
  Type *V4F32 = zelto_NewVectorType(B.getFloatTy(), 4);
  Type *V16I8 = zelto_NewVectorType(B.getInt8Ty(), 16);
  // A lane is unselected when its mask is zero. Sign-extending the i1 lanes to i32 sets every bit,
  // so movmskps sets bit L of K exactly for each unselected lane L, and K lies in 0..15.
  Value *Unselected =
      zelto_CompareEqual(&B, Mask, zelto_ConstantZero(Mask->getType()));
  Value *SignBits = zelto_BitCastTo(&B, B.CreateSExt(Unselected, V4I32), V4F32);
  Value *K = B.CreateIntrinsic(Intrinsic::x86_sse_movmsk_ps, {}, {SignBits});

  GlobalVariable *Shuffles = getCompressTable(
      M, "zelto.compress.shuffle_mask_array", shuffleMaskTable(Ctx));
  Value *Zero = B.getInt32(0);
  // The leading zero steps through the global's pointer, and K selects the table entry.
  Value *EntryIndices[] = {Zero, K};
  Value *Entry = zelto_GetElementAddress(&B, Shuffles->getValueType(), Shuffles,
                                         EntryIndices, 2);
  Value *Control = B.CreateAlignedLoad(
      V16I8, Entry, M.getDataLayout().getABITypeAlign(V16I8));
  Value *Gathered =
      B.CreateIntrinsic(Intrinsic::x86_ssse3_pshuf_b_128, {},
                        {zelto_BitCastTo(&B, Values, V16I8), Control});

  GlobalVariable *Counts = getCompressTable(M, "zelto.compress.popcount_array",
                                            selectedCountTable(Ctx));
  Value *CountIndices[] = {Zero, K};
  Value *CountAddress = zelto_GetElementAddress(&B, Counts->getValueType(),
                                                Counts, CountIndices, 2);
  // The count is read as an unsigned byte with alignment 1 and widened to i32.
  Value *Count = B.CreateZExt(zelto_Load(&B, B.getInt8Ty(), CountAddress, 1,
                                         false, false, false, false),
                              B.getInt32Ty());

  Constant *LaneNumbers =
      ConstantDataVector::get(Ctx, ArrayRef<uint32_t>({0, 1, 2, 3}));
  // Only lanes below Count are written: Count 2 gives (1,1,0,0), so exactly two 32-bit values land
  // at Destination.
  Value *Written = B.CreateICmpULT(LaneNumbers, B.CreateVectorSplat(4, Count));
  B.CreateMaskedStore(zelto_BitCastTo(&B, Gathered, Values->getType()),
                      Destination, Align(1), Written);
  return Count;
}

// Goes lane by lane. Each selected lane is stored at the running pointer, the pointer then
// advances one element and the count grows by one; unselected lanes jump straight to the next
// test.
Value *buildBranchyCompress(BodyBuilder &B, Value *Values, Value *Destination,
                            Value *Mask) {
  Type *Elt = Values->getType()->getScalarType();
  Type *I32 = B.getInt32Ty();
  AllocaInst *Pointer =
      zelto_CreateLocalVariable(&B, Destination->getType(), "ptr", 0);
  AllocaInst *Count = zelto_CreateLocalVariable(&B, I32, "popcount", 0);
  zelto_StoreLocal(&B, Pointer, Destination);
  zelto_StoreLocal(&B, Count, zelto_ConstantInt(I32, 0));
  const char *StoreNames[] = {"c0", "c1", "c2", "c3"};
  const char *TestNames[] = {"ic1", "ic2", "ic3", "endc"};
  // All labels exist before any branch is emitted, so each lane's test can jump forward to the
  // next test's label. The last label, "endc", is where the count is read.
  BasicBlock *Store[4], *NextTest[4];
  for (unsigned L = 0; L < 4; ++L) {
    Store[L] = zelto_CreateLabel(&B, StoreNames[L]);
    NextTest[L] = zelto_CreateLabel(&B, TestNames[L]);
  }
  for (unsigned L = 0; L < 4; ++L) {
    Value *Selected =
        zelto_ConvertToBool1(&B, zelto_VectorGetComponentFixed(&B, Mask, L));
    zelto_GotoIfElse(&B, Selected, Store[L], NextTest[L]);
    zelto_EmitLabel(&B, Store[L]);
    Value *At = zelto_LoadLocal(&B, Pointer);
    zelto_Store(&B, At, zelto_VectorGetComponentFixed(&B, Values, L), 1, false);
    Value *One = zelto_ConstantInt(I32, 1);
    zelto_StoreLocal(&B, Pointer,
                     zelto_GetElementAddress(&B, Elt, At, &One, 1));
    zelto_StoreLocal(&B, Count,
                     zelto_Add(&B, zelto_LoadLocal(&B, Count), One, false));
    zelto_Goto(&B, NextTest[L]);
    zelto_EmitLabel(&B, NextTest[L]);
  }
  return zelto_LoadLocal(&B, Count);
}

Value *buildCompress(BodyBuilder &B, Value *Values, Value *Destination,
                     Value *Mask, int32_t CpuKind) {
  // The shuffle table moves 4-byte groups, so that path is taken only for 32-bit lanes on kinds
  // with pshufb. Everything else takes the branch chain.
  if (hasByteShuffle(CpuKind) && Values->getType()->getScalarSizeInBits() == 32)
    return buildShuffleCompress(B, Values, Destination, Mask);
  return buildBranchyCompress(B, Values, Destination, Mask);
}

// Ids that map directly to one overloaded LLVM intrinsic. not_intrinsic is zero, so the check in
// buildBody falls through to its switch for every other id.
Intrinsic::ID getOneOperandIntrinsic(Id MathId) {
  switch (MathId) {
  case Id::Cos:
    return Intrinsic::cos;
  case Id::Exp2:
    return Intrinsic::exp2;
  case Id::Exp:
    return Intrinsic::exp;
  case Id::Log10:
    return Intrinsic::log10;
  case Id::Log:
    return Intrinsic::log;
  case Id::Sin:
    return Intrinsic::sin;
  case Id::Popcount:
    return Intrinsic::ctpop;
  case Id::Sqrt:
    return Intrinsic::sqrt;
  case Id::Floor:
    return Intrinsic::floor;
  case Id::Ceil:
    return Intrinsic::ceil;
  case Id::Trunc:
    return Intrinsic::trunc;
  case Id::Round:
    return Intrinsic::round;
  case Id::Rint:
    return Intrinsic::rint;
  case Id::Log2:
    return Intrinsic::log2;
  default:
    return Intrinsic::not_intrinsic;
  }
}

Value *buildBody(BodyBuilder &B, Function &F, Id MathId,
                 const ZeltoTargetMachine &Target) {
  Value *A = F.getArg(0);
  // C and D are null when absent. fitsBody has already checked each id's operand count.
  Value *C = F.arg_size() > 1 ? F.getArg(1) : nullptr;
  Value *D = F.arg_size() > 2 ? F.getArg(2) : nullptr;
  if (Intrinsic::ID IID = getOneOperandIntrinsic(MathId))
    return callMathIntrinsic(B, IID, {A});
  switch (MathId) {
  case Id::Dot:
    // Dot is the lane sum of the lane products, added in buildCsum's order.
    return buildCsum(B, zelto_Mul(&B, A, C, false));
  case Id::Pow:
    return callMathIntrinsic(B, Intrinsic::pow, {A, C});
  case Id::Compress:
    return buildCompress(B, A, C, D, Target.cpuKind);
  case Id::Lzcnt:
    // ctlz is called with is_zero_poison false, so a zero input yields the bit width.
    return B.CreateBinaryIntrinsic(Intrinsic::ctlz, A, B.getFalse());
  case Id::Tzcnt:
    return buildTzcnt(B, A, F, Target);
  case Id::Fma:
    // Fused on every kind, so that every target gives the same bits.
    return B.CreateIntrinsic(Intrinsic::fma, {A->getType()}, {A, C, D});
  case Id::Copysign:
    return B.CreateBinaryIntrinsic(Intrinsic::copysign, A, C);
  case Id::Sign:
    return buildSign(B, A);
  case Id::Max:
  case Id::MaxUnsigned:
  case Id::Min:
  case Id::MinUnsigned:
    return buildMaxMin(B, MathId, A, C, Target.floatMode);
  case Id::Maxnum:
  case Id::Minnum:
    return buildMaxnum(B, MathId == Id::Maxnum, A, C, Target.floatMode);
  case Id::Abs:
    if (A->getType()->isFPOrFPVectorTy())
      return B.CreateUnaryIntrinsic(Intrinsic::fabs, A);
    // For integers, the select keeps A when A >= 0 and negates it otherwise.
    return zelto_Select(&B,
                        zelto_CompareGreaterOrEqual(
                            &B, A, zelto_ConstantZero(A->getType()), false),
                        A, zelto_Neg(&B, A));
  case Id::Cmax:
  case Id::CmaxUnsigned:
  case Id::Cmin:
  case Id::CminUnsigned:
    return buildLaneMaxMin(B, MathId, A, Target);
  case Id::Csum:
    return buildCsum(B, A);
  case Id::Bitmask:
    return buildBitmask(B, A);
  case Id::Any:
    return buildAny(B, A);
  case Id::All:
    return buildAll(B, A, Target);
  case Id::Mad:
    // A multiply followed by an add, as two separate operations, unlike Fma.
    return zelto_Add(&B, zelto_Mul(&B, A, C, false), D, false);
  default:
    return nullptr;
  }
}

// True for scalars and fixed vectors with half, float or double elements.
bool isHalfFloatOrDouble(Type *T) {
  Type *Elt = T->getScalarType();
  return !isa<ScalableVectorType>(T) &&
         (Elt->isHalfTy() || Elt->isFloatTy() || Elt->isDoubleTy());
}

// The remainder the Sleef Injection pass leaves to this resolver: frem is the
// exact C fmodf and fmod (half is promoted to float exactly), which a
// quotient through a wider type is not once it passes 2^28, and SLEEF's
// double fmod is not once the quotient overflows.
bool resolveRemainder(Function &F) {
  StringRef Base;
  Type *T = F.getReturnType();
  // Only Fmod qualifies, with two operands whose types equal the result type. Every other
  // declaration is left unchanged.
  if (getZeltoIntrinsicId(&F, &Base) != unsigned(Id::Fmod) ||
      !isHalfFloatOrDouble(T) || F.arg_size() != 2 ||
      F.getArg(0)->getType() != T || F.getArg(1)->getType() != T)
    return false;
  BodyBuilder *B = zelto_BeginFunctionBody(&F, 0);
  zelto_Return(B, B->CreateFRem(F.getArg(0), F.getArg(1)));
  zelto_EndFunctionBody(B);
  zelto_SetFunctionLinkage(&F, /*internal, fast convention*/ 3);
  return true;
}

} // namespace

bool resolveIntrinsicBody(Function *declaration,
                          const ZeltoTargetMachine *target, bool fromFinalize) {
  // Calls from the Sleef Injection pass resolve only the remainder.
  if (!fromFinalize)
    return resolveRemainder(*declaration);
  StringRef Base;
  auto MathId = Id(getZeltoIntrinsicId(declaration, &Base));
  // The C names are treated as Sqrt only when they do not already carry a math id.
  if (MathId == Id::NotMath &&
      (declaration->getName() == "sqrt" || declaration->getName() == "sqrtf"))
    MathId = Id::Sqrt;
  if (!fitsBody(*declaration, MathId))
    return false;
  BodyBuilder *B = zelto_BeginFunctionBody(declaration, 0);
  Value *Result = buildBody(*B, *declaration, MathId, *target);
  zelto_Return(B, Result);
  zelto_EndFunctionBody(B);
  // Once the body exists, the declaration becomes an internal, DSO-local definition with default
  // visibility and storage, so only this module sees it.
  declaration->setLinkage(GlobalValue::InternalLinkage);
  declaration->setVisibility(GlobalValue::DefaultVisibility);
  declaration->setDLLStorageClass(GlobalValue::DefaultStorageClass);
  declaration->setDSOLocal(true);
  zelto_SetFunctionAttribute(declaration, /*inlinehint*/ 2);
  return true;
}
