// The thread layer and threaded calls: the thread-count setting and size rule,
// the CPU count, threads that cannot start, and the built MEX files on several
// threads.
#include "core/threads.h"
#include "core/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/host_fixture.h"
#include "tests/support/kernel_fixture.h"

// Thread starts and worker scratch allocations go through these, in the
// kernels linked into this program and in the MEX files it loads.
namespace {
std::atomic<int> threadStarts{0};
std::atomic<int> failThreadsFrom{0};  // worker index from which starting fails; 0: never
std::atomic<int> failScratchFrom{0};  // worker index from which the scratch allocation fails; 0: never
std::atomic<int> lastOffered{0};      // the threads the last call was offered
}  // namespace

extern "C" __attribute__((visibility("default"))) void shrinkageOfferedThreadsHook(int threads) {
  lastOffered = threads;
}

extern "C" __attribute__((visibility("default"))) bool shrinkageThreadStartHook(int worker) {
  if (failThreadsFrom != 0 && worker >= failThreadsFrom) return false;
  ++threadStarts;
  return true;
}

extern "C" __attribute__((visibility("default"))) bool shrinkageWorkerScratchHook(int worker) {
  return failScratchFrom == 0 || worker < failScratchFrom;
}

namespace {

using test::bitsOf;
using test::KernelVariant;
using test::Planes;
using test::sameResult;

// Sets an environment variable for one scope, restoring the old value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char *name_;
  bool had_;
  std::string old_;
};

// ---- the setting and the size rule ------------------------------------------

