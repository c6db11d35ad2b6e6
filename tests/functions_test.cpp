// The four built MEX files of both complex forms loaded as a host loads them: check order, messages, refusals, slots, outputs, storage, allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

#include "gateway/frame.h"
#include "tests/support/host_fixture.h"
#include "tests/support/kernel_fixture.h"

// The MEX files call these, when a program defines them, instead of the heap
// for their direction table. Returning null makes the allocation fail. With
// a watch set, the part of the table's scratch that holds the magnitudes for
// T is filled with a pattern when allocated, and what was overwritten is
// counted when the table is released.
namespace {
bool failTableAllocation = false;
size_t lastTableBytes = 0;
long liveTableBlocks = 0;  // tables allocated and not yet released
struct MagnitudeWatch {
  bool on = false;
  int32_t n = 0;
  int64_t elements = 0;
  size_t overwritten = 0;
  double* first(void* block) const { return static_cast<double*>(block) + tableScratchOffsetDoubles(n) + kBlockScratchPerDirection * int64_t(n); }
  double* last(void* block) const {
    return static_cast<double*>(block) + tableScratchOffsetDoubles(n) + workerScratchDoubles(n, segmentCapacity(n, elements));
  }
} magnitudeWatch;
constexpr uint64_t kPlantedBits = 0x7ff4deadbeef1234ull;
}  // namespace

extern "C" __attribute__((visibility("default"))) void* shrinkageAllocationHook(size_t bytes) {
  lastTableBytes = bytes;
  if (failTableAllocation) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) ++liveTableBlocks;
  if (block != nullptr && magnitudeWatch.on) {
    for (double* p = magnitudeWatch.first(block); p < magnitudeWatch.last(block); ++p) std::memcpy(p, &kPlantedBits, 8);
  }
  return block;
}

extern "C" __attribute__((visibility("default"))) void shrinkageReleaseHook(void* block) {
  if (magnitudeWatch.on) {
    for (const double* p = magnitudeWatch.first(block); p < magnitudeWatch.last(block); ++p) {
      uint64_t bits;
      std::memcpy(&bits, p, 8);
      magnitudeWatch.overwritten += bits != kPlantedBits ? 1 : 0;
    }
  }
  --liveTableBlocks;
  std::free(block);
}

// And this, each time a MEX file chooses its kernel path (bestKernelPath).
namespace {
int kernelPathChoices = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) void shrinkageKernelPathChosenHook(const char*) { ++kernelPathChoices; }

namespace {

using hosttest::Array;
using hosttest::CallOutcome;
using hosttest::MexModule;
using C = std::complex<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Function {
  const char* name;
  int required;  // argument count
  int matrices;  // leading complex matrix arguments
  int outputs;   // outputs filled on success
  int scalarOutputs;
  const char* usage;
};

const Function kFunctions[] = {
    {"shrink", 3, 2, 2, 0, "[Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)"},
    {"brevane", 5, 3, 7, 1, "[Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)"},
    {"corbiel", 7, 3, 6, 0,
     "[Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)"},
    {"tamzolt", 6, 4, 10, 2,
     "[Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)"},
};

// The two builds of every function: for the separate-complex API (split
// storage, 32-bit dimensions) and the interleaved-complex API (interleaved
// storage, 64-bit dimensions). The host's complex arguments are created in
// the form's own storage, as a host of that form holds them.
struct Form {
  const char* name;
  HostComplexStorage storage;
  bool interleaved() const { return storage == hostInterleavedStorage; }
};

const Form kForms[] = {{"separate", hostSplitStorage}, {"interleaved", hostInterleavedStorage}};

// One function in one form; a thread count would join here.
struct Variant {
  Function function;
  Form form;
};

std::vector<Variant> variants(const Function* begin, const Function* end) {
  std::vector<Variant> v;
  for (const Function* f = begin; f != end; ++f) {
    for (const Form& form : kForms) v.push_back({*f, form});
  }
  return v;
}

// Test names and failure messages show the function's name and form.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.function.name << " " << v.form.name; }

const MexModule& module(const std::string& name, const Form& form = kForms[0]) {
  static std::map<std::string, std::unique_ptr<MexModule>> loaded;
  auto& slot = loaded[std::string(form.name) + "/" + name];
  if (!slot) {
    slot = std::make_unique<MexModule>(form.interleaved() ? hosttest::interleavedMexPath(name) : hosttest::mexPath(name));
  }
  return *slot;
}

// A valid argument list: complex 2-by-3 matrices, then lambda, a, b and n.
struct Arguments {
  std::vector<Array> owned;
  std::vector<const mxArray*> list;

