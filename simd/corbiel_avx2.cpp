// AVX2 (four-lane) instantiation of the weighted second-degree kernel (corbiel); falls back to the scalar path off x86-64.
#include "functions/corbiel.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include "simd/avx2_begin.h"
#include "simd/lanes_avx2.h"
#include "functions/corbiel_kernel.h"

void avx2::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runWeightedSecondDegree<Avx2Lanes, InterleavedLayout>(call);
  } else {
    runWeightedSecondDegree<Avx2Lanes, SplitLayout>(call);
  }
}
#include "simd/avx2_end.h"
#else
void avx2::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) { scalar::shrinkWeightedSecondDegree(call); }
#endif
