// Test helpers for calling the kernels directly: owned split-complex buffers, direction tables, the supported paths, bit patterns.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/shrinkage.h"
#include "core/threads.h"
#include "functions/kernels.h"

namespace test {

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Same bits, except that any NaN equals any NaN: NaN payloads and signs are
// not part of the results' contract.
inline bool sameResult(double a, double b) {
  if (a != a && b != b) return true;
  return bitsOf(a) == bitsOf(b);
}

// A complex matrix held as two exactly sized arrays.
struct Planes {
  std::vector<double> re, im;

  Planes() = default;
  explicit Planes(size_t count, double fill = 0.0) : re(count, fill), im(count, fill) {}
  Planes(std::initializer_list<std::complex<double>> values) {
    for (const auto& v : values) {
      re.push_back(v.real());
      im.push_back(v.imag());
    }
  }
  size_t size() const { return re.size(); }
  std::complex<double> at(size_t e) const { return {re[e], im[e]}; }
  SplitComplexView view() const { return {re.data(), im.data()}; }
  MutableSplitComplexView mutableView() { return {re.data(), im.data()}; }
};

// A direction table that releases itself.
class Table {
 public:
  explicit Table(int32_t n) { ok_ = buildDirectionTable(n, &table_); }
  ~Table() { releaseDirectionTable(&table_); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  const DirectionTable& get() const { return table_; }
  const DirectionTable* ptr() const { return &table_; }
  bool ok() const { return ok_; }

 private:
  DirectionTable table_;
  bool ok_;
};

inline std::vector<KernelPath> supportedPaths() {
  std::vector<KernelPath> paths;
  for (KernelPath p : kAllKernelPaths) {
    if (kernelPathSupported(p)) paths.push_back(p);
  }
  return paths;
}

inline std::string pathName(KernelPath p) { return kernelPathName(p); }

// How a test runs a kernel: its path, the most threads it may use and the
// elements a thread takes at a time (0: the kernel's own segment size).
struct KernelRun {
  KernelPath path;
  int threads = 1;
  int64_t segment = 0;
  KernelRun(KernelPath p, int t = 1, int64_t s = 0) : path(p), threads(t), segment(s) {}
};

// Every supported path on one thread, and on 2, 3, 7 and the default number
// of threads with segments of a few elements, so that even small tests
// spread over several threads (with ragged last segments).
inline std::vector<KernelRun> supportedRuns() {
  std::vector<KernelRun> runs;
  for (KernelPath p : supportedPaths()) {
    runs.emplace_back(p, 1, 0);
    runs.emplace_back(p, 2, 4);
    runs.emplace_back(p, 3, 8);
    runs.emplace_back(p, 7, 4);
    runs.emplace_back(p, configuredThreadCount(), 16);
  }
  return runs;
}

inline std::string runName(const KernelRun& r) {
  return pathName(r.path) + "_threads" + std::to_string(r.threads) + "_segment" + std::to_string(r.segment);
}

inline void PrintTo(const KernelRun& r, std::ostream* os) { *os << runName(r); }

// Results of one kernel call, every output in slot order.
struct KernelResult {
  std::vector<Planes> matrices;
  std::vector<double> scalars;
};

inline KernelResult runShrink(const Planes& a, const Planes& b, double lambda, const KernelRun& run) {
  const Table table(50);
  KernelResult r;
  r.matrices.assign(2, Planes(a.size(), 7.0));
  const FirstDegreeCall call = {a.view(), b.view(), r.matrices[0].mutableView(), r.matrices[1].mutableView(),
                                int64_t(a.size()), lambda, table.ptr(), run.threads, run.segment};
  shrinkFirstDegree(call, run.path);
  return r;
}

// Points a call's input and output views at the planes, with the count,
// lambda and table; r receives one matrix per output, prefilled with 7.0 so
// that an output the kernel does not write shows.
template <class Call, size_t Inputs, size_t Outputs>
void bindCall(Call& call, const Planes* const (&inputs)[Inputs], MutableSplitComplexView (&outputs)[Outputs],
              double lambda, const Table& table, const KernelRun& run, KernelResult& r) {
  r.matrices.assign(Outputs, Planes(inputs[0]->size(), 7.0));
  for (size_t j = 0; j < Inputs; ++j) call.x[j] = inputs[j]->view();
  for (size_t j = 0; j < Outputs; ++j) outputs[j] = r.matrices[j].mutableView();
  call.count = int64_t(inputs[0]->size());
  call.lambda = lambda;
  call.table = table.ptr();
  call.threads = run.threads;
  call.segment = run.segment;
}

inline KernelResult runBrevane(const Planes& x1, const Planes& x2, const Planes& x3, double lambda, int32_t n,
                               const KernelRun& run) {
  const Table table(n);
  KernelResult r;
  SecondDegreeCall call;
  bindCall(call, {&x1, &x2, &x3}, call.out, lambda, table, run, r);
  r.scalars.push_back(shrinkSecondDegree(call, run.path));
  return r;
}

inline KernelResult runCorbiel(const Planes& x1, const Planes& x2, const Planes& x3, double lambda, double a,
                               double b, int32_t n, const KernelRun& run) {
  const Table table(n);
  KernelResult r;
  WeightedSecondDegreeCall call;
  bindCall(call, {&x1, &x2, &x3}, call.out, lambda, table, run, r);
  call.a = a;
  call.b = b;
  shrinkWeightedSecondDegree(call, run.path);
  return r;
}

inline KernelResult runTamzolt(const Planes& x1, const Planes& x2, const Planes& x3, const Planes& x4,
                               double lambda, int32_t n, const KernelRun& run) {
  const Table table(n);
  KernelResult r;
  ThirdDegreeCall call;
  bindCall(call, {&x1, &x2, &x3, &x4}, call.out, lambda, table, run, r);
  const ThirdDegreeScalars s = shrinkThirdDegree(call, run.path);
  r.scalars.push_back(s.total);
  r.scalars.push_back(s.scale);
  return r;
}

}  // namespace test
