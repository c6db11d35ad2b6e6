// The four kernels on every supported path in both complex layouts: bits against the reference forms, worked values, reconstructions and edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "host/testhost.h"
#include "tests/reference_kernels.h"
#include "tests/support/kernel_fixture.h"

namespace {

using test::bitsOf;
using test::Planes;
using test::sameResult;
using C = std::complex<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kNoDirections = std::numeric_limits<int32_t>::min();

// Every test runs on every variant (path, layout and thread count). The split and
// interleaved runs compare with the same reference bits, so the two layouts
// agree bit for bit with each other as well.
class KernelPaths : public ::testing::TestWithParam<test::KernelVariant> {};

std::string variantLabel(const ::testing::TestParamInfo<test::KernelVariant>& info) {
  return test::variantName(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllSupported, KernelPaths, ::testing::ValuesIn(test::supportedVariants()), variantLabel);

// Every dispatcher reaches the path it is given and that path runs its own
// lanes: each kernel template names the path of the lanes its pass ran to the
// host layer.
TEST_P(KernelPaths, DispatchRunsTheGivenPath) {
  const Planes x(5, 0.5);
  const test::KernelVariant path = GetParam();
  const struct {
    const char* function;
    std::function<void()> run;
  } calls[] = {
      {"shrink", [&] { test::runShrink(x, x, 0.1, path); }},
      {"brevane", [&] { test::runBrevane(x, x, x, 0.1, 3, path); }},
      {"corbiel", [&] { test::runCorbiel(x, x, x, 0.1, 0.5, -0.25, 3, path); }},
      {"tamzolt", [&] { test::runTamzolt(x, x, x, x, 0.1, 3, path); }},
  };
  for (const auto& c : calls) {
    hostClearKernelPath();
    c.run();
    EXPECT_EQ(hostLastKernelPath(), std::string(kernelPathName(path.path))) << c.function;
  }
}

// Random parts mixed with the special values the rules single out.
Planes mixedPlanes(size_t count, std::mt19937_64& rng, bool specials) {
  std::normal_distribution<double> normal(0.0, 1.5);
  std::uniform_int_distribution<int> pick(0, 15);
  const double special[] = {kNaN, kInf, -kInf, 0.0, -0.0, 4.9406564584124654e-324, 1e200, -1e-310};
  Planes p(count);
  for (size_t e = 0; e < count; ++e) {
    for (double* part : {&p.re[e], &p.im[e]}) {
      const int choice = pick(rng);
      *part = (specials && choice < 8) ? special[choice] : normal(rng);
    }
  }
  return p;
}

void expectSame(const Planes& got, const Planes& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t e = 0; e < got.size(); ++e) {
    ASSERT_TRUE(sameResult(got.re[e], want.re[e])) << what << " re[" << e << "] " << got.re[e] << " vs " << want.re[e];
    ASSERT_TRUE(sameResult(got.im[e], want.im[e])) << what << " im[" << e << "] " << got.im[e] << " vs " << want.im[e];
  }
}

// ---- every path against the reference forms, bit for bit -------------------

struct SweepCase {
  size_t count;
  int32_t n;
  double lambda;
  bool specials;
};

std::vector<SweepCase> sweepCases() {
  std::vector<SweepCase> cases;
  for (size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1001}) cases.push_back({count, 5, 0.7, true});
  for (int32_t n : {0, 1, 2, 3, 5, 8, 50, -2, kNoDirections}) cases.push_back({13, n, 0.4, false});
  // Few directions with special values: T and the sums see NaN, infinities and subnormals early.
  for (int32_t n : {1, 2, 3}) cases.push_back({12, n, 0.0, true});
  for (double lambda : {0.0, -0.5, kInf, kNaN, 3.0}) cases.push_back({11, 8, lambda, true});
  return cases;
}

TEST_P(KernelPaths, ShrinkMatchesReference) {
  std::mt19937_64 rng(1);
  for (const auto& c : sweepCases()) {
    const Planes a = mixedPlanes(c.count, rng, c.specials), b = mixedPlanes(c.count, rng, c.specials);
    Planes z1(c.count), z2(c.count);
    reference::shrink(a, b, c.lambda, z1, z2);
    const auto got = test::runShrink(a, b, c.lambda, GetParam());
    const std::string what = "count=" + std::to_string(c.count) + " lambda=" + std::to_string(c.lambda);
    expectSame(got.matrices[0], z1, what + " Z1");
    expectSame(got.matrices[1], z2, what + " Z2");
  }
}

TEST_P(KernelPaths, BrevaneMatchesReference) {
  std::mt19937_64 rng(2);
  for (const auto& c : sweepCases()) {
    const Planes x[3] = {mixedPlanes(c.count, rng, c.specials), mixedPlanes(c.count, rng, c.specials),
                         mixedPlanes(c.count, rng, c.specials)};
    std::vector<Planes> want(6, Planes(c.count));
    const double T = reference::brevane(x, c.lambda, c.n, want.data());
    const auto got = test::runBrevane(x[0], x[1], x[2], c.lambda, c.n, GetParam());
    const std::string what = "count=" + std::to_string(c.count) + " n=" + std::to_string(c.n);
    for (int j = 0; j < 6; ++j) expectSame(got.matrices[j], want[j], what + " output " + std::to_string(j + 1));
    EXPECT_TRUE(sameResult(got.scalars[0], T)) << what << " T " << got.scalars[0] << " vs " << T;
  }
}

TEST_P(KernelPaths, CorbielMatchesReference) {
  std::mt19937_64 rng(3);
  const double weights[][2] = {{1.0, -0.5}, {0.5895, -0.2586}, {2.0, 2.0}, {0.0, 0.0}, {1.0, 0.0}};
  for (const auto& c : sweepCases()) {
    for (const auto& w : weights) {
      const Planes x[3] = {mixedPlanes(c.count, rng, c.specials), mixedPlanes(c.count, rng, c.specials),
                           mixedPlanes(c.count, rng, c.specials)};
      std::vector<Planes> want(6, Planes(c.count));
      reference::corbiel(x, c.lambda, w[0], w[1], c.n, want.data());
      const auto got = test::runCorbiel(x[0], x[1], x[2], c.lambda, w[0], w[1], c.n, GetParam());
      const std::string what = "count=" + std::to_string(c.count) + " n=" + std::to_string(c.n);
      for (int j = 0; j < 6; ++j) expectSame(got.matrices[j], want[j], what + " output " + std::to_string(j + 1));
    }
  }
}

