// Local rewrites that LLVM's combiners leave alone.

#include "PeepholePass.h"
#include "OwnPasses.h"

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Statistic.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/PatternMatch.h"
#include "llvm/IR/ProfDataUtils.h"
#include "llvm/Support/Debug.h"

using namespace llvm;
using namespace llvm::PatternMatch;

#define DEBUG_TYPE "zelto-peephole"

STATISTIC(NumNoWrapFlags, "Instructions given the no-wrap flags SCEV proves");
STATISTIC(NumArithmeticShiftsNarrowed,
          "Arithmetic shifts of non-negative values made logical");
STATISTIC(NumShiftsWidened, "Extensions of shifts moved below the shift");
STATISTIC(NumSquareRootComparisons,
          "Comparisons of square roots made on their arguments");
STATISTIC(NumBranchesWeighted,
          "Branches on llvm.expect given its condition and weights");

namespace {

// C squared when the square is exact: no rounding, overflow or underflow.
// Negative constants have no square root to stand for.
Constant *exactSquare(ConstantFP *C) {
  // Negative values (negative zero included), infinities and NaN are refused.
  const APFloat &Value = C->getValueAPF();
  if (Value.isNegative() || !Value.isFinite())
    return nullptr;
  APFloat Square = Value;
  // Any status but opOK refuses the square: 3.0 gives 9.0, but 0.1 squared is inexact and gives
  // null.
  if (Square.multiply(Value, APFloat::rmNearestTiesToEven) != APFloat::opOK)
    return nullptr;
  return ConstantFP::get(C->getType(), Square);
}

// The value whose square root V is, or null.
Value *squareRootArgument(Value *V) {
  Value *Argument;
  if (match(V, m_Intrinsic<Intrinsic::sqrt>(m_Value(Argument))))
    return Argument;
  if (auto *C = dyn_cast<ConstantFP>(V))
    return exactSquare(C);
  // A splat is squared once so the result stays a splat; otherwise every element must square
  // exactly, and one failure refuses the whole vector, so <4.0, 9.0> gives <16.0, 81.0>.
  if (auto *Data = dyn_cast<ConstantDataVector>(V)) {
    if (Constant *Splat = Data->getSplatValue())
      if (auto *Element = dyn_cast<ConstantFP>(Splat))
        if (Constant *Square = exactSquare(Element))
          return ConstantVector::getSplat(
              cast<VectorType>(V->getType())->getElementCount(), Square);
    SmallVector<Constant *, 8> Squares;
    for (unsigned I = 0; I < Data->getNumElements(); ++I) {
      auto *Element = dyn_cast<ConstantFP>(Data->getElementAsConstant(I));
      Constant *Square = Element ? exactSquare(Element) : nullptr;
      if (!Square)
        return nullptr;
      Squares.push_back(Square);
    }
    return ConstantVector::get(Squares);
  }
  // Other vector constants are taken only when they are splats of a squarable value.
  if (auto *C = dyn_cast<Constant>(V))
    if (V->getType()->isVectorTy())
      if (auto *Element = dyn_cast_or_null<ConstantFP>(C->getSplatValue()))
        if (Constant *Square = exactSquare(Element))
          return ConstantVector::getSplat(
              cast<VectorType>(V->getType())->getElementCount(), Square);
  return nullptr;
}

} // namespace