  void add(Array a) {
    list.push_back(a.get());
    owned.push_back(std::move(a));
  }
};

Array sampleMatrix(int which, size_t m = 2, size_t n = 3) {
  std::vector<C> v;
  for (size_t e = 0; e < m * n; ++e) v.emplace_back(0.5 + which - 0.3 * double(e), 1.0 - 0.7 * which + 0.2 * double(e));
  return hosttest::complexMatrix(m, n, v);
}

Arguments validArguments(const Function& f, double n = 8.0, size_t rows = 2, size_t cols = 3) {
  Arguments args;
  for (int j = 0; j < f.matrices; ++j) args.add(sampleMatrix(j, rows, cols));
  const std::string name = f.name;
  args.add(hosttest::realScalar(0.4));  // lambda
  if (name == "corbiel") {
    args.add(hosttest::realScalar(1.0));   // a
    args.add(hosttest::realScalar(-0.5));  // b
  }
  if (name != "shrink") args.add(hosttest::realScalar(n));
  return args;
}

// The arguments of a call whose matrix arguments have the dimensions
// `dims[j]` (argument j + 1; the last one given repeats), from one set of
// values per argument: about half the responses are cut by lambda = 1, and
// there is a NaN and a zero element when there are enough elements.
Arguments shapedArguments(const Function& f, const std::vector<std::vector<size_t>>& dims, double n = 9.0) {
  Arguments args;
  for (int j = 0; j < f.matrices; ++j) {
    const std::vector<size_t>& shape = dims[std::min(size_t(j), dims.size() - 1)];
    size_t count = 1;
    for (size_t d : shape) count *= d;
    std::vector<C> values;
    for (size_t e = 0; e < count; ++e) {
      values.emplace_back(std::sin(1.7 * double(e) + j) * 2.0, std::cos(0.9 * double(e) - j) * 1.5);
    }
    if (count > 3) values[3] = C(kNaN, 1.0);
    if (count > 5) values[5] = C(0.0, 0.0);
    args.add(hosttest::complexArray(shape, values));
  }
  const std::string name = f.name;
  args.add(hosttest::realScalar(1.0));
  if (name == "corbiel") {
    args.add(hosttest::realScalar(0.5895));
    args.add(hosttest::realScalar(-0.2586));
  }
  if (name != "shrink") args.add(hosttest::realScalar(n));
  return args;
}

// Rows first, then the product of the other sizes: what mxGetN folds.
std::vector<size_t> folded(const std::vector<size_t>& dims) {
  size_t n = 1;
  for (size_t k = 1; k < dims.size(); ++k) n *= dims[k];
  return {dims[0], n};
}

void expectSameBits(const hosttest::Values& got, const hosttest::Values& want, const std::string& what) {
  ASSERT_EQ(got.re.size(), want.re.size()) << what;
  ASSERT_EQ(got.im.size(), want.im.size()) << what;
  for (size_t e = 0; e < want.re.size(); ++e) ASSERT_EQ(test::bitsOf(got.re[e]), test::bitsOf(want.re[e])) << what << " re " << e;
  for (size_t e = 0; e < want.im.size(); ++e) ASSERT_EQ(test::bitsOf(got.im[e]), test::bitsOf(want.im[e])) << what << " im " << e;
}

// Argument 1's dimensions, as the host stores them (trailing 1s beyond the
// second dropped), and the outputs that take them.
const struct {
  std::vector<size_t> dims, stored;
} kNdShapes[] = {
    {{2, 3, 4}, {2, 3, 4}},       {{1, 3, 4}, {1, 3, 4}},       {{3, 1, 4}, {3, 1, 4}},
    {{2, 3, 2, 2}, {2, 3, 2, 2}}, {{2, 1, 1, 3}, {2, 1, 1, 3}}, {{3, 4, 0}, {3, 4, 0}},
    {{0, 2, 3}, {0, 2, 3}},       {{5, 7, 1}, {5, 7}},          {{4, 1, 3, 1, 1}, {4, 1, 3}},
};

class EachFunction : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mex().ok()) << mex().error();
    hostSetComplexStorage(form().storage);
    liveBefore_ = hostLiveArrays();
  }
  // Everything a call created is either returned (and released with its
  // outcome) or freed by the host: once the test's own arrays are gone,
  // nothing may remain.
  void TearDown() override {
    EXPECT_EQ(hostLiveArrays(), liveBefore_);
    hostSetComplexStorage(hostSplitStorage);
  }
  const Function& function() const { return GetParam().function; }
  const Form& form() const { return GetParam().form; }
  const MexModule& mex() const { return module(function().name, form()); }
  CallOutcome call(int nlhs, const std::vector<const mxArray*>& args) { return mex().call(nlhs, args); }
  size_t liveBefore_ = 0;
};

std::string variantLabel(const ::testing::TestParamInfo<Variant>& info) {
  return std::string(info.param.function.name) + "_" + info.param.form.name;
}

INSTANTIATE_TEST_SUITE_P(Mex, EachFunction, ::testing::ValuesIn(variants(kFunctions, kFunctions + 4)), variantLabel);

// The functions that take a direction count (all but the first).
class EachCountingFunction : public EachFunction {};
INSTANTIATE_TEST_SUITE_P(Mex, EachCountingFunction, ::testing::ValuesIn(variants(kFunctions + 1, kFunctions + 4)),
                         variantLabel);

void expectRefused(const CallOutcome& outcome, const std::string& message) {
  EXPECT_EQ(outcome.status(), 0);
  EXPECT_EQ(outcome.printed(), message);
  EXPECT_EQ(outcome.result().assigned, 0);
  EXPECT_EQ(outcome.result().slotOverrun, 0);
}

TEST_P(EachFunction, ExportsOnlyItsEntryPointAndLoads) {
  EXPECT_NE(mex().entry(), nullptr);
}

