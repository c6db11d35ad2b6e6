// The whole element pass of a kernel on one or more threads: segments taken in order, the running sum T added in storage order, bit for bit the serial result.
//
// A call's elements are cut into segments of consecutive elements: about a
// dozen a thread (balancedSegment below), at most segmentElements(n)
// (core/shrinkage.h) or what the table allows (table.segment). Every thread
// of the pool that runs the call (core/threads.h), the calling one included, takes
// the next segment in storage order from a shared counter, runs the block
// scheme of core/lanes.h over it (whole blocks of W lanes, then, in the last
// segment only, the elements that do not fill a block on the scalar lanes)
// and writes that segment's outputs; segments are disjoint, so every output
// element is formed by one thread exactly as in a serial pass.
//
// Why T is exact for every thread count. T is one running sum over all
// magnitudes in storage order. A thread writes its segment's magnitudes to
// one of its kSegmentsPerWorker sinks and marks the segment ready (its slot's
// `ready` stored with release order). Whichever thread holds the summing role
// (a try-lock) adds ready segments to T strictly in segment order, starting
// at `summed`, with sumRunMagnitudes (the exact block sum of core/lanes.h, or
// the serial replay: the same bits as adding them one by one), and publishes
// each with `summed` (release order); it stops at the first segment that is
// not ready. So T is formed by exactly the serial chain of additions from
// +0.0, in the same order, whatever the number of threads or their timing.
// A sink is reused only once `summed` has passed its segment (read with
// acquire order), so no magnitude is overwritten before it was added.
//
// Progress: a thread takes a new segment only with a free sink, so at most
// workers * kSegmentsPerWorker segments are taken and not yet summed, and
// the slots (one per such segment, indexed modulo their number) never mix
// two segments. The lowest unsummed segment is either being computed (its
// thread needs nothing from others) or ready, and then every thread that
// waits for a sink, finishes a segment or leaves tries the summing role, and
// the one releasing that role looks again for a segment that became ready
// meanwhile. No thread leaves before its own segments are summed, so T is
// complete once every thread that joined the call has left it (the calling
// thread waits for that, core/threads.h). A preempted thread delays the sum
// only past its own segment; the others go on computing into their other
// sinks meanwhile.
//
// What stays serial. Per segment, the summing role does one test and one
// addition when the segment's summary holds (its thread summarised its
// magnitudes against the binade T was predicted to be in before it). Where T
// may start in another binade than predicted or cross a power of two within
// the segment, the segment's own thread summarises its chunks (about 4096
// magnitudes each) against every binade T may be in, in parallel with the
// others; the summing role then adds one summary per chunk and goes back to
// the magnitudes only in a chunk that fits none: the one where T crosses a
// power of two or meets a tie. What is left to the summing role's own pass
// over a segment's magnitudes (chunk by chunk, each chunk one vector block
// sum, block by block only where it is not accepted): the first segment
// (T starts at +0.0, below every summary's range), and a segment whose
// prediction missed by more than its margin (3%), which inputs built for it
// cause and ordinary ones rarely do (measured with brevane at 512x512,
// n = 50, on 10 threads: 1.5% of the segments, nearly all among the first
// few of a call, where T is small and crosses a power of two every few
// segments).
//
// Tests that fail without this: the magnitude-sum tests of
// tests/kernels_test.cpp run ties, binade crossings, NaN, infinities,
// subnormal magnitudes and huge-then-tiny runs across many segments with 1,
// 2, 3, 7 and the default number of threads (with summing out of order, or
// without the wait for `summed`, they fail); ThreadedMagnitudeSum runs
// segments of many chunks with crossings at chunk and segment boundaries and
// ties against odd and even sums (a summary accepted across a tie, or a
// chunk that fits no summary left out, fails it); the ThreadSanitizer run of
// the same tests checks the publication. Summaries that are formed but not
// used, or a margin other than 1/32, change only the time a call takes:
// ThreadedKernels.MagnitudeSumUsesItsSummaries (tests/threads_test.cpp)
// counts, through the test build's hooks below, the segments and chunks
// added by their summaries and from their magnitudes and the chunk summaries
// formed, with segment 0 held back so that every other segment must predict T.
#pragma once

