// Two-lane SSE2 form of the lane operations (include after <emmintrin.h>), for the kernels' vector instantiation.
#pragma once

#include <emmintrin.h>

namespace {

inline __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
inline __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
inline __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
inline __m128d div(__m128d a, __m128d b) { return _mm_div_pd(a, b); }
inline __m128d sqrtLanes(__m128d a) { return _mm_sqrt_pd(a); }
// All-ones lanes where a > b (false for NaN), as the comparison instruction gives.
inline __m128d greater(__m128d a, __m128d b) { return _mm_cmpgt_pd(a, b); }
inline __m128d negate(__m128d a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }

// Second operand where either is NaN or both are zeros: max(d, +0.0) is d where d > 0, else +0.0.
inline __m128d positivePart(__m128d d) { return _mm_max_pd(d, _mm_setzero_pd()); }
inline __m128d keepWhere(__m128d mask, __m128d v) { return _mm_and_pd(mask, v); }
inline __m128d less(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
inline __m128d absLanes(__m128d a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
// The larger of a and b (b where either is NaN: the callers need no NaN order).
inline __m128d largest(__m128d a, __m128d b) { return _mm_max_pd(a, b); }
inline bool allLanes(__m128d mask) { return _mm_movemask_pd(mask) == 0x3; }
inline double sumLanes(__m128d a) { return _mm_cvtsd_f64(_mm_add_sd(a, _mm_unpackhi_pd(a, a))); }

struct Sse2Lanes {
  using V = __m128d;
  static constexpr int kWidth = 2;
  static constexpr KernelPath kPath = KernelPath::kSse2;
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V broadcast(double x) { return _mm_set1_pd(x); }
  // (r0, i0), (r1, i1) -> (r0, r1), (i0, i1), and back.
  static void loadPairs(const double* p, V* re, V* im) {
    const V a = _mm_loadu_pd(p), b = _mm_loadu_pd(p + 2);
    *re = _mm_unpacklo_pd(a, b);
    *im = _mm_unpackhi_pd(a, b);
  }
  static void storePairs(double* p, V re, V im) {
    _mm_storeu_pd(p, _mm_unpacklo_pd(re, im));
    _mm_storeu_pd(p + 2, _mm_unpackhi_pd(re, im));
  }
};

}  // namespace