// Called as a user calls it, each MEX file runs the widest path that the
// machine supports by a detection of the test's own (the kernels report the
// path of the lanes each pass ran, in this build only).
TEST_P(EachFunction, RunsTheWidestSupportedPath) {
  if (test::procCpuFlags().empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  const Arguments args = validArguments(function());
  hostClearKernelPath();
  const CallOutcome outcome = call(1, args.list);
  ASSERT_EQ(outcome.printed(), "");
  EXPECT_EQ(hostLastKernelPath(), std::string(kernelPathName(test::widestReferencePath())));
}

// The path is chosen once per loaded file: later calls take it from the
// cache, without CPUID (which a hypervisor traps, microseconds at every call
// otherwise), and still run the widest path. A cache that is never filled,
// or filled with another path, keeps every bit and fails here.
TEST_P(EachFunction, ChoosesItsKernelPathOnce) {
  if (test::procCpuFlags().empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  const Arguments args = validArguments(function());
  kernelPathChoices = 0;
  ASSERT_EQ(call(1, args.list).printed(), "");
  EXPECT_LE(kernelPathChoices, 1) << "the first call chose more than once";
  kernelPathChoices = 0;
  for (int i = 0; i < 3; ++i) {
    hostClearKernelPath();
    ASSERT_EQ(call(1, args.list).printed(), "");
    EXPECT_EQ(hostLastKernelPath(), std::string(kernelPathName(test::widestReferencePath()))) << "call " << i;
  }
  EXPECT_EQ(kernelPathChoices, 0) << "the path was chosen again at a later call";
}

TEST_P(EachFunction, CheckOrderAndFixedMessages) {
  const Function& f = function();
  Arguments valid = validArguments(f);
  const Array real = hosttest::makeArray(hostDouble, false, 2, 3);
  const std::string count = kArgumentCountMessage, complexInput = kComplexInputMessage;
  {
    SCOPED_TRACE("no argument");
    expectRefused(call(1, {}), count);
  }
  {
    SCOPED_TRACE("one complex argument");
    expectRefused(call(1, {valid.list[0]}), count);
  }
  {
    SCOPED_TRACE("real argument 1 with too few arguments: the complex test comes first");
    expectRefused(call(1, {real.get(), valid.list[1]}), complexInput);
  }
  {
    SCOPED_TRACE("complex argument 1, real argument 2");
    std::vector<const mxArray*> args = valid.list;
    args[1] = real.get();
    expectRefused(call(1, args), complexInput);
  }
  {
    SCOPED_TRACE("one argument short");
    std::vector<const mxArray*> args(valid.list.begin(), valid.list.end() - 1);
    expectRefused(call(1, args), count);
  }
}

// Each refusal names the first argument that cannot be read as the function
// reads it; with guard pages on, reading it anyway would fault.
TEST_P(EachFunction, RefusesArgumentsItCannotReadSafely) {
  const Function& f = function();
  const int lambda = f.matrices;  // 0-based position of lambda
  struct Case {
    const char* what;
    int position;  // 0-based
    Array replacement;
  };
  std::vector<Case> cases;
  cases.push_back({"complex single argument 1", 0, hosttest::makeArray(hostSingle, true, 2, 3)});
  cases.push_back({"complex int32 argument 2", 1, hosttest::makeArray(hostInt32, true, 2, 3)});
  cases.push_back({"sparse complex argument 2", 1, hosttest::makeArray(hostDouble, true, 2, 3, true)});
  cases.push_back({"smaller argument 2", 1, hosttest::complexMatrix(2, 2, std::vector<C>(4, C(1, 1)))});
  cases.push_back({"argument 2 with rows and columns swapped", 1, hosttest::complexMatrix(3, 2, std::vector<C>(6))});
  cases.push_back({"empty lambda", lambda, hosttest::makeArray(hostDouble, false, 0, 0)});
  cases.push_back({"char lambda", lambda, hosttest::makeArray(hostChar, false, 1, 1)});
  cases.push_back({"logical lambda", lambda, hosttest::makeArray(hostLogical, false, 1, 1)});
  if (f.matrices >= 3) {
    cases.push_back({"real argument 3", 2, hosttest::makeArray(hostDouble, false, 2, 3)});
    cases.push_back({"larger argument 3", 2, hosttest::complexMatrix(2, 4, std::vector<C>(8))});
  }
  if (std::string(f.name) != "shrink") {
    cases.push_back({"empty direction count", f.required - 1, hosttest::makeArray(hostDouble, false, 1, 0)});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Arguments args = validArguments(f);
    args.list[c.position] = c.replacement.get();
    const std::string expected =
        "Invalid argument " + std::to_string(c.position + 1) + "; expects " + std::string(f.usage);
    expectRefused(call(f.outputs, args.list), expected);
  }
}

TEST_P(EachFunction, NumericScalarsOfOtherClassesAreRead) {
  const Function& f = function();
  Arguments args = validArguments(f);
  const Array single = hosttest::makeArray(hostSingle, false, 1, 1);
  args.list[f.matrices] = single.get();  // lambda = 0 as single: numeric, so read by value
  const CallOutcome outcome = call(f.outputs, args.list);
  EXPECT_EQ(outcome.printed(), "");
  EXPECT_EQ(outcome.result().assigned, f.outputs);
}

TEST_P(EachFunction, FillsOnlyTheSlotsTheHostProvides) {
  const Function& f = function();
  const Arguments args = validArguments(f);
  for (int nlhs : {0, 1, 2, f.outputs, std::min(f.outputs + 3, HOST_MAX_NLHS)}) {
    SCOPED_TRACE("nlhs=" + std::to_string(nlhs));
    const CallOutcome outcome = call(nlhs, args.list);
    const int slots = std::max(nlhs, 1);
    const int expected = std::min(slots, f.outputs);
    EXPECT_EQ(outcome.printed(), "");
    EXPECT_EQ(outcome.result().slots, slots);
    EXPECT_EQ(outcome.result().slotOverrun, 0);
    EXPECT_EQ(outcome.result().assigned, expected);
    // Only the outputs stored are created: none is left for the host to free.
    EXPECT_EQ(outcome.result().freedTemporaries, 0u);
  }
}

// Sets an environment variable for one scope (null: unset), restoring it after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Every output count from 0 to the function's own: exactly max(nlhs, 1)
// arrays are created (all stored, none freed by the host), and each returned
// value has the bits of the call that asks for every output. The values
// straddle lambda, so some responses are shrunk and others cut to zero, with
// a NaN and a zero element among them; the larger call runs on three threads
// with many segments.
TEST_P(EachFunction, EveryOutputCountReturnsTheBitsOfTheFullCall) {
  const Function& f = function();
  const std::string name = f.name;
  const struct {
    size_t rows, columns;
    double n;
    const char* threads;
  } sizes[] = {{5, 7, 9.0, "1"}, {128, 129, 50.0, "3"}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns) + " on " + size.threads + " threads");
    const ScopedEnvironment threads("SHRINKAGE_NUM_THREADS", size.threads);
    std::mt19937_64 rng(size.rows);
    std::normal_distribution<double> normal(0.0, 1.5);
    Arguments args;
    for (int j = 0; j < f.matrices; ++j) {
      std::vector<C> values;
      for (size_t e = 0; e < size.rows * size.columns; ++e) values.emplace_back(normal(rng), normal(rng));
      values[3] = C(kNaN, normal(rng));
      values[5] = C(0.0, 0.0);
      args.add(hosttest::complexMatrix(size.rows, size.columns, values));
    }
    args.add(hosttest::realScalar(1.0));  // lambda: about half the responses are cut
    if (name == "corbiel") {
      args.add(hosttest::realScalar(0.5895));
      args.add(hosttest::realScalar(-0.2586));
    }
    if (name != "shrink") args.add(hosttest::realScalar(size.n));
    const CallOutcome full = call(f.outputs, args.list);
    ASSERT_EQ(full.printed(), "");
    ASSERT_EQ(full.result().assigned, f.outputs);
    for (int nlhs = 0; nlhs <= f.outputs; ++nlhs) {
      SCOPED_TRACE("nlhs=" + std::to_string(nlhs));
      const size_t liveBefore = hostLiveArrays();
      const CallOutcome outcome = call(nlhs, args.list);
      const int returned = std::max(nlhs, 1);
      EXPECT_EQ(outcome.printed(), "");
      EXPECT_EQ(outcome.result().assigned, returned);
      EXPECT_EQ(outcome.result().freedTemporaries, 0u);
      EXPECT_EQ(hostLiveArrays() - liveBefore, size_t(returned)) << "arrays created";
      for (int j = 0; j < returned; ++j) {
        const auto got = outcome.values(j), want = full.values(j);
        ASSERT_EQ(got.re.size(), want.re.size()) << "output " << j + 1;
        ASSERT_EQ(got.im.size(), want.im.size()) << "output " << j + 1;
        for (size_t e = 0; e < want.re.size(); ++e) {
          ASSERT_EQ(test::bitsOf(got.re[e]), test::bitsOf(want.re[e])) << "output " << j + 1 << " re " << e;
        }
        for (size_t e = 0; e < want.im.size(); ++e) {
          ASSERT_EQ(test::bitsOf(got.im[e]), test::bitsOf(want.im[e])) << "output " << j + 1 << " im " << e;
        }
      }
    }
  }
}

