// Compares a vector form of the lane operations with the scalar form of core/lanes.h, lane by lane, on special values.
//
// Include after core/lanes.h and the vector lane header (their overloads must
// be declared first), inside the target region of that header where it has
// one. laneMismatches<L>() applies every operation to every pair of a set of
// special values (NaN of both signs, infinities, signed zeros, subnormals,
// the largest double), spread over the lanes so that each lane sees other
// pairs, and lists every lane whose bits differ from the scalar form's.
// Selections (negate, absLanes, positivePart, keepWhere, largest, the masks)
// must give the same bits, NaN included; arithmetic the same bits or NaN
// where the scalar form gives NaN (NaN payloads are not part of any result).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lanecheck {

// Each vector path's checks, built in its own translation unit under its
// instruction set; "not built" off its architecture.
std::vector<std::string> sse2();
std::vector<std::string> avx2();
std::vector<std::string> neon();

inline uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline std::string hex(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits(x)));
  return text;
}

inline std::vector<double> specialValues() {
  const double inf = __builtin_inf();
  const double nan = __builtin_nan("");
  return {nan, -nan, inf, -inf, 0.0, -0.0, 1.5, -2.25, 4.9406564584124654e-324, -1e-310, 1.7976931348623157e308,
          1e-300};
}

template <class L>
std::vector<std::string> laneMismatches() {
  constexpr int W = L::kWidth;
  const std::vector<double> values = specialValues();
  std::vector<std::pair<double, double>> pairs;
  for (double a : values) {
    for (double b : values) pairs.emplace_back(a, b);
  }
  std::vector<std::string> failures;

  // op(a, b, one) on V and on double; `one` is 1.0 in every lane, for turning masks into values.
  auto check = [&](const char* name, bool exactBits, auto op) {
    for (size_t i = 0; i < pairs.size(); i += W) {
      double a[W], b[W], got[W];
      for (int l = 0; l < W; ++l) {
        // Rotate the pairs over the lanes: lane l of chunk i takes pair i + l (wrapping).
        const auto& p = pairs[(i + size_t(l)) % pairs.size()];
        a[l] = p.first;
        b[l] = p.second;
      }
      L::store(got, op(L::load(a), L::load(b), L::broadcast(1.0)));
      for (int l = 0; l < W; ++l) {
        const double want = op(a[l], b[l], 1.0);
        const bool same = bits(got[l]) == bits(want) || (!exactBits && want != want && got[l] != got[l]);
        if (!same) {
          failures.push_back(std::string(name) + "(" + hex(a[l]) + ", " + hex(b[l]) + ") lane " + std::to_string(l) +
                             ": " + hex(got[l]) + ", scalar " + hex(want));
        }
      }
    }
  };
  check("add", false, [](auto a, auto b, auto) { return add(a, b); });
  check("sub", false, [](auto a, auto b, auto) { return sub(a, b); });
  check("mul", false, [](auto a, auto b, auto) { return mul(a, b); });
  check("div", false, [](auto a, auto b, auto) { return div(a, b); });
  check("sqrtLanes", false, [](auto a, auto, auto) { return sqrtLanes(a); });
  check("negate", true, [](auto a, auto, auto) { return negate(a); });
  check("absLanes", true, [](auto a, auto, auto) { return absLanes(a); });
  check("positivePart", true, [](auto a, auto, auto) { return positivePart(a); });
  check("largest", true, [](auto a, auto b, auto) { return largest(a, b); });
  check("greater", true, [](auto a, auto b, auto one) { return keepWhere(greater(a, b), one); });
  check("less", true, [](auto a, auto b, auto one) { return keepWhere(less(a, b), one); });
  check("keepWhere", true, [](auto a, auto b, auto one) { return keepWhere(greater(a, sub(one, one)), b); });

  // allLanes: true only when every lane's mask holds; each lane in turn false (by a NaN and by a value).
  for (double spoiler : {values[0], 2.0}) {
    for (int off = -1; off < W; ++off) {
      double x[W];
      for (int l = 0; l < W; ++l) x[l] = l == off ? spoiler : 0.5;
      const bool got = allLanes(less(L::load(x), L::broadcast(1.0)));
      if (got != (off < 0)) {
        failures.push_back("allLanes with lane " + std::to_string(off) + " = " + hex(spoiler) + ": " +
                           (got ? "true" : "false"));
      }
    }
  }
  // sumLanes: powers of two, exact in any order; each lane's term must arrive once.
  {
    double x[W];
    for (int l = 0; l < W; ++l) x[l] = double(uint64_t(1) << l);
    const double got = sumLanes(L::load(x));
    if (got != double((uint64_t(1) << W) - 1)) failures.push_back("sumLanes of 1, 2, 4, ...: " + hex(got));
  }
  return failures;
}

}  // namespace lanecheck
