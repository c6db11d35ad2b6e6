// Unit tests of the shrinkage core: direction table, shrink rule, magnitude, normalisation, direction-count conversion, kernel path choice, the huge-page interior of a block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gateway/frame.h"
#include "tests/support/kernel_fixture.h"

namespace {

using test::bitsOf;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DirectionTable, FirstDirectionIsExactlyTheXAxis) {
  for (int32_t n : {1, 2, 3, 50, 180}) {
    const test::Table table(n);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(bitsOf(table.get().c[0]), bitsOf(1.0)) << n;
    EXPECT_EQ(bitsOf(table.get().s[0]), bitsOf(0.0)) << n;
  }
}

// theta_k = ((k * 2.0) / n) * kPiApprox; for each n the test first finds a k
// where another arrangement gives other angle bits, so the check has teeth.
TEST(DirectionTable, AnglesFollowTheFixedArrangement) {
  for (int32_t n : {7, 50, 180}) {
    const test::Table table(n);
    bool arrangementsDiffer = false;
    for (int32_t k = 0; k < n; ++k) {
      const double theta = ((double(k) * 2.0) / double(n)) * kPiApprox;
      const double other = double(k) * (2.0 * kPiApprox / double(n));
      const double another = (2.0 * double(k) * kPiApprox) / double(n);
      if (bitsOf(std::cos(other)) != bitsOf(std::cos(theta)) ||
          bitsOf(std::cos(another)) != bitsOf(std::cos(theta)))
        arrangementsDiffer = true;
      EXPECT_EQ(bitsOf(table.get().c[k]), bitsOf(std::cos(theta))) << "n=" << n << " k=" << k;
      EXPECT_EQ(bitsOf(table.get().s[k]), bitsOf(std::sin(theta))) << "n=" << n << " k=" << k;
    }
    EXPECT_TRUE(arrangementsDiffer) << "fixture: no k distinguishes the arrangements for n=" << n;
  }
}

TEST(DirectionTable, PiApproxIsTheTenDigitValue) {
  EXPECT_EQ(bitsOf(kPiApprox), bitsOf(3.1415926535));
  EXPECT_NEAR(M_PI - kPiApprox, 8.979e-11, 1e-14);
}

TEST(DirectionTable, NoDirectionsAllocateNothing) {
  for (int32_t n : {0, -1, -3, std::numeric_limits<int32_t>::min()}) {
    const test::Table table(n);
    EXPECT_TRUE(table.ok());
    EXPECT_EQ(table.get().n, n);
    EXPECT_EQ(table.get().c, nullptr);
    EXPECT_EQ(table.get().s, nullptr);
    EXPECT_EQ(table.get().scratch, nullptr);
  }
}

TEST(DirectionTable, ReleaseTwiceIsHarmless) {
  DirectionTable table;
  ASSERT_TRUE(buildDirectionTable(5, &table));
  releaseDirectionTable(&table);
  releaseDirectionTable(&table);
  EXPECT_EQ(table.c, nullptr);
}

struct FactorCase {
  double m, lambda, expected;
  const char* what;
};

TEST(ShrinkFactor, Rule) {
  const FactorCase cases[] = {
      {1.0, 1.0, 0.0, "m equal to lambda gives 0"},
      {0.5, 1.0, 0.0, "below the threshold"},
      {0.0, 0.0, 0.0, "zero response, zero threshold"},
      {3.0, 0.0, 1.0, "lambda 0 keeps the response"},
      {kNaN, 1.0, 0.0, "NaN magnitude"},
      {2.0, kNaN, 0.0, "NaN threshold"},
      {2.0, kInf, 0.0, "infinite threshold"},
      {kInf, kInf, 0.0, "infinite magnitude and threshold"},
      {2.0, -1.0, 1.5, "negative lambda exceeds 1"},
      {0.0, -1.0, kInf, "zero response, negative lambda"},
      {4.9406564584124654e-324, 0.0, 1.0, "subnormal magnitude"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitsOf(shrinkFactor(c.m, c.lambda)), bitsOf(c.expected)) << c.what;
  }
  EXPECT_TRUE(std::isnan(shrinkFactor(kInf, 1.0))) << "inf / inf";
}

