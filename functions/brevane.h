// `brevane`'s kernel: its call and entry points (the template: functions/brevane_kernel.h).
#pragma once

#include "functions/kernels.h"

// Second degree: weights (c^2, 2cs, s^2), S = sum ((c*c)*s)*s, g = 1 / S.
// Outputs: Z1..Z3, then P1..P3. Returns T, the running sum of every
// unshrunk magnitude (0.0 when there are no elements or directions, or when
// wantTotal is false).
struct SecondDegreeCall : KernelCall {
  ComplexView x[3];           // arguments 1..3
  MutableComplexView out[6];  // outputs 1..6
  bool wantTotal = true;      // false: T is not formed, 0.0 is returned
};

SHRINKAGE_DECLARE_KERNEL(SecondDegreeCall, double, shrinkSecondDegree)
