// The caller's floating-point state: every rounding mode and flush setting, set before and after the pool starts, gives the default state's bits on every path and thread count, and the caller's whole state is left as it was, its flags included, refused calls too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <complex>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "core/fpstate.h"
#include "core/threads.h"
#include "tests/support/fp_modes.h"
#include "tests/support/host_fixture.h"
#include "tests/support/kernel_fixture.h"

namespace {

using fpmodes::Mode;
using test::KernelResult;
using test::KernelVariant;
using test::Planes;

// Leaves the running thread in `mode` for the object's life, then puts back the state it found.
class InMode {
 public:
  explicit InMode(const Mode& mode) : before_(fpstate::read()) { fpmodes::enter(before_, mode); }
  ~InMode() { fpstate::write(before_); }
  InMode(const InMode&) = delete;
  InMode& operator=(const InMode&) = delete;

 private:
  fpstate::State before_;
};

// Leaves the running thread in the whole state `state` for the object's life, then puts back the state it found.
class InState {
 public:
  explicit InState(const fpstate::State& state) : before_(fpstate::read()) { fpstate::write(state); }
  ~InState() { fpstate::write(before_); }
  InState(const InState&) = delete;
  InState& operator=(const InState&) = delete;

 private:
  fpstate::State before_;
};

// Every caller state of fp_modes.h, from this thread's masks.
std::vector<fpmodes::CallerState> callerStates() {
  return fpmodes::callerStates(fpstate::callStateFrom(fpstate::read()));
}

std::string hex(uint64_t word) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(word));
  return text;
}

std::string describe(const fpstate::State& s) {
#if defined(__aarch64__)
  return "FPCR " + hex(s.fpcr) + " FPSR " + hex(s.fpsr);
#elif defined(__x86_64__)
  return "MXCSR " + hex(s.mxcsr);
#else
  (void)s;
  return "state";
#endif
}

// Values whose results depend on the mode: random ones (every rounding
// counts), and among them elements of about 1e-155 (their squares are
// subnormal), 1e-309 and 4e-320 (subnormal themselves), and a NaN with a
// payload (which aarch64's default-NaN mode would replace). With the subnormal
// threshold the tiny elements survive the shrinkage; with 0.3 the others
// are cut about half of the time.
constexpr uint64_t kPayloadNaN = 0x7ff80000dead0001ull;
std::vector<Planes> modeSensitiveInputs(int matrices, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double scales[] = {1.0, 1e-155, 1.0, 1e-309, 1.0, 4e-320};
  std::vector<Planes> x;
  for (int j = 0; j < matrices; ++j) x.emplace_back(count);
  for (auto& p : x) {
    for (size_t e = 0; e < count; ++e) {
      const double scale = scales[e % 6];
      p.re[e] = normal(rng) * scale;
      p.im[e] = normal(rng) * scale;
    }
    p.re[7] = test::fromBits(kPayloadNaN);
  }
  return x;
}
const double kThresholds[] = {0.3, 2.5e-313};

bool sameBits(const KernelResult& a, const KernelResult& b) {
  if (a.matrices.size() != b.matrices.size() || a.scalars.size() != b.scalars.size()) return false;
  for (size_t j = 0; j < a.scalars.size(); ++j) {
    if (test::bitsOf(a.scalars[j]) != test::bitsOf(b.scalars[j])) return false;
  }
  for (size_t j = 0; j < a.matrices.size(); ++j) {
    for (size_t e = 0; e < a.matrices[j].size(); ++e) {
      if (test::bitsOf(a.matrices[j].re[e]) != test::bitsOf(b.matrices[j].re[e]) ||
          test::bitsOf(a.matrices[j].im[e]) != test::bitsOf(b.matrices[j].im[e])) {
        return false;
      }
    }
  }
  return true;
}

struct KernelFunction {
  const char* name;
  int inputs;
  KernelResult (*run)(const std::vector<Planes>& x, double lambda, const KernelVariant& v);
};

