// Compares two harness outputs (Linux and another platform's files): text exactly, doubles bit for bit or within the tolerance that two C runtimes' cos and sin make necessary.
//
// usage: compare_outputs [--exact] LINUX_OUTPUT OTHER_OUTPUT
//
// Every token that is not a double ("x" and 16 hex digits) must be equal:
// messages, slot accounting, sizes, unassigned outputs. Doubles:
// - direction table entries must agree within one unit in the last place:
//   msvcrt.dll's cos and sin and glibc's are both faithfully rounded, but
//   not always to the same neighbour (under Wine: 3 of 100 entries for
//   n = 50, 11 of 360 for n = 180, none more than 1 ulp apart);
// - results must agree bit for bit when both are NaN, infinite or when the
//   tables of both runs are identical; otherwise within 1e-12 of the line's
//   scale (the largest finite magnitude on the line, which holds one part of
//   one output, in either run). Those 1-ulp table differences pass through
//   the normalisation sums and the shrink factors into the results: where a
//   magnitude lies close to lambda the factor (m - lambda) / m is close to 0
//   and a value's own relative difference can be large, while its difference
//   stays a few ulps of the output's scale. The largest measured under Wine
//   is 1.1e-15 of the scale (over the harness's calls, the threaded ones
//   included), well inside 1e-12.
// With --exact (both runs use the same cos and sin: macOS bundles loaded on
// Linux) every table entry and every result must be the same bits, except
// that a NaN may meet a NaN of other bits: which operand's NaN an operation
// returns is the compiler's choice (it may commute an addition), so clang's
// and GCC's code for the same source differ there. Those are counted.
// Prints the number of differing values per table and per call, and the
// largest distance in units in the last place.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool isDoubleToken(const std::string& t) {
  if (t.size() != 17 || t[0] != 'x') return false;
  for (size_t i = 1; i < t.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

uint64_t bitsOf(const std::string& t) { return std::stoull(t.substr(1), nullptr, 16); }

double valueOf(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Distance in units in the last place, over the ordered line of doubles.
uint64_t ulpDistance(uint64_t a, uint64_t b) {
  auto ordered = [](uint64_t bits) -> int64_t {
    return (bits >> 63) ? -int64_t(bits & 0x7fffffffffffffffull) : int64_t(bits);
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? uint64_t(-d) : uint64_t(d);
}

std::vector<std::string> readLines(const char* path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = bool(in);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> tokens(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> out;
  std::string t;
  while (s >> t) out.push_back(t);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool exact = argc == 4 && std::strcmp(argv[1], "--exact") == 0;
  if (argc != 3 && !exact) {
    std::fprintf(stderr, "usage: compare_outputs [--exact] LINUX_OUTPUT OTHER_OUTPUT\n");
    return 2;
  }
  const char* pathA = argv[argc - 2];
  const char* pathB = argv[argc - 1];
  bool okA = false, okB = false;
  const std::vector<std::string> a = readLines(pathA, &okA), b = readLines(pathB, &okB);
  if (!okA || !okB || a.empty()) {
    std::printf("FAIL: cannot read %s or %s\n", pathA, pathB);
    return 1;
  }
  if (a.size() != b.size()) {
    std::printf("FAIL: %zu lines against %zu\n", a.size(), b.size());
    return 1;
  }

  int failures = 0;
  bool tablesIdentical = true;
  std::string block;
  size_t blockDiffers = 0, differingValues = 0, differingBlocks = 0, tableEntriesDiffering = 0, otherNaNs = 0,
         values = 0;
  uint64_t blockUlps = 0;
  double largestRelative = 0.0;
  auto closeBlock = [&]() {
    if (blockDiffers != 0) {
      std::printf("differs: %s: %zu values, up to %llu ulps\n", block.c_str(), blockDiffers,
                  static_cast<unsigned long long>(blockUlps));
      ++differingBlocks;
    }
    blockDiffers = 0;
    blockUlps = 0;
  };

  for (size_t i = 0; i < a.size(); ++i) {
    const std::vector<std::string> ta = tokens(a[i]), tb = tokens(b[i]);
    if (!ta.empty() && (ta[0] == "call" || ta[0] == "table")) {
      closeBlock();
      block = a[i];
    }
    const bool inTable = block.rfind("table", 0) == 0;
    // The line's scale: its largest finite magnitude in either run.
    double scale = 0.0;
    for (const std::vector<std::string>* t : {&ta, &tb}) {
      for (const std::string& token : *t) {
        if (!isDoubleToken(token)) continue;
        const double v = std::fabs(valueOf(bitsOf(token)));
        if (std::isfinite(v) && v > scale) scale = v;
      }
    }
    if (ta.size() != tb.size()) {
      std::printf("FAIL: line %zu: \"%s\" against \"%s\"\n", i + 1, a[i].c_str(), b[i].c_str());
      ++failures;
      continue;
    }
    for (size_t k = 0; k < ta.size(); ++k) {
      if (isDoubleToken(ta[k])) ++values;
      if (ta[k] == tb[k]) continue;
      if (!isDoubleToken(ta[k]) || !isDoubleToken(tb[k])) {
        std::printf("FAIL: line %zu (%s): \"%s\" against \"%s\"\n", i + 1, block.c_str(), ta[k].c_str(),
                    tb[k].c_str());
        ++failures;
        continue;
      }
      const uint64_t ba = bitsOf(ta[k]), bb = bitsOf(tb[k]);
      const double x = valueOf(ba), y = valueOf(bb);
      const uint64_t ulps = ulpDistance(ba, bb);
      ++blockDiffers;
      ++differingValues;
      if (ulps > blockUlps) blockUlps = ulps;
      if (inTable) {
        tablesIdentical = false;
        ++tableEntriesDiffering;
      }
      bool allowed;
      if (exact) {
        allowed = !inTable && std::isnan(x) && std::isnan(y);
        if (allowed) ++otherNaNs;
      } else if (inTable) {
        allowed = ulps <= 1;
      } else if (std::isnan(x) || std::isnan(y) || std::isinf(x) || std::isinf(y) || tablesIdentical) {
        allowed = false;
      } else {
        const double relative = std::fabs(x - y) / scale;
        if (relative > largestRelative) largestRelative = relative;
        allowed = relative <= 1e-12;
      }
      if (!allowed) {
        std::printf("FAIL: line %zu (%s %s): %s (%.17g) against %s (%.17g)\n", i + 1, block.c_str(),
                    ta.empty() ? "" : ta[0].c_str(), ta[k].c_str(), x, tb[k].c_str(), y);
        ++failures;
      }
    }
  }
  closeBlock();
  std::printf("summary: %zu lines, %zu values, %zu differing table entries, %zu differing result values in %zu "
              "blocks (%zu of them NaN against NaN), largest difference %.3g of its line's scale\n",
              a.size(), values, tableEntriesDiffering, differingValues - tableEntriesDiffering, differingBlocks,
              otherNaNs, largestRelative);
  if (failures != 0) {
    std::printf("FAIL: %d differences beyond the tolerance\n", failures);
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
