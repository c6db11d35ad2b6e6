// `tamzolt`'s kernel: its call and entry points (the template: functions/tamzolt_kernel.h).
#pragma once

#include "functions/kernels.h"

// Third degree: weights (c^3, 3c^2 s, 3c s^2, s^3), S = sum c*c*c*c*c*c,
// J = (1 / S) / 9. Outputs: Z1..Z4, then P1..P4.
struct ThirdDegreeCall : KernelCall {
  ComplexView x[4];           // arguments 1..4
  MutableComplexView out[8];  // outputs 1..8
  bool wantTotal = true;      // false: T is not formed, total is 0.0 (J is formed either way)
};

struct ThirdDegreeScalars {
  double total;  // T (0.0 when the call's wantTotal is false)
  double scale;  // J
};

SHRINKAGE_DECLARE_KERNEL(ThirdDegreeCall, ThirdDegreeScalars, shrinkThirdDegree)
