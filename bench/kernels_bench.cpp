// Benchmarks of the four kernels on every supported path, at three matrix sizes and three direction counts; and the kernels alone as an Octave call runs them, for the boundary bench.
//
// Each iteration is one whole kernel call as a MEX call makes it: the
// direction table is built, the kernel runs over every element, the table is
// released. Inputs are normal random values (sigma 1) and lambda is 1.0, so a
// good share of the responses is shrunk and a good share is cut to zero.
// scripts/bench.sh turns the JSON output into ns per element-direction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "core/fpstate.h"
#include "core/threads.h"
#include "functions/brevane.h"
#include "functions/corbiel.h"
#include "functions/shrink.h"
#include "functions/tamzolt.h"

namespace {

constexpr double kLambda = 1.0;

// Split-complex planes of one matrix, filled once per size and reused.
struct Matrix {
  std::vector<double> re, im;
  explicit Matrix(size_t count) : re(count), im(count) {}
  ComplexView view() const { return {re.data(), im.data()}; }
  MutableComplexView mutableView() { return {re.data(), im.data()}; }
};

// Inputs and outputs for the widest function (4 inputs, 8 outputs) of one size.
struct Workspace {
  size_t count;
  std::vector<Matrix> in, out;
  explicit Workspace(size_t side) : count(side * side) {
    std::mt19937_64 rng(side);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int j = 0; j < 4; ++j) {
      in.emplace_back(count);
      for (size_t e = 0; e < count; ++e) {
        in.back().re[e] = normal(rng);
        in.back().im[e] = normal(rng);
      }
    }
    for (int j = 0; j < 8; ++j) out.emplace_back(count);
  }
};

Workspace& workspace(size_t side) {
  // One workspace at a time keeps the memory at that of the largest size.
  static std::unique_ptr<Workspace> current;
  if (!current || current->count != side * side) {
    current.reset();
    current = std::make_unique<Workspace>(side);
  }
  return *current;
}

// kBrevaneComponents is brevane asked for its components only (no T, no P).
enum class Function { kShrink, kBrevane, kCorbiel, kTamzolt, kBrevaneComponents };

const char* functionName(Function f) {
  switch (f) {
    case Function::kShrink: return "shrink";
    case Function::kBrevane: return "brevane";
    case Function::kCorbiel: return "corbiel";
    case Function::kTamzolt: return "tamzolt";
    case Function::kBrevaneComponents: return "brevane_Z";
  }
  return "?";
}

// One call of function f on path p over the workspace; returns a scalar
// result so that the call cannot be dropped.
double callOnce(Function f, KernelPath p, Workspace& w, int32_t n, int threads = 1, int64_t count = -1) {
  DirectionTable table;
  if (!buildDirectionTable(f == Function::kShrink ? 50 : n, &table)) return 0.0;
  if (count < 0) count = int64_t(w.count);
  double result = 0.0;
  switch (f) {
    case Function::kShrink: {
      FirstDegreeCall call;
      call.a = w.in[0].view();
      call.b = w.in[1].view();
      call.z1 = w.out[0].mutableView();
      call.z2 = w.out[1].mutableView();
      call.count = count;
      call.lambda = kLambda;
      call.table = &table;
      call.layout = ComplexLayout::kSplit;
      call.threads = threads;
      shrinkFirstDegree(call, p);
      result = w.out[0].re[0];
      break;
    }
    case Function::kBrevane:
    case Function::kBrevaneComponents: {
      SecondDegreeCall call;
      for (int j = 0; j < 3; ++j) call.x[j] = w.in[j].view();
      for (int j = 0; j < 6; ++j) call.out[j] = w.out[j].mutableView();
      if (f == Function::kBrevaneComponents) {
        for (int j = 3; j < 6; ++j) call.out[j] = MutableComplexView{nullptr, nullptr};
        call.wantTotal = false;
      }
      call.count = count;
      call.lambda = kLambda;
      call.table = &table;
      call.threads = threads;
      call.layout = ComplexLayout::kSplit;
      result = shrinkSecondDegree(call, p);
      break;
    }
    case Function::kCorbiel: {
      WeightedSecondDegreeCall call;
      for (int j = 0; j < 3; ++j) call.x[j] = w.in[j].view();
      for (int j = 0; j < 6; ++j) call.out[j] = w.out[j].mutableView();
      call.count = count;
      call.lambda = kLambda;
      call.a = 1.0;
      call.b = -0.5;
      call.table = &table;
      call.threads = threads;
      call.layout = ComplexLayout::kSplit;
      shrinkWeightedSecondDegree(call, p);
      result = w.out[0].re[0];
      break;
    }
    case Function::kTamzolt: {
      ThirdDegreeCall call;
      for (int j = 0; j < 4; ++j) call.x[j] = w.in[j].view();
      for (int j = 0; j < 8; ++j) call.out[j] = w.out[j].mutableView();
      call.count = count;
      call.lambda = kLambda;
      call.table = &table;
      call.threads = threads;
      call.layout = ComplexLayout::kSplit;
      result = shrinkThirdDegree(call, p).total;
      break;
    }
  }
  releaseDirectionTable(&table);
  return result;
}

