// Test helpers for calling the kernels directly: owned complex planes, either layout, direction tables, the supported paths, bit patterns.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/shrinkage.h"
#include "core/threads.h"
#include "functions/brevane.h"
#include "functions/corbiel.h"
#include "functions/shrink.h"
#include "functions/tamzolt.h"
#include "tests/support/cpu_reference.h"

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
  ComplexView view() const { return {re.data(), im.data()}; }
  MutableComplexView mutableView() { return {re.data(), im.data()}; }
};

// The (re, im) pairs of planes, one exactly sized array.
inline std::vector<double> interleave(const Planes& p) {
  std::vector<double> pairs;
  for (size_t e = 0; e < p.size(); ++e) {
    pairs.push_back(p.re[e]);
    pairs.push_back(p.im[e]);
  }
  return pairs;
}

// The views of one kernel call in a layout. Split: the planes themselves.
// Interleaved: copies of the planes as pairs in arrays of their own, which
// end exactly at the last pair and start one double into their block, so
// that they are aligned to 8 bytes and not to 16, as host arrays may be;
// collect() copies the outputs' pairs back into their planes.
class LaidOut {
 public:
  explicit LaidOut(ComplexLayout layout) : layout_(layout) {}
  ComplexView input(const Planes& p) {
    if (layout_ == ComplexLayout::kSplit) return p.view();
    return interleavedView(static_cast<const double*>(pairsOf(p)));
  }
  MutableComplexView output(Planes& p) {
    if (layout_ == ComplexLayout::kSplit) return p.mutableView();
    double* pairs = pairsOf(p);
    outputs_.emplace_back(&p, pairs);
    return interleavedView(pairs);
  }
  void collect() {
    for (auto& o : outputs_) {
      for (size_t e = 0; e < o.first->size(); ++e) {
        o.first->re[e] = o.second[2 * e];
        o.first->im[e] = o.second[2 * e + 1];
      }
    }
  }
  ComplexLayout layout() const { return layout_; }

 private:
  double* pairsOf(const Planes& p) {
    if (p.size() == 0) return nullptr;
    std::vector<double> block(1, 0.0);
    const std::vector<double> pairs = interleave(p);
    block.insert(block.end(), pairs.begin(), pairs.end());
    blocks_.push_back(std::move(block));
    return blocks_.back().data() + 1;
  }

  ComplexLayout layout_;
  std::deque<std::vector<double>> blocks_;  // a deque: the arrays never move
  std::vector<std::pair<Planes*, double*>> outputs_;
};