TEST_P(KernelPaths, TamzoltMatchesReference) {
  std::mt19937_64 rng(4);
  for (const auto& c : sweepCases()) {
    const Planes x[4] = {mixedPlanes(c.count, rng, c.specials), mixedPlanes(c.count, rng, c.specials),
                         mixedPlanes(c.count, rng, c.specials), mixedPlanes(c.count, rng, c.specials)};
    std::vector<Planes> want(8, Planes(c.count));
    const ThirdDegreeScalars s = reference::tamzolt(x, c.lambda, c.n, want.data());
    const auto got = test::runTamzolt(x[0], x[1], x[2], x[3], c.lambda, c.n, GetParam());
    const std::string what = "count=" + std::to_string(c.count) + " n=" + std::to_string(c.n);
    for (int j = 0; j < 8; ++j) expectSame(got.matrices[j], want[j], what + " output " + std::to_string(j + 1));
    EXPECT_TRUE(sameResult(got.scalars[0], s.total)) << what << " T";
    EXPECT_EQ(bitsOf(got.scalars[1]), bitsOf(s.scale)) << what << " J";
  }
}

// ---- shrink ------------------------------------------------------------------

TEST_P(KernelPaths, ShrinkWorkedValues) {
  const struct {
    double lambda;
    C z1, z2;
  } cases[] = {
      {0.0, {1.000000000011, -1.999999999996}, {3.000000000174, 1.000000000050}},
      {1.0, {0.6318319708525, -1.172833071689}, {1.986326782637, 0.6318319708738}},
  };
  for (const auto& c : cases) {
    const auto r = test::runShrink(Planes{{1, 2}}, Planes{{3, -1}}, c.lambda, GetParam());
    const C z1 = r.matrices[0].at(0), z2 = r.matrices[1].at(0);
    EXPECT_NEAR(z1.real(), c.z1.real(), 5e-13 * std::abs(c.z1.real())) << c.lambda;
    EXPECT_NEAR(z1.imag(), c.z1.imag(), 5e-13 * std::abs(c.z1.imag())) << c.lambda;
    EXPECT_NEAR(z2.real(), c.z2.real(), 5e-13 * std::abs(c.z2.real())) << c.lambda;
    EXPECT_NEAR(z2.imag(), c.z2.imag(), 5e-13 * std::abs(c.z2.imag())) << c.lambda;
  }
}

TEST_P(KernelPaths, ShrinkReconstructsWithoutThreshold) {
  std::mt19937_64 rng(5);
  const Planes a = mixedPlanes(37, rng, false), b = mixedPlanes(37, rng, false);
  const auto r = test::runShrink(a, b, 0.0, GetParam());
  for (size_t e = 0; e < a.size(); ++e) {
    const double size = std::max(std::abs(a.at(e)), std::abs(b.at(e)));
    EXPECT_LT(std::abs(r.matrices[0].at(e) - std::conj(a.at(e))), 1e-10 * size) << e;
    EXPECT_LT(std::abs(r.matrices[1].at(e) - std::conj(b.at(e))), 1e-10 * size) << e;
  }
}

TEST_P(KernelPaths, ShrinkThresholdAboveEveryMagnitudeGivesSignedZeros) {
  // |A| + |B| bounds every response; a zero element with a zero threshold too.
  const Planes a{{1, 2}, {0, 0}, {-3, 0.5}}, b{{3, -1}, {0, 0}, {0.25, 4}};
  for (double lambda : {10.0, kInf, kNaN}) {
    const auto r = test::runShrink(a, b, lambda, GetParam());
    for (int j = 0; j < 2; ++j) {
      for (size_t e = 0; e < a.size(); ++e) {
        EXPECT_EQ(bitsOf(r.matrices[j].re[e]), bitsOf(0.0)) << lambda << " " << j << " " << e;
        EXPECT_EQ(bitsOf(r.matrices[j].im[e]), bitsOf(-0.0)) << lambda << " " << j << " " << e;
      }
    }
  }
}

TEST_P(KernelPaths, ShrinkZeroInputsWithNegativeThresholdAreNaN) {
  const auto r = test::runShrink(Planes{{0, 0}}, Planes{{0, 0}}, -0.1, GetParam());
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(std::isnan(r.matrices[j].re[0]));
    EXPECT_TRUE(std::isnan(r.matrices[j].im[0]));
  }
}

// ---- brevane -----------------------------------------------------------------

TEST_P(KernelPaths, BrevaneReconstructsWithoutThreshold) {
  std::mt19937_64 rng(6);
  const Planes x1 = mixedPlanes(9, rng, false), x2 = mixedPlanes(9, rng, false), x3 = mixedPlanes(9, rng, false);
  for (int32_t n : {3, 5, 6, 8, 50, 181}) {
    const auto r = test::runBrevane(x1, x2, x3, 0.0, n, GetParam());
    for (size_t e = 0; e < x1.size(); ++e) {
      const double size = std::max({std::abs(x1.at(e)), std::abs(x2.at(e)), std::abs(x3.at(e))});
      EXPECT_LT(std::abs(r.matrices[0].at(e) - std::conj(x1.at(e))), 3e-10 * size) << n;
      EXPECT_LT(std::abs(r.matrices[1].at(e) - std::conj(x2.at(e))), 3e-10 * size) << n;
      EXPECT_LT(std::abs(r.matrices[2].at(e) - std::conj(x3.at(e))), 3e-10 * size) << n;
    }
  }
}