// (m - lambda) / m and 1 - lambda / m differ in the last bit for many pairs;
// the rule is the subtraction, then the division.
TEST(ShrinkFactor, SubtractsThenDivides) {
  int distinguishing = 0;
  for (int i = 1; i < 200; ++i) {
    const double m = 1.0 + i * 0.37;
    const double lambda = 0.3 + i * 0.011;
    const double expected = (m - lambda) / m;
    EXPECT_EQ(bitsOf(shrinkFactor(m, lambda)), bitsOf(expected)) << m << " " << lambda;
    if (bitsOf(expected) != bitsOf(1.0 - lambda / m)) ++distinguishing;
  }
  EXPECT_GT(distinguishing, 0) << "fixture: no pair distinguishes the two forms";
}

TEST(ResponseMagnitude, PlainRootOfSquares) {
  EXPECT_EQ(responseMagnitude(3.0, 4.0), 5.0);
  EXPECT_EQ(bitsOf(responseMagnitude(-0.0, 0.0)), bitsOf(0.0));
  EXPECT_EQ(responseMagnitude(1.5e154, 0.0), kInf) << "no rescaling: the square overflows";
  EXPECT_TRUE(std::isnan(responseMagnitude(kNaN, 1.0)));
}

TEST(Normalisation, SumsForSmallCounts) {
  struct Case {
    int32_t n;
    NormalisationTerm term;
    double expected, tolerance;
  };
  const Case cases[] = {
      {0, NormalisationTerm::kCosSquaredSinSquared, 0.0, 0.0},
      {-4, NormalisationTerm::kCosSixth, 0.0, 0.0},
      {1, NormalisationTerm::kCosSquaredSinSquared, 0.0, 0.0},
      {2, NormalisationTerm::kCosSquaredSinSquared, 8.1e-21, 0.1e-21},
      {4, NormalisationTerm::kCosSquaredSinSquared, 2.8e-20, 0.1e-20},
      {3, NormalisationTerm::kCosSquaredSinSquared, 3.0 / 8.0, 3.0 / 8.0 * 1e-10},
      {100, NormalisationTerm::kCosSquaredSinSquared, 12.5000000004, 1e-10},
      {1, NormalisationTerm::kCosSixth, 1.0, 0.0},
      {2, NormalisationTerm::kCosSixth, 2.0, 1e-15},
      {4, NormalisationTerm::kCosSixth, 2.0, 1e-15},
      {3, NormalisationTerm::kCosSixth, 33.0 / 32.0, 1e-9},
      {6, NormalisationTerm::kCosSixth, 33.0 / 16.0, 1e-9},
      {50, NormalisationTerm::kCosSquared, 24.99999999929, 1e-11},
  };
  for (const auto& c : cases) {
    const test::Table table(c.n);
    const double s = normalisationSum(table.get(), c.term);
    if (c.tolerance == 0.0) {
      EXPECT_EQ(bitsOf(s), bitsOf(c.expected)) << "n=" << c.n;
    } else {
      EXPECT_NEAR(s, c.expected, c.tolerance) << "n=" << c.n;
    }
  }
}

TEST(Normalisation, ScaleHasNoGuard) {
  EXPECT_EQ(normalisationScale(0.0), kInf);
  const test::Table table(50);
  const double g = normalisationScale(normalisationSum(table.get(), NormalisationTerm::kCosSquared));
  EXPECT_NEAR(g, 0.0400000000011, 1e-13);
  EXPECT_NE(bitsOf(g), bitsOf(0.04)) << "g comes from the table, not the constant";
}

TEST(DirectionCount, TruncatesTowardZeroWithinRange) {
  constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
  const struct {
    double value;
    int32_t expected;
  } cases[] = {
      {7.9, 7},
      {-0.5, 0},
      {0.5, 0},
      {-3.2, -3},
      {50.0, 50},
      {kNaN, kNone},
      {3e9, kNone},
      {-3e9, kNone},
      {kInf, kNone},
      {-kInf, kNone},
      {2147483647.9, 2147483647},
      {2147483648.0, kNone},
      {-2147483648.9, kNone + 0},
      {-2147483649.0, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directionCountFromDouble(c.value), c.expected) << c.value;
  }
}