const KernelFunction kKernels[] = {
    {"shrink", 2, [](const std::vector<Planes>& x, double l, const KernelVariant& v) { return test::runShrink(x[0], x[1], l, v); }},
    {"brevane", 3,
     [](const std::vector<Planes>& x, double l, const KernelVariant& v) { return test::runBrevane(x[0], x[1], x[2], l, 9, v); }},
    {"corbiel", 3,
     [](const std::vector<Planes>& x, double l, const KernelVariant& v) {
       return test::runCorbiel(x[0], x[1], x[2], l, 0.5895, -0.2586, 9, v);
     }},
    {"tamzolt", 4,
     [](const std::vector<Planes>& x, double l, const KernelVariant& v) {
       return test::runTamzolt(x[0], x[1], x[2], x[3], l, 9, v);
     }},
};

void noWork(void*, double*) {}

// From every caller state, the default one with no flag raised included
// (the scope must write back the flags of a thread whose control it did not
// change).
TEST(FloatingPointScope, SetsTheCallStateAndPutsBackTheCallersExactly) {
  ASSERT_TRUE(fpstate::isCallState(fpstate::read())) << "the test starts in the default state";
  for (const fpmodes::CallerState& caller : callerStates()) {
    SCOPED_TRACE(caller.name);
    const InState in(caller.state);
    // Tiny arithmetic that each mode changes: a rounding, a subnormal
    // result (flushed by FTZ), a subnormal operand (read as zero by DAZ).
    volatile double one = 1.0, tiny = 0x1p-60, third = 1.0 / 3.0, sub = 0x1p-1070, half = 0.5, zero = 0.0;
    const fpstate::State before = fpstate::read();
    {
      const FloatingPointScope scope;
      EXPECT_TRUE(fpstate::isCallState(fpstate::read()));
      EXPECT_EQ(one + tiny, 1.0);
      EXPECT_EQ(-one - tiny, -1.0);
      EXPECT_EQ(test::bitsOf(third * 3.0), test::bitsOf(1.0));
      EXPECT_EQ(sub * half, 0x1p-1071);
      EXPECT_EQ(sub + zero, 0x1p-1070);
      volatile double raise = one / zero;  // raises a flag the scope's end must drop
      (void)raise;
    }
    EXPECT_TRUE(fpstate::same(fpstate::read(), before)) << describe(fpstate::read()) << " vs " << describe(before);
  }
}