TEST_P(KernelPaths, BrevaneWithoutDirections) {
  const Planes x{{1, 2}, {-0.5, 0}}, y{{0.5, -1}, {2, 2}}, z{{-2, 0.5}, {0, 1}};
  // 0.5 and -0.5 truncate to 0; NaN and 3e9 to the no-direction count.
  for (int32_t n : {0, -3, kNoDirections}) {
    const auto r = test::runBrevane(x, y, z, 0.25, n, GetParam());
    EXPECT_EQ(bitsOf(r.scalars[0]), bitsOf(0.0));
    for (size_t e = 0; e < x.size(); ++e) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(std::isnan(r.matrices[j].re[e]) && std::isnan(r.matrices[j].im[e])) << n << " Z" << j + 1;
        EXPECT_EQ(bitsOf(r.matrices[3 + j].re[e]), bitsOf(0.0)) << n << " P" << j + 1;
        EXPECT_EQ(bitsOf(r.matrices[3 + j].im[e]), bitsOf(0.0)) << n << " P" << j + 1;
      }
    }
  }
}

TEST_P(KernelPaths, BrevaneSingleDirection) {
  const C x1(3, -4);
  const double lambda = 1.0;
  const auto r = test::runBrevane(Planes{x1}, Planes{{7, 1}}, Planes{{-2, 5}}, lambda, 1, GetParam());
  const C p1 = r.matrices[3].at(0);
  EXPECT_EQ(p1, x1 * shrinkFactor(5.0, 1.0)) << "P1 is X1 shrunk";
  EXPECT_EQ(r.matrices[4].at(0), C(0, 0));
  EXPECT_EQ(r.matrices[5].at(0), C(0, 0));
  EXPECT_TRUE(std::isnan(r.matrices[1].re[0]) && std::isnan(r.matrices[1].im[0])) << "Z2";
  // g = +inf: Z1 has the signs of conj(P1), Z3 the opposite ones.
  EXPECT_EQ(r.matrices[0].re[0], kInf);
  EXPECT_EQ(r.matrices[0].im[0], kInf);
  EXPECT_EQ(r.matrices[2].re[0], -kInf);
  EXPECT_EQ(r.matrices[2].im[0], -kInf);
  EXPECT_EQ(r.scalars[0], 5.0);
}

TEST_P(KernelPaths, BrevaneTwoAndFourDirectionsAreFiniteButHuge) {
  for (int32_t n : {2, 4}) {
    const auto r = test::runBrevane(Planes{{1, 1}}, Planes{{1, -1}}, Planes{{0.5, 2}}, 0.0, n, GetParam());
    for (int j = 0; j < 3; ++j) {
      EXPECT_TRUE(std::isfinite(r.matrices[j].re[0]) && std::isfinite(r.matrices[j].im[0])) << n;
    }
    EXPECT_GT(std::abs(r.matrices[0].at(0)), 1e15) << n;
  }
}

TEST_P(KernelPaths, BrevaneNegativeThresholdWithZeroX1) {
  const auto r = test::runBrevane(Planes{{0, 0}}, Planes{{1, 2}}, Planes{{3, 4}}, -0.5, 8, GetParam());
  for (int j = 0; j < 6; ++j) {
    EXPECT_TRUE(std::isnan(r.matrices[j].re[0]) && std::isnan(r.matrices[j].im[0])) << "output " << j + 1;
  }
}

TEST_P(KernelPaths, BrevaneNaNReachesOnlyItsPart) {
  const auto r = test::runBrevane(Planes{{1, 2}}, Planes{{kNaN, -1}}, Planes{{-2, 0.5}}, 0.1, 8, GetParam());
  for (int j = 0; j < 6; ++j) {
    EXPECT_TRUE(std::isnan(r.matrices[j].re[0])) << "output " << j + 1;
    EXPECT_EQ(r.matrices[j].im[0], 0.0) << "output " << j + 1;
  }
  EXPECT_TRUE(std::isnan(r.scalars[0]));
}

// T is one running sum: an element of large responses followed by one of
// small responses loses the small ones one by one, where per-element partial
// sums would have kept some of them.
TEST_P(KernelPaths, BrevaneMagnitudeSumIsOneRunningSum) {
  const int32_t n = 8;
  const Planes x1{{1e16, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}}, x2(5), x3{{1e16, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}};
  std::vector<Planes> want(6, Planes(x1.size()));
  const Planes x[3] = {x1, x2, x3};
  const double serial = reference::brevane(x, 0.0, n, want.data());
  // The same magnitudes summed per element first.
  double partial = 0.0;
  for (size_t e = 0; e < x1.size(); ++e) {
    const Planes one[3] = {Planes{x1.at(e)}, Planes{x2.at(e)}, Planes{x3.at(e)}};
    std::vector<Planes> scratch(6, Planes(1));
    partial = partial + reference::brevane(one, 0.0, n, scratch.data());
  }
  ASSERT_NE(bitsOf(serial), bitsOf(partial)) << "fixture: the two summation orders agree";
  const auto r = test::runBrevane(x1, x2, x3, 0.0, n, GetParam());
  EXPECT_EQ(bitsOf(r.scalars[0]), bitsOf(serial));
}

TEST_P(KernelPaths, BrevaneEmptyMatrices) {
  const auto r = test::runBrevane(Planes{}, Planes{}, Planes{}, 0.5, 8, GetParam());
  EXPECT_EQ(bitsOf(r.scalars[0]), bitsOf(0.0));
}

// ---- corbiel -----------------------------------------------------------------