// The interleaved form creates its outputs without zeroing them, and our
// host fills such blocks with HOST_POISON_BITS: an element that a kernel
// leaves unwritten (a block or tail skipped, a segment of a thread left
// out, a direction count of none) keeps the poison. Sizes that end in a
// tail of every lane width, one that splits into many segments over three
// threads, and direction counts of none and some; every output, and the
// components only.
TEST_P(EachFunction, WritesEveryElementOfEveryOutput) {
  if (!form().interleaved()) GTEST_SKIP() << "the separate form creates zeroed outputs";
  const Function& f = function();
  const struct {
    size_t rows, columns;
    const char* threads;
  } sizes[] = {{1, 1, "1"}, {1, 5, "1"}, {3, 7, "1"}, {6, 2, "1"}, {97, 131, "3"}};
  for (const auto& size : sizes) {
    for (double n : {0.0, 7.0}) {
      if (n == 0.0 && std::string(f.name) == "shrink") continue;
      for (int nlhs : {f.outputs, f.outputs - f.scalarOutputs > 3 ? 4 : 2}) {
        SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns) + " n=" + std::to_string(n) +
                     " nlhs=" + std::to_string(nlhs) + " threads=" + size.threads);
        const ScopedEnvironment threads("SHRINKAGE_NUM_THREADS", size.threads);
        const Arguments args = shapedArguments(f, {{size.rows, size.columns}}, n);
        const CallOutcome outcome = call(nlhs, args.list);
        ASSERT_EQ(outcome.printed(), "");
        ASSERT_EQ(outcome.result().assigned, nlhs);
        for (int j = 0; j < std::min(nlhs, f.outputs - f.scalarOutputs); ++j) {
          const hosttest::Values v = outcome.values(j);
          ASSERT_EQ(v.re.size(), size.rows * size.columns);
          for (size_t e = 0; e < v.re.size(); ++e) {
            ASSERT_NE(test::bitsOf(v.re[e]), HOST_POISON_BITS) << "output " << j + 1 << " re " << e;
            ASSERT_NE(test::bitsOf(v.im[e]), HOST_POISON_BITS) << "output " << j + 1 << " im " << e;
          }
        }
      }
    }
  }
}

TEST_P(EachFunction, OutputsHaveTheirShapes) {
  const Function& f = function();
  const Arguments args = validArguments(f);
  const CallOutcome outcome = call(f.outputs, args.list);
  const int matrixOutputs = f.outputs - f.scalarOutputs;
  for (int j = 0; j < f.outputs; ++j) {
    const mxArray* out = outcome.output(j);
    ASSERT_NE(out, nullptr) << j;
    EXPECT_TRUE(mxIsDouble(out));
    if (j < matrixOutputs) {
      EXPECT_TRUE(mxIsComplex(out)) << j;
      EXPECT_EQ(mxGetM(out), 2u);
      EXPECT_EQ(mxGetN(out), 3u);
    } else {
      EXPECT_FALSE(mxIsComplex(out)) << j;
      EXPECT_EQ(mxGetM(out) * mxGetN(out), 1u);
    }
  }
}

TEST_P(EachFunction, ExtraArgumentsAndOutputCountChangeNothing) {
  const Function& f = function();
  Arguments args = validArguments(f);
  const CallOutcome exact = call(f.outputs, args.list);
  const std::vector<hosttest::Values> inputsBefore = [&] {
    std::vector<hosttest::Values> v;
    for (int j = 0; j < f.matrices; ++j) v.push_back(hosttest::readValues(args.list[j]));
    return v;
  }();
  const Array junk = hosttest::makeArray(hostChar, false, 0, 0);
  const Array sparse = hosttest::makeArray(hostDouble, true, 9, 9, true);
  args.list.push_back(junk.get());
  args.list.push_back(sparse.get());
  const CallOutcome extra = call(f.outputs, args.list);
  const CallOutcome again = call(f.outputs, args.list);
  EXPECT_EQ(extra.printed(), "");
  for (int j = 0; j < f.outputs; ++j) {
    const auto a = exact.values(j), b = extra.values(j), c = again.values(j);
    ASSERT_EQ(a.re.size(), b.re.size());
    for (size_t e = 0; e < a.re.size(); ++e) {
      EXPECT_TRUE(test::sameResult(a.re[e], b.re[e]) && test::sameResult(a.re[e], c.re[e])) << j << " " << e;
      if (!a.im.empty()) {
        EXPECT_TRUE(test::sameResult(a.im[e], b.im[e]) && test::sameResult(a.im[e], c.im[e])) << j << " " << e;
      }
    }
  }
  // Slot 1 alone holds the same first output.
  const CallOutcome single = call(1, args.list);
  const auto first = single.values(0), full = exact.values(0);
  for (size_t e = 0; e < full.re.size(); ++e) EXPECT_TRUE(test::sameResult(first.re[e], full.re[e]));
  // The inputs are only read.
  for (int j = 0; j < f.matrices; ++j) {
    const auto now = hosttest::readValues(args.list[j]);
    for (size_t e = 0; e < now.re.size(); ++e) {
      EXPECT_EQ(test::bitsOf(now.re[e]), test::bitsOf(inputsBefore[j].re[e]));
      EXPECT_EQ(test::bitsOf(now.im[e]), test::bitsOf(inputsBefore[j].im[e]));
    }
  }
}

TEST_P(EachFunction, EmptyArgumentOneGivesEmptyOutputs) {
  const Function& f = function();
  for (auto shape : {std::pair<size_t, size_t>{0, 3}, {4, 0}, {0, 0}}) {
    const Arguments args = validArguments(f, 7.0, shape.first, shape.second);
    const CallOutcome outcome = call(f.outputs, args.list);
    EXPECT_EQ(outcome.printed(), "");
    ASSERT_EQ(outcome.result().assigned, f.outputs);
    for (int j = 0; j < f.outputs - f.scalarOutputs; ++j) {
      EXPECT_TRUE(mxIsComplex(outcome.output(j)));
      EXPECT_EQ(mxGetM(outcome.output(j)), shape.first);
      EXPECT_EQ(mxGetN(outcome.output(j)), shape.second);
    }
    const std::string name = f.name;
    if (name == "brevane" || name == "tamzolt") {
      EXPECT_EQ(test::bitsOf(outcome.values(name == "brevane" ? 6 : 8).re.at(0)), test::bitsOf(0.0)) << "T";
    }
    if (name == "tamzolt") {
      EXPECT_NEAR(outcome.values(9).re.at(0), 16.0 / (45.0 * 7), 1e-10) << "J";
    }
  }
}

