// The platform-independent part of the thread layer: the thread-count setting, the size rule and the persistent worker pool.
#include "core/threads.h"

#include "core/fpstate.h"
#include "core/test_seams.h"


namespace {

double* allocateWorkerScratch(int worker, uint64_t doubles) {
  if (!seam::workerScratchAllowed(worker)) return nullptr;
  if (doubles > uint64_t(SIZE_MAX) / sizeof(double)) return nullptr;
  return static_cast<double*>(platform::allocate(size_t(doubles) * sizeof(double)));
}

// ---- the worker pool ---------------------------------------------------
//
// One job at a time: the calling thread that owns the pool (`owner` holds
// its process id) publishes work, context and the number of threads offered
// in the job fields, then a new generation in `job`, and wakes workers 0
// and 1; worker i, once inside the job, wakes 2i + 2 and 2i + 3 (a tree, so the calling thread
// pays for few wake-ups and the last worker is reached after a few wake-up
// latencies instead of a row of them). `job` packs the generation (high 32
// bits), the closed flag (bit 31) and the number of workers inside the job
// (low 31 bits). A worker enters a job by raising that count while the
// generation is the one it saw and the job is open; the calling thread closes
// the job once its own share of the work is done and then waits only for the
// workers inside. So a worker that wakes late finds the job closed and never
// touches a context that may be gone; the job fields are read only by a
// worker inside the job, and they are rewritten only after the job it is in
// has no worker left, so what it reads is its job's.
//
// Tests that fail without each part (tests/threads_test.cpp): the closed flag
// or the count (WorkerPool.LateWorkersNeverRunAClosedJob and the
// ThreadSanitizer run), the wake-up tree
// (RunOnWorkers.CarriesOnWithFewerWhenThreadsOrScratchCannotBeHad: a worker
// never woken leaves the count of threads that ran short), the process check
// (WorkerPool.ForkedChildCallsAndParentCarriesOn; the fork count:
// WorkerPool.DescendantGivenTheStartersProcessIdCallsAndExits in
// tests/pid_reuse_test.cpp), stopping
// (WorkerPool.WorkersAreReusedAndShutdownJoinsEveryWorker), joining
// (WorkerPool.ShutdownReturnsOnlyOnceEveryWorkerHasEnded: each worker is held
// at its end until its join begins), the lock held at every wake-up
// (WorkerPool.EveryWakeUpHoldsTheLock: the test build's parkings record
// their holder), giving back large scratch
// (WorkerPool.LargeScratchIsGivenBackAfterTheCall).

constexpr int64_t kJobClosed = int64_t(1) << 31;
constexpr int64_t kJobCountMask = kJobClosed - 1;
constexpr int kWorkerSlots = kMaxThreads - 1;
// Rounds of cpuRelax a worker waits for the next job, or the calling thread
// for the workers inside its job, before sleeping (roughly 0.1 to 0.5 ms).
constexpr int kSpinRounds = 1 << 12;

struct PoolWorker {
  WorkerThread thread;
  Parking parking;
  int64_t stop;  // 1 once the worker must end (atomic)
  int64_t seen;  // the generation it started after
  double* scratch;
  uint64_t capacity;  // doubles of scratch
  int index;          // 0-based: worker index + 1 is the thread's number in a call
};

struct WorkerPool {
  int64_t owner;  // the process id of the thread using the pool, 0 when free (exchange)
  int64_t process;  // the process that started the workers
  int started;      // workers[0 .. started) run
  bool callerParkingReady;
  Parking callerParking;
  int64_t job;
  WorkFunction work;
  void* context;
  int64_t offered;  // threads offered to the job, the calling thread included
  int64_t ran;      // workers that ran the job's work
  PoolWorker workers[kWorkerSlots];
};

// Zero-initialised at load time: no constructor runs, nothing to destroy at unload.
WorkerPool pool;

int64_t generationOf(int64_t job) { return job >> 32; }

void wakeWorker(PoolWorker& worker) {
  lockParking(&worker.parking);
  wakeParking(&worker.parking);
  unlockParking(&worker.parking);
}

// Waits until a job newer than `seen` is published or the worker must stop;
// returns the job word seen (0 when stopping).
int64_t waitForJob(PoolWorker& worker, int64_t seen) {
  for (int spins = 0; spins < kSpinRounds; ++spins) {
    if (atomicLoadAcquire(&worker.stop) != 0) return 0;
    const int64_t job = atomicLoadAcquire(&pool.job);
    if (generationOf(job) != seen) return job;
    cpuRelax();
  }
  lockParking(&worker.parking);
  int64_t job = atomicLoadAcquire(&pool.job);
  while (atomicLoadAcquire(&worker.stop) == 0 && generationOf(job) == seen) {
    waitParking(&worker.parking);
    job = atomicLoadAcquire(&pool.job);
  }
  unlockParking(&worker.parking);
  return atomicLoadAcquire(&worker.stop) != 0 ? 0 : job;
}

bool enterJob(int64_t generation) {
  int64_t job = atomicLoadAcquire(&pool.job);
  for (;;) {
    if (generationOf(job) != generation || (job & kJobClosed) != 0) return false;
    if (atomicCompareExchange(&pool.job, &job, job + 1)) return true;
  }
}

void leaveJob() {
  const int64_t before = atomicFetchAddOrdered(&pool.job, -1);
  if ((before & kJobClosed) != 0 && (before & kJobCountMask) == 1) {
    // The last worker out of a closed job: the calling thread may be asleep.
    lockParking(&pool.callerParking);
    wakeParking(&pool.callerParking);
    unlockParking(&pool.callerParking);
  }
}

void runPoolWorker(void* argument) {
  PoolWorker& self = *static_cast<PoolWorker*>(argument);
  int64_t seen = self.seen;
  for (;;) {
    const int64_t job = waitForJob(self, seen);
    if (job == 0) return;
    seen = generationOf(job);
    if (!enterJob(seen)) continue;
    const int64_t offered = pool.offered;
    if (self.index + 1 < offered) {
      for (int child = 2 * self.index + 2; child <= 2 * self.index + 3; ++child) {
        if (child + 1 < offered) wakeWorker(pool.workers[child]);
      }
      atomicFetchAdd(&pool.ran, 1);
      // A worker starts with the state of the thread that created it, which
      // the next call's caller need not share: each share runs in the call state.
      const FloatingPointScope floatingPoint;
      pool.work(pool.context, self.scratch);
    }
    leaveJob();
  }
}

// Takes the pool for this thread; false when another thread of this process
// holds it. A pool held by a thread of the parent process (copied by fork
// while it was in use) is free in the child.
bool takePool(int64_t process) {
  int64_t owner = 0;
  for (;;) {
    if (atomicCompareExchange(&pool.owner, &owner, process)) return true;
    if (owner == process) return false;
  }
}

void releasePool() { atomicStoreRelease(&pool.owner, 0); }

// After fork: the workers, their threads and sleeping places are the
// parent's. Their scratch blocks are this process's copies, no longer used.
void forgetParentWorkers(int64_t process) {
  if (pool.process == process) return;
  for (int i = 0; i < pool.started; ++i) {
    platform::release(pool.workers[i].scratch);
    pool.workers[i].scratch = nullptr;
    pool.workers[i].capacity = 0;
  }
  pool.started = 0;
  pool.callerParkingReady = false;
  pool.job = 0;
  pool.process = process;
}

// Starts worker `index` (0-based) to run from the current generation on.
bool startPoolWorker(int index) {
  PoolWorker& worker = pool.workers[index];
  if (!seam::threadStartAllowed(index + 1)) return false;
  if (!initParking(&worker.parking)) return false;
  worker.stop = 0;
  worker.index = index;
  worker.seen = generationOf(atomicLoadAcquire(&pool.job));
  if (!startWorkerThread(&worker.thread, runPoolWorker, &worker)) {
    destroyParking(&worker.parking);
    return false;
  }
  ++pool.started;
  return true;
}

// Gives worker `index` a scratch block of at least `doubles`; false when it cannot be had.
bool provideScratch(int index, uint64_t doubles) {
  PoolWorker& worker = pool.workers[index];
  if (worker.capacity >= doubles && (doubles > 0 || worker.scratch == nullptr)) return true;
  platform::release(worker.scratch);
  worker.scratch = nullptr;
  worker.capacity = 0;
  if (doubles > 0) {
    worker.scratch = allocateWorkerScratch(index + 1, doubles);
    if (worker.scratch != nullptr) worker.capacity = doubles;
  }
  seam::scratchHeld(index + 1, worker.capacity);
  return worker.capacity == doubles;
}

}  // namespace

