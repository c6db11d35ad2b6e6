// The third-degree kernel of `tamzolt`, one template over the lane type and the complex layout for its scalar and vector paths.
#pragma once

#include "core/parallel.h"
#include "functions/tamzolt.h"

namespace {

// The parts of the per-element scheme particular to the third degree
// (runElementBlocks in core/lanes.h drives them). Every product is
// multiplied left to right. WithTotal: whether the running sum T is formed
// (runElementPass stores and adds the magnitudes only then).
template <class L, class Layout, bool WithTotal>
struct ThirdDegreeKernel {
  using V = typename L::V;
  static constexpr bool kReportsTotal = WithTotal;
  struct Inputs {
    V x1r, x1i, x2r, x2i, x3r, x3i, x4r, x4i;  // x2 and x3 already times 3
  };
  struct Sums {
    V p1r, p1i, p2r, p2i, p3r, p3i, p4r, p4i;
  };

  const ThirdDegreeCall& call;
  const DirectionTable& table;
  V j;

  Inputs load(int64_t e) const {
    Inputs x;
    loadComplex<L, Layout>(call.x[0], e, &x.x1r, &x.x1i);
    loadComplex<L, Layout>(call.x[1], e, &x.x2r, &x.x2i);
    loadComplex<L, Layout>(call.x[2], e, &x.x3r, &x.x3i);
    loadComplex<L, Layout>(call.x[3], e, &x.x4r, &x.x4i);
    // X2 * 3 and X3 * 3 open their terms' products and depend on the element alone.
    const V three = L::broadcast(3.0);
    x.x2r = mul(x.x2r, three);
    x.x2i = mul(x.x2i, three);
    x.x3r = mul(x.x3r, three);
    x.x3i = mul(x.x3i, three);
    return x;
  }
  // ((X1*c*c*c + X4*s*s*s) + X2*3*c*c*s) + X3*3*s*s*c
  void response(const Inputs& x, int32_t k, V* re, V* im) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    *re = add(add(add(mul(mul(mul(x.x1r, c), c), c), mul(mul(mul(x.x4r, s), s), s)), mul(mul(mul(x.x2r, c), c), s)),
              mul(mul(mul(x.x3r, s), s), c));
    *im = add(add(add(mul(mul(mul(x.x1i, c), c), c), mul(mul(mul(x.x4i, s), s), s)), mul(mul(mul(x.x2i, c), c), s)),
              mul(mul(mul(x.x3i, s), s), c));
  }
  // t*c*c*c, t*3*c*c*s, t*3*s*s*c, t*s*s*s
  void project(Sums& p, V tr, V ti, int32_t k) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    const V three = L::broadcast(3.0);
    p.p1r = add(p.p1r, mul(mul(mul(tr, c), c), c));
    p.p1i = add(p.p1i, mul(mul(mul(ti, c), c), c));
    const V tr3 = mul(tr, three), ti3 = mul(ti, three);
    p.p2r = add(p.p2r, mul(mul(mul(tr3, c), c), s));
    p.p2i = add(p.p2i, mul(mul(mul(ti3, c), c), s));
    p.p3r = add(p.p3r, mul(mul(mul(tr3, s), s), c));
    p.p3i = add(p.p3i, mul(mul(mul(ti3, s), s), c));
    p.p4r = add(p.p4r, mul(mul(mul(tr, s), s), s));
    p.p4i = add(p.p4i, mul(mul(mul(ti, s), s), s));
  }
  void finish(const Sums& p, int64_t e) const {
    const V c1125 = L::broadcast(11.25), c625 = L::broadcast(6.25), c375 = L::broadcast(3.75);
    // An output not requested is neither formed nor written.
    if (isRequested(call.out[4])) storeComplex<L, Layout>(call.out[4], e, p.p1r, p.p1i);
    if (isRequested(call.out[5])) storeComplex<L, Layout>(call.out[5], e, p.p2r, p.p2i);
    if (isRequested(call.out[6])) storeComplex<L, Layout>(call.out[6], e, p.p3r, p.p3i);
    if (isRequested(call.out[7])) storeComplex<L, Layout>(call.out[7], e, p.p4r, p.p4i);
    if (isRequested(call.out[0])) {
      storeConjugatedScaled<L, Layout>(call.out[0], e, j, sub(mul(c1125, p.p1r), mul(c375, p.p3r)),
                                       sub(mul(c1125, p.p1i), mul(c375, p.p3i)));
    }
    if (isRequested(call.out[1])) {
      storeConjugatedScaled<L, Layout>(call.out[1], e, j, sub(mul(c625, p.p2r), mul(c375, p.p4r)),
                                       sub(mul(c625, p.p2i), mul(c375, p.p4i)));
    }
    if (isRequested(call.out[2])) {
      storeConjugatedScaled<L, Layout>(call.out[2], e, j, sub(mul(c625, p.p3r), mul(c375, p.p1r)),
                                       sub(mul(c625, p.p3i), mul(c375, p.p1i)));
    }
    if (isRequested(call.out[3])) {
      storeConjugatedScaled<L, Layout>(call.out[3], e, j, sub(mul(c1125, p.p4r), mul(c375, p.p2r)),
                                       sub(mul(c1125, p.p4i), mul(c375, p.p2i)));
    }
  }
};

// The whole kernel on lane type L in layout Layout, the elements that do not
// fill a block on the scalar lanes; returns T (0.0 without WithTotal) and J.
template <class L, class Layout, bool WithTotal>
ThirdDegreeScalars runThirdDegree(const ThirdDegreeCall& call) {
  const DirectionTable& table = *call.table;
  // J = (1 / S) / 9: two divisions in this order, not 1 / (9 * S).
  const double scale = normalisationScale(normalisationSum(table, NormalisationTerm::kCosSixth)) / 9.0;
  const ThirdDegreeKernel<L, Layout, WithTotal> wide{call, table, L::broadcast(scale)};
  const ThirdDegreeKernel<ScalarLanes, Layout, WithTotal> narrow{call, table, scale};
  const double total = runElementPass<L>(wide, narrow, table, call.lambda, call.count, call.threads, call.segment, call.stop);
  // After the pass: the lanes that ran its blocks, not the scalar tail's.
  noteKernelPathRun(L::kPath);
  return ThirdDegreeScalars{total, scale};
}

// The instantiation on lane type L for the call's layout and wantTotal: what
// each path's entry point runs.
template <class L>
ThirdDegreeScalars runThirdDegreeForCall(const ThirdDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    return call.wantTotal ? runThirdDegree<L, InterleavedLayout, true>(call)
                          : runThirdDegree<L, InterleavedLayout, false>(call);
  }
  return call.wantTotal ? runThirdDegree<L, SplitLayout, true>(call) : runThirdDegree<L, SplitLayout, false>(call);
}

}  // namespace
