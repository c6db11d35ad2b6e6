// `corbiel`'s kernel: its call and entry points (the template: functions/corbiel_kernel.h).
#pragma once

#include "functions/kernels.h"

// Weighted second degree: response weights w1 = (a*c)*c + (b*s)*s,
// w3 = (b*c)*c + (a*s)*s and the cross term (((X2*2)*(a-b))*s)*c;
// back-projection onto (c^2, 2cs, s^2); S = sum ((c*c)*s)*s, g = 1 / S.
// Outputs: Z1..Z3, then P1..P3.
struct WeightedSecondDegreeCall : KernelCall {
  ComplexView x[3];           // arguments 1..3
  MutableComplexView out[6];  // outputs 1..6
  double a = 0.0, b = 0.0;    // the weights along and across each direction
};

SHRINKAGE_DECLARE_KERNEL(WeightedSecondDegreeCall, void, shrinkWeightedSecondDegree)
