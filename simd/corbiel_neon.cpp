// NEON (two-lane) instantiation of the weighted second-degree kernel (corbiel); falls back to the scalar path off AArch64.
#include "functions/corbiel.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#include "simd/lanes_neon.h"
#include "functions/corbiel_kernel.h"

void neon::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runWeightedSecondDegree<NeonLanes, InterleavedLayout>(call);
  } else {
    runWeightedSecondDegree<NeonLanes, SplitLayout>(call);
  }
}
#else
void neon::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) { scalar::shrinkWeightedSecondDegree(call); }
#endif
