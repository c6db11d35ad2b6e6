// The kernel paths this machine supports: the choice of path, and each vector path's lane operations against the scalar forms.
#include <gtest/gtest.h>

#include "tests/support/kernel_fixture.h"
#include "tests/support/lane_checks.h"

namespace {

// The path a machine must choose and support, by architecture: a build that
// chose the scalar path where a vector path exists would pass every bit
// comparison and still fail here.
TEST(KernelPathChoice, WidestPathOfTheArchitecture) {
  EXPECT_TRUE(kernelPathSupported(KernelPath::kScalar));
#if defined(__aarch64__) || defined(_M_ARM64)
  EXPECT_TRUE(kernelPathSupported(KernelPath::kNeon));
  EXPECT_FALSE(kernelPathSupported(KernelPath::kSse2));
  EXPECT_FALSE(kernelPathSupported(KernelPath::kAvx2));
  EXPECT_EQ(bestKernelPath(), KernelPath::kNeon);
#elif defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(kernelPathSupported(KernelPath::kSse2));
  EXPECT_FALSE(kernelPathSupported(KernelPath::kNeon));
  EXPECT_EQ(bestKernelPath(), kernelPathSupported(KernelPath::kAvx2) ? KernelPath::kAvx2 : KernelPath::kSse2);
#else
  EXPECT_EQ(bestKernelPath(), KernelPath::kScalar);
#endif
  EXPECT_EQ(test::supportedPaths().front(), KernelPath::kScalar) << "the scalar path stays reachable";
}

TEST(KernelPathChoice, Names) {
  const std::pair<KernelPath, const char*> names[] = {
      {KernelPath::kScalar, "scalar"}, {KernelPath::kSse2, "sse2"}, {KernelPath::kAvx2, "avx2"}, {KernelPath::kNeon, "neon"}};
  for (const auto& n : names) EXPECT_STREQ(kernelPathName(n.first), n.second);
}

// The vector paths this machine supports (at least one on x86-64 and AArch64).
std::vector<KernelPath> vectorPaths() {
  std::vector<KernelPath> paths;
  for (KernelPath p : test::supportedPaths()) {
    if (p != KernelPath::kScalar) paths.push_back(p);
  }
  return paths;
}

class VectorPaths : public ::testing::TestWithParam<KernelPath> {};

std::string pathLabel(const ::testing::TestParamInfo<KernelPath>& info) { return test::pathName(info.param); }

INSTANTIATE_TEST_SUITE_P(Supported, VectorPaths, ::testing::ValuesIn(vectorPaths()), pathLabel);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorPaths);

TEST_P(VectorPaths, LaneOperationsGiveTheScalarBits) {
  std::vector<std::string> failures;
  switch (GetParam()) {
    case KernelPath::kSse2:
      failures = lanecheck::sse2();
      break;
    case KernelPath::kAvx2:
      failures = lanecheck::avx2();
      break;
    case KernelPath::kNeon:
      failures = lanecheck::neon();
      break;
    case KernelPath::kScalar:
      break;
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