#include "core/lanes.h"
#include "core/test_seams.h"
#include "core/threads.h"


namespace {

// What the magnitude-sum seam reports (core/test_seams.h), once per segment, chunk or binade.
enum MagnitudeSumEvent {
  kSegmentAddedBySummary,      // a whole segment's blocks added with its summary
  kSegmentAddedFromMagnitudes, // ... from its stored magnitudes (its summary did not hold)
  kChunkAddedBySummary,        // a chunk added with one of its summaries
  kChunkAddedFromMagnitudes,   // a chunk that fits none of its summaries, added from its magnitudes
  kChunkBinadeSummarised,      // one chunk summarised against one candidate binade
};

inline void noteMagnitudeSum(MagnitudeSumEvent event) { seam::magnitudeSum(int(event)); }

inline void noteSegmentReady(int64_t segment) { seam::segmentReady(segment); }

// The range T may be in when a segment is added, around its prediction: 1/32
// below the predicted start and 1/32 above the predicted end (both factors
// are exact doubles). A wider or narrower margin changes only how often the
// chunks are summarised, never a bit.
constexpr double kPredictionLowFactor = 1.0 - 0x1p-5;
constexpr double kPredictionHighFactor = 1.0 + 0x1p-5;

// Scratch one extra worker may take at most, all extra workers together, so
// that huge direction counts do not multiply the table's memory by the
// thread count.
constexpr uint64_t kExtraScratchBudgetBytes = uint64_t(512) << 20;

// The summaries of one chunk of a segment's blocks against up to
// kCandidateBinades binades (exponent 0 marks an unused candidate): where T
// is near a power of two when the segment is done, or the segment is expected
// to carry it across one, T is added chunk by chunk, each against the
// candidate its running value is in, and a chunk that fits none is added
// from its magnitudes; the rest of the segment keeps its summaries.
constexpr int kCandidateBinades = 3;
struct ChunkSummary {
  uint64_t exponent[kCandidateBinades];
  double rounded[kCandidateBinades];
  double valid[kCandidateBinades];  // 1.0 or 0.0, so that the summary is a whole number of doubles
};
constexpr int64_t kMaxChunks = kChunkSummaryDoubles * int64_t(sizeof(double)) / int64_t(sizeof(ChunkSummary));
static_assert(kMaxChunks >= 16, "too few chunk summaries per segment");

// One taken segment's magnitudes, once ready, with the summary of its whole
// blocks' magnitudes against the binade its thread predicted for T, or
// (chunks != null) summaries of its chunks.
struct SegmentSlot {
  int64_t ready;  // s + 1 once segment s's magnitudes are in place (release / acquire)
  const double* magnitudes;
  int64_t blocks, tailElements;
  uint64_t exponent;
  double rounded;
  bool valid;
  const ChunkSummary* chunks;
  int64_t chunkBlocks;  // blocks per chunk (the last one may have fewer)
};

constexpr int kSegmentSlots = kMaxThreads * kSegmentsPerWorker;

// Progress shared by the threads of one call.
// The counters every thread touches sit on cache lines of their own (64
// bytes, the line of every processor these files run on), so that taking a
// segment, trying the summing role and publishing a sum do not slow each
// other down.
struct SegmentProgress {
  alignas(64) int64_t next;     // the next segment to take (atomic fetch-add)
  alignas(64) int64_t summed;   // segments whose magnitudes are in total (release / acquire)
  int64_t total;                // the bits of T after `summed` segments; written only by the summing role
  alignas(64) int64_t summing;  // 1 while a thread holds the summing role (exchange / release)
  alignas(64) SegmentSlot slots[kSegmentSlots];