int parseThreadCount(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    // Saturate instead of overflowing on long digit strings.
    if (value < kMaxThreads) value = value * 10 + (*p - '0');
  }
  if (value <= 0) return 0;
  return value > kMaxThreads ? kMaxThreads : int(value);
}

int configuredThreadCount() {
  char buffer[32];
  if (readEnvironment("SHRINKAGE_NUM_THREADS", buffer, sizeof buffer)) {
    const int requested = parseThreadCount(buffer);
    if (requested > 0) return requested;
  }
  const int cpus = usableCpuCount();
  if (cpus < 1) return 1;
  return cpus > kMaxThreads ? kMaxThreads : cpus;
}

int threadCountForCall(int64_t count, int32_t n, int outputs) {
  if (count <= 0) return 1;
  const int64_t perElement = (n > 0 ? int64_t(n) : 0) + kOutputElementWork * (outputs > 0 ? outputs : 0);
  if (perElement <= 0) return 1;
  // count * perElement, saturated: only its ratio to the minimum matters.
  const int64_t byWork = count > INT64_MAX / perElement ? INT64_MAX : count * perElement / kMinimumWorkPerThread;
  // One thread whatever the setting: the setting (an environment read and,
  // without it, a system call for the CPU count) is not looked at.
  if (byWork < 2) return 1;
  const int configured = configuredThreadCount();
  return byWork < configured ? int(byWork) : configured;
}

