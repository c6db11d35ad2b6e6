// Two-lane AArch64 NEON form of the lane operations (include after <arm_neon.h>), for the kernels' vector instantiation.
//
// Each operation is one correctly rounded IEEE operation per lane (FADD,
// FSUB, FMUL, FDIV, FSQRT), or a selection that returns one of its operands'
// bits unchanged, so every lane gives the bits of the scalar form in
// core/lanes.h. AArch64's vector unit follows the FPCR like the scalar one
// (the default: round to nearest, no flush to zero, no default NaN), unlike
// 32-bit ARM NEON, which always flushed subnormals. Never a fused
// multiply-add: GCC's vmulq_f64 and vaddq_f64 are plain vector operators,
// and without -ffp-contract=off GCC turns vaddq_f64(vmulq_f64(a, b), c) into
// one FMLA (tests/arm64/check_arm_code.sh looks for fused instructions in the
// built files of both ARM targets).
//
// The selections differ from x86's: FMAX returns NaN for a NaN operand and
// orders -0.0 below +0.0, where the scalar forms (d > 0 ? d : 0.0, a > b ? a
// : b) and MAXPD return the second operand. So positivePart and largest are
// a compare and a select, which are the scalar forms lane by lane:
// - positivePart(d): FCMGT gives all ones where d > 0 (false for NaN, -0.0,
//   +0.0), AND keeps d there and gives +0.0 elsewhere;
// - largest(a, b): BSL of FCMGT(a, b) picks a where a > b, else b, also for
//   NaN and signed zeros.
// Through today's callers a vmaxq_f64 form would change no result (the shrink
// rule's mask discards the lanes where m - lambda is not positive, and the
// block sum rejects a NaN addend by its total as well), so the kernel tests
// could not tell; the lane test (tests/lanes_test.cpp) compares every lane
// operation with its scalar form on NaN, infinities and signed zeros and fails
// for a vmaxq_f64 form of either.
#pragma once

#include <arm_neon.h>

namespace {

inline float64x2_t add(float64x2_t a, float64x2_t b) { return vaddq_f64(a, b); }
inline float64x2_t sub(float64x2_t a, float64x2_t b) { return vsubq_f64(a, b); }
inline float64x2_t mul(float64x2_t a, float64x2_t b) { return vmulq_f64(a, b); }
inline float64x2_t div(float64x2_t a, float64x2_t b) { return vdivq_f64(a, b); }
inline float64x2_t sqrtLanes(float64x2_t a) { return vsqrtq_f64(a); }
// All-ones lanes where a > b (false for NaN), as the comparison instruction gives.
inline uint64x2_t greater(float64x2_t a, float64x2_t b) { return vcgtq_f64(a, b); }
// FNEG flips the sign bit only: a zero comes out with the other sign, NaN keeps its payload.
inline float64x2_t negate(float64x2_t a) { return vnegq_f64(a); }

// v where the mask holds, else +0.0 (all bits clear).
inline float64x2_t keepWhere(uint64x2_t mask, float64x2_t v) {
  return vreinterpretq_f64_u64(vandq_u64(mask, vreinterpretq_u64_f64(v)));
}
// d where d > 0, else +0.0 (also for -0.0 and NaN): see the selections above.
inline float64x2_t positivePart(float64x2_t d) { return keepWhere(greater(d, vdupq_n_f64(0.0)), d); }
inline uint64x2_t less(float64x2_t a, float64x2_t b) { return vcltq_f64(a, b); }
// FABS clears the sign bit only.
inline float64x2_t absLanes(float64x2_t a) { return vabsq_f64(a); }
// a where a > b, else b: see the selections above.
inline float64x2_t largest(float64x2_t a, float64x2_t b) { return vbslq_f64(greater(a, b), a, b); }
inline bool allLanes(uint64x2_t mask) { return (vgetq_lane_u64(mask, 0) & vgetq_lane_u64(mask, 1)) == ~uint64_t(0); }
inline double sumLanes(float64x2_t a) { return vgetq_lane_f64(a, 0) + vgetq_lane_f64(a, 1); }

struct NeonLanes {
  using V = float64x2_t;
  static constexpr int kWidth = 2;
  static constexpr KernelPath kPath = KernelPath::kNeon;
  static V load(const double* p) { return vld1q_f64(p); }
  static void store(double* p, V v) { vst1q_f64(p, v); }
  static V broadcast(double x) { return vdupq_n_f64(x); }
  // Two (re, im) pairs de-interleaved into a real and an imaginary lane pair, and back.
  static void loadPairs(const double* p, V* re, V* im) {
    const float64x2x2_t pairs = vld2q_f64(p);
    *re = pairs.val[0];
    *im = pairs.val[1];
  }
  static void storePairs(double* p, V re, V im) {
    float64x2x2_t pairs;
    pairs.val[0] = re;
    pairs.val[1] = im;
    vst2q_f64(p, pairs);
  }
};

}  // namespace
