#ifndef ZELTO_TESTS_INTRINSICS_ARMNEONROWCASES_H
#define ZELTO_TESTS_INTRINSICS_ARMNEONROWCASES_H

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Type.h"

#include <algorithm>
#include <cstdint>
#include <regex>

namespace neonrows {

// How a case's C immediate(s) I (and J) become the row's imm.
enum class ImmForm {
  Plain, // imm = I, I from Low to High
  Copy,  // imm = I | J << 4, I over a's lanes, J over b's
  Dup,   // imm = I | (result lanes) << 4, I over a's lanes
  // Only the vcvth_u16_f16 entry uses this form, and its Low and High are both 0.
  None,  // the intrinsic takes none: imm -1, then a stray 7
};

// One shape of one row beside the ACLE intrinsic it stands for. Types are
// ACLE type names; Expr calls the intrinsic on A, B, V with immediates I, J.
struct RowCase {
  // Row names repeat across entries, as with the four shapes listed under emulated.vcopy.lane, so
  // a lookup by Row alone can match several cases.
  const char *Row;
  // The expression names only the placeholders its intrinsic takes. For example vshrn_n_s16(A, I)
  // has no B or V, and its B and V type fields are nullptr to match.
  const char *Expr;
  // An operand the expression does not use has nullptr here. parseType returns an all-default
  // AcleType for nullptr, so these fields can be passed to it without a check.
  const char *Result, *A, *B, *V;
  ImmForm Form;
  // These bounds are inclusive and follow the operation. Right shifts run from 1 to the element
  // width, as in vsraq_n_s64 with 1 to 64. Left and saturating shifts run from 0 to width minus
  // one, as in vqshld_n_s64 with 0 to 63. Widening shifts run from 0 to the source width, as in
  // vshll_n_s8 with 0 to 8. By-lane forms run to the lane count of the indexed operand minus one,
  // so vfmsq_lane_f64, whose V is float64x1_t, has only 0 to 0.
  int32_t Low, High;
  // The value can differ between shapes of one row. The f16 shape of emulated.vfma.lane is false
  // while its f32 and f64 shapes are true.
  bool Portable;
};

// Short alias so the many Plain entries in the table below fit on one line each.
inline constexpr ImmForm P = ImmForm::Plain;
// clang-format off
inline const RowCase RowCases[] = {
    // Lane moves.
    {"emulated.vcopy.lane", "vcopy_lane_s16(A, I, B, J)", "int16x4_t", "int16x4_t", "int16x4_t", nullptr, ImmForm::Copy, 0, 0, true},
    {"emulated.vcopy.lane", "vcopy_laneq_u8(A, I, B, J)", "uint8x8_t", "uint8x8_t", "uint8x16_t", nullptr, ImmForm::Copy, 0, 0, true},
    {"emulated.vcopy.lane", "vcopyq_laneq_f32(A, I, B, J)", "float32x4_t", "float32x4_t", "float32x4_t", nullptr, ImmForm::Copy, 0, 0, true},
    {"emulated.vcopy.lane", "vcopyq_lane_f64(A, I, B, J)", "float64x2_t", "float64x2_t", "float64x1_t", nullptr, ImmForm::Copy, 0, 0, true},
    {"emulated.vdup.lane", "vdup_lane_s16(A, I)", "int16x4_t", "int16x4_t", nullptr, nullptr, ImmForm::Dup, 0, 0, true},
    {"emulated.vdup.lane", "vdupq_lane_f32(A, I)", "float32x4_t", "float32x2_t", nullptr, nullptr, ImmForm::Dup, 0, 0, true},
    {"emulated.vdup.lane", "vdupq_laneq_u8(A, I)", "uint8x16_t", "uint8x16_t", nullptr, nullptr, ImmForm::Dup, 0, 0, true},
    {"emulated.vdup.lane", "vdup_laneq_s32(A, I)", "int32x2_t", "int32x4_t", nullptr, nullptr, ImmForm::Dup, 0, 0, true},
    {"emulated.vext", "vext_s8(A, B, I)", "int8x8_t", "int8x8_t", "int8x8_t", nullptr, P, 0, 7, true},
    {"emulated.vext", "vextq_s16(A, B, I)", "int16x8_t", "int16x8_t", "int16x8_t", nullptr, P, 0, 7, true},
    {"emulated.vext", "vext_f32(A, B, I)", "float32x2_t", "float32x2_t", "float32x2_t", nullptr, P, 0, 1, true},
    {"emulated.vext", "vextq_u64(A, B, I)", "uint64x2_t", "uint64x2_t", "uint64x2_t", nullptr, P, 0, 1, true},
    // Shift right and accumulate.
    {"emulated.vsra", "vsra_n_s8(A, B, I)", "int8x8_t", "int8x8_t", "int8x8_t", nullptr, P, 1, 8, true},
    {"emulated.vsra", "vsraq_n_s16(A, B, I)", "int16x8_t", "int16x8_t", "int16x8_t", nullptr, P, 1, 16, true},
    {"emulated.vsra", "vsra_n_s32(A, B, I)", "int32x2_t", "int32x2_t", "int32x2_t", nullptr, P, 1, 32, true},
    {"emulated.vsra", "vsraq_n_s64(A, B, I)", "int64x2_t", "int64x2_t", "int64x2_t", nullptr, P, 1, 64, true},
    {"emulated.vlsra", "vsra_n_u8(A, B, I)", "uint8x8_t", "uint8x8_t", "uint8x8_t", nullptr, P, 1, 8, true},
    {"emulated.vlsra", "vsraq_n_u16(A, B, I)", "uint16x8_t", "uint16x8_t", "uint16x8_t", nullptr, P, 1, 16, true},
    {"emulated.vlsra", "vsra_n_u32(A, B, I)", "uint32x2_t", "uint32x2_t", "uint32x2_t", nullptr, P, 1, 32, true},
    {"emulated.vlsra", "vsraq_n_u64(A, B, I)", "uint64x2_t", "uint64x2_t", "uint64x2_t", nullptr, P, 1, 64, true},
    {"emulated.vrsrad.n", "vrsrad_n_s64(A, B, I)", "int64_t", "int64_t", "int64_t", nullptr, P, 1, 64, false},
    {"emulated.vursrad.n", "vrsrad_n_u64(A, B, I)", "uint64_t", "uint64_t", "uint64_t", nullptr, P, 1, 64, false},
    // Narrowing shifts.
    {"emulated.vshrn", "vshrn_n_s16(A, I)", "int8x8_t", "int16x8_t", nullptr, nullptr, P, 1, 8, true},
    {"emulated.vshrn", "vshrn_n_u32(A, I)", "uint16x4_t", "uint32x4_t", nullptr, nullptr, P, 1, 16, true},
    {"emulated.vshrn", "vshrn_n_s64(A, I)", "int32x2_t", "int64x2_t", nullptr, nullptr, P, 1, 32, true},
    {"emulated.vshrn.high", "vshrn_high_n_s16(A, B, I)", "int8x16_t", "int8x8_t", "int16x8_t", nullptr, P, 1, 8, true},
    {"emulated.vshrn.high", "vshrn_high_n_u64(A, B, I)", "uint32x4_t", "uint32x2_t", "uint64x2_t", nullptr, P, 1, 32, true},
    {"emulated.vrshrn.high", "vrshrn_high_n_s16(A, B, I)", "int8x16_t", "int8x8_t", "int16x8_t", nullptr, P, 1, 8, false},
    {"emulated.vrshrn.high", "vrshrn_high_n_u32(A, B, I)", "uint16x8_t", "uint16x4_t", "uint32x4_t", nullptr, P, 1, 16, false},
    {"emulated.vqshrn.high", "vqshrn_high_n_s32(A, B, I)", "int16x8_t", "int16x4_t", "int32x4_t", nullptr, P, 1, 16, false},
    {"emulated.vqshrun.high", "vqshrun_high_n_s16(A, B, I)", "uint8x16_t", "uint8x8_t", "int16x8_t", nullptr, P, 1, 8, false},
    {"emulated.vqrshrn.high", "vqrshrn_high_n_s32(A, B, I)", "int16x8_t", "int16x4_t", "int32x4_t", nullptr, P, 1, 16, false},
    {"emulated.vqrshrun.high", "vqrshrun_high_n_s64(A, B, I)", "uint32x4_t", "uint32x2_t", "int64x2_t", nullptr, P, 1, 32, false},
    {"emulated.vuqshrn.high", "vqshrn_high_n_u16(A, B, I)", "uint8x16_t", "uint8x8_t", "uint16x8_t", nullptr, P, 1, 8, false},
    {"emulated.vuqrshrn.high", "vqrshrn_high_n_u32(A, B, I)", "uint16x8_t", "uint16x4_t", "uint32x4_t", nullptr, P, 1, 16, false},
    {"emulated.vqshrn.scalar.n", "vqshrnh_n_s16(A, I)", "int8_t", "int16_t", nullptr, nullptr, P, 1, 8, false},
    {"emulated.vqshrn.scalar.n", "vqshrns_n_s32(A, I)", "int16_t", "int32_t", nullptr, nullptr, P, 1, 16, false},
    {"emulated.vqshrn.scalar.n", "vqshrnd_n_s64(A, I)", "int32_t", "int64_t", nullptr, nullptr, P, 1, 32, false},
    {"emulated.vqshrun.scalar.n", "vqshrunh_n_s16(A, I)", "uint8_t", "int16_t", nullptr, nullptr, P, 1, 8, false},
    {"emulated.vqrshrn.scalar.n", "vqrshrnd_n_s64(A, I)", "int32_t", "int64_t", nullptr, nullptr, P, 1, 32, false},
    {"emulated.vqrshrun.scalar.n", "vqrshruns_n_s32(A, I)", "uint16_t", "int32_t", nullptr, nullptr, P, 1, 16, false},
    {"emulated.vuqshrn.scalar.n", "vqshrnh_n_u16(A, I)", "uint8_t", "uint16_t", nullptr, nullptr, P, 1, 8, false},
    {"emulated.vuqrshrn.scalar.n", "vqrshrnd_n_u64(A, I)", "uint32_t", "uint64_t", nullptr, nullptr, P, 1, 32, false},
    // Widening shifts.
    {"emulated.vshll", "vshll_n_s8(A, I)", "int16x8_t", "int8x8_t", nullptr, nullptr, P, 0, 8, true},
    {"emulated.vshll", "vshll_n_s32(A, I)", "int64x2_t", "int32x2_t", nullptr, nullptr, P, 0, 32, true},
    {"emulated.vshll.high", "vshll_high_n_s16(A, I)", "int32x4_t", "int16x8_t", nullptr, nullptr, P, 0, 16, true},
    {"emulated.vushll", "vshll_n_u8(A, I)", "uint16x8_t", "uint8x8_t", nullptr, nullptr, P, 0, 8, true},
    {"emulated.vushll", "vshll_n_u16(A, I)", "uint32x4_t", "uint16x4_t", nullptr, nullptr, P, 0, 16, true},
    {"emulated.vushll.high", "vshll_high_n_u32(A, I)", "uint64x2_t", "uint32x4_t", nullptr, nullptr, P, 0, 32, true},
    // Saturating left shifts and shift-and-insert.
    {"emulated.vqshl.scalar.n", "vqshlb_n_s8(A, I)", "int8_t", "int8_t", nullptr, nullptr, P, 0, 7, false},
    {"emulated.vqshl.scalar.n", "vqshlh_n_s16(A, I)", "int16_t", "int16_t", nullptr, nullptr, P, 0, 15, false},
    {"emulated.vqshl.scalar.n", "vqshls_n_s32(A, I)", "int32_t", "int32_t", nullptr, nullptr, P, 0, 31, false},
    {"emulated.vqshl.scalar.n", "vqshld_n_s64(A, I)", "int64_t", "int64_t", nullptr, nullptr, P, 0, 63, false},
    {"emulated.vuqshl.scalar.n", "vqshlb_n_u8(A, I)", "uint8_t", "uint8_t", nullptr, nullptr, P, 0, 7, false},
    {"emulated.vuqshl.scalar.n", "vqshld_n_u64(A, I)", "uint64_t", "uint64_t", nullptr, nullptr, P, 0, 63, false},
    {"emulated.vqshlu.scalar.n", "vqshlub_n_s8(A, I)", "uint8_t", "int8_t", nullptr, nullptr, P, 0, 7, false},
    {"emulated.vqshlu.scalar.n", "vqshlus_n_s32(A, I)", "uint32_t", "int32_t", nullptr, nullptr, P, 0, 31, false},
    {"emulated.vqshlu.n", "vqshlu_n_s8(A, I)", "uint8x8_t", "int8x8_t", nullptr, nullptr, P, 0, 7, false},
    {"emulated.vqshlu.n", "vqshluq_n_s64(A, I)", "uint64x2_t", "int64x2_t", nullptr, nullptr, P, 0, 63, false},
    {"emulated.vsli.scalar.n", "vslid_n_s64(A, B, I)", "int64_t", "int64_t", "int64_t", nullptr, P, 0, 63, false},
    {"emulated.vsri.scalar.n", "vsrid_n_u64(A, B, I)", "uint64_t", "uint64_t", "uint64_t", nullptr, P, 1, 64, false},
    // Half-precision fixed-point conversions.
    {"emulated.vcvth.h2s.n", "vcvth_n_s16_f16(A, I)", "int16_t", "float16_t", nullptr, nullptr, P, 1, 16, false},
    {"emulated.vcvth.h2u.n", "vcvth_n_u16_f16(A, I)", "uint16_t", "float16_t", nullptr, nullptr, P, 1, 16, false},
    {"emulated.vcvth.s2h.n", "vcvth_n_f16_s16(A, I)", "float16_t", "int16_t", nullptr, nullptr, P, 1, 16, false},
    {"emulated.vcvth.u2h.n", "vcvth_n_f16_u16(A, I)", "float16_t", "uint16_t", nullptr, nullptr, P, 1, 16, false},
    {"emulated.vcvth.h2u", "vcvth_u16_f16(A)", "uint16_t", "float16_t", nullptr, nullptr, ImmForm::None, 0, 0, false},
    // Fused and floating-point multiply-accumulate.
    {"emulated.vfma.lane", "vfma_lane_f32(A, B, V, I)", "float32x2_t", "float32x2_t", "float32x2_t", "float32x2_t", P, 0, 1, true},
    {"emulated.vfma.lane", "vfmaq_laneq_f64(A, B, V, I)", "float64x2_t", "float64x2_t", "float64x2_t", "float64x2_t", P, 0, 1, true},
    {"emulated.vfma.lane", "vfmaq_lane_f16(A, B, V, I)", "float16x8_t", "float16x8_t", "float16x8_t", "float16x4_t", P, 0, 3, false},
    {"emulated.vfms.lane", "vfms_laneq_f32(A, B, V, I)", "float32x2_t", "float32x2_t", "float32x2_t", "float32x4_t", P, 0, 3, true},
    {"emulated.vfms.lane", "vfmsq_lane_f64(A, B, V, I)", "float64x2_t", "float64x2_t", "float64x2_t", "float64x1_t", P, 0, 0, true},
    {"emulated.vfmas.lane", "vfmas_lane_f32(A, B, V, I)", "float32_t", "float32_t", "float32_t", "float32x2_t", P, 0, 1, true},
    {"emulated.vfmas.lane", "vfmad_laneq_f64(A, B, V, I)", "float64_t", "float64_t", "float64_t", "float64x2_t", P, 0, 1, true},
    {"emulated.vfmss.lane", "vfmss_laneq_f32(A, B, V, I)", "float32_t", "float32_t", "float32_t", "float32x4_t", P, 0, 3, true},
    {"emulated.vfmss.lane", "vfmsd_lane_f64(A, B, V, I)", "float64_t", "float64_t", "float64_t", "float64x1_t", P, 0, 0, true},
    {"emulated.vfmla.lane", "vmla_lane_f32(A, B, V, I)", "float32x2_t", "float32x2_t", "float32x2_t", "float32x2_t", P, 0, 1, true},
    {"emulated.vfmla.lane", "vmlaq_laneq_f32(A, B, V, I)", "float32x4_t", "float32x4_t", "float32x4_t", "float32x4_t", P, 0, 3, true},
    {"emulated.vfmls.lane", "vmls_lane_f32(A, B, V, I)", "float32x2_t", "float32x2_t", "float32x2_t", "float32x2_t", P, 0, 1, true},
    {"emulated.vfmls.lane", "vmlsq_laneq_f32(A, B, V, I)", "float32x4_t", "float32x4_t", "float32x4_t", "float32x4_t", P, 0, 3, true},
    {"emulated.vfmul.lane", "vmul_lane_f32(A, B, I)", "float32x2_t", "float32x2_t", "float32x2_t", nullptr, P, 0, 1, true},
    {"emulated.vfmul.lane", "vmulq_laneq_f64(A, B, I)", "float64x2_t", "float64x2_t", "float64x2_t", nullptr, P, 0, 1, true},
    {"emulated.vfmul.lane", "vmul_laneq_f64(A, B, I)", "float64x1_t", "float64x1_t", "float64x2_t", nullptr, P, 0, 1, true},
    {"emulated.vmuls.lane", "vmuls_lane_f32(A, B, I)", "float32_t", "float32_t", "float32x2_t", nullptr, P, 0, 1, true},
    {"emulated.vmuls.lane", "vmuld_laneq_f64(A, B, I)", "float64_t", "float64_t", "float64x2_t", nullptr, P, 0, 1, true},
    // Integer multiply and multiply-accumulate.
    {"emulated.vmul.lane", "vmul_lane_s16(A, B, I)", "int16x4_t", "int16x4_t", "int16x4_t", nullptr, P, 0, 3, true},
    {"emulated.vmul.lane", "vmulq_laneq_u32(A, B, I)", "uint32x4_t", "uint32x4_t", "uint32x4_t", nullptr, P, 0, 3, true},
    {"emulated.vmul.lane", "vmul_laneq_s16(A, B, I)", "int16x4_t", "int16x4_t", "int16x8_t", nullptr, P, 0, 7, true},
    {"emulated.vmla.lane", "vmla_lane_s16(A, B, V, I)", "int16x4_t", "int16x4_t", "int16x4_t", "int16x4_t", P, 0, 3, true},
    {"emulated.vmla.lane", "vmlaq_laneq_u32(A, B, V, I)", "uint32x4_t", "uint32x4_t", "uint32x4_t", "uint32x4_t", P, 0, 3, true},
    {"emulated.vmla.lane", "vmla_laneq_s16(A, B, V, I)", "int16x4_t", "int16x4_t", "int16x4_t", "int16x8_t", P, 0, 7, true},
    {"emulated.vmls.lane", "vmls_lane_s16(A, B, V, I)", "int16x4_t", "int16x4_t", "int16x4_t", "int16x4_t", P, 0, 3, true},
    {"emulated.vmls.lane", "vmlsq_lane_u32(A, B, V, I)", "uint32x4_t", "uint32x4_t", "uint32x4_t", "uint32x2_t", P, 0, 1, true},
    // Multiplies by lane through an intrinsic.
    {"emulated.vqdmulh.lane", "vqdmulh_lane_s16(A, B, I)", "int16x4_t", "int16x4_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmulh.lane", "vqdmulhq_laneq_s32(A, B, I)", "int32x4_t", "int32x4_t", "int32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqrdmulh.lane", "vqrdmulhq_lane_s16(A, B, I)", "int16x8_t", "int16x8_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqrdmulh.lane", "vqrdmulh_laneq_s32(A, B, I)", "int32x2_t", "int32x2_t", "int32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vmulx.lane", "vmulx_lane_f32(A, B, I)", "float32x2_t", "float32x2_t", "float32x2_t", nullptr, P, 0, 1, false},
    {"emulated.vmulx.lane", "vmulxq_laneq_f64(A, B, I)", "float64x2_t", "float64x2_t", "float64x2_t", nullptr, P, 0, 1, false},
    {"emulated.vmulx.lane", "vmulx_lane_f16(A, B, I)", "float16x4_t", "float16x4_t", "float16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vmull.lane", "vmull_lane_s16(A, B, I)", "int32x4_t", "int16x4_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vmull.lane", "vmull_laneq_s32(A, B, I)", "int64x2_t", "int32x2_t", "int32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vumull.lane", "vmull_lane_u16(A, B, I)", "uint32x4_t", "uint16x4_t", "uint16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vumull.lane", "vmull_laneq_u32(A, B, I)", "uint64x2_t", "uint32x2_t", "uint32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmull.lane", "vqdmull_lane_s16(A, B, I)", "int32x4_t", "int16x4_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmull.lane", "vqdmull_laneq_s32(A, B, I)", "int64x2_t", "int32x2_t", "int32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vmull.high.lane", "vmull_high_lane_s16(A, B, I)", "int32x4_t", "int16x8_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vmull.high.lane", "vmull_high_laneq_s32(A, B, I)", "int64x2_t", "int32x4_t", "int32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vumull.high.lane", "vmull_high_lane_u16(A, B, I)", "uint32x4_t", "uint16x8_t", "uint16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmull.high.lane", "vqdmull_high_lane_s16(A, B, I)", "int32x4_t", "int16x8_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmull.high.lane", "vqdmull_high_laneq_s32(A, B, I)", "int64x2_t", "int32x4_t", "int32x4_t", nullptr, P, 0, 3, false},
    // Widening and saturating multiply-accumulate.
    {"emulated.vmlal.lane", "vmlal_lane_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x4_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vmlal.lane", "vmlal_laneq_s32(A, B, V, I)", "int64x2_t", "int64x2_t", "int32x2_t", "int32x4_t", P, 0, 3, false},
    {"emulated.vumlal.lane", "vmlal_lane_u16(A, B, V, I)", "uint32x4_t", "uint32x4_t", "uint16x4_t", "uint16x4_t", P, 0, 3, false},
    {"emulated.vmlsl.lane", "vmlsl_lane_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x4_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vumlsl.lane", "vmlsl_laneq_u32(A, B, V, I)", "uint64x2_t", "uint64x2_t", "uint32x2_t", "uint32x4_t", P, 0, 3, false},
    {"emulated.vmlal.high.lane", "vmlal_high_lane_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x8_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vumlal.high.lane", "vmlal_high_laneq_u32(A, B, V, I)", "uint64x2_t", "uint64x2_t", "uint32x4_t", "uint32x4_t", P, 0, 3, false},
    {"emulated.vmlsl.high.lane", "vmlsl_high_laneq_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x8_t", "int16x8_t", P, 0, 7, false},
    {"emulated.vumlsl.high.lane", "vmlsl_high_lane_u16(A, B, V, I)", "uint32x4_t", "uint32x4_t", "uint16x8_t", "uint16x4_t", P, 0, 3, false},
    {"emulated.vqdmlal.lane", "vqdmlal_lane_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x4_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vqdmlal.lane", "vqdmlal_laneq_s32(A, B, V, I)", "int64x2_t", "int64x2_t", "int32x2_t", "int32x4_t", P, 0, 3, false},
    {"emulated.vqdmlsl.lane", "vqdmlsl_lane_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x4_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vqdmlal.high.lane", "vqdmlal_high_lane_s16(A, B, V, I)", "int32x4_t", "int32x4_t", "int16x8_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vqdmlsl.high.lane", "vqdmlsl_high_laneq_s32(A, B, V, I)", "int64x2_t", "int64x2_t", "int32x4_t", "int32x4_t", P, 0, 3, false},
    {"emulated.vqrdmlah.lane", "vqrdmlah_lane_s16(A, B, V, I)", "int16x4_t", "int16x4_t", "int16x4_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vqrdmlah.lane", "vqrdmlahq_laneq_s32(A, B, V, I)", "int32x4_t", "int32x4_t", "int32x4_t", "int32x4_t", P, 0, 3, false},
    {"emulated.vqrdmlsh.lane", "vqrdmlshq_lane_s16(A, B, V, I)", "int16x8_t", "int16x8_t", "int16x8_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vqrdmlsh.lane", "vqrdmlsh_laneq_s32(A, B, V, I)", "int32x2_t", "int32x2_t", "int32x2_t", "int32x4_t", P, 0, 3, false},
    // Scalar forms.
    {"emulated.vmulxs.lane", "vmulxs_lane_f32(A, B, I)", "float32_t", "float32_t", "float32x2_t", nullptr, P, 0, 1, false},
    {"emulated.vmulxs.lane", "vmulxd_laneq_f64(A, B, I)", "float64_t", "float64_t", "float64x2_t", nullptr, P, 0, 1, false},
    {"emulated.vmulxs.lane", "vmulxh_lane_f16(A, B, I)", "float16_t", "float16_t", "float16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmulhs.lane", "vqdmulhs_lane_s32(A, B, I)", "int32_t", "int32_t", "int32x2_t", nullptr, P, 0, 1, false},
    {"emulated.vqrdmulhs.lane", "vqrdmulhs_laneq_s32(A, B, I)", "int32_t", "int32_t", "int32x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqdmulh.lane.scalar", "vqdmulhh_lane_s16(A, B, I)", "int16_t", "int16_t", "int16x4_t", nullptr, P, 0, 3, false},
    {"emulated.vqrdmulh.lane.scalar", "vqrdmulhh_laneq_s16(A, B, I)", "int16_t", "int16_t", "int16x8_t", nullptr, P, 0, 7, false},
    {"emulated.vqdmulls.lane", "vqdmulls_lane_s32(A, B, I)", "int64_t", "int32_t", "int32x2_t", nullptr, P, 0, 1, false},
    {"emulated.vqdmullh.lane", "vqdmullh_laneq_s16(A, B, I)", "int32_t", "int16_t", "int16x8_t", nullptr, P, 0, 7, false},
    {"emulated.vqdmlals.lane", "vqdmlals_lane_s32(A, B, V, I)", "int64_t", "int64_t", "int32_t", "int32x2_t", P, 0, 1, false},
    {"emulated.vqdmlsls.lane", "vqdmlsls_laneq_s32(A, B, V, I)", "int64_t", "int64_t", "int32_t", "int32x4_t", P, 0, 3, false},
    {"emulated.vqdmlalh.lane", "vqdmlalh_laneq_s16(A, B, V, I)", "int32_t", "int32_t", "int16_t", "int16x8_t", P, 0, 7, false},
    {"emulated.vqdmlslh.lane", "vqdmlslh_lane_s16(A, B, V, I)", "int32_t", "int32_t", "int16_t", "int16x4_t", P, 0, 3, false},
    {"emulated.vqrdmlahs.lane", "vqrdmlahs_lane_s32(A, B, V, I)", "int32_t", "int32_t", "int32_t", "int32x2_t", P, 0, 1, false},
    {"emulated.vqrdmlshs.lane", "vqrdmlshs_laneq_s32(A, B, V, I)", "int32_t", "int32_t", "int32_t", "int32x4_t", P, 0, 3, false},
    {"emulated.vqrdmlahh.lane", "vqrdmlahh_laneq_s16(A, B, V, I)", "int16_t", "int16_t", "int16_t", "int16x8_t", P, 0, 7, false},
    {"emulated.vqrdmlshh.lane", "vqrdmlshh_lane_s16(A, B, V, I)", "int16_t", "int16_t", "int16_t", "int16x4_t", P, 0, 3, false},
    // Dot products by lane.
    {"emulated.sdot.lane", "vdot_lane_s32(A, B, V, I)", "int32x2_t", "int32x2_t", "int8x8_t", "int8x8_t", P, 0, 1, false},
    {"emulated.sdot.lane", "vdotq_laneq_s32(A, B, V, I)", "int32x4_t", "int32x4_t", "int8x16_t", "int8x16_t", P, 0, 3, false},
    {"emulated.sdot.lane", "vdot_laneq_s32(A, B, V, I)", "int32x2_t", "int32x2_t", "int8x8_t", "int8x16_t", P, 0, 3, false},
    {"emulated.udot.lane", "vdotq_lane_u32(A, B, V, I)", "uint32x4_t", "uint32x4_t", "uint8x16_t", "uint8x8_t", P, 0, 1, false},
};
// clang-format on

// An ACLE type name taken apart: element kind and width, lanes (0 scalar).
struct AcleType {
  // Set only when the name starts with float. For int and uint names it stays false, so signedness
  // is not recorded and int16x4_t parses the same as uint16x4_t.
  bool Float = false;
  // Element width taken from the digits after the kind, e.g. 16 for float16x8_t and 64 for
  // int64_t.
  unsigned Bits = 0;
  // Zero marks a scalar name such as float32_t. A vector name gives its lane count, e.g. 16 for
  // uint8x16_t.
  unsigned Lanes = 0;

