// The weighted second-degree kernel of `corbiel`, one template over the lane type for its scalar and vector paths.
#pragma once

#include "core/lanes.h"
#include "functions/kernels.h"

namespace {

// Elements begin, begin + W, ... while a whole block of W fits; returns the
// first element not processed. d = a - b.
template <class L>
int64_t weightedSecondDegreeBlocks(const WeightedSecondDegreeCall& call, double scale, double difference,
                                   int64_t begin) {
  using V = typename L::V;
  constexpr int W = L::kWidth;
  const DirectionTable& table = *call.table;
  const V lambda = L::broadcast(call.lambda);
  const V g = L::broadcast(scale);
  const V zero = L::broadcast(0.0);
  const V two = L::broadcast(2.0);
  const V d = L::broadcast(difference);
  const V a = L::broadcast(call.a), b = L::broadcast(call.b);
  const V c6725 = L::broadcast(0.6725), c083 = L::broadcast(0.083), c2948 = L::broadcast(0.2948);
  int64_t e = begin;
  for (; e + W <= call.count; e += W) {
    const V x1r = L::load(call.x[0].re + e), x1i = L::load(call.x[0].im + e);
    // (X2 * 2) * d: the first two products of the cross term, the element's alone.
    const V x2r = mul(mul(L::load(call.x[1].re + e), two), d);
    const V x2i = mul(mul(L::load(call.x[1].im + e), two), d);
    const V x3r = L::load(call.x[2].re + e), x3i = L::load(call.x[2].im + e);
    V p1r = zero, p1i = zero, p2r = zero, p2i = zero, p3r = zero, p3i = zero;
    for (int32_t k = 0; k < table.n; ++k) {
      const V c = L::broadcast(table.c[k]);
      const V s = L::broadcast(table.s[k]);
      const V w1 = add(mul(mul(a, c), c), mul(mul(b, s), s));
      const V w3 = add(mul(mul(b, c), c), mul(mul(a, s), s));
      // (w1 * X1 + w3 * X3) + (((X2 * 2) * d) * s) * c
      const V rr = add(add(mul(w1, x1r), mul(w3, x3r)), mul(mul(x2r, s), c));
      const V ri = add(add(mul(w1, x1i), mul(w3, x3i)), mul(mul(x2i, s), c));
      const V f = shrinkFactorLanes<L>(magnitudeLanes(rr, ri), lambda);
      const V tr = mul(rr, f), ti = mul(ri, f);
      p1r = add(mul(mul(tr, c), c), p1r);
      p1i = add(mul(mul(ti, c), c), p1i);
      p3r = add(mul(mul(tr, s), s), p3r);
      p3i = add(mul(mul(ti, s), s), p3i);
      p2r = add(mul(mul(mul(tr, two), c), s), p2r);
      p2i = add(mul(mul(mul(ti, two), c), s), p2i);
    }
    L::store(call.out[3].re + e, p1r);
    L::store(call.out[3].im + e, p1i);
    L::store(call.out[4].re + e, p2r);
    L::store(call.out[4].im + e, p2i);
    L::store(call.out[5].re + e, p3r);
    L::store(call.out[5].im + e, p3i);
    storeConjugatedScaled<L>(call.out[0], e, g, add(mul(p1r, c6725), mul(p3r, c083)),
                             add(mul(p1i, c6725), mul(p3i, c083)));
    storeConjugatedScaled<L>(call.out[1], e, g, mul(p2r, c2948), mul(p2i, c2948));
    storeConjugatedScaled<L>(call.out[2], e, g, add(mul(p3r, c6725), mul(p1r, c083)),
                             add(mul(p3i, c6725), mul(p1i, c083)));
  }
  return e;
}

// The whole kernel on lane type L, the elements that do not fill a block on
// the scalar lanes.
template <class L>
void runWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  const double g =
      normalisationScale(normalisationSum(*call.table, NormalisationTerm::kCosSquaredSinSquared));
  const double d = call.a - call.b;
  const int64_t tail = weightedSecondDegreeBlocks<L>(call, g, d, 0);
  weightedSecondDegreeBlocks<ScalarLanes>(call, g, d, tail);
}

}  // namespace