PreservedAnalyses PeepholePass::run(Function &F, FunctionAnalysisManager &FAM) {
  // Stored as members so the rewriting helpers reach them; they point at this function's results
  // only during this run.
  LI = &FAM.getResult<LoopAnalysis>(F);
  SE = &FAM.getResult<ScalarEvolutionAnalysis>(F);
  bool Changed = false;
  for (BasicBlock &BB : F)
    for (Instruction &I : make_early_inc_range(BB)) {
      switch (I.getOpcode()) {
      case Instruction::Add:
      case Instruction::Sub:
      case Instruction::Mul:
        Changed |= addNoWrapFlags(I);
        break;
      case Instruction::AShr:
        Changed |= narrowArithmeticShift(I);
        break;
      case Instruction::ZExt:
      case Instruction::SExt:
        Changed |= widenShift(I);
        break;
      case Instruction::FCmp:
        Changed |= compareSquareRootArguments(I);
        break;
      case Instruction::Call:
        Changed |= lowerExpect(I);
        break;
      default:
        break;
      }
    }
  // Any rewrite invalidates every analysis.
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

// An instruction inside a loop is evaluated at the scope of the innermost loop holding it; other
// values keep their plain expression.
const SCEV *PeepholePass::evolution(Value *V) {
  const SCEV *S = SE->getSCEV(V);
  if (auto *I = dyn_cast<Instruction>(V))
    if (Loop *L = LI->getLoopFor(I->getParent()))
      return SE->getSCEVAtScope(S, L);
  return S;
}

void PeepholePass::replace(Instruction &Old, Value *New) {
  // Forgotten before the replacement so that ScalarEvolution keeps no cached expression for the
  // erased instruction.
  SE->forgetValue(&Old);
  Old.replaceAllUsesWith(New);
  Old.eraseFromParent();
}

// Only a flag actually added counts as a change, so that functions with
// nothing provable keep their analyses.
bool PeepholePass::addNoWrapFlags(Instruction &I) {
  auto *Op = cast<BinaryOperator>(&I);
  // An instruction already carrying either flag is left as it is.
  if (Op->hasNoSignedWrap() || Op->hasNoUnsignedWrap() ||
      !SE->isSCEVable(I.getType()))
    return false;
  const SCEV *LHS = evolution(I.getOperand(0));
  const SCEV *RHS = evolution(I.getOperand(1));
  bool Signed = SE->willNotOverflow(Op->getOpcode(), true, LHS, RHS, &I);
  bool Unsigned = SE->willNotOverflow(Op->getOpcode(), false, LHS, RHS, &I);
  if (!Signed && !Unsigned)
    return false;
  Op->setHasNoSignedWrap(Signed);
  Op->setHasNoUnsignedWrap(Unsigned);
  SE->forgetValue(&I);
  LLVM_DEBUG(dbgs() << "No-wrap flags proved:" << I << "\n");
  ++NumNoWrapFlags;
  return true;
}

bool PeepholePass::narrowArithmeticShift(Instruction &I) {
  // A shift of a value proved non-negative brings in zero bits either way, so ashr 12, 2 and lshr
  // 12, 2 both give 3; the exact flag carries over.
  if (!SE->isSCEVable(I.getType()) ||
      !SE->isKnownNonNegative(evolution(I.getOperand(0))))
    return false;
  IRBuilder<> B(&I);
  Value *Shift = B.CreateLShr(I.getOperand(0), I.getOperand(1), "",
                              cast<BinaryOperator>(I).isExact());
  // The name moves before the old shift is erased.
  Shift->takeName(&I);
  LLVM_DEBUG(dbgs() << "Logical shift for" << I << "\n");
  replace(I, Shift);
  ++NumArithmeticShiftsNarrowed;
  return true;
}

// zext (shl nuw x, y) is shl nuw (zext x), (zext y); sext (ashr x, y) is
// ashr (sext x), (zext y). A shl with only nsw would change negative values.
bool PeepholePass::widenShift(Instruction &I) {
  // Zero means zext, which pairs only with shl nuw; sext pairs only with ashr.
  bool Zero = isa<ZExtInst>(I);
  auto *Shift = dyn_cast<BinaryOperator>(I.getOperand(0));
  if (!Shift ||
      Shift->getOpcode() != (Zero ? Instruction::Shl : Instruction::AShr) ||
      (Zero && !Shift->hasNoUnsignedWrap()))
    return false;
  Type *Wide = I.getType();
  // The new instructions go in at the shift, so their operands are available there; the extensions
  // take the extension's location and a new shl the shift's. For example zext (shl nuw i8 3, 2) is
  // 12, as is shl nuw i32 3, 2.
  IRBuilder<> B(Shift);
  B.SetCurrentDebugLocation(I.getDebugLoc());
  Value *X = Zero ? B.CreateZExt(Shift->getOperand(0), Wide)
                  : B.CreateSExt(Shift->getOperand(0), Wide);
  // The shift amount is below the narrow width, so zero-extending it keeps it in range for the
  // wide type.
  Value *Y = B.CreateZExt(Shift->getOperand(1), Wide);
  Value *Widened;
  if (Zero) {
    B.SetCurrentDebugLocation(Shift->getDebugLoc());
    Widened = B.CreateShl(X, Y, "", Shift->hasNoUnsignedWrap(),
                          Shift->hasNoSignedWrap());
  } else {
    Widened = B.CreateAShr(X, Y, "", Shift->isExact());
  }
  LLVM_DEBUG(dbgs() << "Shift below its extension:" << I << "\n");
  replace(I, Widened);
  ++NumShiftsWidened;
  // The narrow shift goes only if the extension was its last user.
  if (Shift->use_empty()) {
    SE->forgetValue(Shift);
    Shift->eraseFromParent();
  }
  return true;
}

bool PeepholePass::compareSquareRootArguments(Instruction &I) {
  auto *Compare = cast<FCmpInst>(&I);
  // Only ordering predicates are rewritten; equality and the ordered or unordered tests return
  // false.
  switch (Compare->getPredicate()) {
  case FCmpInst::FCMP_OGT:
  case FCmpInst::FCMP_OGE:
  case FCmpInst::FCMP_OLT:
  case FCmpInst::FCMP_OLE:
  case FCmpInst::FCMP_UGT:
  case FCmpInst::FCMP_UGE:
  case FCmpInst::FCMP_ULT:
  case FCmpInst::FCMP_ULE:
    break;
  default:
    return false;
  }
  // Both no-NaNs and approximate-function flags are required on the compare.
  if (!Compare->hasNoNaNs() || !Compare->hasApproxFunc())
    return false;
  Value *LHS = squareRootArgument(Compare->getOperand(0));
  Value *RHS = squareRootArgument(Compare->getOperand(1));
  // Both sides must be a sqrt call or a constant with an exact square: sqrt(x) < 3.0 becomes x <
  // 9.0.
  if (!LHS || !RHS)
    return false;
  // Only the compare's operands change; the sqrt calls stay for their other users.
  Compare->setOperand(0, LHS);
  Compare->setOperand(1, RHS);
  LLVM_DEBUG(dbgs() << "Square roots compared through their arguments:" << I
                    << "\n");
  ++NumSquareRootComparisons;
  return true;
}

bool PeepholePass::lowerExpect(Instruction &I) {
  auto *Expect = dyn_cast<IntrinsicInst>(&I);
  if (!Expect || Expect->getIntrinsicID() != Intrinsic::expect)
    return false;
  // Only a constant expected value gives a direction.
  auto *Expected = dyn_cast<ConstantInt>(Expect->getArgOperand(1));
  if (!Expected)
    return false;
  Value *Condition = Expect->getArgOperand(0);
  bool Changed = false;
  for (User *U : make_early_inc_range(Expect->users())) {
    auto *Branch = dyn_cast<BranchInst>(U);
    if (!Branch || !Branch->isConditional())
      continue;
    // Existing profile weights are kept; only the condition is replaced.
    if (!Branch->getMetadata(LLVMContext::MD_prof)) {
      // Expected zero makes the false successor, the second weight, the likely one; any other
      // value makes the true successor likely.
      uint32_t Likely = UINT32_MAX;
      setBranchWeights(*Branch,
                       Expected->isZero() ? ArrayRef<uint32_t>{0, Likely}
                                          : ArrayRef<uint32_t>{Likely, 0},
                       /*IsExpected=*/true);
    }
    Branch->setCondition(Condition);
    LLVM_DEBUG(dbgs() << "Branch on the expected condition:" << *Branch
                      << "\n");
    ++NumBranchesWeighted;
    Changed = true;
  }
  // Erased once the branches were its only users.
  if (Expect->use_empty()) {
    Expect->eraseFromParent();
    return true;
  }
  // A constant condition replaces the expect call in its remaining users too.
  if (isa<Constant>(Condition)) {
    replace(*Expect, Condition);
    return true;
  }
  return Changed;
}

void addPeepholePass(FunctionPassManager &FPM) { FPM.addPass(PeepholePass()); }
