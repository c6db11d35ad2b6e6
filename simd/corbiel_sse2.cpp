// SSE2 (two-lane) instantiation of the weighted second-degree kernel (corbiel); falls back to the scalar path off x86-64.
#include "functions/corbiel.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include "simd/lanes_sse2.h"
#include "functions/corbiel_kernel.h"

void sse2::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runWeightedSecondDegree<Sse2Lanes, InterleavedLayout>(call);
  } else {
    runWeightedSecondDegree<Sse2Lanes, SplitLayout>(call);
  }
}
#else
void sse2::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) { scalar::shrinkWeightedSecondDegree(call); }
#endif
