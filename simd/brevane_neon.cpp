// NEON (two-lane) instantiation of the second-degree kernel (brevane); falls back to the scalar path off AArch64.
#include "functions/brevane.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#include "simd/lanes_neon.h"
#include "functions/brevane_kernel.h"

double neon::shrinkSecondDegree(const SecondDegreeCall& call) {
  return runSecondDegreeForCall<NeonLanes>(call);
}
#else
double neon::shrinkSecondDegree(const SecondDegreeCall& call) { return scalar::shrinkSecondDegree(call); }
#endif