TEST(ThreadSetting, ParsesPositiveDecimalIntegersOnly) {
  // Every digit alone, as the units after a 1, 5 and 6 (either side of the
  // cap), as the tens, after leading zeros and inside long strings; the
  // characters either side of '0'..'9' ('/' and ':'); signs, spaces and other
  // characters anywhere; strings long enough to overflow a 64-bit value.
  const struct {
    const char *text;
    int want;
  } cases[] = {
      {nullptr, 0}, {"", 0},
      // one digit
      {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},
      {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9},
      // every digit as the units
      {"10", 10}, {"11", 11}, {"12", 12}, {"13", 13}, {"14", 14},
      {"15", 15}, {"16", 16}, {"17", 17}, {"18", 18}, {"19", 19},
      {"50", 50}, {"51", 51}, {"52", 52}, {"53", 53}, {"54", 54},
      {"55", 55}, {"56", 56}, {"57", 57}, {"58", 58}, {"59", 59},
      {"60", 60}, {"61", 61}, {"62", 62}, {"63", 63}, {"64", 64},
      {"65", 64}, {"66", 64}, {"67", 64}, {"68", 64}, {"69", 64},
      // every digit as the tens (70 and up capped)
      {"00", 0}, {"20", 20}, {"30", 30}, {"40", 40},
      {"70", 64}, {"80", 64}, {"90", 64}, {"99", 64},
      // leading zeros before every digit
      {"01", 1}, {"02", 2}, {"03", 3}, {"04", 4}, {"05", 5},
      {"06", 6}, {"07", 7}, {"08", 8}, {"09", 9}, {"007", 7},
      {"000", 0}, {"0009", 9}, {"00000000000000000000000000000000000009", 9},
      {"00000000000000000000000000000000000064", 64},
      // long digit strings: capped, never wrapped
      {"100", 64}, {"640", 64}, {"1234567890", 64},
      {"100000000000000000000", 64}, {"99999999999999999999999999999999999999", 64},
      {"18446744073709551617", 64}, {"9223372036854775808", 64},
      // a bad character after the value has saturated still refuses it
      {"1000000000000000000000x", 0}, {"99999999999999999999 ", 0},
      // the characters just below '0' and just above '9'
      {"/", 0}, {":", 0}, {"1/", 0}, {"1:", 0}, {"/1", 0}, {":1", 0}, {"9:", 0},
      // signs, spaces, points, exponents, hex, words
      {"-1", 0}, {"-3", 0}, {"+3", 0}, {"+0", 0}, {"-0", 0},
      {" 3", 0}, {"3 ", 0}, {"3\t", 0}, {"\n3", 0}, {"1 2", 0},
      {"3.0", 0}, {"3.", 0}, {".5", 0}, {"2e1", 0}, {"3a", 0}, {"a3", 0},
      {"four", 0}, {"0x10", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(parseThreadCount(c.text), c.want) << "\"" << (c.text ? c.text : "(null)") << "\"";
}


// The CPUs this process may run on, read independently from the kernel's
// own account of the process (Cpus_allowed_list of /proc/self/status).
int allowedCpusFromProc() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
    int count = 0;
    std::string list = line.substr(line.find(':') + 1);
    size_t pos = 0;
    while (pos < list.size()) {
      const size_t comma = list.find(',', pos);
      const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      const size_t dash = item.find('-');
      if (dash == std::string::npos) {
        count += 1;
      } else {
        count += std::stoi(item.substr(dash + 1)) - std::stoi(item.substr(0, dash)) + 1;
      }
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    return count;
  }
  return -1;
}

TEST(ThreadSetting, DefaultIsTheCpusThisProcessMayUse) {
  const ScopedEnvironment unset("SHRINKAGE_NUM_THREADS", nullptr);
  const int allowed = allowedCpusFromProc();
  ASSERT_GT(allowed, 0);
  EXPECT_EQ(usableCpuCount(), allowed);
  EXPECT_EQ(configuredThreadCount(), allowed < kMaxThreads ? allowed : kMaxThreads);

  // Restricted to one CPU, the process gets one thread by default.
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usableCpuCount(), 1);
  EXPECT_EQ(configuredThreadCount(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(ThreadSetting, EnvironmentOverridesTheDefaultAndIsReadAtEveryCall) {
  {
    const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "3");
    EXPECT_EQ(configuredThreadCount(), 3);
  }
  {
    const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "1000");
    EXPECT_EQ(configuredThreadCount(), kMaxThreads);
  }
  const int fallback = usableCpuCount() < kMaxThreads ? usableCpuCount() : kMaxThreads;
  for (const char *ignored : {"0", "-2", "many", "", "2.5"}) {
    const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", ignored);
    EXPECT_EQ(configuredThreadCount(), fallback) << ignored;
  }
}

TEST(ThreadSetting, SmallCallsRunOnTheCallingThread) {
  const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "8");
  const int64_t unit = kMinimumWorkPerThread;
  EXPECT_EQ(threadCountForCall(0, 50), 1);
  EXPECT_EQ(threadCountForCall(1, 50), 1);
  EXPECT_EQ(threadCountForCall(2 * unit - 1, 1), 1);
  EXPECT_EQ(threadCountForCall(2 * unit, 1), 2);
  EXPECT_EQ(threadCountForCall(3 * unit, 1), 3);
  EXPECT_EQ(threadCountForCall(100 * unit, 1), 8);
  // n <= 0 counts as one direction; huge products do not overflow.
  EXPECT_EQ(threadCountForCall(3 * unit, 0), 3);
  EXPECT_EQ(threadCountForCall(3 * unit, std::numeric_limits<int32_t>::min()), 3);
  EXPECT_EQ(threadCountForCall(std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max()), 8);
  EXPECT_EQ(threadCountForCall(unit, 50), 8);
}

