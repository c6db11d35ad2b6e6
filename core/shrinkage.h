// Shrinkage core shared by the four functions: complex views in either layout, direction table, shrink rule, normalisation.
//
// Everything here works on plain arrays of doubles and never sees the host's
// array type. Arithmetic is IEEE double with rounding to nearest; every
// product, quotient and sum is rounded on its own, in the order documented
// below (the build disables contraction into fused multiply-add).
#pragma once

#include "core/platform.h"

// The double nearest to 3.1415926535. It stands for pi in the angle formula;
// it is about 9.0e-11 below pi and that deviation is part of every result.
constexpr double kPiApprox = 3.1415926535;

// Where the parts of a complex matrix lie, in the host's column-major order.
enum class ComplexLayout {
  kSplit,        // two arrays: element e is (re[e], im[e])
  kInterleaved,  // one array of (re, im) pairs: element e is (pairs[2e], pairs[2e + 1])
};

// A complex matrix seen through its layout: element e is (re[s * e], im[s * e])
// with stride s = 1 for the split layout (re and im are the two arrays) and
// s = 2 for the interleaved one (re points at the pairs, im = re + 1). The
// layout and the element count travel beside the view, in the call; every
// view of one call has argument 1's size and the call's layout. For an empty
// matrix the pointers may be null and are never dereferenced.
struct ComplexView {
  const double* re;
  const double* im;
};

// The writable form of ComplexView, for output matrices. Output views never
// alias input views (outputs are freshly created by the host).
struct MutableComplexView {
  double* re;
  double* im;
};

// The views of an interleaved array of pairs (null for an empty matrix).
inline ComplexView interleavedView(const double* pairs) {
  return {pairs, pairs != nullptr ? pairs + 1 : nullptr};
}
inline MutableComplexView interleavedView(double* pairs) {
  return {pairs, pairs != nullptr ? pairs + 1 : nullptr};
}

// The n sampled directions of one call: c[k] = cos(theta_k), s[k] = sin(theta_k),
// theta_k = ((k * 2.0) / n) * kPiApprox, for k = 0 .. n-1 in ascending k.
// For n <= 0 the table is empty: n is kept as given, c and s are null.
// `scratch` holds tableScratchDoubles(n, segment) doubles for the kernels:
// the calling thread's worker scratch (workerScratchDoubles(n, segment), see
// below), then the weighted kernel's two weights per direction, four copies
// of each. It is null when n <= 0. `segment` is the most elements a segment
// of a call with this table may have (segmentCapacity).
// `wide` holds c[k] and s[k] again, kWideLanes copies each (the pair of
// direction k, widePair below), so that every lane width loads them as a
// vector instead of broadcasting them; null when n <= 0.
struct DirectionTable {
  int32_t n;
  double* c;
  double* s;
  double* wide;
  double* scratch;
  int64_t segment;
};

// The wide layout of `wide` and of the weighted kernel's weights: for each
// direction a pair of values, each copied into the widest path's lanes, the
// first pair member in pair[0 .. kWideLanes - 1], the second after it.
constexpr int kWideLanes = 4;
constexpr int64_t kWidePairDoubles = 2 * kWideLanes;
// Direction k's pair in such a block (its first member; the second is
// kWideLanes further).
inline double* widePair(double* block, int32_t k) { return block + kWidePairDoubles * int64_t(k); }
inline const double* widePair(const double* block, int32_t k) { return block + kWidePairDoubles * int64_t(k); }
// Fills direction k's pair in a wide block with first and second.
inline void setWidePair(double* block, int32_t k, double first, double second) {
  double* pair = widePair(block, k);
  for (int lane = 0; lane < kWideLanes; ++lane) {
    pair[lane] = first;
    pair[kWideLanes + lane] = second;
  }
}

// Doubles per direction of the kernels' block stages: four buffers of three
// values (a response's two parts, then its squared modulus, magnitude or
// factor) for each lane of the widest path (4 lanes). See core/lanes.h.
constexpr int kBlockScratchPerDirection = 4 * 3 * 4;

// Magnitudes one segment of a call holds for the running sum T (about 512 KiB).
constexpr int64_t kSegmentMagnitudes = int64_t(1) << 16;

// Elements per segment, the unit of work a thread takes (see core/parallel.h):
// a multiple of 4 (every lane width), at least 16, about kSegmentMagnitudes
// magnitudes for n > 0.
constexpr int64_t segmentElements(int32_t n) {
  return n <= 0 ? kSegmentMagnitudes
                : (kSegmentMagnitudes / n >= 16 ? (kSegmentMagnitudes / n) / 4 * 4 : int64_t(16));
}

// Segments' magnitudes one worker can hold at once (its own, waiting to be
// added to T, and the next one it computes).
constexpr int kSegmentsPerWorker = 4;