  // Only what is read before it is written is set (the freestanding macOS
  // build has no memset for a whole-block clear): the slots of a call's
  // `segments` segments, not all of them, which a small call would pay for
  // (18 KiB written at every call).
  explicit SegmentProgress(int64_t segments) : next(0), summed(0), total(0), summing(0) {
    const int64_t used = segments < kSegmentSlots ? segments : kSegmentSlots;
    for (int64_t i = 0; i < used; ++i) slots[i].ready = 0;
  }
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
  CallStop* stop;  // null: the call runs to its end
  SegmentProgress progress;

  static void work(void* context, double* scratch) { static_cast<SegmentedPass*>(context)->run(scratch); }

  // Adds every ready segment, in order, to T, if no other thread is doing so.
  void sumReadySegments() {
    for (;;) {
      // Look before taking: a taken role is not fought over.
      if (atomicLoadAcquire(&progress.summing) != 0 || atomicExchangeAcquire(&progress.summing, 1) != 0) return;
      int64_t s = atomicLoadAcquire(&progress.summed);
      double t = bitsToDouble(atomicLoadAcquire(&progress.total));
      while (s < segments) {
        const SegmentSlot& slot = progress.slots[s % kSegmentSlots];
        if (atomicLoadAcquire(&slot.ready) != s + 1) break;
        // The summary when it holds (no magnitude is read again), else the stored magnitudes.
        const int64_t blockValues = int64_t(L::kWidth) * table.n;
        const int64_t vectorValues = slot.blocks * blockValues;
        if (slot.chunks != nullptr) {
          for (int64_t c = 0, first = 0; first < slot.blocks; ++c, first += slot.chunkBlocks) {
            const int64_t blocks = slot.blocks - first < slot.chunkBlocks ? slot.blocks - first : slot.chunkBlocks;
            const ChunkSummary& chunk = slot.chunks[c];
            bool added = false;
            for (int i = 0; i < kCandidateBinades && !added; ++i) {
              added = addBinadeSum(&t, chunk.exponent[i], chunk.rounded[i], chunk.valid[i] != 0.0);
            }
            noteMagnitudeSum(added ? kChunkAddedBySummary : kChunkAddedFromMagnitudes);
            if (!added) t = sumRunMagnitudes<L>(t, slot.magnitudes + first * blockValues, blocks, 0, table.n);
          }
        } else if (!addBinadeSum(&t, slot.exponent, slot.rounded, slot.valid)) {
          noteMagnitudeSum(kSegmentAddedFromMagnitudes);
          t = sumRunMagnitudes<L>(t, slot.magnitudes, slot.blocks, 0, table.n);
        } else {
          noteMagnitudeSum(kSegmentAddedBySummary);
        }
        // The last segment's elements after its whole blocks, one by one
        // (with no directions there are no magnitudes, and nothing to point into).
        if (table.n > 0) t = sumRunMagnitudes<L>(t, slot.magnitudes + vectorValues, 0, slot.tailElements, table.n);
        ++s;
        atomicStoreRelease(&progress.total, doubleToBits(t));
        atomicStoreRelease(&progress.summed, s);
      }
      atomicStoreRelease(&progress.summing, 0);
      // A segment that became ready after the last look, while its thread
      // found the role taken, must not be left behind.
      if (s >= segments || atomicLoadAcquire(&progress.slots[s % kSegmentSlots].ready) != s + 1) return;
    }
  }

  // T before segment s as it will probably be: T after the segments summed
  // so far, extrapolated by their average (exact when they are all of the
  // ones before s, as on one thread); when none is summed yet, s times
  // `own`, an estimate of one segment's sum (0 when there is none: no
  // prediction, the segment is then added from its stored magnitudes).
  double predictedTotalBefore(int64_t s, double own) {
    const int64_t summed = atomicLoadAcquire(&progress.summed);
    const double t = bitsToDouble(atomicLoadAcquire(&progress.total));
    if (summed <= 0) return own * double(s);
    if (summed >= s) return t;
    return t / double(summed) * double(s);
  }