// The figures of the size rule and the segments that the README and
// docs/design.md give, read from those files and compared with the rule:
// they cannot drift from the code.
namespace {
std::string documentText() {
  std::string flat;  // one line, single spaces: the sentences are wrapped anywhere
  for (const char *name : {"README.md", "docs/design.md"}) {
    std::ifstream in(std::string(SHRINKAGE_SOURCE_ROOT) + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << name;
    for (char c : text + " ") {
      const char d = c == '\n' ? ' ' : c;
      if (!(d == ' ' && !flat.empty() && flat.back() == ' ')) flat += d;
    }
  }
  return flat;
}
int64_t figure(const std::string &digits) {  // "204,800" -> 204800
  int64_t value = 0;
  for (char c : digits)
    if (c != ',') value = value * 10 + (c - '0');
  return value;
}
}  // namespace

TEST(ThreadSetting, DocumentedFiguresFollowTheSizeRule) {
  const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "64");
  const std::string readme = documentText();
  std::smatch m;
  const std::regex rule(
      "each thread needs at least 2\\^(\\d+) = ([\\d,]+) element-directions, so a call starts a second thread "
      "from 2\\^(\\d+) = ([\\d,]+) \\(([\\d,]+) elements at n = (\\d+); a (\\d+)x(\\d+) call with (\\d+) "
      "directions, ([\\d,]+) element-directions, gets (\\d+) threads");
  ASSERT_TRUE(std::regex_search(readme, m, rule)) << "the README's sentence of the size rule is not found";
  EXPECT_EQ(int64_t(1) << figure(m[1]), kMinimumWorkPerThread) << m[0];
  EXPECT_EQ(figure(m[2]), kMinimumWorkPerThread) << m[0];
  const int64_t second = figure(m[4]);
  EXPECT_EQ(int64_t(1) << figure(m[3]), second) << m[0];
  EXPECT_EQ(threadCountForCall(second - 1, 1), 1) << m[0];
  EXPECT_EQ(threadCountForCall(second, 1), 2) << m[0];
  const int64_t elements = figure(m[5]);
  const auto n = int32_t(figure(m[6]));
  EXPECT_EQ(threadCountForCall(elements - 1, n), 1) << m[0];
  EXPECT_EQ(threadCountForCall(elements, n), 2) << m[0];
  const int64_t count = figure(m[7]) * figure(m[8]);
  const auto directions = int32_t(figure(m[9]));
  EXPECT_EQ(count * directions, figure(m[10])) << m[0];
  EXPECT_EQ(threadCountForCall(count, directions), figure(m[11])) << m[0];

  const std::regex segments(
      "segments, about a dozen a thread \\(at least ([\\d,]+) element-directions, at most ([\\d,]+)\\)");
  ASSERT_TRUE(std::regex_search(readme, m, segments)) << "the sentence of the segments in docs/design.md is not found";
  EXPECT_EQ(kSegmentsPerThread, 12);
  EXPECT_EQ(figure(m[1]), kMinimumSegmentMagnitudes) << m[0];
  EXPECT_EQ(figure(m[2]), kSegmentMagnitudes) << m[0];
}

// ---- running work on several threads
// ------------------------------------------

// Counts the threads that run it; each waits (at most 5 s) until `expected`
// have arrived, so that every offered worker joins before the calling
// thread's share returns.
struct CountingWork {
  std::atomic<int> runs{0};
  std::atomic<int> withScratch{0};
  int expected = 1;
  static void work(void *context, double *scratch) {
    auto *self = static_cast<CountingWork *>(context);
    ++self->runs;
    if (scratch != nullptr) {
      scratch[0] = 1.0;  // the block is writable (and the sanitizers see its size)
      scratch[99] = 2.0;
      ++self->withScratch;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (self->runs < self->expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
};

// Threads of this process (Linux: the entries of /proc/self/task).
int processThreads() {
  int count = 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) count = std::atoi(line.c_str() + 8);
  }
  return count;
}

// User and system CPU time of the whole process so far.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// ThreadSanitizer cannot start threads in a child forked from a process
// with threads, and qemu's user-mode emulation fails its own assertions
// there: the fork checks are left to the native builds.
#if defined(__SANITIZE_THREAD__) || defined(SHRINKAGE_TESTS_UNDER_EMULATOR)
constexpr bool kForkAndThreads = false;
#else
constexpr bool kForkAndThreads = true;
#endif

// The thread count before the pool starts, once a runtime's own helper
// threads (ThreadSanitizer starts one with the first thread) are there.
int threadsBeforeThePool() {
  const int without = processThreads();
  std::thread([] {}).join();
  // The joined thread may stay listed for a moment (under qemu for a while);
  // a helper thread of the runtime stays for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int count = processThreads();
  while (count > without && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    count = processThreads();
  }
  return count;
}

// The process's thread count once it has settled at `expected` (a joined
// thread may stay listed for a moment after the join returns), or after 5 s.
int threadsSettledAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = processThreads();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = processThreads();
  }
  return count;
}

