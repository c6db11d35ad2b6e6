// The second-degree kernel of `brevane`, one template over the lane type and the complex layout for its scalar and vector paths.
#pragma once

#include "core/parallel.h"
#include "functions/brevane.h"

namespace {

// The parts of the per-element scheme particular to the second degree
// (runElementBlocks in core/lanes.h drives them). Doubling is formed as
// x + x throughout (see twice): the same bits as x * 2. WithTotal: whether
// the running sum T is formed (runElementPass stores and adds the
// magnitudes only then).
template <class L, class Layout, bool WithTotal>
struct SecondDegreeKernel {
  using V = typename L::V;
  static constexpr bool kReportsTotal = WithTotal;
  struct Inputs {
    V x1r, x1i, x2r, x2i, x3r, x3i;  // x2 already doubled
  };
  struct Sums {
    V p1r, p1i, p2r, p2i, p3r, p3i;
  };

  const SecondDegreeCall& call;
  const DirectionTable& table;
  V g;

  Inputs load(int64_t e) const {
    Inputs x;
    loadComplex<L, Layout>(call.x[0], e, &x.x1r, &x.x1i);
    loadComplex<L, Layout>(call.x[1], e, &x.x2r, &x.x2i);
    loadComplex<L, Layout>(call.x[2], e, &x.x3r, &x.x3i);
    // X2 * 2 is the first product of the cross term and depends on the element alone.
    x.x2r = twice(x.x2r);
    x.x2i = twice(x.x2i);
    return x;
  }
  // ((c * X1) * c + (s * X3) * s) + ((X2 * 2) * s) * c
  void response(const Inputs& x, int32_t k, V* re, V* im) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    *re = add(add(mul(mul(c, x.x1r), c), mul(mul(s, x.x3r), s)), mul(mul(x.x2r, s), c));
    *im = add(add(mul(mul(c, x.x1i), c), mul(mul(s, x.x3i), s)), mul(mul(x.x2i, s), c));
  }
  // (t * c) * c, ((t * 2) * c) * s, (t * s) * s
  void project(Sums& p, V tr, V ti, int32_t k) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    p.p1r = add(p.p1r, mul(mul(tr, c), c));
    p.p1i = add(p.p1i, mul(mul(ti, c), c));
    p.p2r = add(p.p2r, mul(mul(twice(tr), c), s));
    p.p2i = add(p.p2i, mul(mul(twice(ti), c), s));
    p.p3r = add(p.p3r, mul(mul(tr, s), s));
    p.p3i = add(p.p3i, mul(mul(ti, s), s));
  }
  void finish(const Sums& p, int64_t e) const {
    const V c375 = L::broadcast(0.375), c125 = L::broadcast(0.125), c25 = L::broadcast(0.25);
    // An output not requested is neither formed nor written.
    if (isRequested(call.out[3])) storeComplex<L, Layout>(call.out[3], e, p.p1r, p.p1i);
    if (isRequested(call.out[4])) storeComplex<L, Layout>(call.out[4], e, p.p2r, p.p2i);
    if (isRequested(call.out[5])) storeComplex<L, Layout>(call.out[5], e, p.p3r, p.p3i);
    if (isRequested(call.out[0])) {
      storeConjugatedScaled<L, Layout>(call.out[0], e, g, sub(mul(p.p1r, c375), mul(p.p3r, c125)),
                                       sub(mul(p.p1i, c375), mul(p.p3i, c125)));
    }
    if (isRequested(call.out[1])) storeConjugatedScaled<L, Layout>(call.out[1], e, g, mul(p.p2r, c25), mul(p.p2i, c25));
    if (isRequested(call.out[2])) {
      storeConjugatedScaled<L, Layout>(call.out[2], e, g, sub(mul(p.p3r, c375), mul(p.p1r, c125)),
                                       sub(mul(p.p3i, c375), mul(p.p1i, c125)));
    }
  }
};

// The whole kernel on lane type L in layout Layout, the elements that do not
// fill a block on the scalar lanes; returns T (0.0 without WithTotal).
template <class L, class Layout, bool WithTotal>
double runSecondDegree(const SecondDegreeCall& call) {
  const DirectionTable& table = *call.table;
  const double g = normalisationScale(normalisationSum(table, NormalisationTerm::kCosSquaredSinSquared));
  const SecondDegreeKernel<L, Layout, WithTotal> wide{call, table, L::broadcast(g)};
  const SecondDegreeKernel<ScalarLanes, Layout, WithTotal> narrow{call, table, g};
  const double total = runElementPass<L>(wide, narrow, table, call.lambda, call.count, call.threads, call.segment, call.stop);
  // After the pass: the lanes that ran its blocks, not the scalar tail's.
  noteKernelPathRun(L::kPath);
  return total;
}

// The instantiation on lane type L for the call's layout and wantTotal: what
// each path's entry point runs.
template <class L>
double runSecondDegreeForCall(const SecondDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    return call.wantTotal ? runSecondDegree<L, InterleavedLayout, true>(call)
                          : runSecondDegree<L, InterleavedLayout, false>(call);
  }
  return call.wantTotal ? runSecondDegree<L, SplitLayout, true>(call) : runSecondDegree<L, SplitLayout, false>(call);
}

}  // namespace
