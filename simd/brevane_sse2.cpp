// SSE2 (two-lane) instantiation of the second-degree kernel (brevane); falls back to the scalar path off x86-64.
#include "functions/brevane.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include "simd/lanes_sse2.h"
#include "functions/brevane_kernel.h"

double sse2::shrinkSecondDegree(const SecondDegreeCall& call) {
  return runSecondDegreeForCall<Sse2Lanes>(call);
}
#else
double sse2::shrinkSecondDegree(const SecondDegreeCall& call) { return scalar::shrinkSecondDegree(call); }
#endif