// Doubles kept per segment for the summaries of its chunks of magnitudes
// (see core/parallel.h).
constexpr int64_t kChunkSummaryDoubles = 32 * 8;

// The most elements a segment needs for calls of `elements` elements and n
// directions: segmentElements(n), or fewer for a smaller call (`elements`
// rounded up to a multiple of 4, at least 4), so that a small call's scratch
// is small too.
constexpr int64_t segmentCapacity(int32_t n, int64_t elements) {
  return elements >= segmentElements(n) - 3 ? segmentElements(n) : (elements <= 4 ? 4 : (elements + 3) / 4 * 4);
}

// Doubles of one worker's scratch, for segments of up to `segment` elements:
// the block stages' buffers, then room for kSegmentsPerWorker segments'
// magnitudes and their chunk summaries. 0 when n <= 0.
constexpr uint64_t workerScratchDoubles(int32_t n, int64_t segment) {
  return n <= 0 ? 0
                : uint64_t(kBlockScratchPerDirection) * uint64_t(n) +
                      uint64_t(kSegmentsPerWorker) * (uint64_t(segment) * uint64_t(n) + uint64_t(kChunkSummaryDoubles));
}

// Doubles (128 bytes) left unused between the table's parts that threads
// read and the calling thread's scratch, which it writes all the time: on
// one cache line (or an adjacent-line prefetch pair) they would bounce
// between cores at every block.
constexpr uint64_t kCacheGapDoubles = 16;

// Doubles of DirectionTable::scratch: one worker's scratch, a gap, then the
// weighted kernel's weights (two per direction, four copies each). 0 when
// n <= 0.
constexpr uint64_t tableScratchDoubles(int32_t n, int64_t segment) {
  return n <= 0 ? 0 : workerScratchDoubles(n, segment) + kCacheGapDoubles + uint64_t(kWidePairDoubles) * uint64_t(n);
}

// The weighted kernel's weights within DirectionTable::scratch.
constexpr uint64_t weightsOffsetDoubles(int32_t n, int64_t segment) {
  return workerScratchDoubles(n, segment) + kCacheGapDoubles;
}

// Where DirectionTable::scratch starts in the table's heap block: after c,
// s, wide and a gap.
constexpr uint64_t tableScratchOffsetDoubles(int32_t n) { return 10 * uint64_t(n) + kCacheGapDoubles; }

// Doubles of the one heap block of a table for calls of `elements` elements:
// c, s, wide, a gap and scratch.
constexpr uint64_t tableDoubles(int32_t n, int64_t elements) {
  return n <= 0 ? 0 : tableScratchOffsetDoubles(n) + tableScratchDoubles(n, segmentCapacity(n, elements));
}

// The element count for which a table serves calls of any size.
constexpr int64_t kAnyElementCount = INT64_MAX;

// Builds the table of n directions, for calls of up to `elements` elements
// (any count with kAnyElementCount; a larger call still runs, in segments of
// table.segment elements), into *table (one heap block for all arrays).
// n <= 0: an empty table, allocates nothing, returns true.
// Returns false, with an empty table (null arrays) and nothing allocated, when
// the memory cannot be had; the byte count is computed without overflow.
bool buildDirectionTable(int32_t n, DirectionTable* table, int64_t elements = kAnyElementCount);

// Releases what buildDirectionTable allocated and empties the table. Safe on an
// empty table and on a table that was already released.
void releaseDirectionTable(DirectionTable* table);

// The factor by which a response of magnitude m is scaled:
//   d = m - lambda; d = (d > 0) ? d : 0.0; factor = (m > lambda) ? d / m : 0.0.
// m is a magnitude (>= 0, +inf or NaN); lambda is any double. m == lambda
// gives 0; a NaN m or lambda gives 0; m = +inf with finite lambda gives NaN
// (inf / inf); a zero m with a negative lambda gives +inf.
double shrinkFactor(double m, double lambda);

// The magnitude of a response: sqrt(re * re + im * im), two products, one sum
// and a correctly rounded square root, without rescaling (overflows to +inf
// above about 1.34e154).
double responseMagnitude(double re, double im);

// The per-direction normalisation terms, each multiplied left to right.
enum class NormalisationTerm {
  kCosSquared,           // c * c                    (first degree)
  kCosSquaredSinSquared, // ((c * c) * s) * s        (second degree, weighted second degree)
  kCosSixth,             // c * c * c * c * c * c    (third degree)
};

// S = 0.0, then S = S + term(k) for k = 0 .. n-1 in ascending k: one running
// sum. An empty table gives 0.0.
double normalisationSum(const DirectionTable& table, NormalisationTerm term);

// g = 1.0 / S, one division without a guard: S = 0 gives +infinity.
double normalisationScale(double sum);
