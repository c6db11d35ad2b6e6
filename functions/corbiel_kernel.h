// The weighted second-degree kernel of `corbiel`, one template over the lane type and the complex layout for its scalar and vector paths.
#pragma once

#include "core/parallel.h"
#include "functions/corbiel.h"

namespace {

// The parts of the per-element scheme particular to the weighted second
// degree (runElementBlocks in core/lanes.h drives them). weights[8k .. 8k+3]
// hold four copies of w1(k) and weights[8k+4 .. 8k+7] four of w3(k), so that
// every lane width loads them as a vector instead of broadcasting them;
// d = a - b. Doubling is formed as
// x + x throughout (see twice): the same bits as x * 2.
template <class L, class Layout>
struct WeightedSecondDegreeKernel {
  using V = typename L::V;
  static constexpr bool kReportsTotal = false;
  struct Inputs {
    V x1r, x1i, x2r, x2i, x3r, x3i;  // x2 already as (X2 * 2) * d
  };
  struct Sums {
    V p1r, p1i, p2r, p2i, p3r, p3i;
  };

  const WeightedSecondDegreeCall& call;
  const DirectionTable& table;
  const double* weights;
  V g, d;

  Inputs load(int64_t e) const {
    Inputs x;
    loadComplex<L, Layout>(call.x[0], e, &x.x1r, &x.x1i);
    loadComplex<L, Layout>(call.x[1], e, &x.x2r, &x.x2i);
    loadComplex<L, Layout>(call.x[2], e, &x.x3r, &x.x3i);
    // (X2 * 2) * d: the first two products of the cross term, the element's alone.
    x.x2r = mul(twice(x.x2r), d);
    x.x2i = mul(twice(x.x2i), d);
    return x;
  }
  // (w1 * X1 + w3 * X3) + (((X2 * 2) * d) * s) * c
  void response(const Inputs& x, int32_t k, V* re, V* im) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    const V w1 = L::load(widePair(weights, k)), w3 = L::load(widePair(weights, k) + kWideLanes);
    *re = add(add(mul(w1, x.x1r), mul(w3, x.x3r)), mul(mul(x.x2r, s), c));
    *im = add(add(mul(w1, x.x1i), mul(w3, x.x3i)), mul(mul(x.x2i, s), c));
  }
  // P1 = (t * c) * c + P1, P3 = (t * s) * s + P3, P2 = ((t * 2) * c) * s + P2
  void project(Sums& p, V tr, V ti, int32_t k) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    p.p1r = add(mul(mul(tr, c), c), p.p1r);
    p.p1i = add(mul(mul(ti, c), c), p.p1i);
    p.p3r = add(mul(mul(tr, s), s), p.p3r);
    p.p3i = add(mul(mul(ti, s), s), p.p3i);
    p.p2r = add(mul(mul(twice(tr), c), s), p.p2r);
    p.p2i = add(mul(mul(twice(ti), c), s), p.p2i);
  }
  void finish(const Sums& p, int64_t e) const {
    const V c6725 = L::broadcast(0.6725), c083 = L::broadcast(0.083), c2948 = L::broadcast(0.2948);
    // An output not requested is neither formed nor written.
    if (isRequested(call.out[3])) storeComplex<L, Layout>(call.out[3], e, p.p1r, p.p1i);
    if (isRequested(call.out[4])) storeComplex<L, Layout>(call.out[4], e, p.p2r, p.p2i);
    if (isRequested(call.out[5])) storeComplex<L, Layout>(call.out[5], e, p.p3r, p.p3i);
    if (isRequested(call.out[0])) {
      storeConjugatedScaled<L, Layout>(call.out[0], e, g, add(mul(p.p1r, c6725), mul(p.p3r, c083)),
                                       add(mul(p.p1i, c6725), mul(p.p3i, c083)));
    }
    if (isRequested(call.out[1])) {
      storeConjugatedScaled<L, Layout>(call.out[1], e, g, mul(p.p2r, c2948), mul(p.p2i, c2948));
    }
    if (isRequested(call.out[2])) {
      storeConjugatedScaled<L, Layout>(call.out[2], e, g, add(mul(p.p3r, c6725), mul(p.p1r, c083)),
                                       add(mul(p.p3i, c6725), mul(p.p1i, c083)));
    }
  }
};

// The whole kernel on lane type L in layout Layout, the elements that do not
// fill a block on the scalar lanes.
template <class L, class Layout>
void runWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  const DirectionTable& table = *call.table;
  const double g = normalisationScale(normalisationSum(table, NormalisationTerm::kCosSquaredSinSquared));
  const double d = call.a - call.b;
  // w1 and w3 depend on the direction and the weights alone: formed once per
  // direction and call, they have the bits they would have per element. They
  // follow the calling thread's worker scratch in the table's scratch, and
  // every thread reads them there.
  double* weights = table.scratch == nullptr ? nullptr : table.scratch + weightsOffsetDoubles(table.n, table.segment);
  for (int32_t k = 0; k < table.n; ++k) {
    const double c = table.c[k], s = table.s[k];
    const double w1 = (call.a * c) * c + (call.b * s) * s;
    const double w3 = (call.b * c) * c + (call.a * s) * s;
    setWidePair(weights, k, w1, w3);
  }
  const WeightedSecondDegreeKernel<L, Layout> wide{call, table, weights, L::broadcast(g), L::broadcast(d)};
  const WeightedSecondDegreeKernel<ScalarLanes, Layout> narrow{call, table, weights, g, d};
  runElementPass<L>(wide, narrow, table, call.lambda, call.count, call.threads, call.segment, call.stop);
  // After the pass: the lanes that ran its blocks, not the scalar tail's.
  noteKernelPathRun(L::kPath);
}

}  // namespace