// The code under test reads CPUID and XGETBV itself; the reference asks the
// compiler's builtins and the kernel. A detection that misses AVX2 (or claims
// it without the operating system saving YMM) fails here, though every bit
// would stay the same.
TEST(KernelPathChoice, SupportMatchesAnIndependentDetection) {
  if (test::procCpuFlags().empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  for (const test::PathReference& row : test::pathReferences()) {
    EXPECT_EQ(kernelPathSupported(row.path), row.supported) << kernelPathName(row.path) << ": " << row.evidence;
  }
}

TEST(KernelPathChoice, BestIsTheWidestSupportedPath) {
  if (test::procCpuFlags().empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  EXPECT_STREQ(kernelPathName(bestKernelPath()), kernelPathName(test::widestReferencePath()));
}

// The advised part of a block: whole 2 MiB pages inside it, never a byte
// outside. A start rounded down, an end rounded up, a minimum below one
// that always holds a whole huge page, or a wrap near the top of the
// address space each fail a row.
TEST(HugePageAdvice, InteriorIsTheWholeHugePagesInsideTheBlock) {
  constexpr uintptr_t kMiB = uintptr_t(1) << 20;
  constexpr uintptr_t kBase = uintptr_t(0x7f0000000000);  // 2 MiB-aligned
  const struct {
    uintptr_t start;
    size_t bytes;
    uintptr_t first;
    size_t advised;
  } cases[] = {
      {kBase, 4 * kMiB, kBase, 4 * kMiB},                         // aligned at both ends
      {kBase, 4 * kMiB - 1, 0, 0},                                // below the minimum
      {kBase + 16, 4 * kMiB, kBase + 2 * kMiB, 2 * kMiB},         // a heap block's header before it
      {kBase + 4096 + 16, 4 * kMiB + 16, kBase + 2 * kMiB, 2 * kMiB},  // glibc's mapped chunk
      {kBase + 2 * kMiB - 1, 4 * kMiB + 2, kBase + 2 * kMiB, 4 * kMiB},  // one byte either side
      {kBase + 1, 6 * kMiB - 2, kBase + 2 * kMiB, 2 * kMiB},      // ends one byte short of a page end
      {kBase + 16, 114 * kMiB, kBase + 2 * kMiB, 112 * kMiB},     // a volume's output
      {UINTPTR_MAX - 8 * kMiB + 1, 8 * kMiB, 0, 0},               // would end beyond the address space
      {UINTPTR_MAX - 16 * kMiB, 8 * kMiB, UINTPTR_MAX - 16 * kMiB + 1, 6 * kMiB},  // high, but fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "block at 0x" << c.start << ", 0x" << c.bytes << " bytes");
    const PageRange range = hugePageInterior(c.start, c.bytes);
    EXPECT_EQ(range.bytes, c.advised);
    if (c.advised != 0) {
      EXPECT_EQ(range.first, c.first);
    }
  }
  // Every start within one huge page of the base, every size near the
  // minimum: inside the block, aligned, and no whole huge page left out.
  for (uintptr_t offset = 0; offset <= 2 * kMiB; offset += 4096 + 8) {
    for (size_t bytes = 4 * kMiB - 8; bytes <= 6 * kMiB + 8; bytes += 256 * 1024 + 8) {
      const uintptr_t start = kBase + offset;
      const PageRange range = hugePageInterior(start, bytes);
      if (bytes < kHugePageAdviceMinimum) {
        EXPECT_EQ(range.bytes, 0u);
        continue;
      }
      ASSERT_GE(range.first, start);
      ASSERT_LE(range.first + range.bytes, start + bytes);
      ASSERT_EQ(range.first % kHugePageBytes, 0u);
      ASSERT_EQ(range.bytes % kHugePageBytes, 0u);
      ASSERT_GE(range.bytes, kHugePageBytes);
      ASSERT_LT(range.first - start, kHugePageBytes);
      ASSERT_LT(start + bytes - (range.first + range.bytes), kHugePageBytes);
    }
  }
}

}  // namespace