TEST_P(EachCountingFunction, DirectionCountIsTruncated) {
  const Function& f = function();
  auto first = [&](double n) { return call(f.outputs, validArguments(f, n).list).values(0); };
  const auto seven = first(7.0), sevenNine = first(7.9);
  for (size_t e = 0; e < seven.re.size(); ++e) EXPECT_EQ(test::bitsOf(seven.re[e]), test::bitsOf(sevenNine.re[e]));
  // No directions: the components are NaN.
  for (double none : {0.5, -0.5, -3.2, kNaN, 3e9, -3e9}) {
    const auto z = first(none);
    for (size_t e = 0; e < z.re.size(); ++e) {
      EXPECT_TRUE(std::isnan(z.re[e]) && std::isnan(z.im[e])) << none;
    }
  }
}

// Only a requested output is created, so only its failure is reported: with
// creation failing after as many arrays as the call returns, it succeeds.
// T is formed only when its slot is requested: on one thread, every
// magnitude goes through the table's scratch for T, and without T's slot
// none is stored there.
class EachFunctionWithTotal : public EachFunction {};
INSTANTIATE_TEST_SUITE_P(Mex, EachFunctionWithTotal, ::testing::ValuesIn([] {
                           std::vector<Variant> v = variants(kFunctions + 1, kFunctions + 2);  // brevane
                           for (const Variant& w : variants(kFunctions + 3, kFunctions + 4)) v.push_back(w);  // tamzolt
                           return v;
                         }()),
                         variantLabel);

TEST_P(EachFunctionWithTotal, TheMagnitudeSumIsFormedOnlyWhenReturned) {
  const Function& f = function();
  const int totalSlot = f.outputs - f.scalarOutputs + 1;
  const ScopedEnvironment threads("SHRINKAGE_NUM_THREADS", "1");
  const Arguments args = validArguments(f, 9.0, 5, 7);
  for (int nlhs = 0; nlhs <= f.outputs; ++nlhs) {
    SCOPED_TRACE("nlhs=" + std::to_string(nlhs));
    magnitudeWatch = MagnitudeWatch{true, 9, 35, 0};
    const CallOutcome outcome = call(nlhs, args.list);
    magnitudeWatch.on = false;
    ASSERT_EQ(outcome.printed(), "");
    if (nlhs < totalSlot) {
      EXPECT_EQ(magnitudeWatch.overwritten, 0u) << "magnitudes stored for a T that is not returned";
    } else {
      EXPECT_GE(magnitudeWatch.overwritten, size_t(9 * 35)) << "fixture: T's magnitudes are kept where watched";
    }
  }
}

TEST_P(EachFunction, FailedAllocationsAssignNothingAndLeakNothing) {
  const Function& f = function();
  const Arguments args = validArguments(f);
  const std::string message = "Not enough memory for this call; expects " + std::string(f.usage);
  for (int nlhs = 0; nlhs <= f.outputs; ++nlhs) {
    const int requested = std::max(nlhs, 1);
    for (int successes = 0; successes <= requested; ++successes) {
      SCOPED_TRACE("nlhs=" + std::to_string(nlhs) + ", array creation fails after " + std::to_string(successes));
      hostFailArrayCreationAfter(successes);
      const CallOutcome outcome = call(nlhs, args.list);
      hostFailArrayCreationAfter(-1);
      if (successes < requested) {
        expectRefused(outcome, message);
      } else {
        EXPECT_EQ(outcome.printed(), "");
        EXPECT_EQ(outcome.result().assigned, requested);
      }
    }
  }
  {
    SCOPED_TRACE("direction table");
    failTableAllocation = true;
    const CallOutcome outcome = call(f.outputs, args.list);
    failTableAllocation = false;
    expectRefused(outcome, message);
  }
}

// A host may leave the call from inside a creation that fails (MATLAB's
// mxCreate*, Octave's allocators): the function then gets no chance to free
// anything, so it must hold nothing of its own there. Every creation of
// every output count fails in turn, with the host throwing through the
// function and jumping out of it: nothing is assigned or printed, the host
// frees what was created, and no direction table is left.
TEST_P(EachFunction, HostLeavingAFailedCreationLeavesNothingBehind) {
  const Function& f = function();
  // A matrix call, and an N-D one, whose outputs are also given their
  // dimensions (a host allocates the list: it may fail and leave too).
  // Enough work for threads, and a table with scratch for each.
  const Arguments matrices = validArguments(f, 300.0, 40, 30), nd = shapedArguments(f, {{40, 5, 6}}, 300.0);
  for (const Arguments* args : {&matrices, &nd}) {
    for (HostFailureMode mode : {hostFailureThrows, hostFailureJumps}) {
      for (int nlhs = 0; nlhs <= f.outputs; ++nlhs) {
        // Each host call of the call fails in turn, until the call passes them all.
        for (int successes = 0; successes < 64; ++successes) {
          SCOPED_TRACE(std::string(args == &nd ? "N-D" : "matrices") + (mode == hostFailureThrows ? ", throws" : ", jumps") +
                       ", nlhs=" + std::to_string(nlhs) + ", fails after " + std::to_string(successes));
          const size_t live = hostLiveArrays();
          hostLeaveOnFailedCreation(mode);
          hostFailArrayCreationAfter(successes);
          const CallOutcome outcome = call(nlhs, args->list);
          hostFailArrayCreationAfter(-1);
          hostLeaveOnFailedCreation(hostFailureReturns);
          EXPECT_EQ(liveTableBlocks, 0);
          liveTableBlocks = 0;
          if (outcome.result().abandoned == 0) {
            EXPECT_GT(successes, 0);
            EXPECT_EQ(outcome.result().assigned, std::max(nlhs, 1));
            break;
          }
          EXPECT_EQ(outcome.result().assigned, 0);
          EXPECT_EQ(outcome.printed(), "");
          EXPECT_EQ(hostLiveArrays(), live);
        }
      }
    }
  }
}

