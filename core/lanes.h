// Lane-generic pieces of the per-element scheme (shrink rule, magnitude, the two complex layouts, exact block sum of T), the scalar lane type, and the block driver of every kernel.
//
// Every kernel is a template over a lane type L. L::V is the value type
// (double, or a vector of doubles); the free functions below (add, sub, mul,
// div, sqrtLanes, greater, negate, ...) are overloaded for each V, so the
// scalar and the vector forms of a kernel run the same operations in the
// same order and give the same bits. Everything here has internal linkage:
// each translation unit (scalar, SSE2, AVX2) gets its own copy compiled for
// its own instruction set, and the linker never merges them.
#pragma once

#include "core/compiler.h"
#include "core/cpu.h"
#include "core/shrinkage.h"

namespace {

// ---- double lanes --------------------------------------------------------

inline double add(double a, double b) { return a + b; }
inline double sub(double a, double b) { return a - b; }
inline double mul(double a, double b) { return a * b; }
inline double div(double a, double b) { return a / b; }
// The correctly rounded instruction; no errno path is wanted or needed.
inline double sqrtLanes(double a) { return squareRootOf(a); }
inline bool greater(double a, double b) { return a > b; }
// A sign flip (not 0 - x), so a zero comes out as -0.0 and NaN keeps its payload.
inline double negate(double a) { return -a; }
// max(d, 0) in the sense of the shrink rule: d where d > 0, else +0.0 (also for -0.0 and NaN).
inline double positivePart(double d) { return d > 0.0 ? d : 0.0; }
// v where the mask holds, else +0.0.
inline double keepWhere(bool mask, double v) { return mask ? v : 0.0; }
inline bool less(double a, double b) { return a < b; }
inline double absLanes(double a) { return magnitudeOf(a); }
// The larger of a and b for the non-negative, non-NaN values it is used on.
inline double largest(double a, double b) { return a > b ? a : b; }
inline bool allLanes(bool mask) { return mask; }
// The sum of the lanes, in no particular order (used only where every order is exact).
inline double sumLanes(double a) { return a; }

// Every lane type gives, besides load, store and broadcast of W doubles,
// loadPairs (W consecutive (re, im) pairs from p[0 .. 2W-1], split into a
// lane of real and a lane of imaginary parts, lane i holding pair i) and
// storePairs (its inverse). They move bits only, so a value read or written
// through either layout is the same double. kPath names the kernel path whose
// lanes the type is: each kernel template reports its wide lane type's path
// (noteKernelPathRun) once its pass has run, so the report tells which lanes
// ran, whatever entry point chose them.
struct ScalarLanes {
  using V = double;
  static constexpr int kWidth = 1;
  static constexpr KernelPath kPath = KernelPath::kScalar;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V broadcast(double x) { return x; }
  static void loadPairs(const double* p, V* re, V* im) {
    *re = p[0];
    *im = p[1];
  }
  static void storePairs(double* p, V re, V im) {
    p[0] = re;
    p[1] = im;
  }
};

// ---- the two complex layouts ------------------------------------------------
//
// A layout policy reads and writes the W elements e .. e+W-1 of a view (see
// ComplexView in core/shrinkage.h) as a lane of real and a lane of imaginary
// parts. The kernels take the layout as a template parameter beside the lane
// type and use nothing else to reach their matrices, so both layouts run the
// same arithmetic on the same doubles and give the same bits. The loads are
// unaligned: host arrays are aligned to 8 bytes only.

struct SplitLayout {
  template <class L>
  static void load(const ComplexView& v, int64_t e, typename L::V* re, typename L::V* im) {
    *re = L::load(v.re + e);
    *im = L::load(v.im + e);
  }
  template <class L>
  static void store(const MutableComplexView& v, int64_t e, typename L::V re, typename L::V im) {
    L::store(v.re + e, re);
    L::store(v.im + e, im);
  }
};

struct InterleavedLayout {
  template <class L>
  static void load(const ComplexView& v, int64_t e, typename L::V* re, typename L::V* im) {
    L::loadPairs(v.re + 2 * e, re, im);
  }
  template <class L>
  static void store(const MutableComplexView& v, int64_t e, typename L::V re, typename L::V im) {
    L::storePairs(v.re + 2 * e, re, im);
  }
};

// ---- lane-generic scheme steps -------------------------------------------

// x * 2 formed as x + x: both are the one rounding of the exact 2x (so
// overflow, infinities, zeros and NaN alike), and the sum runs on the adders,
// leaving the multipliers, the kernels' bottleneck, to the other products.
template <class V>
inline V twice(V x) {
  return add(x, x);
}

// The shrink rule, lane by lane (contract: shrinkFactor in core/shrinkage.h).
// The division is formed in every lane and discarded where m <= lambda; it
// raises no trap, so the selected bits equal those of the branching form.
// positivePart and keepWhere are the two selections against +0.0.
template <class L>
inline typename L::V shrinkFactorLanes(typename L::V m, typename L::V lambda) {
  return keepWhere(greater(m, lambda), div(positivePart(sub(m, lambda)), m));
}

// re * re + im * im: two products, one sum.
template <class V>
inline V squaredModulusLanes(V re, V im) {
  return add(mul(re, re), mul(im, im));
}

// sqrt(re * re + im * im): the squared modulus and one correctly rounded root.
template <class V>
inline V magnitudeLanes(V re, V im) {
  return sqrtLanes(squaredModulusLanes(re, im));
}

// Reads elements e .. e+W-1 of an input in layout Layout.
template <class L, class Layout>
inline void loadComplex(const ComplexView& in, int64_t e, typename L::V* re, typename L::V* im) {
  Layout::template load<L>(in, e, re, im);
}

// Whether an output is requested: the frame passes a null view (re = im =
// null) for one the caller will not receive, and the kernels skip its stores.
inline bool isRequested(const MutableComplexView& out) { return out.re != nullptr; }

// Writes a complex value, as accumulated, at element e of an output.
template <class L, class Layout>
inline void storeComplex(const MutableComplexView& out, int64_t e, typename L::V re, typename L::V im) {
  Layout::template store<L>(out, e, re, im);
}

// Writes g * raw as a final component: real part g * re, imaginary part
// -(g * im), the conjugate of the scaled combination.
template <class L, class Layout>
inline void storeConjugatedScaled(const MutableComplexView& out, int64_t e, typename L::V g, typename L::V re,
                                  typename L::V im) {
  storeComplex<L, Layout>(out, e, mul(g, re), negate(mul(g, im)));
}

// ---- the running magnitude sum T over a block of magnitudes ---------------
//
// The vector kernels compute the magnitudes of several elements at once, while
// T must take them one by one in storage order. BlockSum reproduces that
// serial sum exactly without its chain of dependent additions, in the common
// case; otherwise the caller replays the magnitudes serially.
//
// Why it is exact. Let T0 > 0 be normal, 2^e <= T0 < 2^(e+1), u = 2^(e-52) its
// ulp. While a running sum T stays in [2^e, 2^(e+1)) it is a multiple of u,
// and for an addend m >= 0 the exact T + m lies in [2^e, 2^(e+1)) too, where
// the doubles are exactly the multiples of u. So fl(T + m) = T + d, d being the
// multiple of u nearest to m: the rounding does not depend on T, unless m lies
// exactly halfway between two multiples (a tie, broken by T's parity). d is
// measured once against T0: s = fl(T0 + m), d = s - T0 (exact, Sterbenz,
// since T0 <= s <= 2 T0), err = m - d (exact, Fast2Sum, since m <= T0). The
// block is accepted when |err| < u/2 for every addend (no tie) and
// T0 + sum(d) < 2^(e+1). That final test also rejects every block in which
// some s reached 2^(e+1) (then d >= 2^(e+1) - T0, and the rounded sums are
// monotonic), and every block with a NaN or infinite addend (its d reaches
// the sum). The d are non-negative, so every serial partial sum of an
// accepted block stayed in the binade; they are multiples of u with a total
// below 2^e, so their sum is exact in any order, and T0 + sum(d) is exactly
// the serial result.
// The smallest start T0 a block sum is tried from: far from the subnormals,
// so that u/2 is a normal double.
constexpr double kSmallestBlockStart = 0x1p-960;

template <class L>
struct BlockSum {
  using V = typename L::V;

