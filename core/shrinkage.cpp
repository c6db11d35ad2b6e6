// Direction table, shrink rule, magnitude and normalisation of the shrinkage core.
#include "core/shrinkage.h"

#include "core/lanes.h"
#include "core/test_seams.h"


namespace {

void* allocateTableBlock(size_t bytes) {
  bool taken = false;
  void* block = seam::tableBlock(bytes, &taken);
  return taken ? block : platform::allocate(bytes);
}

void releaseTableBlock(void* block) {
  if (!seam::tableBlockTakenBack(block)) platform::release(block);
}

void emptyTable(int32_t n, DirectionTable* table) {
  table->n = n;
  table->c = nullptr;
  table->s = nullptr;
  table->wide = nullptr;
  table->scratch = nullptr;
  table->segment = segmentElements(n);
}

}  // namespace

bool buildDirectionTable(int32_t n, DirectionTable* table, int64_t elements) {
  emptyTable(n, table);
  if (n <= 0) return true;
  table->segment = segmentCapacity(n, elements);

  // c, s, their wide copies, a gap and the kernels' scratch share one block of
  // tableDoubles(n, elements) doubles. n < 2^31, so the count (below 2^38) fits in 64
  // bits; refuse sizes that do not fit in size_t (32-bit hosts) instead of
  // wrapping.
  const uint64_t doubles = tableDoubles(n, elements);
  if (doubles > uint64_t(SIZE_MAX) / sizeof(double)) return false;
  double* block = static_cast<double*>(allocateTableBlock(size_t(doubles) * sizeof(double)));
  if (block == nullptr) return false;

  table->c = block;
  table->s = block + n;
  table->wide = block + 2 * int64_t(n);
  table->scratch = block + tableScratchOffsetDoubles(n);
  const double count = double(n);
  for (int32_t k = 0; k < n; ++k) {
    // theta_k = ((k * 2.0) / n) * kPiApprox, in exactly this arrangement:
    // others change the last bits of the angles.
    const double theta = ((double(k) * 2.0) / count) * kPiApprox;
    table->c[k] = platform::cosine(theta);
    table->s[k] = platform::sine(theta);
    setWidePair(table->wide, k, table->c[k], table->s[k]);
  }
  return true;
}

void releaseDirectionTable(DirectionTable* table) {
  releaseTableBlock(table->c);
  emptyTable(table->n, table);
}

double shrinkFactor(double m, double lambda) { return shrinkFactorLanes<ScalarLanes>(m, lambda); }

double responseMagnitude(double re, double im) { return magnitudeLanes(re, im); }

double normalisationSum(const DirectionTable& table, NormalisationTerm term) {
  double sum = 0.0;
  for (int32_t k = 0; k < table.n; ++k) {
    const double c = table.c[k];
    const double s = table.s[k];
    switch (term) {
      case NormalisationTerm::kCosSquared:
        sum = sum + c * c;
        break;
      case NormalisationTerm::kCosSquaredSinSquared:
        sum = sum + ((c * c) * s) * s;
        break;
      case NormalisationTerm::kCosSixth:
        sum = sum + ((((c * c) * c) * c) * c) * c;
        break;
    }
  }
  return sum;
}

double normalisationScale(double sum) { return 1.0 / sum; }
