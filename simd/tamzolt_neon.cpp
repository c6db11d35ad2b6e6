// NEON (two-lane) instantiation of the third-degree kernel (tamzolt); falls back to the scalar path off AArch64.
#include "functions/tamzolt.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#include "simd/lanes_neon.h"
#include "functions/tamzolt_kernel.h"

ThirdDegreeScalars neon::shrinkThirdDegree(const ThirdDegreeCall& call) {
  return runThirdDegreeForCall<NeonLanes>(call);
}
#else
ThirdDegreeScalars neon::shrinkThirdDegree(const ThirdDegreeCall& call) { return scalar::shrinkThirdDegree(call); }
#endif
