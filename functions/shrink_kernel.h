// The first-degree kernel of `shrink`, one template over the lane type for its scalar and vector paths.
#pragma once

#include "core/lanes.h"
#include "functions/kernels.h"

namespace {

// Elements begin, begin + W, ... while a whole block of W fits; returns the
// first element not processed.
template <class L>
int64_t firstDegreeBlocks(const FirstDegreeCall& call, double scale, int64_t begin) {
  using V = typename L::V;
  constexpr int W = L::kWidth;
  const DirectionTable& table = *call.table;
  const V lambda = L::broadcast(call.lambda);
  const V g = L::broadcast(scale);
  const V zero = L::broadcast(0.0);
  int64_t e = begin;
  for (; e + W <= call.count; e += W) {
    const V ar = L::load(call.a.re + e), ai = L::load(call.a.im + e);
    const V br = L::load(call.b.re + e), bi = L::load(call.b.im + e);
    V p1r = zero, p1i = zero, p2r = zero, p2i = zero;
    for (int32_t k = 0; k < table.n; ++k) {
      const V c = L::broadcast(table.c[k]);
      const V s = L::broadcast(table.s[k]);
      const V rr = add(mul(c, ar), mul(s, br));
      const V ri = add(mul(c, ai), mul(s, bi));
      const V f = shrinkFactorLanes<L>(magnitudeLanes(rr, ri), lambda);
      const V tr = mul(rr, f), ti = mul(ri, f);
      p1r = add(p1r, mul(tr, c));
      p1i = add(p1i, mul(ti, c));
      p2r = add(p2r, mul(tr, s));
      p2i = add(p2i, mul(ti, s));
    }
    storeConjugatedScaled<L>(call.z1, e, g, p1r, p1i);
    storeConjugatedScaled<L>(call.z2, e, g, p2r, p2i);
  }
  return e;
}

// The whole kernel on lane type L, the elements that do not fill a block on
// the scalar lanes.
template <class L>
void runFirstDegree(const FirstDegreeCall& call) {
  const double g = normalisationScale(normalisationSum(*call.table, NormalisationTerm::kCosSquared));
  const int64_t tail = firstDegreeBlocks<L>(call, g, 0);
  firstDegreeBlocks<ScalarLanes>(call, g, tail);
}

}  // namespace
