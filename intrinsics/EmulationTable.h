#ifndef ZELTO_INTRINSICS_EMULATIONTABLE_H
#define ZELTO_INTRINSICS_EMULATIONTABLE_H

#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Type.h"

#include <array>
#include <cstdint>

class BodyBuilder;
namespace llvm {
class Module;
class Value;
} // namespace llvm

// Builds one SIMD operation from args (argc operands in the host's order) at
// the builder's insertion point; imm is the host's immediate, -1 for none.
// Null means the routine does not serve these operands, decided before
// anything is emitted.
using EmulationHandler = llvm::Value *(*)(BodyBuilder *builder, int32_t argc,
                                          llvm::Value **args, int32_t imm);

#define EMULATION_ROW(Name, Argc, Routine)                                     \
  llvm::Value *Routine(BodyBuilder *, int32_t, llvm::Value **, int32_t);
#define EMULATION_ROW_BOUND(Name, Argc, Generic, ...)
#include "EmulationTable.def"

// x86 shuffles whose mask is fixed but for fields of the immediate.
enum class ShuffleMask {
#define FIXED_SHUFFLE_MASK(Id, ...) Id,
#include "FixedShuffleMasks.def"
};

// The type of a generic routine that bound rows name: an EmulationHandler's
// builder, operands and immediate, then the row's fixed parameters. Each is
// defined, with what it builds, in the file of its family.
template <typename... Fixed>
using GenericRoutine = llvm::Value *(BodyBuilder *B, llvm::Value **Args,
                                     int32_t Imm, Fixed...);

// x86 rows.
GenericRoutine<> emitExtract, emitExtractToI32, emitAlignr;
GenericRoutine<bool> emitFusedAlternating, emitUnpack;
GenericRoutine<bool, bool> emitFusedLane0;
GenericRoutine<unsigned> emitIntegerLoad;
GenericRoutine<llvm::Instruction::BinaryOps> emitBinaryOperator, emitLaneShift,
    emitByteShift;
GenericRoutine<llvm::Instruction::CastOps> emitExtendLowLanes,
    emitExpandLowLanes;
GenericRoutine<llvm::CmpInst::Predicate> emitMinOrMax;
GenericRoutine<llvm::Type::TypeID> emitSignedToFloat;
GenericRoutine<llvm::Intrinsic::ID, bool> emitGather;
GenericRoutine<ShuffleMask> emitFixedMask;

// Arm Neon rows, which name the AArch64 intrinsic they call.
GenericRoutine<llvm::Intrinsic::ID> emitRoundingShiftRightAccumulate,
    emitNarrowHigh, emitNarrowScalar, emitSaturatingShiftScalar,
    emitInsertScalar, emitHalfToFixed, emitMultiplyHighByLane,
    emitRoundingAccumulate, emitRoundingAccumulateScalar,
    emitRoundingAccumulateHalf, emitScalarByLane,
    emitScalarSaturatingAccumulate32, emitScalarSaturatingAccumulate16,
    emitDotByLane;
GenericRoutine<llvm::Intrinsic::ID, bool> emitMultiplyByLane,
    emitScalarByLaneOnVectors, emitSaturatingAccumulate;
GenericRoutine<llvm::Intrinsic::ID, llvm::Instruction::CastOps> emitFixedToHalf;
GenericRoutine<llvm::Intrinsic::ID, llvm::Instruction::BinaryOps, bool>
    emitWideningAccumulate;
GenericRoutine<llvm::Instruction::CastOps, bool> emitWideningShift;

struct EmulationRow {
  const char *Name;
  int32_t Argc;
  EmulationHandler Routine;
};

// One per row of the table.
constexpr unsigned NumEmulationRows = 0
#define EMULATION_ROW(Name, Argc, Routine) +1
#include "EmulationTable.def"
    ;
extern const EmulationRow EmulationHandlerTable[NumEmulationRows];
// EmulationNameHash of each row's name, in table order.
extern const std::array<uint32_t, NumEmulationRows> EmulationRowHashes;

// Bernstein's hash with seed 3589, wrapping modulo 2^32.
constexpr uint32_t EmulationNameHash(const char *Text) {
  uint32_t Hash = 3589;
  for (; *Text; ++Text)
    Hash = Hash * 33 + static_cast<unsigned char>(*Text);
  return Hash;
}

// The routine's result for the row of this name and operand count, or null
// when no row has them.
llvm::Value *emitEmulation(BodyBuilder *builder, const char *name, int32_t argc,
                           llvm::Value **args, int32_t imm);

// The CPU kind whose instructions the code of M may use, for the rows whose
// form depends on them: the kind M was bound to, the host's for a JIT module
// of "auto". "auto" itself, which promises no instruction set, for a module
// not bound yet and for the "auto" that Windows shares with the featureless
// platforms; rows there take the form that is exact on every kind.
int32_t getRowCpuKind(const llvm::Module &M);

// Gives the rows whose form depends on the CPU kind the form of M's kind,
// whatever kind they were built for: bodies cloned, copied or moved from a
// module of another kind, or built before M was bound. Finalisation calls it
// once M's kind is final.
void adaptRowsToModuleCpuKind(llvm::Module &M);
// Its two families: "wrapped.cmp.sd" and the fused multiply-add rows.
void adaptCmpSdToCpuKind(llvm::Module &M, int32_t Kind);
void adaptFusedRowsToCpuKind(llvm::Module &M, int32_t Kind);

#endif
