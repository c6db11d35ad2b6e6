// Lane-generic pieces of the per-element scheme (shrink rule, magnitude, conjugating scale) and the scalar lane type.
//
// Every kernel is a template over a lane type L. L::V is the value type
// (double, or a vector of doubles); the free functions add, sub, mul, div,
// sqrtLanes, greater, select and negate are overloaded for each V, so the
// scalar and the vector forms of a kernel run the same operations in the
// same order and give the same bits. Everything here has internal linkage:
// each translation unit (scalar, SSE2, AVX2) gets its own copy compiled for
// its own instruction set, and the linker never merges them.
#pragma once

#include "core/shrinkage.h"

namespace {

// ---- double lanes --------------------------------------------------------

inline double add(double a, double b) { return a + b; }
inline double sub(double a, double b) { return a - b; }
inline double mul(double a, double b) { return a * b; }
inline double div(double a, double b) { return a / b; }
// The correctly rounded instruction; no errno path is wanted or needed.
inline double sqrtLanes(double a) { return __builtin_sqrt(a); }
inline bool greater(double a, double b) { return a > b; }
inline double select(bool mask, double yes, double no) { return mask ? yes : no; }
// A sign flip (not 0 - x), so a zero comes out as -0.0 and NaN keeps its payload.
inline double negate(double a) { return -a; }

struct ScalarLanes {
  using V = double;
  static constexpr int kWidth = 1;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V broadcast(double x) { return x; }
};

// ---- lane-generic scheme steps -------------------------------------------

// The shrink rule, lane by lane (contract: shrinkFactor in core/shrinkage.h).
// The division is formed in every lane and discarded where m <= lambda; it
// raises no trap, so the selected bits equal those of the branching form.
template <class L>
inline typename L::V shrinkFactorLanes(typename L::V m, typename L::V lambda) {
  using V = typename L::V;
  const V zero = L::broadcast(0.0);
  V d = sub(m, lambda);
  d = select(greater(d, zero), d, zero);
  return select(greater(m, lambda), div(d, m), zero);
}

// sqrt(re * re + im * im): two products, one sum, one correctly rounded root.
template <class V>
inline V magnitudeLanes(V re, V im) {
  return sqrtLanes(add(mul(re, re), mul(im, im)));
}

// Writes g * raw as a final component: real part g * re, imaginary part
// -(g * im), the conjugate of the scaled combination.
template <class L>
inline void storeConjugatedScaled(const MutableSplitComplexView& out, int64_t e, typename L::V g,
                                  typename L::V re, typename L::V im) {
  L::store(out.re + e, mul(g, re));
  L::store(out.im + e, negate(mul(g, im)));
}

}  // namespace