// Each pool worker runs its share of a call in the call state, whatever
// state the thread that started the pool was in.
TEST(FloatingPointScope, EveryWorkerComputesInTheCallState) {
  struct Seen {
    std::atomic<int> outside{0};
    std::atomic<int> runs{0};
    // Every offered thread joins: each waits (at most 5 s) for the others.
    static void work(void* context, double*) {
      auto* self = static_cast<Seen*>(context);
      if (!fpstate::isCallState(fpstate::read())) ++self->outside;
      const int arrived = ++self->runs;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (self->runs < (arrived + 4) / 5 * 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
  };
  for (const Mode& mode : fpmodes::all()) {
    SCOPED_TRACE(mode.name);
    shutdownWorkerPool();
    {
      const InMode in(mode);  // the workers start with this state
      runOnWorkers(5, 0, noWork, nullptr, nullptr);
    }
    Seen seen;
    for (int call = 0; call < 20; ++call) {
      const FloatingPointScope scope;  // the caller's part, as the entry frame takes it
      runOnWorkers(5, 0, &Seen::work, &seen, nullptr);
    }
    EXPECT_EQ(seen.runs, 100);
    EXPECT_EQ(seen.outside, 0);
  }
  shutdownWorkerPool();
}

// The kernels on every path, on one thread and on 7, inside the scope the
// entry frame takes, with the calling thread in each mode and the pool
// started in that mode or before it: the default state's bits. Out of the
// scope the same calls differ (the inputs are sensitive to every mode).
TEST(FloatingPointScope, EveryPathAndThreadCountGivesTheDefaultBits) {
  const size_t count = 2001;  // 7 threads' segments of 64 elements, and a tail
  for (const KernelFunction& f : kKernels) {
    SCOPED_TRACE(f.name);
    const std::vector<Planes> x = modeSensitiveInputs(f.inputs, count, 17);
    for (double lambda : kThresholds) {
      const KernelResult want = f.run(x, lambda, KernelVariant{KernelPath::kScalar});
      for (const Mode& mode : fpmodes::all()) {
        SCOPED_TRACE(std::string(mode.name) + ", lambda " + std::to_string(lambda));
        {
          const InMode in(mode);
          if (lambda == kThresholds[1]) {
            EXPECT_FALSE(sameBits(f.run(x, lambda, KernelVariant{KernelPath::kScalar}), want))
                << "the inputs do not depend on this mode";
          }
        }
        for (KernelPath path : test::supportedPaths()) {
          for (int threads : {1, 7}) {
            for (bool poolInMode : {false, true}) {
              SCOPED_TRACE(test::pathName(path) + ", " + std::to_string(threads) + " threads, pool started " +
                           (poolInMode ? "in the mode" : "before"));
              shutdownWorkerPool();
              if (threads > 1 && poolInMode) {
                const InMode in(mode);
                runOnWorkers(threads, 0, noWork, nullptr, nullptr);
              } else if (threads > 1) {
                runOnWorkers(threads, 0, noWork, nullptr, nullptr);
              }
              const InMode in(mode);
              const fpstate::State before = fpstate::read();
              KernelResult got;
              {
                const FloatingPointScope scope;
                got = f.run(x, lambda, KernelVariant{path, ComplexLayout::kSplit, threads, 64});
              }
              EXPECT_TRUE(fpstate::same(fpstate::read(), before));
              EXPECT_TRUE(sameBits(got, want));
            }
          }
        }
      }
    }
  }
  shutdownWorkerPool();
}

// ---- the built MEX files ------------------------------------------------------

class ScopedThreadSetting {
 public:
  explicit ScopedThreadSetting(const char* value) { setenv("SHRINKAGE_NUM_THREADS", value, 1); }
  ~ScopedThreadSetting() { unsetenv("SHRINKAGE_NUM_THREADS"); }
};

struct MexFunction {
  const char* name;
  int matrices;
  int outputs;
  std::vector<double> scalarsAfterLambda;  // corbiel's a and b, then n
};

const MexFunction kMexFunctions[] = {
    {"shrink", 2, 2, {}},
    {"brevane", 3, 7, {50}},
    {"corbiel", 3, 6, {0.5895, -0.2586, 50}},
    {"tamzolt", 4, 10, {50}},
};

struct MexArguments {
  std::vector<hosttest::Array> owned;
  std::vector<const mxArray*> list;
};

// 64 x 130 elements at 50 directions: worth 6 threads by the size rule.
MexArguments mexArguments(const MexFunction& f, double lambda) {
  MexArguments a;
  const std::vector<Planes> x = modeSensitiveInputs(f.matrices, 64 * 130, 5);
  for (const Planes& p : x) a.owned.push_back(hosttest::complexMatrix(64, 130, p.re, p.im));
  a.owned.push_back(hosttest::realScalar(lambda));
  for (double s : f.scalarsAfterLambda) a.owned.push_back(hosttest::realScalar(s));
  for (const auto& array : a.owned) a.list.push_back(array.get());
  return a;
}

std::vector<uint64_t> outputBits(const hosttest::CallOutcome& outcome, int outputs) {
  std::vector<uint64_t> bits;
  for (int j = 0; j < outputs; ++j) {
    const hosttest::Values v = outcome.values(j);
    for (double d : v.re) bits.push_back(test::bitsOf(d));
    for (double d : v.im) bits.push_back(test::bitsOf(d));
  }
  return bits;
}

// Each function of both complex forms called as a host calls it, from a
// thread in each caller state (the default state and each mode, with no flag
// raised and with every flag raised), on one thread and on six (the pool
// cleared before, so that the call starts it, or already running; with every
// flag raised only the latter): the bits of the call from the default state,
// and the caller's state as it was (flags included). tests/octave/test_fpstate.m makes the same calls of the
// native Octave functions from an Octave thread.
void PrintTo(const MexFunction& f, std::ostream* os) { *os << f.name; }

class FloatingPointMex : public ::testing::TestWithParam<MexFunction> {};
INSTANTIATE_TEST_SUITE_P(EachFunction, FloatingPointMex, ::testing::ValuesIn(kMexFunctions),
                         [](const ::testing::TestParamInfo<MexFunction>& p) { return std::string(p.param.name); });

TEST_P(FloatingPointMex, EveryModeGivesTheDefaultBitsAndLeavesTheCallersState) {
  const MexFunction& f = GetParam();
  {
    for (const std::string& path : {hosttest::mexPath(f.name), hosttest::interleavedMexPath(f.name)}) {
      SCOPED_TRACE(path);
      hosttest::MexModule mex(path);
      ASSERT_TRUE(mex.ok()) << mex.error();
      for (double lambda : kThresholds) {
        const MexArguments args = mexArguments(f, lambda);
        std::vector<uint64_t> want;
        {
          const ScopedThreadSetting one("1");
          const hosttest::CallOutcome outcome = mex.call(f.outputs, args.list);
          ASSERT_EQ(outcome.printed(), "");
          want = outputBits(outcome, f.outputs);
        }
        for (const fpmodes::CallerState& caller : callerStates()) {
          for (const char* threads : {"1", "6"}) {
            for (bool poolRunning : {false, true}) {
              // With every flag raised, one call a lambda shows that the
              // call keeps them (the bits are those of the same mode
              // without flags): the threaded one, the pool running.
              if (caller.flagsRaised && (std::string(threads) == "1" || !poolRunning)) continue;
              SCOPED_TRACE(caller.name + ", lambda " + std::to_string(lambda) + ", " + threads + " threads, pool " +
                           (poolRunning ? "running" : "cleared"));
              const ScopedThreadSetting setting(threads);
              mex.clear();
              if (poolRunning) mex.call(f.outputs, args.list);
              const InState in(caller.state);
              const fpstate::State before = fpstate::read();
              const hosttest::CallOutcome outcome = mex.call(f.outputs, args.list);
              const fpstate::State after = fpstate::read();
              EXPECT_TRUE(fpstate::same(after, before)) << describe(after) << " vs " << describe(before);
              EXPECT_EQ(outcome.printed(), "");
              EXPECT_TRUE(outputBits(outcome, f.outputs) == want);
            }
          }
        }
      }
    }
  }
}

// A refused call leaves the caller's state too: too few arguments, an
// invalid argument, an output that cannot be created.
TEST_P(FloatingPointMex, RefusedCallsLeaveTheCallersState) {
  const MexFunction& f = GetParam();
  {
    hosttest::MexModule mex(hosttest::mexPath(f.name));
    ASSERT_TRUE(mex.ok()) << mex.error();
    MexArguments args = mexArguments(f, 0.3);
    const hosttest::Array real = hosttest::makeArray(hostDouble, false, 64, 130);
    const hosttest::Array other = hosttest::complexMatrix(3, 3, std::vector<std::complex<double>>(9, {1.0, 2.0}));
    std::vector<const mxArray*> tooFew(args.list.begin(), args.list.end() - 1);
    std::vector<const mxArray*> invalid = args.list;
    invalid[1] = other.get();
    std::vector<const mxArray*> notComplex = args.list;
    notComplex[0] = real.get();
    for (const fpmodes::CallerState& caller : callerStates()) {
      SCOPED_TRACE(caller.name);
      const InState in(caller.state);
      const fpstate::State before = fpstate::read();
      for (const auto* list : {&tooFew, &invalid, &notComplex}) {
        const hosttest::CallOutcome outcome = mex.call(1, *list);
        EXPECT_NE(outcome.printed(), "");
        EXPECT_TRUE(fpstate::same(fpstate::read(), before)) << describe(fpstate::read());
      }
      hostFailArrayCreationAfter(0);
      const hosttest::CallOutcome outcome = mex.call(f.outputs, args.list);
      hostFailArrayCreationAfter(-1);
      EXPECT_EQ(outcome.printed().rfind("Not enough memory", 0), 0u) << outcome.printed();
      EXPECT_TRUE(fpstate::same(fpstate::read(), before)) << describe(fpstate::read());
    }
  }
}

}  // namespace