// The largest count asks for about 96 GiB of table: the size is computed
// without overflow and the failure is reported, not a crash.
TEST_P(EachCountingFunction, HugeDirectionCountReportsMemory) {
  const Function& f = function();
  failTableAllocation = true;
  const CallOutcome outcome = call(f.outputs, validArguments(f, 2147483647.0).list);
  failTableAllocation = false;
  expectRefused(outcome, "Not enough memory for this call; expects " + std::string(f.usage));
  EXPECT_EQ(lastTableBytes, tableDoubles(2147483647, 2 * 3) * sizeof(double));  // a 2-by-3 call
}

// ---- the two complex forms -------------------------------------------------------

// A frame reads its form's storage in place and creates its outputs in it: a
// frame that read or created the other form's would make the host convert.
TEST_P(EachFunction, ReadsAndCreatesItsFormsStorage) {
  const Function& f = function();
  const Arguments args = validArguments(f);
  const size_t before = hostStorageConversions();
  const CallOutcome outcome = call(f.outputs, args.list);
  EXPECT_EQ(hostStorageConversions() - before, 0u);
  ASSERT_EQ(outcome.result().assigned, f.outputs);
  for (int j = 0; j < f.outputs - f.scalarOutputs; ++j) {
    EXPECT_EQ(hostComplexStorageOf(outcome.output(j)), form().storage) << "output " << j + 1;
  }
}

// ---- huge-page advice for large outputs ----------------------------------------

// The mappings of this process with their huge-page advice (the "hg" flag of
// /proc/self/smaps), in address order; empty where there is no such file.
struct Mapping {
  uintptr_t start, end;
  bool hugePageAdvice;
};
std::vector<Mapping> adviceMappings() {
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    // A mapping's line opens with "start-end " in hex; its fields' lines with a name and a colon.
    const std::string range = line.substr(0, line.find(' '));
    const size_t dash = range.find('-');
    if (dash != std::string::npos && range.find_first_not_of("0123456789abcdef-") == std::string::npos) {
      mappings.push_back({std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16), false});
    } else if (line.rfind("VmFlags:", 0) == 0 && !mappings.empty()) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      while (flags >> flag) mappings.back().hugePageAdvice |= flag == "hg";
    }
  }
  return mappings;
}

// Whether every page of [first, last) lies in mappings whose advice is
// `advised` (true for an empty range).
bool adviceIs(const std::vector<Mapping>& mappings, uintptr_t first, uintptr_t last, bool advised) {
  if (first >= last) return true;
  for (const Mapping& m : mappings) {
    if (m.end <= first || m.start >= last) continue;
    if (m.hugePageAdvice != advised) return false;
  }
  return true;
}

// Whether advice given directly on a mapping of our own shows in smaps
// (qemu's user mode accepts madvise and drops it).
bool systemRecordsAdvice() {
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", R_OK) != 0) return false;
  const size_t bytes = 2 * kHugePageBytes;
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  const PageRange interior = hugePageInterior(reinterpret_cast<uintptr_t>(mapping), bytes);
  bool recorded = false;
  if (madvise(reinterpret_cast<void*>(interior.first), interior.bytes, MADV_HUGEPAGE) == 0) {
    for (const Mapping& m : adviceMappings()) {
      recorded |= m.hugePageAdvice && m.start <= interior.first && m.end >= interior.first + interior.bytes;
    }
  }
  munmap(mapping, bytes);
  return recorded;
}

// Every matrix output block of 4 MiB or more is advised over its whole
// huge pages and nowhere else; smaller ones not at all; in both forms (one
// block of pairs, or a real and an imaginary one), at every output count.
// A frame that skips the advice, advises half a block of pairs or skips the
// imaginary block, or rounds outward (into the host's guard pages or the
// next mapping) fails here, though every bit stays the same.
TEST_P(EachFunction, AdvisesHugePagesOverItsLargeOutputBlocksOnly) {
  if (!systemRecordsAdvice()) {
    GTEST_SKIP() << "the system records no huge-page advice (no transparent huge pages, no smaps, or qemu's user mode)";
  }
  const Function& f = function();
  const size_t partBytes = form().interleaved() ? 2 * sizeof(double) : sizeof(double);
  // The data blocks of a complex array in the form's storage, read without converting it.
  const auto blocksOf = [this](const mxArray* array) {
    return form().interleaved() ? std::vector<const void*>{mxGetComplexDoubles(array)}
                                : std::vector<const void*>{mxGetPr(array), mxGetPi(array)};
  };
  // 4 MiB + 4 KiB per block, and 1 MiB per block; the host maps each of its
  // blocks with guard pages around, so the advice has neighbours to spill into.
  const size_t rows = 1024, large = (kHugePageAdviceMinimum + 4096) / partBytes / rows, small = large / 4;
  for (size_t columns : {large, small}) {
    for (int nlhs : {1, f.outputs}) {
      SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns) + " nlhs=" + std::to_string(nlhs));
      const Arguments args = shapedArguments(f, {{rows, columns}}, 2.0);
      const CallOutcome outcome = call(nlhs, args.list);
      ASSERT_EQ(outcome.printed(), "");
      const std::vector<Mapping> mappings = adviceMappings();
      for (int j = 0; j < f.matrices; ++j) {
        for (const void* block : blocksOf(args.list[j])) {
          const uintptr_t data = reinterpret_cast<uintptr_t>(block);
          EXPECT_TRUE(adviceIs(mappings, data, data + rows * columns * partBytes, false)) << "argument " << j + 1;
        }
      }
      for (int j = 0; j < std::min(std::max(nlhs, 1), f.outputs - f.scalarOutputs); ++j) {
        for (const void* block : blocksOf(outcome.output(j))) {
          const uintptr_t start = reinterpret_cast<uintptr_t>(block), end = start + rows * columns * partBytes;
          const PageRange interior = hugePageInterior(start, end - start);
          SCOPED_TRACE("output " + std::to_string(j + 1));
          EXPECT_EQ(interior.bytes != 0, columns == large);
          const uintptr_t first = interior.bytes != 0 ? interior.first : end, last = first + interior.bytes;
          EXPECT_TRUE(adviceIs(mappings, first, last, true)) << "the interior is not advised";
          EXPECT_TRUE(adviceIs(mappings, start - 4096, first, false)) << "advice below the interior";
          EXPECT_TRUE(adviceIs(mappings, last, end + 4096, false)) << "advice above the interior";
        }
      }
    }
  }
}

