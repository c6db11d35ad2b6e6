// The platform-independent part of the thread layer: the thread-count setting, the size rule and running work on several threads.
#include "core/threads.h"

#if defined(SHRINKAGE_THREAD_HOOKS) && defined(__ELF__)
// Test builds only: a test executable may define these to make starting the
// worker thread with the given index (1, 2, ...), or allocating its scratch,
// fail on demand. Weak references, null unless the process defines them.
extern "C" bool shrinkageThreadStartHook(int worker) __attribute__((weak));
extern "C" bool shrinkageWorkerScratchHook(int worker) __attribute__((weak));
#endif

namespace {

bool threadStartAllowed(int worker) {
#if defined(SHRINKAGE_THREAD_HOOKS) && defined(__ELF__)
  if (shrinkageThreadStartHook != nullptr) return shrinkageThreadStartHook(worker);
#endif
  (void)worker;
  return true;
}

double* allocateWorkerScratch(int worker, uint64_t doubles) {
#if defined(SHRINKAGE_THREAD_HOOKS) && defined(__ELF__)
  if (shrinkageWorkerScratchHook != nullptr && !shrinkageWorkerScratchHook(worker)) return nullptr;
#endif
  (void)worker;
  if (doubles > uint64_t(SIZE_MAX) / sizeof(double)) return nullptr;
  return static_cast<double*>(platform::allocate(size_t(doubles) * sizeof(double)));
}

// One started worker: the shared work, its scratch and its thread.
struct WorkerStart {
  WorkFunction work;
  void* context;
  double* scratch;
  WorkerThread thread;
};

void runWorkerStart(void* argument) {
  const WorkerStart* start = static_cast<const WorkerStart*>(argument);
  start->work(start->context, start->scratch);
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

int threadCountForCall(int64_t count, int32_t n) {
  const int configured = configuredThreadCount();
  if (count <= 0) return 1;
  const int64_t directions = n > 0 ? n : 1;
  // count * directions, saturated: only its ratio to the minimum matters.
  const int64_t byWork = count > INT64_MAX / directions ? INT64_MAX : count * directions / kMinimumWorkPerThread;
  if (byWork < 2) return 1;
  return byWork < configured ? int(byWork) : configured;
}

int runOnWorkers(int workers, uint64_t scratchDoubles, WorkFunction work, void* context, double* callerScratch) {
  WorkerStart starts[kMaxThreads];
  int started = 0;
  for (int worker = 1; worker < workers && worker < kMaxThreads; ++worker) {
    WorkerStart& start = starts[started];
    start.work = work;
    start.context = context;
    start.scratch = nullptr;
    if (scratchDoubles > 0) {
      start.scratch = allocateWorkerScratch(worker, scratchDoubles);
      if (start.scratch == nullptr) break;
    }
    if (!threadStartAllowed(worker) || !startWorkerThread(&start.thread, runWorkerStart, &start)) {
      platform::release(start.scratch);
      break;
    }
    ++started;
  }
  work(context, callerScratch);
  for (int i = 0; i < started; ++i) {
    joinWorkerThread(&starts[i].thread);
    platform::release(starts[i].scratch);
  }
  return started + 1;
}
