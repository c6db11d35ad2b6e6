// AVX2 (four-lane) instantiation of the first-degree kernel (shrink); falls back to the scalar path off x86-64.
#include "functions/shrink.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include "simd/avx2_begin.h"
#include "simd/lanes_avx2.h"
#include "functions/shrink_kernel.h"

void avx2::shrinkFirstDegree(const FirstDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runFirstDegree<Avx2Lanes, InterleavedLayout>(call);
  } else {
    runFirstDegree<Avx2Lanes, SplitLayout>(call);
  }
}
#include "simd/avx2_end.h"
#else
void avx2::shrinkFirstDegree(const FirstDegreeCall& call) { scalar::shrinkFirstDegree(call); }
#endif
