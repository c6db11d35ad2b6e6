// SSE2 (two-lane) instantiation of the third-degree kernel (tamzolt); falls back to the scalar path off x86-64.
#include "functions/tamzolt.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include "simd/lanes_sse2.h"
#include "functions/tamzolt_kernel.h"

ThirdDegreeScalars sse2::shrinkThirdDegree(const ThirdDegreeCall& call) {
  return runThirdDegreeForCall<Sse2Lanes>(call);
}
#else
ThirdDegreeScalars sse2::shrinkThirdDegree(const ThirdDegreeCall& call) { return scalar::shrinkThirdDegree(call); }
#endif