// A direction table that releases itself.
class Table {
 public:
  explicit Table(int32_t n, int64_t elements = kAnyElementCount) { ok_ = buildDirectionTable(n, &table_, elements); }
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

// The paths this machine runs by the independent detection, not by the code
// under test: a detection fault cannot make kernel cases drop out silently.
inline std::vector<KernelPath> supportedPaths() {
  std::vector<KernelPath> paths;
  for (const PathReference& row : pathReferences()) {
    if (row.supported) paths.push_back(row.path);
  }
  return paths;
}

inline std::string pathName(KernelPath p) { return kernelPathName(p); }

// One way of running a kernel: its path, the layout of every view, the most
// threads it may use and the elements a thread takes at a time (0: the
// kernel's own segment size). Every variant gives the same bits.
struct KernelVariant {
  KernelPath path;
  ComplexLayout layout = ComplexLayout::kSplit;
  int threads = 1;
  int64_t segment = 0;
  CallStop* stop = nullptr;  // the call's stop check (core/threads.h), none by default
};

inline const char* layoutName(ComplexLayout layout) {
  return layout == ComplexLayout::kInterleaved ? "interleaved" : "split";
}

// Every supported path in both layouts, on one thread and on 2, 3, 7 and the
// default number of threads with segments of a few elements, so that even
// small tests spread over several threads (with ragged last segments).
inline std::vector<KernelVariant> supportedVariants() {
  const struct {
    int threads;
    int64_t segment;
  } runs[] = {{1, 0}, {2, 4}, {3, 8}, {7, 4}, {configuredThreadCount(), 16}};
  std::vector<KernelVariant> variants;
  for (KernelPath p : supportedPaths()) {
    for (ComplexLayout layout : {ComplexLayout::kSplit, ComplexLayout::kInterleaved}) {
      for (const auto& r : runs) variants.push_back({p, layout, r.threads, r.segment});
    }
  }
  return variants;
}

inline std::string variantName(const KernelVariant& v) {
  return pathName(v.path) + "_" + layoutName(v.layout) + "_threads" + std::to_string(v.threads) + "_segment" +
         std::to_string(v.segment);
}

inline void PrintTo(const KernelVariant& v, std::ostream* os) { *os << variantName(v); }

// Which outputs a kernel call asks for: matrix output j (0-based) when bit j
// of `matrices` is set, the others getting null views (re = im = null), and
// whether T is formed (the call's wantTotal, where it has one).
struct OutputRequest {
  uint32_t matrices = ~0u;
  bool total = true;
  bool wants(size_t j) const { return ((matrices >> j) & 1u) != 0; }
};

// Results of one kernel call, every output in slot order.
struct KernelResult {
  std::vector<Planes> matrices;
  std::vector<double> scalars;
};

// The run functions below take a variant, or a path alone (split layout),
// and what to request (every output by default). r receives one matrix per
// output, prefilled with 7.0 so that an output the kernel does not write
// shows; an output not requested keeps its 7.0 (the kernel never sees it).

// The view of output j of a call: into r's plane, or null when not requested.
inline MutableComplexView requestedOutput(LaidOut& views, KernelResult& r, size_t j, const OutputRequest& request) {
  return request.wants(j) ? views.output(r.matrices[j]) : MutableComplexView{nullptr, nullptr};
}

inline KernelResult runShrink(const Planes& a, const Planes& b, double lambda, KernelVariant variant,
                              const OutputRequest& request = {}) {
  const Table table(50, int64_t(a.size()));
  KernelResult r;
  r.matrices.assign(2, Planes(a.size(), 7.0));
  LaidOut views(variant.layout);
  FirstDegreeCall call;
  call.a = views.input(a);
  call.b = views.input(b);
  call.z1 = requestedOutput(views, r, 0, request);
  call.z2 = requestedOutput(views, r, 1, request);
  call.count = int64_t(a.size());
  call.lambda = lambda;
  call.table = table.ptr();
  call.layout = variant.layout;
  call.threads = variant.threads;
  call.segment = variant.segment;
  call.stop = variant.stop;
  shrinkFirstDegree(call, variant.path);
  views.collect();
  return r;
}

// Points a call's input and output views at the planes (through `views`),
// with the count, lambda, table and layout.
template <class Call, size_t Inputs, size_t Outputs>
void bindCall(Call& call, const Planes* const (&inputs)[Inputs], MutableComplexView (&outputs)[Outputs],
              double lambda, const Table& table, LaidOut& views, const KernelVariant& variant, KernelResult& r,
              const OutputRequest& request = {}) {
  r.matrices.assign(Outputs, Planes(inputs[0]->size(), 7.0));
  for (size_t j = 0; j < Inputs; ++j) call.x[j] = views.input(*inputs[j]);
  for (size_t j = 0; j < Outputs; ++j) outputs[j] = requestedOutput(views, r, j, request);
  call.count = int64_t(inputs[0]->size());
  call.lambda = lambda;
  call.table = table.ptr();
  call.layout = views.layout();
  call.threads = variant.threads;
  call.segment = variant.segment;
  call.stop = variant.stop;
}

inline KernelResult runBrevane(const Planes& x1, const Planes& x2, const Planes& x3, double lambda, int32_t n,
                               KernelVariant variant, const OutputRequest& request = {}) {
  const Table table(n, int64_t(x1.size()));
  KernelResult r;
  SecondDegreeCall call;
  LaidOut views(variant.layout);
  bindCall(call, {&x1, &x2, &x3}, call.out, lambda, table, views, variant, r, request);
  call.wantTotal = request.total;
  r.scalars.push_back(shrinkSecondDegree(call, variant.path));
  views.collect();
  return r;
}

inline KernelResult runCorbiel(const Planes& x1, const Planes& x2, const Planes& x3, double lambda, double a,
                               double b, int32_t n, KernelVariant variant, const OutputRequest& request = {}) {
  const Table table(n, int64_t(x1.size()));
  KernelResult r;
  WeightedSecondDegreeCall call;
  LaidOut views(variant.layout);
  bindCall(call, {&x1, &x2, &x3}, call.out, lambda, table, views, variant, r, request);
  call.a = a;
  call.b = b;
  shrinkWeightedSecondDegree(call, variant.path);
  views.collect();
  return r;
}

inline KernelResult runTamzolt(const Planes& x1, const Planes& x2, const Planes& x3, const Planes& x4,
                               double lambda, int32_t n, KernelVariant variant, const OutputRequest& request = {}) {
  const Table table(n, int64_t(x1.size()));
  KernelResult r;
  ThirdDegreeCall call;
  LaidOut views(variant.layout);
  bindCall(call, {&x1, &x2, &x3, &x4}, call.out, lambda, table, views, variant, r, request);
  call.wantTotal = request.total;
  const ThirdDegreeScalars s = shrinkThirdDegree(call, variant.path);
  views.collect();
  r.scalars.push_back(s.total);
  r.scalars.push_back(s.scale);
  return r;
}

inline KernelResult runBrevane(const Planes& x1, const Planes& x2, const Planes& x3, double lambda, int32_t n,
                               KernelPath path) {
  return runBrevane(x1, x2, x3, lambda, n, KernelVariant{path, ComplexLayout::kSplit});
}

}  // namespace test