// Sizes beyond 32 bits with no element, so nothing is allocated: the
// separate form's int dimensions cannot hold them, so it refuses them; the
// interleaved form gives the outputs argument 1's dimensions, each read as
// the host's 64-bit size (one read through 32 bits makes 2^32 + 1 into 1: a
// (2^32+1)x0x2 argument 1 then seems to have other rows than mxGetM gives,
// and a 0x(2^32+1)x2 one other columns, and both are refused).
// (The separate form sees sizes through the _700 functions' low 32 bits:
// behind a zero it cannot tell 2^32 + 1 from 1, so a 3x0x(2^32+1) argument
// is not in its list.)
TEST_P(EachFunction, DimensionsBeyond32Bits) {
  const Function& f = function();
  const size_t two31 = size_t(1) << 31, two32plus1 = (size_t(1) << 32) + 1;
  const std::vector<std::vector<size_t>> shapes = {
      {two31, 0}, {0, two31}, {two32plus1, 0}, {0, two32plus1},
      {3, 0, two31}, {two32plus1, 0, 2}, {0, two32plus1, 2}, {3, 0, two32plus1}, {two32plus1, 2, 0, 3},
  };
  for (const std::vector<size_t>& dims : shapes) {
    SCOPED_TRACE(::testing::PrintToString(dims));
    const Arguments args = shapedArguments(f, {dims});
    const CallOutcome outcome = call(f.outputs, args.list);
    if (!form().interleaved()) {
      if (dims != std::vector<size_t>{3, 0, two32plus1}) {
        expectRefused(outcome, "Invalid argument 1; expects " + std::string(f.usage));
      }
      continue;
    }
    EXPECT_EQ(outcome.printed(), "");
    ASSERT_EQ(outcome.result().assigned, f.outputs);
    for (int j = 0; j < f.outputs - f.scalarOutputs; ++j) {
      EXPECT_EQ(hosttest::dimensionsOf(outcome.output(j)), dims) << "output " << j + 1;
    }
  }
}

// ---- N-D arrays -------------------------------------------------------------------

// Every matrix output of an N-D call has argument 1's dimensions, for every
// output count, in the form's own storage; its values have the bits of the
// same call on the folded M-by-N matrices, and so does every scalar output.
TEST_P(EachFunction, NdArgumentsGiveOutputsOfArgumentOnesDimensions) {
  const Function& f = function();
  const int matrixOutputs = f.outputs - f.scalarOutputs;
  for (const auto& shape : kNdShapes) {
    SCOPED_TRACE(::testing::PrintToString(shape.dims));
    const Arguments nd = shapedArguments(f, {shape.dims}), flat = shapedArguments(f, {folded(shape.dims)});
    const size_t conversionsBefore = hostStorageConversions();
    const CallOutcome full = call(f.outputs, nd.list);
    EXPECT_EQ(hostStorageConversions(), conversionsBefore);
    const CallOutcome reference = call(f.outputs, flat.list);
    ASSERT_EQ(full.printed(), "");
    ASSERT_EQ(full.result().assigned, f.outputs);
    for (int j = 0; j < f.outputs; ++j) {
      const std::string what = "output " + std::to_string(j + 1);
      if (j < matrixOutputs) {
        EXPECT_EQ(hosttest::dimensionsOf(full.output(j)), shape.stored) << what;
        EXPECT_EQ(hostComplexStorageOf(full.output(j)), form().storage) << what;
        EXPECT_EQ(hosttest::dimensionsOf(reference.output(j)), folded(shape.dims)) << what << " of the folded call";
      } else {
        EXPECT_EQ(hosttest::dimensionsOf(full.output(j)), (std::vector<size_t>{1, 1})) << what;
      }
      expectSameBits(full.values(j), reference.values(j), what);
    }
    for (int nlhs = 0; nlhs < f.outputs; ++nlhs) {
      SCOPED_TRACE("nlhs=" + std::to_string(nlhs));
      const CallOutcome outcome = call(nlhs, nd.list);
      ASSERT_EQ(outcome.result().assigned, std::max(nlhs, 1));
      for (int j = 0; j < std::max(nlhs, 1); ++j) {
        const std::string what = "output " + std::to_string(j + 1);
        if (j < matrixOutputs) {
          EXPECT_EQ(hosttest::dimensionsOf(outcome.output(j)), shape.stored) << what;
        }
        expectSameBits(outcome.values(j), full.values(j), what);
      }
    }
  }
}

// The other matrix arguments are matched by rows and folded columns, as
// before: a 4-by-6 argument goes with a 4-by-2-by-3 argument 1 and the
// reverse; the outputs take argument 1's dimensions either way.
TEST_P(EachFunction, OtherArgumentsMatchByRowsAndFoldedColumns) {
  const Function& f = function();
  const std::vector<size_t> cube = {4, 2, 3}, matrix = {4, 6};
  const Arguments flat = shapedArguments(f, {matrix});
  const CallOutcome reference = call(f.outputs, flat.list);
  const struct {
    const char* what;
    std::vector<std::vector<size_t>> dims;
    std::vector<size_t> outputs;
  } cases[] = {
      {"N-D argument 1, matrices after it", {cube, matrix}, cube},
      {"matrix argument 1, N-D arguments after it", {matrix, cube}, matrix},
      {"N-D arguments of other shapes with the same folded columns", {cube, {4, 3, 2}, {4, 6, 1, 1}, {4, 1, 2, 3}}, cube},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Arguments args = shapedArguments(f, c.dims);
    const CallOutcome outcome = call(f.outputs, args.list);
    ASSERT_EQ(outcome.printed(), "");
    ASSERT_EQ(outcome.result().assigned, f.outputs);
    for (int j = 0; j < f.outputs - f.scalarOutputs; ++j) {
      EXPECT_EQ(hosttest::dimensionsOf(outcome.output(j)), c.outputs) << "output " << j + 1;
    }
    for (int j = 0; j < f.outputs; ++j) expectSameBits(outcome.values(j), reference.values(j), "output " + std::to_string(j + 1));
  }
  const Arguments other = shapedArguments(f, {cube, {4, 3, 3}});
  expectRefused(call(f.outputs, other.list), "Invalid argument 2; expects " + std::string(f.usage));
  const Arguments rows = shapedArguments(f, {cube, {2, 2, 3, 2}});
  expectRefused(call(f.outputs, rows.list), "Invalid argument 2; expects " + std::string(f.usage));
}