// From a pool started afresh: as many threads as asked, fewer when a thread
// or its scratch cannot be had; every offered worker joins.
TEST(RunOnWorkers, CarriesOnWithFewerWhenThreadsOrScratchCannotBeHad) {
  double callerScratch[100];
  const struct {
    int workers, failThreadsFrom, failScratchFrom, want;
  } cases[] = {
      {1, 0, 0, 1}, {4, 0, 0, 4}, {7, 3, 0, 3}, {7, 1, 0, 1}, {7, 0, 2, 2}, {7, 0, 1, 1}, {100, 0, 0, kMaxThreads},
  };
  for (const auto &c : cases) {
    shutdownWorkerPool();
    failThreadsFrom = c.failThreadsFrom;
    failScratchFrom = c.failScratchFrom;
    CountingWork work;
    work.expected = c.want;
    const int ran = runOnWorkers(c.workers, 100, &CountingWork::work, &work, callerScratch);
    EXPECT_EQ(ran, c.want) << c.workers << " " << c.failThreadsFrom << " " << c.failScratchFrom;
    EXPECT_EQ(work.runs, c.want);
    EXPECT_EQ(work.withScratch, c.want);
    EXPECT_EQ(workerPoolThreads(), c.failScratchFrom != 0 ? c.failScratchFrom - 1 : c.want - 1);
  }
  failThreadsFrom = 0;
  failScratchFrom = 0;
  shutdownWorkerPool();
}

// Workers are started once and reused: calls with fewer threads start none,
// a call with more starts only the missing ones; shutting down joins them
// all (the process's thread count is back where it was) and the next call
// starts a new pool. Also after the workers have gone to sleep.
TEST(WorkerPool, WorkersAreReusedAndShutdownJoinsEveryWorker) {
  shutdownWorkerPool();
  const int before = threadsBeforeThePool();
  threadStarts = 0;
  for (int round = 0; round < 2; ++round) {
    for (const int threads : {5, 3, 5, 2, 7}) {
      // In the second round the workers are asleep before every call: each must be woken.
      if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      CountingWork work;
      work.expected = threads;
      EXPECT_EQ(runOnWorkers(threads, 0, &CountingWork::work, &work, nullptr), threads);
      EXPECT_EQ(work.withScratch, 0);  // no scratch asked for, none given
    }
    EXPECT_EQ(threadStarts, 6) << "round " << round;
    EXPECT_EQ(workerPoolThreads(), 6);
    EXPECT_EQ(threadsSettledAt(before + 6), before + 6);
    if (round == 1) {
      // Idle workers sleep: after their short spin the process uses no CPU.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const double cpuBefore = processCpuSeconds();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_LT(processCpuSeconds() - cpuBefore, 0.03) << "6 idle workers used CPU";
    }
    shutdownWorkerPool();
    EXPECT_EQ(workerPoolThreads(), 0);
    EXPECT_EQ(threadsSettledAt(before), before) << "round " << round;
    threadStarts = 0;
  }
  shutdownWorkerPool();  // no pool: nothing to do
}

// A job whose calling thread is done before a worker wakes is closed: the
// late worker must not run work with that call's context (gone by then).
struct ClosedCheck {
  std::atomic<bool> open{true};
  std::atomic<int> lateRuns{0};
  std::atomic<int> runs{0};
  static void work(void *context, double *) {
    auto *self = static_cast<ClosedCheck *>(context);
    if (!self->open) ++self->lateRuns;
    ++self->runs;
  }
};

