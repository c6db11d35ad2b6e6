// The first-degree kernel of `shrink`, one template over the lane type for its scalar and vector paths.
#pragma once

#include "core/parallel.h"
#include "functions/kernels.h"

namespace {

// The parts of the per-element scheme particular to the first degree
// (runElementBlocks in core/lanes.h drives them).
template <class L>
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
    return {L::load(call.a.re + e), L::load(call.a.im + e), L::load(call.b.re + e), L::load(call.b.im + e)};
  }
  // c * A + s * B
  void response(const Inputs& x, int32_t k, V* re, V* im) const {
    const V c = L::broadcast(table.c[k]), s = L::broadcast(table.s[k]);
    *re = add(mul(c, x.ar), mul(s, x.br));
    *im = add(mul(c, x.ai), mul(s, x.bi));
  }
  void project(Sums& p, V tr, V ti, int32_t k) const {
    const V c = L::broadcast(table.c[k]), s = L::broadcast(table.s[k]);
    p.p1r = add(p.p1r, mul(tr, c));
    p.p1i = add(p.p1i, mul(ti, c));
    p.p2r = add(p.p2r, mul(tr, s));
    p.p2i = add(p.p2i, mul(ti, s));
  }
  void finish(const Sums& p, int64_t e) const {
    storeConjugatedScaled<L>(call.z1, e, g, p.p1r, p.p1i);
    storeConjugatedScaled<L>(call.z2, e, g, p.p2r, p.p2i);
  }
};

// The whole kernel on lane type L, the elements that do not fill a block on
// the scalar lanes.
template <class L>
void runFirstDegree(const FirstDegreeCall& call) {
  const DirectionTable& table = *call.table;
  const double g = normalisationScale(normalisationSum(table, NormalisationTerm::kCosSquared));
  const FirstDegreeKernel<L> wide{call, table, L::broadcast(g)};
  const FirstDegreeKernel<ScalarLanes> narrow{call, table, g};
  runElementPass<L>(wide, narrow, table, call.lambda, call.count, call.threads, call.segment);
}

}  // namespace