  explicit BlockSum(double t0) : start(t0) {
    uint64_t bits;
    copyBytes(&bits, &t0, sizeof bits);
    const uint64_t exponent = bits & 0x7ff0000000000000ull;
    // 2^(e+1) (+infinity for the top binade) and u/2 = 2^(e-53); meaningful only when eligible.
    const uint64_t limitBits = exponent + (uint64_t(1) << 52);
    const uint64_t halfBits = exponent >= (uint64_t(54) << 52) ? exponent - (uint64_t(53) << 52) : 0;
    copyBytes(&limit, &limitBits, sizeof limit);
    copyBytes(&halfUlp, &halfBits, sizeof halfUlp);
    eligible = t0 >= kSmallestBlockStart && t0 < positiveInfinity();
    base = L::broadcast(t0);
    total = L::broadcast(0.0);
    largestError = L::broadcast(0.0);
  }

  // One addend per lane; the order of the calls does not matter.
  void take(V m) {
    const V d = sub(add(base, m), base);
    total = add(total, d);
    largestError = largest(largestError, absLanes(sub(m, d)));
  }

  // The serial result T0 + m_1 + ... + m_k if the block was accepted.
  bool result(double* t) const {
    if (!eligible || !allLanes(less(largestError, L::broadcast(halfUlp)))) return false;
    const double sum = start + sumLanes(total);
    if (!(sum < limit)) return false;
    *t = sum;
    return true;
  }