  static double bitsToDouble(int64_t bits) {
    double d;
    copyBytes(&d, &bits, sizeof d);
    return d;
  }
  static int64_t doubleToBits(double d) {
    int64_t bits;
    copyBytes(&bits, &d, sizeof bits);
    return bits;
  }

  // Chunk summaries of a ready segment's blocks against every binade from
  // that of `low` to that of `high` (at most kCandidateBinades of them).
  void summariseChunks(SegmentSlot& slot, ChunkSummary* chunks, double low, double high) {
    constexpr int W = L::kWidth;
    const int64_t blockValues = int64_t(W) * table.n;
    int64_t chunkBlocks = kChunkMagnitudes / blockValues;
    if (chunkBlocks < 1) chunkBlocks = 1;
    if ((slot.blocks + chunkBlocks - 1) / chunkBlocks > kMaxChunks) chunkBlocks = (slot.blocks + kMaxChunks - 1) / kMaxChunks;
    double candidates[kCandidateBinades];
    int binades = 0;
    for (double bottom = low; binades < kCandidateBinades; bottom = bottom * 2.0) {
      candidates[binades++] = bottom;
      if (BinadeSum<L>::exponentOf(bottom) >= BinadeSum<L>::exponentOf(high)) break;
    }
    for (int64_t c = 0, first = 0; first < slot.blocks; ++c, first += chunkBlocks) {
      const int64_t blocks = slot.blocks - first < chunkBlocks ? slot.blocks - first : chunkBlocks;
      const double* values = slot.magnitudes + first * blockValues;
      ChunkSummary& chunk = chunks[c];
      for (int i = 0; i < kCandidateBinades; ++i) {
        chunk.exponent[i] = 0;
        chunk.valid[i] = 0.0;
      }
      for (int i = 0; i < binades; ++i) {
        BinadeSum<L> sum(candidates[i]);
        for (int64_t v = 0; v + W <= blocks * blockValues; v += W) sum.take(L::load(values + v));
        const typename BinadeSum<L>::Summary summary = sum.summary();
        chunk.exponent[i] = summary.exponent;
        chunk.rounded[i] = summary.rounded;
        chunk.valid[i] = summary.valid ? 1.0 : 0.0;
        noteMagnitudeSum(kChunkBinadeSummarised);
      }
    }
    slot.chunkBlocks = chunkBlocks;
    slot.chunks = chunks;
  }

  static void pause(int* spins) {
    if (++*spins < 64) {
      cpuRelax();
    } else {
      yieldThread();
    }
  }

  // What one thread keeps while it runs segments: the kSegmentsPerWorker
  // sinks of its scratch (stored magnitudes of a segment, then the chunk
  // summaries of them) and the segment each holds until it is added to T.
  struct Sinks {
    double* magnitudes[kSegmentsPerWorker] = {};
    ChunkSummary* chunkSummaries[kSegmentsPerWorker] = {};
    int64_t held[kSegmentsPerWorker];  // the segment in each sink, -1 when free
  };

  // Step 1: the thread's sinks, laid out after the block stages' scratch
  // (none without scratch: no directions, nothing to store).
  Sinks bindSinks(double* scratch) const {
    Sinks sinks;
    const int64_t largest = table.segment;
    for (int i = 0; i < kSegmentsPerWorker; ++i) {
      sinks.held[i] = -1;
      if (scratch != nullptr) {
        double* const block =
            scratch + int64_t(kBlockScratchPerDirection) * table.n + i * (largest * table.n + kChunkSummaryDoubles);
        sinks.magnitudes[i] = block;
        sinks.chunkSummaries[i] = reinterpret_cast<ChunkSummary*>(block + largest * table.n);
      }
    }
    return sinks;
  }

