// SSE2 (two-lane) instantiation of the first-degree kernel (shrink); falls back to the scalar path off x86-64.
#include "functions/shrink.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include "simd/lanes_sse2.h"
#include "functions/shrink_kernel.h"

void sse2::shrinkFirstDegree(const FirstDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runFirstDegree<Sse2Lanes, InterleavedLayout>(call);
  } else {
    runFirstDegree<Sse2Lanes, SplitLayout>(call);
  }
}
#else
void sse2::shrinkFirstDegree(const FirstDegreeCall& call) { scalar::shrinkFirstDegree(call); }
#endif
