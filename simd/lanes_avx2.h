// Four-lane AVX form of the lane operations (include after <immintrin.h>, under the avx2 target), for the kernels' vector instantiation.
#pragma once

#include <immintrin.h>

namespace {

inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
inline __m256d sqrtLanes(__m256d a) { return _mm256_sqrt_pd(a); }
// All-ones lanes where a > b; ordered and quiet, so false for NaN, like a > b.
inline __m256d greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline __m256d negate(__m256d a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }

// Second operand where either is NaN or both are zeros: max(d, +0.0) is d where d > 0, else +0.0.
inline __m256d positivePart(__m256d d) { return _mm256_max_pd(d, _mm256_setzero_pd()); }
inline __m256d keepWhere(__m256d mask, __m256d v) { return _mm256_and_pd(mask, v); }
inline __m256d less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline __m256d absLanes(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
// The larger of a and b (b where either is NaN: the callers need no NaN order).
inline __m256d largest(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
inline bool allLanes(__m256d mask) { return _mm256_movemask_pd(mask) == 0xf; }
inline double sumLanes(__m256d a) {
  const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
  return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
}

struct Avx2Lanes {
  using V = __m256d;
  static constexpr int kWidth = 4;
  static constexpr KernelPath kPath = KernelPath::kAvx2;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V broadcast(double x) { return _mm256_set1_pd(x); }
  // (r0, i0, r1, i1), (r2, i2, r3, i3): the 128-bit halves regrouped into
  // (r0, i0, r2, i2) and (r1, i1, r3, i3), whose in-lane unpacks are
  // (r0, r1, r2, r3) and (i0, i1, i2, i3). The store runs the steps backwards.
  static void loadPairs(const double* p, V* re, V* im) {
    const V a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
    const V even = _mm256_permute2f128_pd(a, b, 0x20), odd = _mm256_permute2f128_pd(a, b, 0x31);
    *re = _mm256_unpacklo_pd(even, odd);
    *im = _mm256_unpackhi_pd(even, odd);
  }
  static void storePairs(double* p, V re, V im) {
    const V even = _mm256_unpacklo_pd(re, im), odd = _mm256_unpackhi_pd(re, im);
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(even, odd, 0x31));
  }
};

}  // namespace