  double start, limit, halfUlp;
  bool eligible;
  V base, total, largestError;
};

// The same rounded addends, measured before the running sum they join is
// known: against the bottom 2^e of a binade e that the sum is predicted to be
// in. For an addend 0 <= m < 2^e, fl(2^e + m) = 2^e + d with d the multiple of
// u = 2^(e-52) nearest to m (unless m is a tie), since 2^e + m lies in the
// binade; d = fl(2^e + m) - 2^e and m - d are exact (Sterbenz, Fast2Sum, as
// above). That d does not depend on which sum in the binade m joins, so if
// the running sum T before the run turns out to be in binade e, the run is
// accepted exactly as BlockSum would accept it from T: no tie and
// T + sum(d) < 2^(e+1); then T + sum(d) is the serial result, by the argument
// above. An addend m >= 2^e needs no test of its own: fl(2^e + m) >= 2^(e+1),
// so its d >= 2^e (rounding is monotonic), and T >= 2^e then puts
// T + sum(d) at or above 2^(e+1). Otherwise (another binade, a tie, a NaN or
// infinite addend, a crossing) the caller adds the run from its stored
// magnitudes instead.
template <class L>
struct BinadeSum {
  using V = typename L::V;

  // What a run leaves for the thread that adds it to T.
  struct Summary {
    uint64_t exponent;  // the exponent field of 2^e
    double rounded;     // sum(d)
    bool valid;         // no tie, binade far from the subnormals
  };

  // The exponent field of x's binade (with its sign bit, so never that of a
  // positive sum when x is negative).
  static uint64_t exponentOf(double x) {
    uint64_t bits;
    copyBytes(&bits, &x, sizeof bits);
    return bits & 0xfff0000000000000ull;
  }

  // 2^e for x in [2^e, 2^(e+1)) (0 for subnormals, infinity for NaN).
  static double bottomOf(double x) {
    const uint64_t bits = exponentOf(x) & 0x7ff0000000000000ull;
    double bottom;
    copyBytes(&bottom, &bits, sizeof bottom);
    return bottom;
  }

  // The block sum from 2^e: the same addends d, the same tie test.
  explicit BinadeSum(double predicted) : sum(bottomOf(predicted)) {}

  // One addend per lane; the order of the calls does not matter.
  void take(V m) { sum.take(m); }

  Summary summary() const {
    const bool valid = sum.eligible && allLanes(less(sum.largestError, L::broadcast(sum.halfUlp)));
    return Summary{exponentOf(sum.start), sumLanes(sum.total), valid};
  }

