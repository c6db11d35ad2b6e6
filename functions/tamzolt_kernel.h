// The third-degree kernel of `tamzolt`, one template over the lane type for its scalar and vector paths.
#pragma once

#include "core/lanes.h"
#include "functions/kernels.h"

namespace {

// Elements begin, begin + W, ... while a whole block of W fits; returns the
// first element not processed. *total is the running magnitude sum T.
template <class L>
int64_t thirdDegreeBlocks(const ThirdDegreeCall& call, double scale, int64_t begin, double* total) {
  using V = typename L::V;
  constexpr int W = L::kWidth;
  const DirectionTable& table = *call.table;
  const V lambda = L::broadcast(call.lambda);
  const V j = L::broadcast(scale);
  const V zero = L::broadcast(0.0);
  const V three = L::broadcast(3.0);
  const V c1125 = L::broadcast(11.25), c625 = L::broadcast(6.25), c375 = L::broadcast(3.75);
  double t = *total;
  int64_t e = begin;
  for (; e + W <= call.count; e += W) {
    const V x1r = L::load(call.x[0].re + e), x1i = L::load(call.x[0].im + e);
    // X2 * 3 and X3 * 3 open their terms' products and depend on the element alone.
    const V x2r = mul(L::load(call.x[1].re + e), three), x2i = mul(L::load(call.x[1].im + e), three);
    const V x3r = mul(L::load(call.x[2].re + e), three), x3i = mul(L::load(call.x[2].im + e), three);
    const V x4r = L::load(call.x[3].re + e), x4i = L::load(call.x[3].im + e);
    V p1r = zero, p1i = zero, p2r = zero, p2i = zero, p3r = zero, p3i = zero, p4r = zero, p4i = zero;
    for (int32_t k = 0; k < table.n; ++k) {
      const V c = L::broadcast(table.c[k]);
      const V s = L::broadcast(table.s[k]);
      // ((X1*c*c*c + X4*s*s*s) + X2*3*c*c*s) + X3*3*s*s*c, each product left to right.
      const V rr = add(add(add(mul(mul(mul(x1r, c), c), c), mul(mul(mul(x4r, s), s), s)),
                           mul(mul(mul(x2r, c), c), s)),
                       mul(mul(mul(x3r, s), s), c));
      const V ri = add(add(add(mul(mul(mul(x1i, c), c), c), mul(mul(mul(x4i, s), s), s)),
                           mul(mul(mul(x2i, c), c), s)),
                       mul(mul(mul(x3i, s), s), c));
      const V m = magnitudeLanes(rr, ri);
      if constexpr (W == 1) {
        t = t + m;
      } else {
        L::store(table.scratch + int64_t(k) * W, m);
      }
      const V f = shrinkFactorLanes<L>(m, lambda);
      const V tr = mul(rr, f), ti = mul(ri, f);
      p1r = add(p1r, mul(mul(mul(tr, c), c), c));
      p1i = add(p1i, mul(mul(mul(ti, c), c), c));
      const V tr3 = mul(tr, three), ti3 = mul(ti, three);
      p2r = add(p2r, mul(mul(mul(tr3, c), c), s));
      p2i = add(p2i, mul(mul(mul(ti3, c), c), s));
      p3r = add(p3r, mul(mul(mul(tr3, s), s), c));
      p3i = add(p3i, mul(mul(mul(ti3, s), s), c));
      p4r = add(p4r, mul(mul(mul(tr, s), s), s));
      p4i = add(p4i, mul(mul(mul(ti, s), s), s));
    }
    if constexpr (W > 1) {
      // T takes element by element, direction by direction.
      for (int lane = 0; lane < W; ++lane) {
        for (int32_t k = 0; k < table.n; ++k) t = t + table.scratch[int64_t(k) * W + lane];
      }
    }
    L::store(call.out[4].re + e, p1r);
    L::store(call.out[4].im + e, p1i);
    L::store(call.out[5].re + e, p2r);
    L::store(call.out[5].im + e, p2i);
    L::store(call.out[6].re + e, p3r);
    L::store(call.out[6].im + e, p3i);
    L::store(call.out[7].re + e, p4r);
    L::store(call.out[7].im + e, p4i);
    storeConjugatedScaled<L>(call.out[0], e, j, sub(mul(c1125, p1r), mul(c375, p3r)),
                             sub(mul(c1125, p1i), mul(c375, p3i)));
    storeConjugatedScaled<L>(call.out[1], e, j, sub(mul(c625, p2r), mul(c375, p4r)),
                             sub(mul(c625, p2i), mul(c375, p4i)));
    storeConjugatedScaled<L>(call.out[2], e, j, sub(mul(c625, p3r), mul(c375, p1r)),
                             sub(mul(c625, p3i), mul(c375, p1i)));
    storeConjugatedScaled<L>(call.out[3], e, j, sub(mul(c1125, p4r), mul(c375, p2r)),
                             sub(mul(c1125, p4i), mul(c375, p2i)));
  }
  *total = t;
  return e;
}

// The whole kernel on lane type L, the elements that do not fill a block on
// the scalar lanes; returns T and J.
template <class L>
ThirdDegreeScalars runThirdDegree(const ThirdDegreeCall& call) {
  // J = (1 / S) / 9: two divisions in this order, not 1 / (9 * S).
  const double scale = normalisationScale(normalisationSum(*call.table, NormalisationTerm::kCosSixth)) / 9.0;
  double total = 0.0;
  const int64_t tail = thirdDegreeBlocks<L>(call, scale, 0, &total);
  thirdDegreeBlocks<ScalarLanes>(call, scale, tail, &total);
  return ThirdDegreeScalars{total, scale};
}

}  // namespace