void runKernel(benchmark::State& state, Function f, KernelPath p, size_t side, int32_t n) {
  Workspace& w = workspace(side);
  for (auto _ : state) benchmark::DoNotOptimize(callOnce(f, p, w, n));
  const double elementDirections = double(w.count) * double(n);
  state.counters["elem_dirs"] = elementDirections;
  // Seconds per element-direction; the script prints it in ns.
  state.counters["s_per_elem_dir"] =
      benchmark::Counter(elementDirections, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One call on `threads` threads (the best path), as the scaling table shows them.
void runThreaded(benchmark::State& state, Function f, size_t side, int32_t n, int threads) {
  Workspace& w = workspace(side);
  for (auto _ : state) benchmark::DoNotOptimize(callOnce(f, bestKernelPath(), w, n, threads));
  const double elementDirections = double(w.count) * double(n);
  state.counters["elem_dirs"] = elementDirections;
  state.counters["threads"] = threads;
  state.counters["s_per_elem_dir"] =
      benchmark::Counter(elementDirections, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Small calls of `count` elements on 1 or more threads: where a second
// thread starts to pay (threadCountForCall's minimum work per thread).
// With `parked`, every call finds the pool's workers asleep (2 ms between
// calls, as when the caller does other work between calls), so their
// wake-up is part of the call.
void runBreakEven(benchmark::State& state, Function f, int64_t count, int32_t n, int threads, bool parked) {
  Workspace& w = workspace(256);  // 65536 elements
  for (auto _ : state) {
    if (parked) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(callOnce(f, bestKernelPath(), w, n, threads, count));
  }
  state.counters["elem_dirs"] = double(count) * double(n);
}

// The machine's memory bandwidth with `threads` threads: a copy of 512 MiB
// (each thread its own contiguous part), counted as bytes read plus written.
struct CopyTask {
  const double* from;
  double* to;
  int64_t count;
  int parts;
  int64_t next;
  static void work(void* context, double*) {
    auto* task = static_cast<CopyTask*>(context);
    for (;;) {
      const int64_t part = atomicFetchAdd(&task->next, 1);
      if (part >= task->parts) return;
      const int64_t begin = task->count * part / task->parts, end = task->count * (part + 1) / task->parts;
      std::copy(task->from + begin, task->from + end, task->to + begin);
    }
  }
};

void runBandwidth(benchmark::State& state, int threads) {
  const int64_t count = int64_t(64) << 20;
  static std::vector<double> from(size_t(count), 1.0), to(size_t(count), 0.0);
  for (auto _ : state) {
    CopyTask task{from.data(), to.data(), count, threads, 0};
    runOnWorkers(threads, 0, &CopyTask::work, &task, nullptr);
    benchmark::DoNotOptimize(to[size_t(count) / 2]);
  }
  state.counters["bytes_per_s"] =
      benchmark::Counter(double(count) * 16.0, benchmark::Counter::kIsIterationInvariantRate);
}

void registerThreads() {
  const Function functions[] = {Function::kShrink, Function::kBrevane, Function::kCorbiel, Function::kTamzolt};
  const int all = configuredThreadCount();
  std::vector<int> counts = {1, 2, 4, 8};
  while (!counts.empty() && counts.back() >= all) counts.pop_back();
  counts.push_back(all);
  for (Function f : functions) {
    for (size_t side : {64, 512, 2048}) {
      for (int32_t n : {8, 50, 180}) {
        if (f == Function::kShrink && n != 50) continue;
        if (side == 64 && n != 50) continue;
        for (int threads : counts) {
          const std::string name = std::string("threads/") + functionName(f) + "/" + std::to_string(side) + "/" +
                                   std::to_string(n) + "/" + std::to_string(threads);
          auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                                 [=](benchmark::State& s) { runThreaded(s, f, side, n, threads); });
          b->Unit(benchmark::kMillisecond)->UseRealTime();
          if (side >= 2048) b->Iterations(2)->Repetitions(2);
        }
      }
    }
  }
  for (int threads : {1, all}) {
    auto* b = benchmark::RegisterBenchmark(("bandwidth/copy/" + std::to_string(threads)).c_str(),
                                           [=](benchmark::State& s) { runBandwidth(s, threads); });
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  // Small calls: brevane with n = 16 (shrink has its 50 directions), the
  // pool's workers awake (back-to-back calls) and asleep.
  for (bool parked : {false, true}) {
    for (Function f : {Function::kShrink, Function::kBrevane}) {
      for (int64_t count : {512, 1024, 2048, 4096, 8192, 16384, 65536}) {
        for (int threads : {1, 2, 4}) {
          const int32_t n = f == Function::kShrink ? 50 : 16;
          const std::string name = std::string(parked ? "breakeven_parked/" : "breakeven/") + functionName(f) + "/" +
                                   std::to_string(count) + "/" + std::to_string(n) + "/" + std::to_string(threads);
          auto* b = benchmark::RegisterBenchmark(
              name.c_str(), [=](benchmark::State& s) { runBreakEven(s, f, count, n, threads, parked); });
          b->Unit(benchmark::kMicrosecond)->UseRealTime();
          if (parked) b->Iterations(200);
        }
      }
    }
  }
}

void registerKernels() {
  const Function functions[] = {Function::kShrink, Function::kBrevane, Function::kCorbiel, Function::kTamzolt,
                                Function::kBrevaneComponents};
  for (Function f : functions) {
    for (size_t side : {64, 512, 2048}) {
      for (int32_t n : {8, 50, 180}) {
        if (f == Function::kShrink && n != 50) continue;
        for (KernelPath p : kAllKernelPaths) {
          if (!kernelPathSupported(p)) continue;
          const std::string name = std::string("kernel/") + functionName(f) + "/" + kernelPathName(p) + "/" +
                                   std::to_string(side) + "/" + std::to_string(n);
          auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { runKernel(s, f, p, side, n); });
          b->Unit(benchmark::kMillisecond)->UseRealTime();
          // The largest calls take seconds: a few repetitions are plenty.
          if (side >= 2048) b->Iterations(1)->Repetitions(2);
        }
      }
    }
  }
}

// Interleaved inputs and outputs of `count` elements, as Octave's arrays hold
// them: 4 inputs, up to 8 outputs (only `outputs` allocated), the outputs
// written once before timing so that their pages are there (what the kernel
// alone costs, without the host's allocation and first touch).
struct PairsWorkspace {
  int64_t count;
  std::vector<std::vector<double>> in, out;
  PairsWorkspace(int64_t elements, int outputs) : count(elements) {
    std::mt19937_64 rng{static_cast<uint64_t>(elements)};
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int j = 0; j < 4; ++j) {
      in.emplace_back(size_t(2 * count));
      for (double& v : in.back()) v = normal(rng);
    }
    for (int j = 0; j < outputs; ++j) out.emplace_back(size_t(2 * count), 0.0);
  }
  ComplexView input(int j) const { return interleavedView(in[size_t(j)].data()); }
  MutableComplexView output(int j) {
    return j < int(out.size()) ? interleavedView(out[size_t(j)].data()) : MutableComplexView{nullptr, nullptr};
  }
};

// The components of each function (Z1.. as users ask for them) and all its matrix outputs.
int componentCount(Function f) { return f == Function::kShrink ? 2 : f == Function::kTamzolt ? 4 : 3; }
int matrixOutputCount(Function f) { return f == Function::kShrink ? 2 : f == Function::kTamzolt ? 8 : 6; }

// One call as the entry frame makes it: the table built, the requested
// outputs only (T and J with every output), the threads the frame gives a
// call of this size (threadCountForCall) or one thread.
void runAsCall(benchmark::State& state, Function f, int64_t count, int32_t n, bool every, bool oneThread) {
  static std::unique_ptr<PairsWorkspace> current;
  const int outputs = every ? matrixOutputCount(f) : componentCount(f);
  if (!current || current->count != count || int(current->out.size()) != outputs) {
    current.reset();
    current = std::make_unique<PairsWorkspace>(count, outputs);
  }
  PairsWorkspace& w = *current;
  const int32_t directions = f == Function::kShrink ? 50 : n;
  const int threads = oneThread ? 1 : threadCountForCall(count, directions, outputs);
  for (auto _ : state) {
    DirectionTable table;
    if (!buildDirectionTable(directions, &table, count)) {
      state.SkipWithError("no memory for the direction table");
      return;
    }
    double result = 0.0;
    switch (f) {
      case Function::kShrink: {
        FirstDegreeCall call;
        call.a = w.input(0);
        call.b = w.input(1);
        call.z1 = w.output(0);
        call.z2 = w.output(1);
        call.count = count;
        call.lambda = kLambda;
        call.table = &table;
        call.layout = ComplexLayout::kInterleaved;
        call.threads = threads;
        shrinkFirstDegree(call, bestKernelPath());
        break;
      }
      case Function::kBrevane: {
        SecondDegreeCall call;
        for (int j = 0; j < 3; ++j) call.x[j] = w.input(j);
        for (int j = 0; j < 6; ++j) call.out[j] = w.output(j);
        call.count = count;
        call.lambda = kLambda;
        call.table = &table;
        call.threads = threads;
        call.layout = ComplexLayout::kInterleaved;
        call.wantTotal = every;
        result = shrinkSecondDegree(call, bestKernelPath());
        break;
      }
      case Function::kCorbiel: {
        WeightedSecondDegreeCall call;
        for (int j = 0; j < 3; ++j) call.x[j] = w.input(j);
        for (int j = 0; j < 6; ++j) call.out[j] = w.output(j);
        call.count = count;
        call.lambda = kLambda;
        call.a = 1.0;
        call.b = -0.5;
        call.table = &table;
        call.threads = threads;
        call.layout = ComplexLayout::kInterleaved;
        shrinkWeightedSecondDegree(call, bestKernelPath());
        break;
      }
      case Function::kBrevaneComponents:
        break;  // brevane's components are kBrevane with every = false here
      case Function::kTamzolt: {
        ThirdDegreeCall call;
        for (int j = 0; j < 4; ++j) call.x[j] = w.input(j);
        for (int j = 0; j < 8; ++j) call.out[j] = w.output(j);
        call.count = count;
        call.lambda = kLambda;
        call.table = &table;
        call.threads = threads;
        call.layout = ComplexLayout::kInterleaved;
        call.wantTotal = every;
        result = shrinkThirdDegree(call, bestKernelPath()).total;
        break;
      }
    }
    releaseDirectionTable(&table);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(w.out[0][0]);
  }
  state.counters["threads"] = threads;
}

// call/<function>/<elements>/<n>/<components|all>/<1|default>: the kernels
// alone at the boundary and loop benches' sizes (512 x 512, the 181 x 217 x
// 181 volume), n = 16 and 50 (shrink: its 50).
void registerCalls() {
  const Function functions[] = {Function::kShrink, Function::kBrevane, Function::kCorbiel, Function::kTamzolt};
  for (Function f : functions) {
    for (int64_t count : {int64_t(512) * 512, int64_t(181) * 217 * 181}) {
      for (int32_t n : {16, 50}) {
        if (f == Function::kShrink && n != 50) continue;
        for (bool every : {false, true}) {
          // The volume: n = 16 (shrink: 50); every output on the default
          // threads only (the loop bench's rows).
          if (count > 512 * 512 && f != Function::kShrink && n != 16) continue;
          for (bool oneThread : {true, false}) {
            if (count > 512 * 512 && every && oneThread) continue;
            const std::string name = std::string("call/") + functionName(f) + "/" + std::to_string(count) + "/" +
                                     std::to_string(n) + "/" + (every ? "all" : "components") + "/" +
                                     (oneThread ? "1" : "default");
            auto* b = benchmark::RegisterBenchmark(
                name.c_str(), [=](benchmark::State& s) { runAsCall(s, f, count, n, every, oneThread); });
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (count > 512 * 512) b->Iterations(oneThread ? 1 : 3)->Repetitions(2);
          }
        }
      }
    }
  }
}

// The floating-point scope every entry takes: alone, from the default state
// (nothing to write but the restore) and from a thread rounding upward (the
// state written both ways); and a 512x512 brevane call at n = 50 on one
// thread and on all, with and without the scope around it, as an entry
// makes it.
void runScope(benchmark::State& state, bool upward) {
  const fpstate::State start = fpstate::read();
  if (upward) {
    fpstate::State up = start;
#if defined(__aarch64__)
    up.fpcr |= uint64_t(1) << 22;
#elif defined(__x86_64__)
    up.mxcsr |= 0x4000u;
#endif
    fpstate::write(up);
  }
  for (auto _ : state) {
    const FloatingPointScope scope;
    benchmark::ClobberMemory();
  }
  fpstate::write(start);
}

void runScopedCall(benchmark::State& state, bool scoped, int threads) {
  Workspace& w = workspace(512);
  for (auto _ : state) {
    if (scoped) {
      const FloatingPointScope scope;
      benchmark::DoNotOptimize(callOnce(Function::kBrevane, bestKernelPath(), w, 50, threads));
    } else {
      benchmark::DoNotOptimize(callOnce(Function::kBrevane, bestKernelPath(), w, 50, threads));
    }
  }
}

void registerFloatingPointScope() {
  for (bool upward : {false, true}) {
    benchmark::RegisterBenchmark(upward ? "fpscope/alone/upward" : "fpscope/alone/default",
                                 [=](benchmark::State& s) { runScope(s, upward); });
  }
  for (int threads : {1, configuredThreadCount()}) {
    for (bool scoped : {false, true}) {
      const std::string name =
          std::string("fpscope/brevane/512/50/") + std::to_string(threads) + (scoped ? "/with" : "/without");
      auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State& s) { runScopedCall(s, scoped, threads); });
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);
    }
  }
}

}  // namespace

void registerMachineLimits();  // machine_limits.cpp

int main(int argc, char** argv) {
  registerMachineLimits();
  registerKernels();
  registerThreads();
  registerCalls();
  registerFloatingPointScope();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
