// The first-degree kernel of `shrink`, one template over the lane type and the complex layout for its scalar and vector paths.
#pragma once

#include "core/parallel.h"
#include "functions/shrink.h"

namespace {

// The parts of the per-element scheme particular to the first degree
// (runElementBlocks in core/lanes.h drives them).
template <class L, class Layout>
struct FirstDegreeKernel {
  using V = typename L::V;
  static constexpr bool kReportsTotal = false;
  struct Inputs {
    V ar, ai, br, bi;
  };
  struct Sums {
    V p1r, p1i, p2r, p2i;
  };

  const FirstDegreeCall& call;
  const DirectionTable& table;
  V g;

  Inputs load(int64_t e) const {
    Inputs x;
    loadComplex<L, Layout>(call.a, e, &x.ar, &x.ai);
    loadComplex<L, Layout>(call.b, e, &x.br, &x.bi);
    return x;
  }
  // c * A + s * B
  void response(const Inputs& x, int32_t k, V* re, V* im) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    *re = add(mul(c, x.ar), mul(s, x.br));
    *im = add(mul(c, x.ai), mul(s, x.bi));
  }
  void project(Sums& p, V tr, V ti, int32_t k) const {
    const V c = L::load(widePair(table.wide, k)), s = L::load(widePair(table.wide, k) + kWideLanes);
    p.p1r = add(p.p1r, mul(tr, c));
    p.p1i = add(p.p1i, mul(ti, c));
    p.p2r = add(p.p2r, mul(tr, s));
    p.p2i = add(p.p2i, mul(ti, s));
  }
  void finish(const Sums& p, int64_t e) const {
    // An output not requested is not written (Z2 when one output is asked for).
    if (isRequested(call.z1)) storeConjugatedScaled<L, Layout>(call.z1, e, g, p.p1r, p.p1i);
    if (isRequested(call.z2)) storeConjugatedScaled<L, Layout>(call.z2, e, g, p.p2r, p.p2i);
  }
};

// The whole kernel on lane type L in layout Layout, the elements that do not
// fill a block on the scalar lanes.
template <class L, class Layout>
void runFirstDegree(const FirstDegreeCall& call) {
  const DirectionTable& table = *call.table;
  const double g = normalisationScale(normalisationSum(table, NormalisationTerm::kCosSquared));
  const FirstDegreeKernel<L, Layout> wide{call, table, L::broadcast(g)};
  const FirstDegreeKernel<ScalarLanes, Layout> narrow{call, table, g};
  runElementPass<L>(wide, narrow, table, call.lambda, call.count, call.threads, call.segment, call.stop);
  // After the pass: the lanes that ran its blocks, not the scalar tail's.
  noteKernelPathRun(L::kPath);
}

}  // namespace
