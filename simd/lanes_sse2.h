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
inline __m128d select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
inline __m128d negate(__m128d a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }

struct Sse2Lanes {
  using V = __m128d;
  static constexpr int kWidth = 2;
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V broadcast(double x) { return _mm_set1_pd(x); }
};

}  // namespace
