// `shrink`'s kernel: its call and entry points (the template: functions/shrink_kernel.h).
#pragma once

#include "functions/kernels.h"

// First degree: response c*A + s*B, back-projection onto (c, s),
// S = sum c*c, g = 1 / S, over the 50 fixed directions.
constexpr int32_t kShrinkDirections = 50;
struct FirstDegreeCall : KernelCall {
  ComplexView a, b;           // arguments 1, 2
  MutableComplexView z1, z2;  // outputs 1, 2
};

SHRINKAGE_DECLARE_KERNEL(FirstDegreeCall, void, shrinkFirstDegree)