TEST_P(KernelPaths, CorbielWorkedValues) {
  const Planes x1{{1, 2}}, x2{{0.5, -1}}, x3{{-2, 0.5}};
  const auto r0 = test::runCorbiel(x1, x2, x3, 0.0, 1.0, -0.5, 8, GetParam());
  const C zero[3] = {{1.89725, -3.215125}, {0.8844, 1.7688}, {-3.40825, -0.562375}};
  for (int j = 0; j < 3; ++j) EXPECT_LT(std::abs(r0.matrices[j].at(0) - zero[j]), 1e-9) << "lambda 0, Z" << j + 1;

  const auto r1 = test::runCorbiel(x1, x2, x3, 1.0, 1.0, -0.5, 8, GetParam());
  const C one[6] = {{0.9946674306, -2.334358745}, {0.3408265493, 0.7234027366}, {-2.267440030, -0.6892066011},
                    {1.924504708, 3.396415224},   {1.156128050, -2.453876311},  {-3.609180551, 0.6056567100}};
  for (int j = 0; j < 6; ++j) {
    const C got = r1.matrices[j].at(0);
    EXPECT_NEAR(got.real(), one[j].real(), 5e-10 * std::abs(one[j].real())) << "lambda 1, output " << j + 1;
    EXPECT_NEAR(got.imag(), one[j].imag(), 5e-10 * std::abs(one[j].imag())) << "lambda 1, output " << j + 1;
  }
}

TEST_P(KernelPaths, CorbielReconstructsAtItsDesignWeights) {
  std::mt19937_64 rng(7);
  const Planes x1 = mixedPlanes(6, rng, false), x2 = mixedPlanes(6, rng, false), x3 = mixedPlanes(6, rng, false);
  for (int32_t n : {3, 5, 8, 50}) {
    const auto r = test::runCorbiel(x1, x2, x3, 0.0, 0.5895, -0.2586, n, GetParam());
    for (size_t e = 0; e < x1.size(); ++e) {
      const double size = std::max({std::abs(x1.at(e)), std::abs(x2.at(e)), std::abs(x3.at(e))});
      EXPECT_LT(std::abs(r.matrices[0].at(e) - std::conj(x1.at(e))), 1e-4 * size) << n;
      EXPECT_LT(std::abs(r.matrices[1].at(e) - std::conj(x2.at(e))), 1e-4 * size) << n;
      EXPECT_LT(std::abs(r.matrices[2].at(e) - std::conj(x3.at(e))), 1e-4 * size) << n;
    }
  }
}

TEST_P(KernelPaths, CorbielEqualWeightsIgnoreX2) {
  const Planes x1{{1, 2}, {0.3, -0.7}}, x3{{-2, 0.5}, {1, 1}};
  const auto with = test::runCorbiel(x1, Planes{{5, -3}, {2, 9}}, x3, 0.2, 0.75, 0.75, 8, GetParam());
  const auto without = test::runCorbiel(x1, Planes(2), x3, 0.2, 0.75, 0.75, 8, GetParam());
  for (int j = 0; j < 6; ++j) {
    for (size_t e = 0; e < 2; ++e) {
      EXPECT_EQ(with.matrices[j].at(e), without.matrices[j].at(e)) << "output " << j + 1;
    }
  }
  const auto r = test::runCorbiel(x1, Planes(2), x3, 0.0, 0.75, 0.75, 8, GetParam());
  for (size_t e = 0; e < 2; ++e) {
    const C expected = std::conj(3.022 * 0.75 * (x1.at(e) + x3.at(e)));
    EXPECT_LT(std::abs(r.matrices[0].at(e) - expected), 1e-9 * std::abs(expected));
    EXPECT_LT(std::abs(r.matrices[2].at(e) - expected), 1e-9 * std::abs(expected));
  }
}

TEST_P(KernelPaths, CorbielZeroWeights) {
  const Planes x{{1, 2}}, y{{0.5, -1}}, z{{-2, 0.5}};
  for (int32_t n : {2, 3, 8}) {
    const auto r = test::runCorbiel(x, y, z, 0.0, 0.0, 0.0, n, GetParam());
    for (int j = 0; j < 6; ++j) EXPECT_EQ(r.matrices[j].at(0), C(0, 0)) << n << " output " << j + 1;
  }
  for (int32_t n : {1, 0}) {
    const auto r = test::runCorbiel(x, y, z, 0.0, 0.0, 0.0, n, GetParam());
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isnan(r.matrices[j].re[0])) << n << " output " << j + 1;
  }
  const auto negative = test::runCorbiel(x, y, z, -1.0, 0.0, 0.0, 8, GetParam());
  for (int j = 0; j < 6; ++j) {
    EXPECT_TRUE(std::isnan(negative.matrices[j].re[0]) && std::isnan(negative.matrices[j].im[0])) << j + 1;
  }
}

TEST_P(KernelPaths, CorbielPlainWeightsMatchSecondDegreeSums) {
  std::mt19937_64 rng(8);
  const Planes x1 = mixedPlanes(7, rng, false), x2 = mixedPlanes(7, rng, false), x3 = mixedPlanes(7, rng, false);
  for (int32_t n : {3, 8, 50}) {
    const auto weighted = test::runCorbiel(x1, x2, x3, 0.6, 1.0, 0.0, n, GetParam());
    const auto plain = test::runBrevane(x1, x2, x3, 0.6, n, GetParam());
    for (int j = 3; j < 6; ++j) {
      for (size_t e = 0; e < x1.size(); ++e) {
        const C w = weighted.matrices[j].at(e), p = plain.matrices[j].at(e);
        EXPECT_LT(std::abs(w - p), 1e-12 * (1 + std::abs(p))) << n << " output " << j + 1;
      }
    }
  }
}

// ---- tamzolt -----------------------------------------------------------------

TEST_P(KernelPaths, TamzoltReconstructsWithoutThreshold) {
  std::mt19937_64 rng(9);
  Planes x[4];
  for (auto& p : x) p = mixedPlanes(9, rng, false);
  for (int32_t n : {5, 7, 8, 50, 180}) {
    const auto r = test::runTamzolt(x[0], x[1], x[2], x[3], 0.0, n, GetParam());
    for (size_t e = 0; e < x[0].size(); ++e) {
      double size = 0;
      for (const auto& p : x) size = std::max(size, std::abs(p.at(e)));
      for (int j = 0; j < 4; ++j) EXPECT_LT(std::abs(r.matrices[j].at(e) - std::conj(x[j].at(e))), 1e-9 * size) << n;
    }
    EXPECT_NEAR(r.scalars[1], 16.0 / (45.0 * n), 1e-9 / n) << n;
  }
}