  // Step 2: a sink whose segment is already in T, summing ready segments
  // while there is none (with T not formed, any sink will do).
  int freeSink(const Sinks& sinks) {
    if constexpr (!Wide::kReportsTotal) return 0;
    for (int spins = 0;; pause(&spins)) {
      const int64_t summed = atomicLoadAcquire(&progress.summed);
      for (int i = 0; i < kSegmentsPerWorker; ++i) {
        if (sinks.held[i] < summed) return i;
      }
      sumReadySegments();
    }
  }

  // Step 3: segment s's elements: its whole blocks on the wide lanes, summed
  // against the binade T is predicted to start in, then the elements after
  // them on the scalar lanes (the last segment's), their magnitudes stored
  // after the blocks'. Returns where the tail began.
  int64_t computeSegment(int64_t s, double* scratch, double* magnitudes, BinadeSum<L>* binade) const {
    const int64_t begin = s * segment;
    const int64_t end = begin + segment < count ? begin + segment : count;
    const int64_t tail = runElementBlocks<L>(wide, table, lambda, begin, end, scratch, magnitudes, binade);
    double* const tailMagnitudes = magnitudes == nullptr ? nullptr : magnitudes + (tail - begin) * table.n;
    BinadeSum<ScalarLanes> unused(0.0);
    runElementBlocks<ScalarLanes>(narrow, table, lambda, tail, end, scratch, tailMagnitudes, &unused);
    return tail;
  }

  // Step 4: segment s made ready for T: its slot points at its magnitudes
  // with its summary; where T may start in another binade than the one
  // summarised against, or cross into the next within the segment (the
  // prediction, made again now that more is summed and the segment's own
  // sum, about sum(d), is known), its chunks are summarised against every
  // binade T may be in, from this thread's own cache. On one thread, and
  // whenever the segment is the next to be added, the prediction is exact.
  void publishSegment(int64_t s, int64_t tail, double* magnitudes, ChunkSummary* chunks,
                      const typename BinadeSum<L>::Summary& summary) {
    const int64_t begin = s * segment;
    const int64_t end = begin + segment < count ? begin + segment : count;
    SegmentSlot& slot = progress.slots[s % kSegmentSlots];
    slot.magnitudes = magnitudes;
    slot.blocks = (tail - begin) / L::kWidth;
    slot.tailElements = end - tail;
    slot.chunks = nullptr;
    if (atomicLoadAcquire(&progress.summed) != s) {
      const double predicted = predictedTotalBefore(s, summary.rounded);
      const double low = predicted * kPredictionLowFactor, high = (predicted + summary.rounded) * kPredictionHighFactor;
      const bool elsewhere =
          BinadeSum<L>::exponentOf(low) != summary.exponent || BinadeSum<L>::exponentOf(high) != summary.exponent;
      if (elsewhere && low >= kSmallestBlockStart && high < positiveInfinity()) summariseChunks(slot, chunks, low, high);
    }
    slot.exponent = summary.exponent;
    slot.rounded = summary.rounded;
    slot.valid = summary.valid;
    noteSegmentReady(s);
    atomicStoreRelease(&slot.ready, s + 1);
  }

  // Step 5: the thread leaves only when its own segments are in T.
  void finishOwnSegments(const Sinks& sinks) {
    int64_t last = -1;
    for (int i = 0; i < kSegmentsPerWorker; ++i) last = sinks.held[i] > last ? sinks.held[i] : last;
    for (int spins = 0; atomicLoadAcquire(&progress.summed) <= last; pause(&spins)) sumReadySegments();
  }

