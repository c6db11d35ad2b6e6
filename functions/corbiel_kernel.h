// The weighted second-degree kernel of `corbiel`, one template over the lane type for its scalar and vector paths.
#pragma once

#include "core/parallel.h"
#include "functions/kernels.h"

namespace {

// The parts of the per-element scheme particular to the weighted second
// degree (runElementBlocks in core/lanes.h drives them). weights[2k] and
// weights[2k + 1] hold w1(k) and w3(k); d = a - b. Doubling is formed as
// x + x throughout (see twice): the same bits as x * 2.
template <class L>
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
    // (X2 * 2) * d: the first two products of the cross term, the element's alone.
    return {L::load(call.x[0].re + e),
            L::load(call.x[0].im + e),
            mul(twice(L::load(call.x[1].re + e)), d),
            mul(twice(L::load(call.x[1].im + e)), d),
            L::load(call.x[2].re + e),
            L::load(call.x[2].im + e)};
  }
  // (w1 * X1 + w3 * X3) + (((X2 * 2) * d) * s) * c
  void response(const Inputs& x, int32_t k, V* re, V* im) const {
    const V c = L::broadcast(table.c[k]), s = L::broadcast(table.s[k]);
    const V w1 = L::broadcast(weights[2 * int64_t(k)]), w3 = L::broadcast(weights[2 * int64_t(k) + 1]);
    *re = add(add(mul(w1, x.x1r), mul(w3, x.x3r)), mul(mul(x.x2r, s), c));
    *im = add(add(mul(w1, x.x1i), mul(w3, x.x3i)), mul(mul(x.x2i, s), c));
  }
  // P1 = (t * c) * c + P1, P3 = (t * s) * s + P3, P2 = ((t * 2) * c) * s + P2
  void project(Sums& p, V tr, V ti, int32_t k) const {
    const V c = L::broadcast(table.c[k]), s = L::broadcast(table.s[k]);
    p.p1r = add(mul(mul(tr, c), c), p.p1r);
    p.p1i = add(mul(mul(ti, c), c), p.p1i);
    p.p3r = add(mul(mul(tr, s), s), p.p3r);
    p.p3i = add(mul(mul(ti, s), s), p.p3i);
    p.p2r = add(mul(mul(twice(tr), c), s), p.p2r);
    p.p2i = add(mul(mul(twice(ti), c), s), p.p2i);
  }
  void finish(const Sums& p, int64_t e) const {
    const V c6725 = L::broadcast(0.6725), c083 = L::broadcast(0.083), c2948 = L::broadcast(0.2948);
    storeSplit<L>(call.out[3], e, p.p1r, p.p1i);
    storeSplit<L>(call.out[4], e, p.p2r, p.p2i);
    storeSplit<L>(call.out[5], e, p.p3r, p.p3i);
    storeConjugatedScaled<L>(call.out[0], e, g, add(mul(p.p1r, c6725), mul(p.p3r, c083)),
                             add(mul(p.p1i, c6725), mul(p.p3i, c083)));
    storeConjugatedScaled<L>(call.out[1], e, g, mul(p.p2r, c2948), mul(p.p2i, c2948));
    storeConjugatedScaled<L>(call.out[2], e, g, add(mul(p.p3r, c6725), mul(p.p1r, c083)),
                             add(mul(p.p3i, c6725), mul(p.p1i, c083)));
  }
};

// The whole kernel on lane type L, the elements that do not fill a block on
// the scalar lanes.
template <class L>
void runWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  const DirectionTable& table = *call.table;
  const double g = normalisationScale(normalisationSum(table, NormalisationTerm::kCosSquaredSinSquared));
  const double d = call.a - call.b;
  // w1 and w3 depend on the direction and the weights alone: formed once per
  // direction and call, they have the bits they would have per element. They
  // follow the calling thread's worker scratch in the table's scratch, and
  // every thread reads them there.
  double* weights = table.scratch == nullptr ? nullptr : table.scratch + workerScratchDoubles(table.n);
  for (int32_t k = 0; k < table.n; ++k) {
    const double c = table.c[k], s = table.s[k];
    weights[2 * int64_t(k)] = (call.a * c) * c + (call.b * s) * s;
    weights[2 * int64_t(k) + 1] = (call.b * c) * c + (call.a * s) * s;
  }
  const WeightedSecondDegreeKernel<L> wide{call, table, weights, L::broadcast(g), L::broadcast(d)};
  const WeightedSecondDegreeKernel<ScalarLanes> narrow{call, table, weights, g, d};
  runElementPass<L>(wide, narrow, table, call.lambda, call.count, call.threads, call.segment);
}

}  // namespace