  BlockSum<L> sum;
};

// Adds a run summarised by BinadeSum to T when that is exact (see above):
// T in the summary's binade and T + sum(d) below its top. Returns false,
// leaving *t alone, otherwise.
inline bool addBinadeSum(double* t, uint64_t exponent, double rounded, bool valid) {
  if (!valid) return false;
  uint64_t bits;
  copyBytes(&bits, t, sizeof bits);
  if ((bits & 0xfff0000000000000ull) != exponent) return false;  // also refuses a negative or NaN T
  const uint64_t limitBits = exponent + (uint64_t(1) << 52);
  double limit;
  copyBytes(&limit, &limitBits, sizeof limit);
  const double sum = *t + rounded;
  if (!(sum < limit)) return false;
  *t = sum;
  return true;
}

// T after a block whose magnitudes, lane by lane, are in
// magnitudes[k * W + lane] for directions k = 0 .. n-1: the fast sum when it
// is exact, else the serial replay (lanes in storage order, k ascending).
// A NaN T stays NaN whatever is added.
template <class L>
inline double sumBlockMagnitudes(double t, const double* magnitudes, int32_t n) {
  constexpr int W = L::kWidth;
  if (t != t) return t;
  BlockSum<L> sum(t);
  for (int32_t k = 0; k < n; ++k) sum.take(L::load(magnitudes + int64_t(k) * W));
  if (sum.result(&t)) return t;
  for (int lane = 0; lane < W; ++lane) {
    for (int32_t k = 0; k < n; ++k) t = t + magnitudes[int64_t(k) * W + lane];
  }
  return t;
}

// Magnitudes a chunk of a run holds at least (where whole blocks allow), when
// T is added chunk by chunk.
constexpr int64_t kChunkMagnitudes = 4096;

// T after the magnitudes of a run of elements, as runElementBlocks leaves
// them: `blocks` blocks of W elements (block j at magnitudes + j * W * n,
// laid out as for sumBlockMagnitudes), then `tailElements` single elements
// (n magnitudes each, k ascending). The blocks are taken in chunks of about
// 4096 magnitudes, each tried as one block sum (exact when accepted,
// whatever the number of addends: the argument above needs no bound on it);
// a chunk that is not accepted (a binade crossing, a tie) goes block by
// block, so that one crossing costs one chunk's second pass, not the run's.
template <class L>
inline double sumRunMagnitudes(double t, const double* magnitudes, int64_t blocks, int64_t tailElements, int32_t n) {
  constexpr int W = L::kWidth;
  if (n <= 0) return t;
  const int64_t blockValues = int64_t(W) * n;
  const int64_t vectorValues = blocks * blockValues;
  const int64_t chunkBlocks = blockValues >= kChunkMagnitudes ? 1 : kChunkMagnitudes / blockValues;
  for (int64_t first = 0; first < blocks && t == t; first += chunkBlocks) {
    const int64_t count = blocks - first < chunkBlocks ? blocks - first : chunkBlocks;
    const double* chunk = magnitudes + first * blockValues;
    BlockSum<L> sum(t);
    for (int64_t i = 0; i + W <= count * blockValues; i += W) sum.take(L::load(chunk + i));
    if (!sum.result(&t)) {
      for (int64_t j = 0; j < count; ++j) t = sumBlockMagnitudes<L>(t, chunk + j * blockValues, n);
    }
  }
  const double* tail = magnitudes + vectorValues;
  for (int64_t i = 0; i < tailElements * n; ++i) t = t + tail[i];
  return t;
}

// ---- the per-element scheme over blocks of W elements ---------------------
//
// runElementBlocks drives one kernel K (a policy over lane type L) through
// elements begin, begin + W, ... while a whole block of W fits before `end`,
// and returns the first element not processed. Per block and direction it
// forms the response (K::response), its magnitude, the factor and the shrunk
// response t_k; K::project adds t_k into the block's back-projection sums and
// K::finish writes the block's requested outputs. When K reports T, the
// magnitudes are also written to `magnitudes` (block j of the run at
// magnitudes + j * W * n, direction k's lanes at k * W within it), for
// sumRunMagnitudes to add in storage order, and taken into *binade;
// otherwise `magnitudes` and `binade` are not touched (they may be null).
//
// Why stages. Response, root, quotient and shrunk response form one long
// dependent chain per direction, and the back-projection waits at its end;
// run in one loop, the waiting operations fill the processor's reorder and
// scheduling windows long before enough directions overlap to keep the
// root/division unit and the multipliers busy. So the scheme runs as four
// stages over four consecutive blocks in the same direction loop, each
// handing its values to the next through the scratch: (1) response and
// squared modulus of block j, (2) root of block j - 1, (3) factor of block
// j - 2, (4) shrunk response and back-projection of block j - 3. The four
// streams are independent, and every chain left in a stage starts from a
// load. Stage 3 keeps only the factor, so that nothing but its own store
// waits on the quotient, and the products with it join the multiplications
// of stage 4. Every value is formed by the same operations as in the plain
// scheme and each sum takes its directions in ascending order, so the bits do
// not change; T is added afterwards from the stored magnitudes.
//
// Scratch layout: four buffers of n directions, each direction 3 * W doubles
// (Re and Im of the response, then squared modulus / magnitude / factor of
// the block's lanes, overwritten in place by the later stages), within the
// first kBlockScratchPerDirection * n doubles of `scratch`.

template <class L, class K>
int64_t runElementBlocks(const K& kernel, const DirectionTable& table, double lambdaScalar, int64_t begin,
                         int64_t end, double* scratch, double* magnitudes, BinadeSum<L>* binade) {
  using V = typename L::V;
  constexpr int W = L::kWidth;
  constexpr int64_t kStride = 3 * W;
  static_assert(4 * kStride <= kBlockScratchPerDirection, "scratch too small for this lane width");
  const int32_t n = table.n;
  const V lambda = L::broadcast(lambdaScalar);
  double* buffers[4] = {nullptr, nullptr, nullptr, nullptr};
  if (scratch != nullptr && n > 0) {
    for (int b = 0; b < 4; ++b) buffers[b] = scratch + b * kStride * n;
  }

  // Stage 1: the response of direction k, kept with its squared modulus.
  auto respond = [&](const typename K::Inputs& x, int32_t k, double* buf) {
    V re, im;
    kernel.response(x, k, &re, &im);
    L::store(buf + k * kStride, re);
    L::store(buf + k * kStride + W, im);
    L::store(buf + k * kStride + 2 * W, squaredModulusLanes(re, im));
  };
  // Stage 2: the magnitude, in place, and in the block's part of `magnitudes` for T.
  auto root = [&](int32_t k, double* buf, double* blockMagnitudes) {
    const V m = sqrtLanes(L::load(buf + k * kStride + 2 * W));
    L::store(buf + k * kStride + 2 * W, m);
    if constexpr (K::kReportsTotal) {
      L::store(blockMagnitudes + int64_t(k) * W, m);
      binade->take(m);
    }
  };
  // Stage 3: the factor, in place of the magnitude.
  auto shrinkStage = [&](int32_t k, double* buf) {
    L::store(buf + k * kStride + 2 * W, shrinkFactorLanes<L>(L::load(buf + k * kStride + 2 * W), lambda));
  };
  // Stage 4: the shrunk response t = response * factor and the back-projection.
  auto project = [&](typename K::Sums& sums, int32_t k, const double* buf) {
    const V f = L::load(buf + k * kStride + 2 * W);
    kernel.project(sums, mul(L::load(buf + k * kStride), f), mul(L::load(buf + k * kStride + W), f), k);
  };

  const int64_t blocks = begin < end ? (end - begin) / W : 0;
  // Step j: stage 1 of block j, 2 of block j - 1, 3 of block j - 2, 4 of block j - 3.
  for (int64_t j = 0; j < blocks + 3; ++j) {
    const bool has1 = j < blocks, has2 = j >= 1 && j - 1 < blocks, has3 = j >= 2 && j - 2 < blocks, has4 = j >= 3;
    double* const b1 = buffers[j % 4];
    double* const b2 = buffers[(j + 3) % 4];
    double* const b3 = buffers[(j + 2) % 4];
    const double* const b4 = buffers[(j + 1) % 4];
    // Only formed when block j - 1 exists and there are directions (and so a place to point into).
    double* const m2 = (K::kReportsTotal && has2 && n > 0) ? magnitudes + (j - 1) * W * int64_t(n) : nullptr;
    typename K::Inputs x{};
    if (has1) x = kernel.load(begin + j * W);
    typename K::Sums sums{};
    if (has1 && has4) {
      for (int32_t k = 0; k < n; ++k) {
        // Stage 4 first: it stores nothing, so the compiler can keep its
        // broadcasts of cos and sin for stage 1 instead of loading them again
        // after the stores (the broadcasts compete with the multiplications).
        project(sums, k, b4);
        respond(x, k, b1);
        root(k, b2, m2);
        shrinkStage(k, b3);
      }
    } else {
      for (int32_t k = 0; k < n; ++k) {
        if (has1) respond(x, k, b1);
        if (has2) root(k, b2, m2);
        if (has3) shrinkStage(k, b3);
        if (has4) project(sums, k, b4);
      }
    }
    if (has4) kernel.finish(sums, begin + (j - 3) * W);
  }
  return begin + blocks * W;
}

}  // namespace
