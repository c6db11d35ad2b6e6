// NEON (two-lane) instantiation of the first-degree kernel (shrink); falls back to the scalar path off AArch64.
#include "functions/shrink.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#include "simd/lanes_neon.h"
#include "functions/shrink_kernel.h"

void neon::shrinkFirstDegree(const FirstDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runFirstDegree<NeonLanes, InterleavedLayout>(call);
  } else {
    runFirstDegree<NeonLanes, SplitLayout>(call);
  }
}
#else
void neon::shrinkFirstDegree(const FirstDegreeCall& call) { scalar::shrinkFirstDegree(call); }
#endif
