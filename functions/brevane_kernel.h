// The second-degree kernel of `brevane`, one template over the lane type for its scalar and vector paths.
#pragma once

#include "core/lanes.h"
#include "functions/kernels.h"

namespace {

// Elements begin, begin + W, ... while a whole block of W fits; returns the
// first element not processed. *total is the running magnitude sum T.
template <class L>
int64_t secondDegreeBlocks(const SecondDegreeCall& call, double scale, int64_t begin, double* total) {
  using V = typename L::V;
  constexpr int W = L::kWidth;
  const DirectionTable& table = *call.table;
  const V lambda = L::broadcast(call.lambda);
  const V g = L::broadcast(scale);
  const V zero = L::broadcast(0.0);
  const V two = L::broadcast(2.0);
  const V c375 = L::broadcast(0.375), c125 = L::broadcast(0.125), c25 = L::broadcast(0.25);
  double t = *total;
  int64_t e = begin;
  for (; e + W <= call.count; e += W) {
    const V x1r = L::load(call.x[0].re + e), x1i = L::load(call.x[0].im + e);
    // X2 * 2 is the first product of the cross term and depends on the element alone.
    const V x2r = mul(L::load(call.x[1].re + e), two), x2i = mul(L::load(call.x[1].im + e), two);
    const V x3r = L::load(call.x[2].re + e), x3i = L::load(call.x[2].im + e);
    V p1r = zero, p1i = zero, p2r = zero, p2i = zero, p3r = zero, p3i = zero;
    for (int32_t k = 0; k < table.n; ++k) {
      const V c = L::broadcast(table.c[k]);
      const V s = L::broadcast(table.s[k]);
      // ((c * X1) * c + (s * X3) * s) + ((X2 * 2) * s) * c
      const V rr = add(add(mul(mul(c, x1r), c), mul(mul(s, x3r), s)), mul(mul(x2r, s), c));
      const V ri = add(add(mul(mul(c, x1i), c), mul(mul(s, x3i), s)), mul(mul(x2i, s), c));
      const V m = magnitudeLanes(rr, ri);
      if constexpr (W == 1) {
        t = t + m;
      } else {
        L::store(table.scratch + int64_t(k) * W, m);
      }
      const V f = shrinkFactorLanes<L>(m, lambda);
      const V tr = mul(rr, f), ti = mul(ri, f);
      p1r = add(p1r, mul(mul(tr, c), c));
      p1i = add(p1i, mul(mul(ti, c), c));
      p2r = add(p2r, mul(mul(mul(tr, two), c), s));
      p2i = add(p2i, mul(mul(mul(ti, two), c), s));
      p3r = add(p3r, mul(mul(tr, s), s));
      p3i = add(p3i, mul(mul(ti, s), s));
    }
    if constexpr (W > 1) {
      // T takes element by element, direction by direction.
      for (int lane = 0; lane < W; ++lane) {
        for (int32_t k = 0; k < table.n; ++k) t = t + table.scratch[int64_t(k) * W + lane];
      }
    }
    L::store(call.out[3].re + e, p1r);
    L::store(call.out[3].im + e, p1i);
    L::store(call.out[4].re + e, p2r);
    L::store(call.out[4].im + e, p2i);
    L::store(call.out[5].re + e, p3r);
    L::store(call.out[5].im + e, p3i);
    storeConjugatedScaled<L>(call.out[0], e, g, sub(mul(p1r, c375), mul(p3r, c125)),
                             sub(mul(p1i, c375), mul(p3i, c125)));
    storeConjugatedScaled<L>(call.out[1], e, g, mul(p2r, c25), mul(p2i, c25));
    storeConjugatedScaled<L>(call.out[2], e, g, sub(mul(p3r, c375), mul(p1r, c125)),
                             sub(mul(p3i, c375), mul(p1i, c125)));
  }
  *total = t;
  return e;
}

// The whole kernel on lane type L, the elements that do not fill a block on
// the scalar lanes; returns T.
template <class L>
double runSecondDegree(const SecondDegreeCall& call) {
  const double g =
      normalisationScale(normalisationSum(*call.table, NormalisationTerm::kCosSquaredSinSquared));
  double total = 0.0;
  const int64_t tail = secondDegreeBlocks<L>(call, g, 0, &total);
  secondDegreeBlocks<ScalarLanes>(call, g, tail, &total);
  return total;
}

}  // namespace
