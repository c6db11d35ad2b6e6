// The whole element pass of a kernel on one or more threads: segments taken in order, the running sum T added in storage order, bit for bit the serial result.
//
// A call's elements are cut into segments of segmentElements(n) consecutive
// elements (core/shrinkage.h). Every thread, the calling one included, takes
// the next segment in storage order from a shared counter, runs the block
// scheme of core/lanes.h over it (whole blocks of W lanes, then, in the last
// segment only, the elements that do not fill a block on the scalar lanes)
// and writes that segment's outputs; segments are disjoint, so every output
// element is formed by one thread exactly as in a serial pass.
//
// Why T is exact for every thread count. T is one running sum over all
// magnitudes in storage order. A thread keeps its segment's magnitudes in
// its own scratch; when the segment is done it waits until every earlier
// segment has been added (a counter published with release order, read with
// acquire order, so the sum written before it is seen), adds its own
// magnitudes to T with sumRunMagnitudes (the exact block sum of core/lanes.h,
// or the serial replay: the same bits as adding them one by one) and
// publishes T and the counter. Segments are taken in increasing order, so
// the earliest unfinished one never waits for a later one: no deadlock. So T
// is formed by exactly the serial chain of additions, starting from +0.0,
// in the same order, whatever the number of threads or the timing.
// Tests that fail without this: the magnitude-sum tests of
// tests/kernels_test.cpp run ties, binade crossings, NaN, infinities,
// subnormal magnitudes and huge-then-tiny runs across several segments with
// 1, 2, 3, 7 and the default number of threads; the ThreadSanitizer run of
// the same tests sees the publication.
#pragma once

#include "core/lanes.h"
#include "core/threads.h"

namespace {

// Scratch one extra worker may take at most, all extra workers together, so
// that huge direction counts do not multiply the table's memory by the
// thread count.
constexpr uint64_t kExtraScratchBudgetBytes = uint64_t(512) << 20;

// Progress shared by the threads of one call.
struct SegmentProgress {
  int64_t next;    // the next segment to take (atomic fetch-add)
  int64_t summed;  // segments whose magnitudes are in total (release / acquire)
  double total;    // T after `summed` segments; written only by the thread that publishes them
};

template <class L, class Wide, class Narrow>
struct SegmentedPass {
  const Wide& wide;
  const Narrow& narrow;
  const DirectionTable& table;
  double lambda;
  int64_t count;
  int64_t segment;
  int64_t segments;
  SegmentProgress progress;

  static void work(void* context, double* scratch) { static_cast<SegmentedPass*>(context)->run(scratch); }

  void run(double* scratch) {
    constexpr int W = L::kWidth;
    const int32_t n = table.n;
    double* const magnitudes = scratch == nullptr ? nullptr : scratch + int64_t(kBlockScratchPerDirection) * n;
    for (;;) {
      const int64_t s = atomicFetchAdd(&progress.next, 1);
      if (s >= segments) return;
      const int64_t begin = s * segment;
      const int64_t end = begin + segment < count ? begin + segment : count;
      const int64_t tail = runElementBlocks<L>(wide, table, lambda, begin, end, scratch, magnitudes);
      double* const tailMagnitudes = magnitudes == nullptr ? nullptr : magnitudes + (tail - begin) * n;
      runElementBlocks<ScalarLanes>(narrow, table, lambda, tail, end, scratch, tailMagnitudes);
      if constexpr (Wide::kReportsTotal) {
        for (int spins = 0; atomicLoadAcquire(&progress.summed) != s; ++spins) {
          if (spins < 64) {
            cpuRelax();
          } else {
            yieldThread();
          }
        }
        progress.total = sumRunMagnitudes<L>(progress.total, magnitudes, (tail - begin) / W, end - tail, n);
        atomicStoreRelease(&progress.summed, s + 1);
      }
    }
  }
};

// Runs the element pass of one call: blocks of L's lanes with `wide`, the
// elements after the last whole block with `narrow` (the same kernel on the
// scalar lanes), on up to `threads` threads, `segment` elements at a time
// (0: segmentElements(n); else rounded down to a multiple of 4 within [4,
// segmentElements(n)], so that one segment's magnitudes fit the scratch).
// Returns T (+0.0 when the kernel reports none, or when there are no elements
// or directions).
template <class L, class Wide, class Narrow>
double runElementPass(const Wide& wide, const Narrow& narrow, const DirectionTable& table, double lambda,
                      int64_t count, int threads, int64_t segment) {
  static_assert(segmentElements(1) % 4 == 0 && 4 % L::kWidth == 0, "segments must hold whole blocks");
  const int64_t largest = segmentElements(table.n);
  if (segment <= 0 || segment > largest) {
    segment = largest;
  } else {
    segment = segment < 4 ? 4 : segment / 4 * 4;
  }
  SegmentedPass<L, Wide, Narrow> pass{wide, narrow, table, lambda, count, segment, 0, {0, 0, 0.0}};
  if (count <= 0) return 0.0;
  pass.segments = (count - 1) / pass.segment + 1;
  const uint64_t scratchDoubles = workerScratchDoubles(table.n);
  int64_t workers = threads < 1 ? 1 : threads;
  if (workers > pass.segments) workers = pass.segments;
  if (scratchDoubles > 0) {
    const uint64_t affordable = kExtraScratchBudgetBytes / (scratchDoubles * sizeof(double));
    if (uint64_t(workers - 1) > affordable) workers = int64_t(affordable) + 1;
  }
  runOnWorkers(int(workers), scratchDoubles, &SegmentedPass<L, Wide, Narrow>::work, &pass, table.scratch);
  return pass.progress.total;
}

}  // namespace