TEST_P(KernelPaths, TamzoltScaleIsTwoDivisions) {
  bool distinguishing = false;
  for (int32_t n : {3, 5, 6, 7, 11, 50, 97}) {
    const test::Table table(n);
    const double s = normalisationSum(table.get(), NormalisationTerm::kCosSixth);
    const auto r = test::runTamzolt(Planes{{1, 0}}, Planes(1), Planes(1), Planes(1), 0.0, n, GetParam());
    EXPECT_EQ(bitsOf(r.scalars[1]), bitsOf((1.0 / s) / 9.0)) << n;
    if (bitsOf((1.0 / s) / 9.0) != bitsOf(1.0 / (9.0 * s))) distinguishing = true;
  }
  EXPECT_TRUE(distinguishing) << "fixture: no n distinguishes (1/S)/9 from 1/(9S)";
}

TEST_P(KernelPaths, TamzoltSmallCounts) {
  const Planes x1{{2, -1}}, x2{{0.5, 0.5}}, x3{{-1, 3}}, x4{{1, 1}};
  for (int32_t n : {0, -7, kNoDirections}) {
    const auto r = test::runTamzolt(x1, x2, x3, x4, 0.1, n, GetParam());
    EXPECT_EQ(r.scalars[1], kInf) << n;
    EXPECT_EQ(bitsOf(r.scalars[0]), bitsOf(0.0)) << n;
    for (int j = 0; j < 4; ++j) {
      EXPECT_TRUE(std::isnan(r.matrices[j].re[0]) && std::isnan(r.matrices[j].im[0])) << n;
      EXPECT_EQ(r.matrices[4 + j].at(0), C(0, 0)) << n;
    }
  }
  {
    const auto r = test::runTamzolt(x1, x2, x3, x4, 0.5, 1, GetParam());
    const C t0 = x1.at(0) * shrinkFactor(std::abs(x1.at(0)), 0.5);
    EXPECT_EQ(r.scalars[1], 1.0 / 9.0);
    EXPECT_LT(std::abs(r.matrices[4].at(0) - t0), 1e-15);
    EXPECT_LT(std::abs(r.matrices[0].at(0) - std::conj(1.25 * t0)), 1e-14);
    EXPECT_LT(std::abs(r.matrices[2].at(0) - std::conj(-(5.0 / 12.0) * t0)), 1e-14);
    EXPECT_EQ(std::abs(r.matrices[1].at(0)), 0.0);
    EXPECT_EQ(std::abs(r.matrices[3].at(0)), 0.0);
  }
  for (int32_t n : {2, 4}) {
    const auto r = test::runTamzolt(x1, x2, x3, x4, 0.5, n, GetParam());
    EXPECT_NEAR(r.scalars[1], 1.0 / 18.0, 1e-16) << n;
  }
}

TEST_P(KernelPaths, TamzoltThresholdAboveEveryMagnitude) {
  const Planes x1{{2, -1}}, x2{{0.5, 0.5}}, x3{{-1, 3}}, x4{{1, 1}};
  const auto r = test::runTamzolt(x1, x2, x3, x4, 1e3, 8, GetParam());
  for (int j = 0; j < 8; ++j) EXPECT_EQ(r.matrices[j].at(0), C(0, 0)) << j + 1;
  EXPECT_EQ(bitsOf(r.matrices[0].im[0]), bitsOf(-0.0));
  EXPECT_GT(r.scalars[0], 0.0) << "T still adds the magnitudes";
}

TEST_P(KernelPaths, TamzoltEmptyMatricesStillFormTheScale) {
  const auto r = test::runTamzolt(Planes{}, Planes{}, Planes{}, Planes{}, 0.5, 7, GetParam());
  EXPECT_EQ(bitsOf(r.scalars[0]), bitsOf(0.0));
  EXPECT_NEAR(r.scalars[1], 16.0 / (45.0 * 7), 1e-10);
}

// ---- the running magnitude sum T ----------------------------------------------
//
// The vector paths reproduce T's serial sum block by block without its chain
// of additions, and replay the block serially where that would not be exact.
// With one direction (c = 1, s = 0) and X1 = (m, 0), every other input zero,
// an element's only magnitude is sqrt(m * m) = m exactly, so these sequences
// put chosen addends into T in storage order: ties that the running sum's
// parity breaks, binade crossings, addends below half an ulp, NaN, infinities,
// zeros and sums too small for the fast form, next to plain random runs.

std::vector<double> magnitudeSequence(const std::string& kind, size_t count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> m(count);
  for (size_t e = 0; e < count; ++e) {
    const double r = unit(rng);
    if (kind == "random") {
      m[e] = 10.0 * r;
    } else if (kind == "ties at an odd sum") {
      // T = 1 + 2^-52 (odd last bit), then addends of exactly half an ulp and
      // one and a half ulps: each a tie, rounded by T's parity.
      m[e] = e == 0 ? 1.0 + 0x1p-52 : (r < 0.5 ? 0x1p-53 : 3 * 0x1p-53);
    } else if (kind == "ties among plain addends") {
      m[e] = e == 0 ? 1.0 : (r < 0.1 ? 0x1p-53 : r * 0x1p-40);
    } else if (kind == "below half an ulp") {
      m[e] = e == 0 ? 1.0 : r * 0x1p-54;
    } else if (kind == "binade crossings") {
      // The sum runs from just below 2 through several powers of two.
      m[e] = e == 0 ? 2.0 - 0x1p-40 : 0.05 + r * 0x1p-30;
    } else if (kind == "sum up to the top binade") {
      m[e] = 1e306 * (1.0 + r);
    } else if (kind == "NaN inside") {
      m[e] = e == count / 2 ? kNaN : 1.0 + r;
    } else if (kind == "infinity inside") {
      m[e] = e == count / 3 ? kInf : 1.0 + r;
    } else if (kind == "zeros first") {
      m[e] = e < count / 2 ? 0.0 : r;
    } else if (kind == "tiny sums") {
      // Sums far below the fast form's range, then growing out of it.
      m[e] = e < count / 2 ? 1e-300 * r : 1e-200 * r;
    } else if (kind == "huge then tiny") {
      // After 1e20 (ulp 16384) every 5.0 is lost in the serial sum; added
      // before it, or among themselves first, they would count.
      m[e] = e == 0 ? 1e20 : 5.0;
    } else if (kind == "subnormal inputs") {
      // m * m underflows to zero: these magnitudes are 0.
      m[e] = r < 0.5 ? 4.9406564584124654e-324 : 1e-310;
    }
  }
  return m;
}

