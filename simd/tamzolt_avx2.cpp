// AVX2 (four-lane) instantiation of the third-degree kernel (tamzolt); falls back to the scalar path off x86-64.
#include "functions/tamzolt.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include "simd/avx2_begin.h"
#include "simd/lanes_avx2.h"
#include "functions/tamzolt_kernel.h"

ThirdDegreeScalars avx2::shrinkThirdDegree(const ThirdDegreeCall& call) {
  return runThirdDegreeForCall<Avx2Lanes>(call);
}
#include "simd/avx2_end.h"
#else
ThirdDegreeScalars avx2::shrinkThirdDegree(const ThirdDegreeCall& call) { return scalar::shrinkThirdDegree(call); }
#endif