TEST(WorkerPool, LateWorkersNeverRunAClosedJob) {
  shutdownWorkerPool();
  std::vector<std::unique_ptr<ClosedCheck>> checks;
  int ranTotal = 0;
  for (int call = 0; call < 3000; ++call) {
    checks.push_back(std::make_unique<ClosedCheck>());
    ClosedCheck &check = *checks.back();
    const int ran = runOnWorkers(kMaxThreads, 0, &ClosedCheck::work, &check, nullptr);
    check.open = false;
    EXPECT_EQ(check.runs, ran);
    ranTotal += ran;
    if (call % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int late = 0;
  for (const auto &check : checks) late += check->lateRuns + (check->runs != 0 ? 0 : 1);
  EXPECT_EQ(late, 0);
  EXPECT_GE(ranTotal, 3000);
  shutdownWorkerPool();
}

// A child forked from a process with a pool has none of its workers: its
// first threaded call must start its own (no wait for threads that do not
// exist there), and the parent's pool carries on.
TEST(WorkerPool, ForkedChildCallsAndParentCarriesOn) {
  if (!kForkAndThreads) GTEST_SKIP() << "no fork with threads under ThreadSanitizer or qemu";
  shutdownWorkerPool();
  CountingWork first;
  first.expected = 4;
  ASSERT_EQ(runOnWorkers(4, 100, &CountingWork::work, &first, nullptr), 4);
  ASSERT_EQ(workerPoolThreads(), 3);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    if (workerPoolThreads() != 0) status |= 1;
    for (int call = 0; call < 3; ++call) {
      CountingWork work;
      work.expected = 4;
      if (runOnWorkers(4, 100, &CountingWork::work, &work, nullptr) != 4 || work.withScratch != 3) status |= 2;
    }
    if (workerPoolThreads() != 3) status |= 4;
    shutdownWorkerPool();
    if (workerPoolThreads() != 0) status |= 8;
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  CountingWork again;
  again.expected = 4;
  EXPECT_EQ(runOnWorkers(4, 100, &CountingWork::work, &again, nullptr), 4);
  EXPECT_EQ(workerPoolThreads(), 3);
  shutdownWorkerPool();
}

// Two host threads calling at once: each call completes with every bit of
// the serial result (one of them may run alone while the other has the pool).
TEST(WorkerPool, ConcurrentCallsFromTwoThreads) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  Planes x[3] = {Planes(20001), Planes(20001), Planes(20001)};
  for (auto &p : x) {
    for (size_t e = 0; e < p.size(); ++e) {
      p.re[e] = normal(rng);
      p.im[e] = normal(rng);
    }
  }
  const KernelPath path = bestKernelPath();
  const auto serial = test::runBrevane(x[0], x[1], x[2], 0.7, 9, KernelVariant{path});
  std::atomic<int> mismatches{0};
  auto caller = [&](int calls) {
    for (int call = 0; call < calls; ++call) {
      const auto got = test::runBrevane(x[0], x[1], x[2], 0.7, 9, KernelVariant{path, ComplexLayout::kSplit, 7, 256});
      if (bitsOf(got.scalars[0]) != bitsOf(serial.scalars[0])) ++mismatches;
      for (int j = 0; j < 6; ++j) {
        for (size_t e = 0; e < x[0].size(); ++e) {
          if (!sameResult(got.matrices[j].re[e], serial.matrices[j].re[e]) ||
              !sameResult(got.matrices[j].im[e], serial.matrices[j].im[e])) {
            ++mismatches;
          }
        }
      }
    }
  };
  std::thread a(caller, 40), b(caller, 40);
  a.join();
  b.join();
  EXPECT_EQ(mismatches, 0);
  shutdownWorkerPool();
}

// Threads that cannot be started, or whose scratch cannot be had, leave
// the results unchanged: the started ones share all segments.
TEST(ThreadedKernels, SameBitsWhenThreadsCannotStart) {
  std::mt19937_64 rng(21);
  std::normal_distribution<double> normal(0.0, 1.0);
  Planes x[4] = {Planes(5001), Planes(5001), Planes(5001), Planes(5001)};
  for (auto &p : x) {
    for (size_t e = 0; e < p.size(); ++e) {
      p.re[e] = normal(rng);
      p.im[e] = normal(rng);
    }
  }
  const KernelPath path = bestKernelPath();
  const auto serial2 = test::runBrevane(x[0], x[1], x[2], 0.7, 9, KernelVariant{path});
  const auto serial3 = test::runTamzolt(x[0], x[1], x[2], x[3], 0.7, 9, KernelVariant{path});
  for (int from : {1, 2, 4}) {
    for (bool scratch : {false, true}) {
      shutdownWorkerPool();  // threads are started afresh, so that starting fails
      (scratch ? failScratchFrom : failThreadsFrom) = from;
      const auto got2 = test::runBrevane(x[0], x[1], x[2], 0.7, 9, KernelVariant{path, ComplexLayout::kSplit, 7, 64});
      const auto got3 =
          test::runTamzolt(x[0], x[1], x[2], x[3], 0.7, 9, KernelVariant{path, ComplexLayout::kSplit, 7, 64});
      failThreadsFrom = 0;
      failScratchFrom = 0;
      for (int j = 0; j < 6; ++j) {
        for (size_t e = 0; e < x[0].size(); ++e) {
          ASSERT_TRUE(sameResult(got2.matrices[j].re[e], serial2.matrices[j].re[e])) << from << " " << j << " " << e;
          ASSERT_TRUE(sameResult(got2.matrices[j].im[e], serial2.matrices[j].im[e])) << from << " " << j << " " << e;
        }
      }
      EXPECT_EQ(bitsOf(got2.scalars[0]), bitsOf(serial2.scalars[0])) << from;
      EXPECT_EQ(bitsOf(got3.scalars[0]), bitsOf(serial3.scalars[0])) << from;
    }
  }
}

// A call is offered no more threads than it has segments: a tiny call with a
// huge direction count on many threads wakes only the threads it can use.
TEST(ThreadedKernels, NoMoreThreadsThanSegments) {
  Planes x[3] = {Planes(8), Planes(8), Planes(8)};
  for (auto &p : x) {
    for (size_t e = 0; e < p.size(); ++e) {
      p.re[e] = 1.0 + double(e);
      p.im[e] = 0.5;
    }
  }
  const struct {
    int64_t segment;
    int want;  // 8 elements in segments of `segment`
  } cases[] = {{4, 2}, {8, 1}, {0, 2}};
  for (const auto &c : cases) {
    lastOffered = 0;
    test::runBrevane(x[0], x[1], x[2], 0.7, 100000,
                     KernelVariant{bestKernelPath(), ComplexLayout::kSplit, 7, c.segment});
    // One segment runs on the calling thread alone: no worker is offered it.
    EXPECT_EQ(int(lastOffered), c.want == 1 ? 0 : c.want) << "segment " << c.segment;
  }
}

// ---- the built MEX files on several threads
// ------------------------------------

const hosttest::MexModule &module(const std::string &path) {
  static std::map<std::string, std::unique_ptr<hosttest::MexModule>> loaded;
  auto &slot = loaded[path];
  if (!slot) slot = std::make_unique<hosttest::MexModule>(path);
  return *slot;
}

hosttest::Array randomMatrix(size_t m, size_t n, std::mt19937_64 &rng) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> re(m * n), im(m * n);
  for (size_t e = 0; e < m * n; ++e) {
    re[e] = normal(rng);
    im[e] = normal(rng);
  }
  return hosttest::complexMatrix(m, n, re, im);
}