TEST_P(KernelPaths, MagnitudeSumMatchesSerialSumBitForBit) {
  std::mt19937_64 rng(10);
  const char* kinds[] = {"random",          "ties at an odd sum", "ties among plain addends", "below half an ulp",
                         "binade crossings", "sum up to the top binade", "NaN inside", "infinity inside",
                         "zeros first",     "tiny sums",          "subnormal inputs", "huge then tiny"};
  // With segments of the default size, 70001 elements of one direction span
  // two whole segments and a ragged third (the small segments of the other
  // variants span many with fewer elements).
  std::vector<size_t> counts = {1, 7, 8, 9, 1003, 4096};
  if (GetParam().segment == 0) counts.push_back(70001);
  for (const char* kind : kinds) {
    for (size_t count : counts) {
      const std::vector<double> m = magnitudeSequence(kind, count, rng);
      Planes x1(count);
      x1.re = m;
      const Planes zero(count);
      double serial = 0.0;
      for (double v : m) serial = serial + responseMagnitude(v, 0.0);
      const std::string what = std::string(kind) + " count=" + std::to_string(count);
      const auto second = test::runBrevane(x1, zero, zero, 0.5, 1, GetParam());
      EXPECT_TRUE(sameResult(second.scalars[0], serial)) << what << " brevane " << second.scalars[0] << " vs " << serial;
      const auto third = test::runTamzolt(x1, zero, zero, zero, 0.5, 1, GetParam());
      EXPECT_TRUE(sameResult(third.scalars[0], serial)) << what << " tamzolt " << third.scalars[0] << " vs " << serial;
    }
  }
}

// T across segments of many chunks, on several threads: sequences built to
// defeat the fast sum where the threaded pass would most likely slip: T
// crossing a power of two exactly at chunk (4096-magnitude) and segment
// boundaries, several crossings within one segment, ties against odd and
// even sums above 2^53, huge then tiny, NaN, infinity, subnormals; segments
// of the balanced default size, of several chunks, and of one chunk.
// Every thread count gives the serial sum's bits, on every path and layout.
TEST(ThreadedMagnitudeSum, AcrossChunksOfThreadedSegmentsOnEveryPath) {
  std::mt19937_64 rng(14);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const size_t count = 70001;
  const struct {
    const char* kind;
    double (*value)(size_t e, double r);
  } kinds[] = {
      // T = e + 1 after element e: it reaches 2^12 .. 2^17 at chunk and segment boundaries.
      {"ones: crossings at chunk and segment boundaries", [](size_t, double) { return 1.0; }},
      // Sums growing fast inside each segment: several crossings in one.
      {"several crossings in a segment", [](size_t e, double r) { return (e % 12000 < 10 ? 1e6 : 1.0) * (1.0 + r); }},
      // Above 2^53 every 1.0 is a tie: rounded to even from an odd and from an even start.
      {"ties against an odd sum", [](size_t e, double) { return e == 0 ? 0x1p53 + 2.0 : 1.0; }},
      {"ties against an even sum", [](size_t e, double) { return e == 0 ? 0x1p53 : 1.0; }},
      {"ties and plain addends", [](size_t e, double r) { return e == 0 ? 0x1p53 : (r < 0.3 ? 1.0 : 2.0 * r); }},
      {"huge then tiny", [](size_t e, double) { return e == 0 ? 1e20 : 5.0; }},
      {"tiny then huge", [](size_t e, double r) { return e < 40000 ? 1e-300 * r : 1e10 * r; }},
      {"NaN late", [](size_t e, double r) { return e == 50001 ? std::numeric_limits<double>::quiet_NaN() : r; }},
      {"infinity early", [](size_t e, double r) { return e == 5000 ? std::numeric_limits<double>::infinity() : r; }},
      {"subnormals", [](size_t, double r) { return r < 0.5 ? 4.9406564584124654e-324 : 1e-310; }},
  };
  const struct {
    int threads;
    int64_t segment;
  } runs[] = {{2, 0}, {3, 0}, {7, 0}, {configuredThreadCount(), 0}, {2, 20000}, {3, 12000}, {7, 4096}};
  for (const auto& k : kinds) {
    Planes x1(count);
    for (size_t e = 0; e < count; ++e) x1.re[e] = k.value(e, unit(rng));
    const Planes zero(count);
    double serial = 0.0;
    for (double v : x1.re) serial = serial + responseMagnitude(v, 0.0);
    for (KernelPath path : test::supportedPaths()) {
      for (ComplexLayout layout : {ComplexLayout::kSplit, ComplexLayout::kInterleaved}) {
        for (const auto& r : runs) {
          const test::KernelVariant v{path, layout, r.threads, r.segment};
          const std::string what = std::string(k.kind) + ", " + test::variantName(v);
          EXPECT_TRUE(sameResult(test::runBrevane(x1, zero, zero, 0.5, 1, v).scalars[0], serial)) << what << " brevane";
          EXPECT_TRUE(sameResult(test::runTamzolt(x1, zero, zero, zero, 0.5, 1, v).scalars[0], serial))
              << what << " tamzolt";
        }
      }
    }
  }
}

