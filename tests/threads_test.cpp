// The thread layer and threaded calls: the thread-count setting and size rule,
// the CPU count, threads that cannot start, and the built MEX files on several
// threads.
#include "core/threads.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The scratch each pool worker holds, as the pool reports it at every
// change, and the most each has held.
namespace {
std::mutex scratchMutex;
std::map<int, uint64_t> scratchHeld, scratchPeak;
}  // namespace

extern "C" __attribute__((visibility("default"))) void shrinkageWorkerScratchHeldHook(int worker, uint64_t doubles) {
  const std::lock_guard<std::mutex> lock(scratchMutex);
  scratchHeld[worker] = doubles;
  if (doubles > scratchPeak[worker]) scratchPeak[worker] = doubles;
}

// Worker threads at their end and their joins: while holdEndingThreads is
// set, a worker that has returned from its entry waits there until a join
// of that thread has begun (or releaseEndingThreads is set), so that a
// shutdown that returns without joining a worker finds it still there.
namespace {
std::atomic<bool> holdEndingThreads{false};
std::mutex endingMutex;
std::condition_variable endingChanged;
std::set<const WorkerThread *> joinsBegun;
bool releaseEndingThreads = false;
std::atomic<int> endedThreads{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void shrinkageThreadEndHook(const WorkerThread *thread) {
  if (!holdEndingThreads) return;
  std::unique_lock<std::mutex> lock(endingMutex);
  endingChanged.wait_for(lock, std::chrono::seconds(20),
                         [&] { return releaseEndingThreads || joinsBegun.count(thread) != 0; });
  ++endedThreads;
  endingChanged.notify_all();
}

extern "C" __attribute__((visibility("default"))) void shrinkageThreadJoinHook(const WorkerThread *thread) {
  if (!holdEndingThreads) return;
  const std::lock_guard<std::mutex> lock(endingMutex);
  joinsBegun.insert(thread);
  endingChanged.notify_all();
}

// Every wake-up of a sleeping worker or calling thread, by whether it was
// made with the parking's lock held.
namespace {
std::atomic<int> wakesLocked{0}, wakesUnlocked{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void shrinkageParkingWakeHook(bool locked) {
  ++(locked ? wakesLocked : wakesUnlocked);
}

// How the kernels formed T (MagnitudeSumEvent, core/parallel.h), and
// segment 0 held back while holdFirstSegment is set: it is marked ready only
// once every other segment of the call is (or after 20 s).
namespace {
std::atomic<int> sumEvents[5];
std::atomic<bool> holdFirstSegment{false};
std::atomic<int> readyLaterSegments{0};
std::atomic<int> laterSegments{0};
std::atomic<bool> heldTooLong{false};  // segment 0 gave up waiting for the others
}  // namespace

extern "C" __attribute__((visibility("default"))) void shrinkageMagnitudeSumHook(int event) {
  if (event >= 0 && event < 5) ++sumEvents[event];
}

extern "C" __attribute__((visibility("default"))) void shrinkageSegmentReadyHook(int64_t segment) {
  if (!holdFirstSegment) return;
  if (segment != 0) {
    ++readyLaterSegments;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (readyLaterSegments < laterSegments && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (readyLaterSegments < laterSegments) heldTooLong = true;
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
  EXPECT_EQ(threadCountForCall(0, 50, 2), 1);
  EXPECT_EQ(threadCountForCall(1, 50, 2), 1);
  EXPECT_EQ(threadCountForCall(2 * unit - 1, 1, 0), 1);
  EXPECT_EQ(threadCountForCall(2 * unit, 1, 0), 2);
  EXPECT_EQ(threadCountForCall(3 * unit, 1, 0), 3);
  EXPECT_EQ(threadCountForCall(100 * unit, 1, 0), 8);
  // n <= 0 counts as no direction, the outputs are still written; nothing
  // to do at all is one thread; huge products do not overflow.
  EXPECT_EQ(threadCountForCall(3 * unit, 0, 0), 1);
  EXPECT_EQ(threadCountForCall(3 * unit, 0, 1), 8);
  EXPECT_EQ(threadCountForCall(3 * unit, std::numeric_limits<int32_t>::min(), 1), 8);
  EXPECT_EQ(threadCountForCall(std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max(), 8), 8);
  EXPECT_EQ(threadCountForCall(unit, 50, 0), 8);
}

// The size rule in numbers: 131,071 element-directions of work run on the
// calling thread alone, 131,072 on two; each further 65,536 is worth one
// more thread, up to the setting. Each output element written counts as
// kOutputElementWork (4) element-directions.
TEST(ThreadSetting, ASecondThreadFrom131072ElementDirections) {
  ASSERT_EQ(kOutputElementWork, 4) << "the figures below are for 4";
  const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "8");
  const struct {
    int64_t count;
    int32_t n;
    int outputs;
    int want;
  } cases[] = {
      {131071, 1, 0, 1}, {131072, 1, 0, 2},   {1, 131071, 0, 1}, {1, 131072, 0, 2},  {65535, 2, 0, 1},
      {65536, 2, 0, 2},  {2621, 50, 0, 1},    {2622, 50, 0, 2},  {196607, 1, 0, 2},  {196608, 1, 0, 3},
      {458751, 1, 0, 6}, {458752, 1, 0, 7},   {524287, 1, 0, 7}, {524288, 1, 0, 8},  {1 << 24, 1, 0, 8},
      {131071, 0, 0, 1}, {131072, -5, 0, 1},  {32767, 0, 1, 1},  {32768, 0, 1, 2},   {32768, -5, 1, 2},
      // brevane's three components: 16 + 12 element-directions an element at n = 16, 12 at n = 0.
      {4681, 16, 3, 1},  {4682, 16, 3, 2},    {10922, 0, 3, 1},  {10923, 0, 3, 2},   {262144, 0, 3, 8},
      // shrink: 50 + 8.
      {2259, 50, 2, 1},  {2260, 50, 2, 2},    {4096, 50, 2, 3},  {49152, 0, 2, 6},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(threadCountForCall(c.count, c.n, c.outputs), c.want) << c.count << " x " << c.n << ", " << c.outputs;
  }
}

// SHRINKAGE_NUM_THREADS values of up to 31 characters are read; longer ones
// (32, 33 and 4,096 characters here) are ignored like any other value that
// is not a thread count, and reading them writes nothing beyond the 32-byte
// buffer (the sanitizer build sees a byte too many). readEnvironment itself,
// into heap buffers of exactly the size it is given: a value fits when it
// and its terminator do.
TEST(ThreadSetting, LongValuesAreReadWithinTheBuffer) {
  const int fallback = usableCpuCount() < kMaxThreads ? usableCpuCount() : kMaxThreads;
  // A count the default cannot be mistaken for.
  const char digit = fallback == 3 ? '2' : '3';
  for (size_t length : {size_t(1), size_t(2), size_t(30), size_t(31), size_t(32), size_t(33), size_t(4096)}) {
    std::string value(length - 1, '0');
    value += digit;
    const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", value.c_str());
    EXPECT_EQ(configuredThreadCount(), length <= 31 ? digit - '0' : fallback) << length << " characters";
    for (size_t size : {size_t(1), length - 1, length, length + 1, size_t(32)}) {
      if (size == 0) continue;
      std::unique_ptr<char[]> buffer(new char[size]);
      const bool fits = length < size;
      EXPECT_EQ(readEnvironment("SHRINKAGE_NUM_THREADS", buffer.get(), size), fits) << length << " into " << size;
      if (fits) {
        EXPECT_EQ(std::string(buffer.get()), value);
      }
    }
  }
  const ScopedEnvironment unset("SHRINKAGE_NUM_THREADS", nullptr);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(readEnvironment("SHRINKAGE_NUM_THREADS", buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], 'x');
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

// Shutting down returns only once every worker has ended: each worker is
// held at its end until its join begins, so a shutdown that skipped a join
// would return with that worker still held.
TEST(WorkerPool, ShutdownReturnsOnlyOnceEveryWorkerHasEnded) {
  shutdownWorkerPool();
  for (const int threads : {2, 6}) {
    CountingWork work;
    work.expected = threads;
    ASSERT_EQ(runOnWorkers(threads, 0, &CountingWork::work, &work, nullptr), threads);
    const int workers = workerPoolThreads();
    ASSERT_EQ(workers, threads - 1);
    {
      const std::lock_guard<std::mutex> lock(endingMutex);
      joinsBegun.clear();
      releaseEndingThreads = false;
    }
    endedThreads = 0;
    holdEndingThreads = true;
    shutdownWorkerPool();
    const int ended = endedThreads;
    EXPECT_EQ(ended, workers) << "shutdown returned before every worker had ended";
    EXPECT_EQ(workerPoolThreads(), 0);
    // Let any held worker go, and see them all end before going on.
    std::unique_lock<std::mutex> lock(endingMutex);
    releaseEndingThreads = true;
    endingChanged.notify_all();
    endingChanged.wait_for(lock, std::chrono::seconds(20), [&] { return endedThreads >= workers; });
    holdEndingThreads = false;
  }
}

// Every wake-up of a sleeping thread is made with its parking's lock held
// (without it, a thread that has just found nothing to do and is about to
// sleep misses the wake-up and sleeps on): the workers' wake-ups at the
// start of a call (asleep, so each must be woken, and woken down the tree),
// the calling thread's by the last worker out of a closed job, and the
// workers' at shutdown.
struct SlowWorkers {
  std::atomic<int> runs{0};
  std::atomic<bool> callerDone{false};
  double *callerScratch = nullptr;
  int expected = 1;
  static void work(void *context, double *scratch) {
    auto *self = static_cast<SlowWorkers *>(context);
    ++self->runs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (scratch == self->callerScratch) {
      // The calling thread closes the job once every worker is inside it...
      while (self->runs < self->expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      self->callerDone = true;
    } else {
      // ... and they stay inside a while longer, so that the calling thread waits for them.
      while (!self->callerDone && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST(WorkerPool, EveryWakeUpHoldsTheLock) {
  shutdownWorkerPool();
  wakesLocked = 0;
  wakesUnlocked = 0;
  double callerScratch[1];
  for (int call = 0; call < 4; ++call) {
    // Asleep before every call but the first (no pool yet).
    if (call > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SlowWorkers work;
    work.callerScratch = callerScratch;
    work.expected = 7;
    EXPECT_EQ(runOnWorkers(7, 1, &SlowWorkers::work, &work, callerScratch), 7);
  }
  shutdownWorkerPool();
  EXPECT_GE(wakesLocked, 3 * 6 + 3 + 6) << "the wake-ups counted";
  EXPECT_EQ(wakesUnlocked, 0);
}

// Bytes of the C heap in use (from the allocator itself, so a block that is
// forgotten without being freed still counts; the sanitizers' allocators
// keep their own books, and leaks are theirs to report).
size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A worker gives back a scratch block larger than 4 MiB (2^19 doubles) when
// the call that needed it returns: after a call with 20,000 directions (about
// 18 MB of scratch a worker), no worker holds more than 4 MiB, as the pool
// reports it and as the heap has it; the smaller block of an ordinary call is
// kept for the next.
TEST(WorkerPool, LargeScratchIsGivenBackAfterTheCall) {
  shutdownWorkerPool();
  std::mt19937_64 rng(8);
  std::normal_distribution<double> normal(0.0, 1.0);
  const KernelPath path = bestKernelPath();
  const struct {
    size_t count;
    int32_t n;
    bool large;
  } calls[] = {{20000, 50, false}, {64, 20000, true}, {20000, 50, false}, {64, 20000, true}};
  for (const auto &c : calls) {
    Planes x[3] = {Planes(c.count), Planes(c.count), Planes(c.count)};
    for (auto &p : x) {
      for (size_t e = 0; e < c.count; ++e) {
        p.re[e] = normal(rng);
        p.im[e] = normal(rng);
      }
    }
    {
      const std::lock_guard<std::mutex> lock(scratchMutex);
      scratchPeak.clear();
    }
    lastOffered = 0;
    const size_t heapBefore = heapInUse();
    const auto result = test::runBrevane(x[0], x[1], x[2], 0.7, c.n, KernelVariant{path, ComplexLayout::kSplit, 4, 0});
    const size_t heapAfter = heapInUse();
    ASSERT_EQ(lastOffered, 4) << c.n << " directions";
    // What the call leaves behind: its outputs and the blocks its workers keep (3 x at most 4 MiB).
    EXPECT_LE(heapAfter, heapBefore + 3 * (size_t(4) << 20) + (size_t(2) << 20)) << c.n << " directions";
    const std::lock_guard<std::mutex> lock(scratchMutex);
    for (int worker = 1; worker <= 3; ++worker) {
      const std::string what = std::to_string(c.n) + " directions, worker " + std::to_string(worker);
      if (c.large) {
        // The call did need a large block (else this would prove nothing).
        EXPECT_GT(scratchPeak[worker] * 8, uint64_t(16) << 20) << what;
        EXPECT_LE(scratchHeld[worker] * 8, uint64_t(4) << 20) << what;
      } else {
        EXPECT_GT(scratchHeld[worker], 0u) << what;
        EXPECT_LE(scratchHeld[worker] * 8, uint64_t(4) << 20) << what;
      }
    }
  }
  shutdownWorkerPool();
  const std::lock_guard<std::mutex> lock(scratchMutex);
  for (const auto &held : scratchHeld) EXPECT_EQ(held.second, 0u) << "worker " << held.first << " after shutdown";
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

// A host's stop check (an interrupt) is asked by the calling thread alone,
// before each segment it takes, and once it says yes no thread takes another
// segment: on one thread, a check that says yes at its third asking leaves
// exactly the first two segments written, for each of the four kernels; on
// three threads with heavy segments (500 directions), a yes at the 100th asking (by then the
// workers are in the call: a yes before they join keeps them out of it)
// leaves most of the 4,000 segments unwritten (workers that ran on would
// write them all), the check is never asked on a worker, and the next call
// on the same pool gives the serial bits.
TEST(ThreadedKernels, AStopCheckEndsTheCallBetweenSegments) {
  struct Check {
    int askings = 0;
    int yesAt = 0;
    int offThread = 0;
    std::thread::id caller = std::this_thread::get_id();
    static bool requested(void* context) {
      Check& c = *static_cast<Check*>(context);
      if (std::this_thread::get_id() != c.caller) ++c.offThread;
      return ++c.askings >= c.yesAt;
    }
  };
  const KernelPath path = bestKernelPath();
  const struct {
    int threads, yesAt;
    int32_t n;
    size_t count;
  } runs[] = {{1, 3, 9, 400}, {3, 100, 500, 64000}};
  for (const auto& run : runs) {
    Planes x[4] = {Planes(run.count), Planes(run.count), Planes(run.count), Planes(run.count)};
    for (size_t k = 0; k < 4; ++k) {
      for (size_t e = 0; e < run.count; ++e) {
        x[k].re[e] = std::sin(0.37 * double(e) + double(k));
        x[k].im[e] = std::cos(0.61 * double(e) - double(k));
      }
    }
    for (const char* kernel : {"shrink", "brevane", "corbiel", "tamzolt"}) {
      SCOPED_TRACE(std::string(kernel) + ", " + std::to_string(run.threads) + " threads");
      auto runKernel = [&](const KernelVariant& v) {
        const std::string k = kernel;
        if (k == "shrink") return test::runShrink(x[0], x[1], 0.7, v);
        if (k == "brevane") return test::runBrevane(x[0], x[1], x[2], 0.7, run.n, v);
        if (k == "corbiel") return test::runCorbiel(x[0], x[1], x[2], 0.7, 0.5895, -0.2586, run.n, v);
        return test::runTamzolt(x[0], x[1], x[2], x[3], 0.7, run.n, v);
      };
      Check check;
      check.yesAt = run.yesAt;
      CallStop stop = {&Check::requested, &check, 0};
      const auto stopped = runKernel(KernelVariant{path, ComplexLayout::kSplit, run.threads, 16, &stop});
      EXPECT_EQ(stop.stopped, 1);
      EXPECT_EQ(check.askings, run.yesAt);
      EXPECT_EQ(check.offThread, 0);
      const auto full = runKernel(KernelVariant{path, ComplexLayout::kSplit, run.threads, 16});
      const auto serial = runKernel(KernelVariant{path});
      size_t written = 0;
      for (size_t e = 0; e < run.count; ++e) {
        const bool wrote = stopped.matrices[0].re[e] != 7.0;
        written += wrote ? 1 : 0;
        if (wrote) {
          EXPECT_TRUE(sameResult(stopped.matrices[0].re[e], serial.matrices[0].re[e])) << e;
        }
      }
      if (run.threads == 1) {
        EXPECT_EQ(written, size_t(2 * 16));
      } else {
        EXPECT_LT(written, run.count / 2);
      }
      for (size_t j = 0; j < serial.matrices.size(); ++j) {
        for (size_t e = 0; e < run.count; ++e) {
          ASSERT_TRUE(sameResult(full.matrices[j].re[e], serial.matrices[j].re[e])) << j << " " << e;
          ASSERT_TRUE(sameResult(full.matrices[j].im[e], serial.matrices[j].im[e])) << j << " " << e;
        }
      }
      for (size_t j = 0; j < serial.scalars.size(); ++j) EXPECT_EQ(bitsOf(full.scalars[j]), bitsOf(serial.scalars[j]));
    }
  }
  shutdownWorkerPool();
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

// How T is formed, counted: on one thread every segment but the first is
// added with its own summary (against T's binade, known when it starts)
// unless T crosses a power of two within it; on three threads with segment 0
// held back until every other segment is done, each later segment s must
// predict T from its own sum (P = s * own) and is summarised in chunks of
// 4,096 magnitudes against each binade from that of P * 31/32 to that of
// (P + own) * 33/32 (at most three), and a chunk is added from its
// magnitudes only when T, when it gets there, is in none of them or crosses
// a power of two within the chunk. The expected counts follow from that rule
// and the inputs alone: per-segment magnitudes k/1024 (so every sum is exact
// and no addend is a tie), T running through several powers of two,
// predictions off by up to a third.
TEST(ThreadedKernels, MagnitudeSumUsesItsSummaries) {
  constexpr int64_t kSegment = 65536;
  constexpr int kSegments = 8;
  constexpr int64_t kChunk = 4096;
  // Magnitude (in 1024ths) of each segment's elements.
  std::vector<std::vector<int>> inputs = {
      {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024},
      // T = 516,096, 1.6% under 2^19, before the last segment, whose
      // prediction (532,672) is 3.2% high: T's binade is that of P * 31/32,
      // not that of P * 63/64.
      {1152, 1152, 1152, 1152, 1152, 1152, 1152, 1189},
  };
  std::mt19937_64 rng(31);
  for (int i = 0; i < 2; ++i) {
    std::vector<int> k;
    for (int s = 0; s < kSegments; ++s) k.push_back(640 + int(rng() % 977));
    inputs.push_back(k);
  }
  enum { kSegmentSummary, kSegmentMagnitudes, kChunkSummary, kChunkMagnitudes, kBinades };
  for (const auto &k : inputs) {
    std::string what = "magnitudes";
    for (int v : k) what += " " + std::to_string(v) + "/1024";
    Planes x1(size_t(kSegment) * kSegments);
    for (int s = 0; s < kSegments; ++s) {
      for (int64_t e = 0; e < kSegment; ++e) x1.re[size_t(s * kSegment + e)] = k[size_t(s)] / 1024.0;
    }
    const Planes zero(x1.size());
    double serial = 0.0;
    for (double v : x1.re) serial = serial + responseMagnitude(v, 0.0);
    // The counts the rule gives.
    int oneThread[5] = {0, 1, 0, 0, 0}, held[5] = {0, 1, 0, 0, 0};
    double t = kSegment * (k[0] / 1024.0);
    for (int s = 1; s < kSegments; ++s) {
      const double m = k[size_t(s)] / 1024.0, own = double(kSegment) * m, p = own * s;
      const int binade = std::ilogb(t);
      ++oneThread[std::ilogb(t + own) == binade ? kSegmentSummary : kSegmentMagnitudes];
      const int low = std::ilogb(p * 31 / 32), high = std::ilogb((p + own) * 33 / 32);
      const int binades = high - low + 1 < 3 ? high - low + 1 : 3;
      for (int64_t first = 0; first < kSegment; first += kChunk) {
        const double after = t + double(kChunk) * m;
        const int at = std::ilogb(t);
        ++held[at >= low && at < low + binades && std::ilogb(after) == at ? kChunkSummary : kChunkMagnitudes];
        held[kBinades] += binades;
        t = after;
      }
    }
    for (KernelPath path : test::supportedPaths()) {
      // One thread on one path: the threaded runs below go through the same sum.
      for (int threads : {1, 3}) {
        if (threads == 1 && path != bestKernelPath()) continue;
        for (auto &count : sumEvents) count = 0;
        readyLaterSegments = 0;
        laterSegments = kSegments - 1;
        heldTooLong = false;
        holdFirstSegment = threads > 1;
        lastOffered = 0;
        const KernelVariant variant{path, ComplexLayout::kSplit, threads, kSegment};
        const auto got = test::runBrevane(x1, zero, zero, 0.5, 1, variant);
        holdFirstSegment = false;
        const std::string run = what + ", " + test::pathName(path) + ", " + std::to_string(threads) + " threads";
        EXPECT_TRUE(sameResult(got.scalars[0], serial)) << run;
        if (threads > 1) {
          EXPECT_EQ(lastOffered, threads) << run;
          EXPECT_FALSE(heldTooLong) << run << ": the other segments were not all done while segment 0 was held";
        }
        const int *want = threads == 1 ? oneThread : held;
        EXPECT_EQ(sumEvents[kSegmentSummary], want[kSegmentSummary]) << run << ": segments added by their summary";
        EXPECT_EQ(sumEvents[kSegmentMagnitudes], want[kSegmentMagnitudes]) << run << ": segments added from magnitudes";
        EXPECT_EQ(sumEvents[kChunkSummary], want[kChunkSummary]) << run << ": chunks added by a summary";
        EXPECT_EQ(sumEvents[kChunkMagnitudes], want[kChunkMagnitudes]) << run << ": chunks added from magnitudes";
        EXPECT_EQ(sumEvents[kBinades], want[kBinades]) << run << ": chunk summaries formed";
      }
    }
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
  int matrixOutputs;  // of the outputs
  std::vector<double> scalars;
};

// Every function of both complex forms called as a user calls it, with
// SHRINKAGE_NUM_THREADS unset, 1, 2, 3 and 7: the same bits, and as many
// threads offered as the setting and the size rule allow, every matrix
// output counted (a 128-by-129 call with 50 directions is worth 14 threads
// for shrink and 20 for tamzolt; a 10-by-11 call only the calling thread).
TEST(ThreadedMex, EveryThreadCountGivesTheSameBits) {
  const MexCase cases[] = {
      {"shrink", 2, 2, 2, {0.6}},
      {"brevane", 3, 7, 6, {0.6, 50}},
      {"corbiel", 3, 6, 6, {0.6, 0.5895, -0.2586, 50}},
      {"tamzolt", 4, 10, 8, {0.6, 50}},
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
        const int64_t work = int64_t(side * (side + 1)) * (50 + kOutputElementWork * c.matrixOutputs);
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

// The size rule as a user meets it, in numbers: a call of 131,071
// element-directions of work runs on the calling thread alone, one of
// 131,072 on two (brevane and tamzolt with their direction counts, shrink
// with its 50 fixed directions, each output element asked for counting as
// 4: so brevane at n = 1 with one output from 26,215 elements, with three
// and n = 0 from 10,923), with SHRINKAGE_NUM_THREADS at 8.
TEST(ThreadedMex, ASecondThreadFrom131072ElementDirections) {
  const ScopedEnvironment set("SHRINKAGE_NUM_THREADS", "8");
  const struct {
    const char *name;
    int matrices;
    size_t columns;
    std::vector<double> scalars;
    int nlhs;
    int want;
  } cases[] = {
      {"brevane", 3, 26214, {0.6, 1}, 1, 1}, {"brevane", 3, 26215, {0.6, 1}, 1, 2},
      {"brevane", 3, 10922, {0.6, 0}, 3, 1}, {"brevane", 3, 10923, {0.6, 0}, 3, 2},
      {"tamzolt", 4, 21845, {0.6, 2}, 1, 1}, {"tamzolt", 4, 21846, {0.6, 2}, 1, 2},
      {"shrink", 2, 2427, {0.6}, 1, 1},      {"shrink", 2, 2428, {0.6}, 1, 2},
      {"shrink", 2, 2259, {0.6}, 2, 1},      {"shrink", 2, 2260, {0.6}, 2, 2},
  };
  for (const auto &c : cases) {
    const auto &mex = module(hosttest::mexPath(c.name));
    ASSERT_TRUE(mex.ok()) << mex.error();
    std::mt19937_64 rng(c.columns);
    std::vector<hosttest::Array> owned;
    std::vector<const mxArray *> args;
    for (int j = 0; j < c.matrices; ++j) owned.push_back(randomMatrix(1, c.columns, rng));
    for (double v : c.scalars) owned.push_back(hosttest::realScalar(v));
    for (const auto &a : owned) args.push_back(a.get());
    lastOffered = 1;  // a call on the calling thread alone offers no worker anything
    const hosttest::CallOutcome outcome = mex.call(c.nlhs, args);
    ASSERT_EQ(outcome.printed(), "") << c.name;
    EXPECT_EQ(lastOffered, c.want) << c.name << " of 1 x " << c.columns << " with " << c.nlhs << " outputs";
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