struct MexCase {
  const char *name;
  int matrices;
  int outputs;
  std::vector<double> scalars;
};

// Every function of both complex forms called as a user calls it, with
// SHRINKAGE_NUM_THREADS unset, 1, 2, 3 and 7: the same bits, and as many
// threads offered as the setting and the size rule allow (a 128-by-129 call
// with 50 directions is worth 3 threads; a 10-by-11 call only the calling
// thread).
TEST(ThreadedMex, EveryThreadCountGivesTheSameBits) {
  const MexCase cases[] = {
      {"shrink", 2, 2, {0.6}},
      {"brevane", 3, 7, {0.6, 50}},
      {"corbiel", 3, 6, {0.6, 0.5895, -0.2586, 50}},
      {"tamzolt", 4, 10, {0.6, 50}},
  };
  for (const auto &c : cases) {
    for (const std::string &path : {hosttest::mexPath(c.name), hosttest::interleavedMexPath(c.name)}) {
      const auto &mex = module(path);
      ASSERT_TRUE(mex.ok()) << mex.error();
      for (size_t side : {size_t(10), size_t(128)}) {
        std::mt19937_64 rng(side);
        std::vector<hosttest::Array> owned;
        std::vector<const mxArray *> args;
        for (int j = 0; j < c.matrices; ++j) owned.push_back(randomMatrix(side, side + 1, rng));
        for (double s : c.scalars) owned.push_back(hosttest::realScalar(s));
        for (const auto &a : owned) args.push_back(a.get());
        const int64_t work = int64_t(side * (side + 1)) * 50;
        std::vector<std::vector<uint64_t>> first;
        for (const char *setting : {static_cast<const char *>(nullptr), "1", "2", "3", "7"}) {
          const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", setting);
          lastOffered = 1;
          const hosttest::CallOutcome outcome = mex.call(c.outputs, args);
          ASSERT_EQ(outcome.printed(), "") << c.name;
          int want = setting == nullptr ? configuredThreadCount() : std::atoi(setting);
          if (work / kMinimumWorkPerThread < want) want = int(work / kMinimumWorkPerThread);
          if (want < 1) want = 1;
          EXPECT_EQ(lastOffered, want)
              << c.name << " side " << side << " setting " << (setting ? setting : "unset");
          std::vector<std::vector<uint64_t>> bits;
          for (int j = 0; j < c.outputs; ++j) {
            const auto v = outcome.values(j);
            std::vector<uint64_t> b;
            for (double d : v.re) b.push_back(bitsOf(d));
            for (double d : v.im) b.push_back(bitsOf(d));
            bits.push_back(b);
          }
          if (first.empty()) {
            first = bits;
          } else {
            EXPECT_EQ(bits, first) << path << " side " << side << " setting " << (setting ? setting : "unset");
          }
        }
      }
    }
  }
}