// The tie sequence does bite: summed in another order (or with ties broken
// one way throughout) it gives other bits than the serial sum.
TEST(MagnitudeSumFixture, TiesDependOnTheRunningSum) {
  std::mt19937_64 rng(11);
  const std::vector<double> m = magnitudeSequence("ties at an odd sum", 1003, rng);
  double serial = 0.0, addendsFirst = 0.0;
  for (double v : m) serial = serial + v;
  for (size_t e = 1; e < m.size(); ++e) addendsFirst = addendsFirst + m[e];
  EXPECT_NE(bitsOf(serial), bitsOf(m[0] + addendsFirst));
  double roundedOnce = m[0];
  for (size_t e = 1; e < m.size(); ++e) roundedOnce = roundedOnce + ((m[0] + m[e]) - m[0]);
  EXPECT_NE(bitsOf(serial), bitsOf(roundedOnce));
  // Huge then tiny: the tiny addends count when summed on their own first (as
  // a thread's segment would be, summed apart and then added).
  const std::vector<double> h = magnitudeSequence("huge then tiny", 4096, rng);
  double hugeFirst = 0.0, tinyApart = 0.0;
  for (double v : h) hugeFirst = hugeFirst + v;
  for (size_t e = 1; e < h.size(); ++e) tinyApart = tinyApart + h[e];
  EXPECT_NE(bitsOf(hugeFirst), bitsOf(h[0] + tinyApart));
}

// Segments of the default size, with sizes around their edges: every output
// against the reference forms, whatever the thread count.
TEST_P(KernelPaths, RaggedSegmentsOfTheDefaultSize) {
  test::KernelVariant run = GetParam();
  run.segment = 0;
  std::mt19937_64 rng(13);
  const int32_t n = 50;
  const size_t segment = size_t(segmentElements(n));
  for (size_t count : {size_t(0), size_t(1), size_t(3), segment - 1, segment, segment + 1, 2 * segment + 3}) {
    const Planes x[4] = {mixedPlanes(count, rng, true), mixedPlanes(count, rng, false), mixedPlanes(count, rng, false),
                         mixedPlanes(count, rng, false)};
    const std::string what = "count=" + std::to_string(count);
    Planes z1(count), z2(count);
    reference::shrink(x[0], x[1], 0.5, z1, z2);
    const auto first = test::runShrink(x[0], x[1], 0.5, run);
    expectSame(first.matrices[0], z1, what + " shrink Z1");
    expectSame(first.matrices[1], z2, what + " shrink Z2");
    std::vector<Planes> want2(6, Planes(count)), want3(8, Planes(count)), wantW(6, Planes(count));
    const double t2 = reference::brevane(x, 0.5, n, want2.data());
    const ThirdDegreeScalars t3 = reference::tamzolt(x, 0.5, n, want3.data());
    reference::corbiel(x, 0.5, 0.5895, -0.2586, n, wantW.data());
    const auto second = test::runBrevane(x[0], x[1], x[2], 0.5, n, run);
    const auto weighted = test::runCorbiel(x[0], x[1], x[2], 0.5, 0.5895, -0.2586, n, run);
    const auto third = test::runTamzolt(x[0], x[1], x[2], x[3], 0.5, n, run);
    for (int j = 0; j < 6; ++j) expectSame(second.matrices[j], want2[j], what + " brevane " + std::to_string(j + 1));
    for (int j = 0; j < 6; ++j) expectSame(weighted.matrices[j], wantW[j], what + " corbiel " + std::to_string(j + 1));
    for (int j = 0; j < 8; ++j) expectSame(third.matrices[j], want3[j], what + " tamzolt " + std::to_string(j + 1));
    EXPECT_TRUE(sameResult(second.scalars[0], t2)) << what;
    EXPECT_TRUE(sameResult(third.scalars[0], t3.total)) << what;
  }
}

// Many directions and elements of one binade: the common case of the fast
// sum, against the reference's serial sum.
TEST_P(KernelPaths, MagnitudeSumOverManyDirections) {
  std::mt19937_64 rng(12);
  for (int32_t n : {7, 50, 180}) {
    const Planes x[4] = {mixedPlanes(2003, rng, false), mixedPlanes(2003, rng, false),
                         mixedPlanes(2003, rng, false), mixedPlanes(2003, rng, false)};
    std::vector<Planes> want2(6, Planes(2003)), want3(8, Planes(2003));
    const double t2 = reference::brevane(x, 0.3, n, want2.data());
    const ThirdDegreeScalars t3 = reference::tamzolt(x, 0.3, n, want3.data());
    EXPECT_EQ(bitsOf(test::runBrevane(x[0], x[1], x[2], 0.3, n, GetParam()).scalars[0]), bitsOf(t2)) << n;
    EXPECT_EQ(bitsOf(test::runTamzolt(x[0], x[1], x[2], x[3], 0.3, n, GetParam()).scalars[0]), bitsOf(t3.total)) << n;
  }
}

// ---- outputs not requested -----------------------------------------------------

// The requests a kernel is tested with, over `outputs` matrix outputs: every
// prefix (what the frame asks for: slots 1 .. nlhs, 0 included), each output
// alone, the components alone, the sums alone and every other output; each
// with and without T.
std::vector<test::OutputRequest> outputRequests(int outputs, int components) {
  std::vector<uint32_t> masks;
  for (int k = 0; k <= outputs; ++k) masks.push_back((1u << k) - 1u);
  for (int j = 0; j < outputs; ++j) masks.push_back(1u << j);
  masks.push_back((1u << components) - 1u);
  masks.push_back(((1u << outputs) - 1u) & ~((1u << components) - 1u));
  masks.push_back(0x55u & ((1u << outputs) - 1u));
  std::vector<test::OutputRequest> requests;
  for (uint32_t mask : masks) {
    for (bool total : {true, false}) requests.push_back({mask, total});
  }
  return requests;
}

std::string requestName(const test::OutputRequest& request) {
  std::string name = "outputs";
  for (int j = 0; j < 8; ++j) {
    if (request.wants(size_t(j))) name += " " + std::to_string(j + 1);
  }
  return name + (request.total ? ", T" : ", no T");
}