int runOnWorkers(int workers, uint64_t scratchDoubles, WorkFunction work, void* context, double* callerScratch) {
  const int64_t process = workers > 1 ? currentProcessId() : 0;
  if (workers <= 1 || !takePool(process)) {
    work(context, callerScratch);
    return 1;
  }
  forgetParentWorkers(process);
  if (!pool.callerParkingReady) pool.callerParkingReady = initParking(&pool.callerParking);
  int wanted = (workers < kMaxThreads ? workers : kMaxThreads) - 1;
  if (!pool.callerParkingReady) wanted = 0;
  int ready = 0;
  while (ready < wanted) {
    // A worker's scratch is given before it can run, and changed only while no job is open.
    if (!provideScratch(ready, scratchDoubles)) break;
    if (ready >= pool.started && !startPoolWorker(ready)) break;
    ++ready;
  }
  seam::offeredThreads(ready + 1);

  pool.work = work;
  pool.context = context;
  pool.offered = ready + 1;
  pool.ran = 0;
  const int64_t generation = generationOf(atomicLoadAcquire(&pool.job)) + 1;
  atomicStoreRelease(&pool.job, generation << 32);
  for (int child = 0; child < 2 && child < ready; ++child) wakeWorker(pool.workers[child]);

  work(context, callerScratch);

  const int64_t before = atomicFetchOr(&pool.job, kJobClosed);
  if ((before & kJobCountMask) != 0) {
    int spins = 0;
    while ((atomicLoadAcquire(&pool.job) & kJobCountMask) != 0 && spins < kSpinRounds) {
      cpuRelax();
      ++spins;
    }
    lockParking(&pool.callerParking);
    while ((atomicLoadAcquire(&pool.job) & kJobCountMask) != 0) waitParking(&pool.callerParking);
    unlockParking(&pool.callerParking);
  }
  const int ran = int(atomicLoadAcquire(&pool.ran)) + 1;
  // Large blocks are not kept between calls.
  for (int i = 0; i < ready; ++i) {
    if (pool.workers[i].capacity > kKeptWorkerScratchDoubles) provideScratch(i, 0);
  }
  releasePool();
  return ran;
}

void shutdownWorkerPool() {
  const int64_t process = currentProcessId();
  // A call on another thread finishes first.
  while (!takePool(process)) yieldThread();
  forgetParentWorkers(process);
  for (int i = 0; i < pool.started; ++i) {
    PoolWorker& worker = pool.workers[i];
    lockParking(&worker.parking);
    atomicStoreRelease(&worker.stop, 1);
    wakeParking(&worker.parking);
    unlockParking(&worker.parking);
  }
  for (int i = 0; i < pool.started; ++i) {
    PoolWorker& worker = pool.workers[i];
    joinWorkerThread(&worker.thread);
    destroyParking(&worker.parking);
  }
  for (int i = 0; i < kWorkerSlots; ++i) provideScratch(i, 0);
  pool.started = 0;
  if (pool.callerParkingReady) destroyParking(&pool.callerParking);
  pool.callerParkingReady = false;
  releasePool();
}

int workerPoolThreads() { return pool.process == currentProcessId() ? pool.started : 0; }