  // One thread's part of the pass: segments taken in turn until none is
  // left (or the call is stopped), each computed, then published and T
  // carried on as far as the ready segments allow.
  void run(double* scratch) {
    Sinks sinks = bindSinks(scratch);
    // The calling thread is the one given the table's scratch (runOnWorkers'
    // callerScratch); with no directions there is none, and such a call is
    // one short pass that is not worth stopping.
    const bool callingThread = scratch != nullptr && scratch == table.scratch;
    for (;;) {
      // Before a segment is taken: every taken segment is finished and added
      // to T, so threads waiting for it are never left behind.
      if (pollCallStop(stop, callingThread)) break;
      const int sink = freeSink(sinks);
      const int64_t s = atomicFetchAdd(&progress.next, 1);
      if (s >= segments) break;
      BinadeSum<L> binade(Wide::kReportsTotal ? predictedTotalBefore(s, 0.0) : 0.0);
      const int64_t tail = computeSegment(s, scratch, sinks.magnitudes[sink], &binade);
      if constexpr (Wide::kReportsTotal) {
        publishSegment(s, tail, sinks.magnitudes[sink], sinks.chunkSummaries[sink], binade.summary());
        sinks.held[sink] = s;
        sumReadySegments();
      }
    }
    if constexpr (Wide::kReportsTotal) finishOwnSegments(sinks);
  }
};

// The default segment of a call on `threads` threads: about
// kSegmentsPerThread segments a thread, so that threads that start late or
// are held up leave little imbalance, but at least kMinimumSegmentMagnitudes
// element-directions, so that taking and summing a segment stays cheap
// beside computing it; at most `largest` (table.segment). A multiple of 4.
constexpr int64_t kSegmentsPerThread = 12;
constexpr int64_t kMinimumSegmentMagnitudes = 4096;
inline int64_t balancedSegment(int64_t count, int32_t n, int threads, int64_t largest) {
  if (threads <= 1) return largest;
  const int64_t directions = n > 0 ? n : 1;
  int64_t segment = count / (int64_t(threads) * kSegmentsPerThread) + 1;
  const int64_t smallest = kMinimumSegmentMagnitudes / directions + 1;
  if (segment < smallest) segment = smallest;
  segment = (segment + 3) / 4 * 4;
  return segment < largest ? segment : largest;
}

// Runs the element pass of one call: blocks of L's lanes with `wide`, the
// elements after the last whole block with `narrow` (the same kernel on the
// scalar lanes), on up to `threads` threads, `segment` elements at a time
// (0: balancedSegment; else rounded down to a multiple of 4 within [4,
// table.segment], so that one segment's magnitudes fit the scratch).
// Returns T (+0.0 when the kernel reports none, or when there are no elements
// or directions). With `stop` (core/threads.h), the calling thread asks the
// host's check before each segment it takes; once the call has stopped, no
// thread takes another segment, and the outputs and T are incomplete.
template <class L, class Wide, class Narrow>
double runElementPass(const Wide& wide, const Narrow& narrow, const DirectionTable& table, double lambda,
                      int64_t count, int threads, int64_t segment, CallStop* stop = nullptr) {
  static_assert(segmentElements(1) % 4 == 0 && 4 % L::kWidth == 0, "segments must hold whole blocks");
  const int64_t largest = table.segment;
  if (segment <= 0) segment = balancedSegment(count, table.n, threads, largest);
  if (segment > largest) {
    segment = largest;
  } else {
    segment = segment < 4 ? 4 : segment / 4 * 4;
  }
  if (count <= 0) return 0.0;
  const int64_t segments = (count - 1) / segment + 1;
  SegmentedPass<L, Wide, Narrow> pass{wide, narrow, table, lambda, count, segment, segments, stop, SegmentProgress(segments)};
  const uint64_t scratchDoubles = workerScratchDoubles(table.n, table.segment);
  int64_t workers = threads < 1 ? 1 : threads;
  if (workers > segments) workers = segments;
  if (scratchDoubles > 0) {
    const uint64_t affordable = kExtraScratchBudgetBytes / (scratchDoubles * sizeof(double));
    if (uint64_t(workers - 1) > affordable) workers = int64_t(affordable) + 1;
  }
  runOnWorkers(int(workers), scratchDoubles, &SegmentedPass<L, Wide, Narrow>::work, &pass, table.scratch);
  return SegmentedPass<L, Wide, Narrow>::bitsToDouble(pass.progress.total);
}

}  // namespace