// An N-D output is created and then given its dimensions; when either fails
// (the host allocates the dimension list), the call reports memory, assigns
// nothing and leaves nothing behind.
TEST_P(EachFunction, NdFailedAllocationsAssignNothingAndLeakNothing) {
  const Function& f = function();
  const Arguments args = shapedArguments(f, {{2, 3, 2}});
  const std::string message = "Not enough memory for this call; expects " + std::string(f.usage);
  const int matrixOutputs = f.outputs - f.scalarOutputs;
  for (int nlhs = 0; nlhs <= f.outputs; ++nlhs) {
    const int requested = std::max(nlhs, 1);
    const int matrices = std::min(requested, matrixOutputs);
    const int needed = 2 * matrices + (requested - matrices);
    for (int successes = 0; successes <= needed; ++successes) {
      SCOPED_TRACE("nlhs=" + std::to_string(nlhs) + ", allocations fail after " + std::to_string(successes));
      hostFailArrayCreationAfter(successes);
      const CallOutcome outcome = call(nlhs, args.list);
      hostFailArrayCreationAfter(-1);
      if (successes < needed) {
        expectRefused(outcome, message);
      } else {
        EXPECT_EQ(outcome.printed(), "");
        ASSERT_EQ(outcome.result().assigned, requested);
        EXPECT_EQ(hosttest::dimensionsOf(outcome.output(0)), (std::vector<size_t>{2, 3, 2}));
      }
    }
  }
}

// Both builds of a function give the same bits for the same values, each in
// its own storage, and the separate build on interleaved storage too (the
// host converts every matrix argument for it, as MATLAB does for a
// separate-complex file).
TEST(BothForms, SameBits) {
  std::mt19937_64 rng(21);
  std::normal_distribution<double> normal(0.0, 1.5);
  const size_t m = 5, n = 7;  // 35 elements: whole blocks of every path and a tail
  for (const Function& f : kFunctions) {
    SCOPED_TRACE(f.name);
    std::vector<std::vector<C>> values(size_t(f.matrices));
    for (auto& v : values) {
      for (size_t e = 0; e < m * n; ++e) v.emplace_back(normal(rng), e == 3 ? kNaN : normal(rng));
    }
    auto run = [&](const Form& form, HostComplexStorage storage, size_t* conversions) {
      hostSetComplexStorage(storage);
      Arguments args;
      for (const auto& v : values) args.add(hosttest::complexMatrix(m, n, v));
      hostSetComplexStorage(hostSplitStorage);
      args.add(hosttest::realScalar(0.3));
      if (std::string(f.name) == "corbiel") {
        args.add(hosttest::realScalar(0.5895));
        args.add(hosttest::realScalar(-0.2586));
      }
      if (std::string(f.name) != "shrink") args.add(hosttest::realScalar(9.0));
      const size_t before = hostStorageConversions();
      CallOutcome outcome = module(f.name, form).call(f.outputs, args.list);
      *conversions = hostStorageConversions() - before;
      std::vector<hosttest::Values> out;
      for (int j = 0; j < f.outputs; ++j) out.push_back(outcome.values(j));
      return out;
    };
    size_t conversions = 0;
    const auto separate = run(kForms[0], hostSplitStorage, &conversions);
    EXPECT_EQ(conversions, 0u);
    const auto interleaved = run(kForms[1], hostInterleavedStorage, &conversions);
    EXPECT_EQ(conversions, 0u);
    const auto converted = run(kForms[0], hostInterleavedStorage, &conversions);
    EXPECT_EQ(conversions, size_t(f.matrices));
    for (int j = 0; j < f.outputs; ++j) {
      ASSERT_EQ(separate[j].re.size(), interleaved[j].re.size()) << j;
      for (size_t e = 0; e < separate[j].re.size(); ++e) {
        for (const auto* other : {&interleaved, &converted}) {
          EXPECT_TRUE(test::sameResult(separate[j].re[e], (*other)[j].re[e])) << "output " << j + 1 << " re " << e;
          if (!separate[j].im.empty()) {
            EXPECT_TRUE(test::sameResult(separate[j].im[e], (*other)[j].im[e])) << "output " << j + 1 << " im " << e;
          }
        }
      }
    }
  }
}

// ---- results through the entry points -----------------------------------------

TEST(ShrinkMex, WorkedValuesAndSignedZeros) {
  const MexModule& shrink = module("shrink");
  ASSERT_TRUE(shrink.ok()) << shrink.error();
  const Array a = hosttest::complexMatrix(1, 2, {C(1, 2), C(0, 0)});
  const Array b = hosttest::complexMatrix(1, 2, {C(3, -1), C(0, 0)});
  const Array lambda = hosttest::realScalar(1.0);
  const CallOutcome outcome = shrink.call(2, {a.get(), b.get(), lambda.get()});
  const auto z1 = outcome.values(0), z2 = outcome.values(1);
  EXPECT_NEAR(z1.re[0], 0.6318319708525, 1e-12);
  EXPECT_NEAR(z1.im[0], -1.172833071689, 1e-12);
  EXPECT_NEAR(z2.re[0], 1.986326782637, 1e-12);
  EXPECT_NEAR(z2.im[0], 0.6318319708738, 1e-12);
  // A zero element under a non-negative threshold: +0.0 and -0.0.
  EXPECT_EQ(test::bitsOf(z1.re[1]), test::bitsOf(0.0));
  EXPECT_EQ(test::bitsOf(z1.im[1]), test::bitsOf(-0.0));
}

// The entry point hands the kernel exactly what it read: its results equal a
// direct kernel call on the same values, bit for bit.
TEST(BrevaneMex, EqualsTheKernel) {
  const MexModule& brevane = module("brevane");
  ASSERT_TRUE(brevane.ok()) << brevane.error();
  const Array x1 = sampleMatrix(0), x2 = sampleMatrix(1), x3 = sampleMatrix(2);
  const Array lambda = hosttest::realScalar(0.4), n = hosttest::realScalar(9.0);
  const CallOutcome outcome = brevane.call(7, {x1.get(), x2.get(), x3.get(), lambda.get(), n.get()});
  auto planes = [](const mxArray* m) {
    const auto v = hosttest::readValues(m);
    test::Planes p;
    p.re = v.re;
    p.im = v.im;
    return p;
  };
  const auto direct = test::runBrevane(planes(x1.get()), planes(x2.get()), planes(x3.get()), 0.4, 9, KernelPath::kScalar);
  for (int j = 0; j < 6; ++j) {
    const auto got = outcome.values(j);
    for (size_t e = 0; e < got.re.size(); ++e) {
      EXPECT_TRUE(test::sameResult(got.re[e], direct.matrices[j].re[e])) << j;
      EXPECT_TRUE(test::sameResult(got.im[e], direct.matrices[j].im[e])) << j;
    }
  }
  EXPECT_EQ(test::bitsOf(outcome.values(6).re.at(0)), test::bitsOf(direct.scalars[0]));
}

}  // namespace