// The pool's life in a MEX file as a host sees it: a threaded call registers
// the pool's shutdown with mexAtExit; clearing the file runs it and joins
// every worker (the process's threads are back to what they were); the next
// call starts a new pool with the same bits; clearing while the workers
// sleep, many calls in a row, and unloading after a clear work. A forked
// child's first threaded call works, as the parent's next one does.
TEST(ThreadedMex, PoolLifecycleAcrossClearsAndFork) {
  const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "6");
  std::mt19937_64 rng(3);
  std::vector<hosttest::Array> owned;
  std::vector<const mxArray *> args;
  for (int j = 0; j < 3; ++j) owned.push_back(randomMatrix(200, 201, rng));
  owned.push_back(hosttest::realScalar(0.6));
  owned.push_back(hosttest::realScalar(50));
  for (const auto &a : owned) args.push_back(a.get());
  auto bitsOfCall = [&](const hosttest::MexModule &mex) {
    const hosttest::CallOutcome outcome = mex.call(7, args);
    std::vector<uint64_t> bits;
    for (int j = 0; j < 7; ++j) {
      const auto v = outcome.values(j);
      for (double d : v.re) bits.push_back(bitsOf(d));
      for (double d : v.im) bits.push_back(bitsOf(d));
    }
    return bits;
  };
  for (const std::string &path : {hosttest::mexPath("brevane"), hosttest::interleavedMexPath("brevane")}) {
    const int before = threadsBeforeThePool();
    const size_t registered = hostExitFunctionCount();
    std::vector<uint64_t> first;
    {
      hosttest::MexModule mex(path);
      ASSERT_TRUE(mex.ok()) << mex.error();
      first = bitsOfCall(mex);
      EXPECT_EQ(lastOffered, 6);
      EXPECT_EQ(hostExitFunctionCount(), registered + 1) << "a threaded call registers the pool's shutdown";
      EXPECT_EQ(threadsSettledAt(before + 5), before + 5);
      mex.clear();
      EXPECT_EQ(hostExitFunctionCount(), registered);
      EXPECT_EQ(threadsSettledAt(before), before) << "clearing joins every worker";
      EXPECT_EQ(bitsOfCall(mex), first);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      mex.clear();
      EXPECT_EQ(threadsSettledAt(before), before) << "clearing sleeping workers joins them";
      for (int call = 0; call < 100; ++call) {
        if (bitsOfCall(mex) != first) {
          ADD_FAILURE() << "call " << call;
          break;
        }
      }
      if (kForkAndThreads) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          int status = bitsOfCall(mex) == first ? 0 : 1;
          if (bitsOfCall(mex) != first) status |= 2;
          _exit(status);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the forked child's calls";
        EXPECT_EQ(bitsOfCall(mex), first) << "the parent's call after the fork";
      }
    }  // unloaded: the destructor clears the file first
    EXPECT_EQ(threadsSettledAt(before), before);
    EXPECT_EQ(hostExitFunctionCount(), registered);
  }
}

}  // namespace
