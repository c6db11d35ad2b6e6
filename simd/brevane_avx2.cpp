// AVX2 (four-lane) instantiation of the second-degree kernel (brevane); falls back to the scalar path off x86-64.
#include "functions/brevane.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include "simd/avx2_begin.h"
#include "simd/lanes_avx2.h"
#include "functions/brevane_kernel.h"

double avx2::shrinkSecondDegree(const SecondDegreeCall& call) {
  return runSecondDegreeForCall<Avx2Lanes>(call);
}
#include "simd/avx2_end.h"
#else
double avx2::shrinkSecondDegree(const SecondDegreeCall& call) { return scalar::shrinkSecondDegree(call); }
#endif