  // Total size in bytes, treating a scalar as one lane. int16x4_t gives 16 / 8 * 4 = 8, and the
  // scalar int64_t also gives 64 / 8 * 1 = 8.
  unsigned bytes() const { return Bits / 8 * std::max(Lanes, 1u); }
  // Number of elements, with scalars counted as 1, so both float64x1_t and float64_t give 1. Only
  // Lanes tells the two apart.
  unsigned count() const { return std::max(Lanes, 1u); }

  // Builds the LLVM type in the given context. A vector name becomes a fixed vector of the element
  // type, and a scalar name becomes the element type itself.
  llvm::Type *get(llvm::LLVMContext &C) const {
    // Integer elements become an integer type of exactly Bits width. Float elements map 16 to half
    // and 32 to float, and any other width falls through to double.
    llvm::Type *Element = !Float       ? llvm::IntegerType::get(C, Bits)
                          : Bits == 16 ? llvm::Type::getHalfTy(C)
                          : Bits == 32 ? llvm::Type::getFloatTy(C)
                                       : llvm::Type::getDoubleTy(C);
    // float16x8_t becomes <8 x half> and uint64_t becomes i64. Because Lanes is nonzero for
    // float64x1_t, that name becomes <1 x double> rather than a plain double.
    return Lanes ? llvm::FixedVectorType::get(Element, Lanes) : Element;
  }
};

// Breaks an ACLE type name into kind, width and lanes. A nullptr or a name the pattern does not
// fully match gives the default AcleType.
inline AcleType parseType(const char *Name) {
  // The pattern must match the whole string. Group 1 is the kind, group 2 the width, and the
  // optional group 4 the lane count. As a function-local static, it is built once, on first call.
  static const std::regex Form("(u?int|float)(\\d+)(x(\\d+))?_t");
  // Match results over a C string, so Name is not copied into a std::string first.
  std::cmatch Match;
  // Start from the defaults so an early return hands back Float false, Bits 0 and Lanes 0.
  AcleType T;
  // Names outside the int, uint and float families, or with any trailing text, fail the full match
  // and return the defaults.
  if (!Name || !std::regex_match(Name, Match, Form))
    return T;
  // Group 1 is uint, int or float, so only the float spelling sets the flag.
  T.Float = Match[1] == "float";
  // Group 2 is only digits, since the pattern requires at least one, so stoi always has a number
  // to read here.
  T.Bits = std::stoi(Match[2]);
  // Group 4 exists only with the xN suffix. For example uint8x16_t gives 16 lanes, while float64_t
  // leaves the group unmatched and gives 0.
  T.Lanes = Match[4].matched ? std::stoi(Match[4]) : 0;
  // For example parsing int16x8_t yields Float false, Bits 16 and Lanes 8, so bytes() is 16 and
  // get() is <8 x i16>.
  return T;
}

} // namespace neonrows

#endif