// A requested output has the bits of the call that requests everything; an
// output not requested keeps the fixture's fill (its view is null, so a store
// into it would fault); T is +0.0 when not requested.
void expectRequestedOutputs(const test::KernelResult& got, const test::KernelResult& full,
                            const test::OutputRequest& request, bool reportsTotal, const std::string& what) {
  for (size_t j = 0; j < full.matrices.size(); ++j) {
    const std::string output = what + " output " + std::to_string(j + 1);
    if (request.wants(j)) {
      for (size_t e = 0; e < full.matrices[j].size(); ++e) {
        ASSERT_EQ(bitsOf(got.matrices[j].re[e]), bitsOf(full.matrices[j].re[e])) << output << " re " << e;
        ASSERT_EQ(bitsOf(got.matrices[j].im[e]), bitsOf(full.matrices[j].im[e])) << output << " im " << e;
      }
    } else {
      for (size_t e = 0; e < got.matrices[j].size(); ++e) {
        ASSERT_EQ(got.matrices[j].re[e], 7.0) << output << " written";
        ASSERT_EQ(got.matrices[j].im[e], 7.0) << output << " written";
      }
    }
  }
  if (reportsTotal) {
    EXPECT_EQ(bitsOf(got.scalars[0]), bitsOf(request.total ? full.scalars[0] : 0.0)) << what << " T";
  }
  for (size_t j = reportsTotal ? 1 : 0; j < full.scalars.size(); ++j) {
    EXPECT_EQ(bitsOf(got.scalars[j]), bitsOf(full.scalars[j])) << what << " scalar " << j + 1;
  }
}

// Values straddling lambda = 1 (some responses shrunk, others cut to zero),
// over whole blocks of every path and a tail, and with the variants' small
// segments over many segments and threads.
TEST_P(KernelPaths, UnrequestedOutputsAreNotWrittenAndTheOthersKeepTheirBits) {
  std::mt19937_64 rng(13);
  const size_t count = 37;
  const int32_t n = 7;
  const double lambda = 1.0;
  const Planes x[4] = {mixedPlanes(count, rng, false), mixedPlanes(count, rng, false), mixedPlanes(count, rng, false),
                       mixedPlanes(count, rng, false)};
  const test::KernelVariant v = GetParam();
  const struct {
    const char* name;
    int outputs, components;
    bool reportsTotal;
    std::function<test::KernelResult(const test::OutputRequest&)> run;
  } functions[] = {
      {"shrink", 2, 2, false, [&](const test::OutputRequest& r) { return test::runShrink(x[0], x[1], lambda, v, r); }},
      {"brevane", 6, 3, true,
       [&](const test::OutputRequest& r) { return test::runBrevane(x[0], x[1], x[2], lambda, n, v, r); }},
      {"corbiel", 6, 3, false,
       [&](const test::OutputRequest& r) {
         return test::runCorbiel(x[0], x[1], x[2], lambda, 0.5895, -0.2586, n, v, r);
       }},
      {"tamzolt", 8, 4, true,
       [&](const test::OutputRequest& r) { return test::runTamzolt(x[0], x[1], x[2], x[3], lambda, n, v, r); }},
  };
  for (const auto& f : functions) {
    const test::KernelResult full = f.run(test::OutputRequest{});
    if (f.reportsTotal) {
      ASSERT_GT(full.scalars[0], 0.0) << f.name << ": fixture: T is formed";
    }
    for (const test::OutputRequest& request : outputRequests(f.outputs, f.components)) {
      const std::string what = std::string(f.name) + " " + requestName(request);
      expectRequestedOutputs(f.run(request), full, request, f.reportsTotal, what);
    }
  }
}

// Without T the magnitudes are neither stored nor summarised: the part of
// the calling thread's scratch that holds them for T (after the block
// stages' buffers) keeps a planted pattern. With T it does not (checked on
// one thread, where the calling thread takes every segment).
TEST_P(KernelPaths, WithoutTotalNoMagnitudeIsStored) {
  std::mt19937_64 rng(14);
  const size_t count = 37;
  const int32_t n = 7;
  const Planes x[4] = {mixedPlanes(count, rng, false), mixedPlanes(count, rng, false), mixedPlanes(count, rng, false),
                       mixedPlanes(count, rng, false)};
  const test::KernelVariant v = GetParam();
  const uint64_t planted = 0x7ff4deadbeef1234ull;
  for (const char* name : {"brevane", "tamzolt"}) {
    for (bool total : {false, true}) {
      const test::Table table(n, int64_t(count));
      ASSERT_TRUE(table.ok());
      double* const first = table.get().scratch + int64_t(kBlockScratchPerDirection) * n;
      double* const last = table.get().scratch + workerScratchDoubles(n, table.get().segment);
      for (double* p = first; p < last; ++p) std::memcpy(p, &planted, sizeof planted);
      test::LaidOut views(v.layout);
      test::KernelResult r;
      double t;
      if (std::string(name) == "brevane") {
        SecondDegreeCall call;
        test::bindCall(call, {&x[0], &x[1], &x[2]}, call.out, 1.0, table, views, v, r);
        call.wantTotal = total;
        t = shrinkSecondDegree(call, v.path);
      } else {
        ThirdDegreeCall call;
        test::bindCall(call, {&x[0], &x[1], &x[2], &x[3]}, call.out, 1.0, table, views, v, r);
        call.wantTotal = total;
        t = shrinkThirdDegree(call, v.path).total;
      }
      size_t changed = 0;
      for (const double* p = first; p < last; ++p) changed += bitsOf(*p) != planted ? 1 : 0;
      const std::string what = std::string(name) + (total ? " with T" : " without T");
      if (!total) {
        EXPECT_EQ(changed, 0u) << what << ": magnitudes stored";
        EXPECT_EQ(bitsOf(t), bitsOf(0.0)) << what;
      } else if (v.threads == 1) {
        EXPECT_GE(changed, count * size_t(n)) << what << ": fixture: the magnitudes' scratch is where T's are kept";
      }
    }
  }
}

}  // namespace
