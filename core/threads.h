// Thin thread layer of our own over POSIX and Win32 threads: start and join workers, the CPU count, the thread-count setting, atomics.
//
// The kernels run a call's elements on worker threads that live only for
// that call (no pool survives it, so nothing needs shutting down when a host
// unloads the MEX file). Only kernel code runs on workers: no host function
// is called off the calling thread. One platform source implements the
// functions declared here: core/threads_posix.cpp (Linux, macOS, also the
// freestanding macOS build: it declares the few libSystem functions it
// needs) or core/threads_win32.cpp (KERNEL32 only).
#pragma once

#include "core/platform.h"

// The most threads one call uses, the calling thread included.
constexpr int kMaxThreads = 64;

// A worker thread: filled by startWorkerThread, which keeps entry and
// argument in it, so it must stay in place until joinWorkerThread.
struct WorkerThread {
  void* handle;
  void (*entry)(void*);
  void* argument;
};

// Starts entry(argument) on a new thread. Returns false, with nothing
// started and nothing to release, when the thread cannot be created.
bool startWorkerThread(WorkerThread* thread, void (*entry)(void*), void* argument);

// Waits until the thread has returned from its entry and releases it.
void joinWorkerThread(WorkerThread* thread);

// The number of CPUs this process may run on (its affinity mask on Linux,
// the process affinity on Windows, the active CPUs on macOS); at least 1.
int usableCpuCount();

// Copies the value of environment variable `name` into buffer (size bytes,
// terminated) and returns true; false when it is not set or does not fit.
// Called on the calling thread only.
bool readEnvironment(const char* name, char* buffer, size_t size);

// Gives the processor to other threads for a moment (a waiting worker).
void yieldThread();

// The number of threads a call should use by default, before the size of the
// call is considered: SHRINKAGE_NUM_THREADS when it is a positive decimal
// integer (digits only), else usableCpuCount(); at most kMaxThreads either
// way. Read afresh at every call.
int configuredThreadCount();

// Parses a thread-count setting: a positive decimal integer of digits only
// gives its value (capped at kMaxThreads); anything else (null, empty, signs,
// spaces, zero, other characters) gives 0.
int parseThreadCount(const char* text);

// The thread count for a call of `count` elements and n directions:
// configuredThreadCount(), lowered so that every thread gets at least
// kMinimumWorkPerThread element-directions (a call below twice that runs on
// the calling thread alone). n <= 0 counts as one direction.
int threadCountForCall(int64_t count, int32_t n);

// Element-directions each thread needs at least, so that starting it costs
// no more than it saves (measured with make bench's small calls: brevane with
// n = 16 gains nothing from a second thread below about 2^19, and loses at
// 2^17; see docs/benchmarks.md).
constexpr int64_t kMinimumWorkPerThread = int64_t(1) << 18;

// The work of one thread of a call: work(context, scratch), scratch being
// that thread's own scratch block.
using WorkFunction = void (*)(void* context, double* scratch);

// Runs work on up to `workers` threads at once: on the calling thread with
// callerScratch, and on workers - 1 started threads, each with a scratch block
// of scratchDoubles doubles of its own (null when scratchDoubles is 0).
// Starting stops at the first thread or scratch block that cannot be had:
// the call carries on with fewer, down to the calling thread alone, so work
// must share its task among however many run. Returns after every thread
// has finished and every block is released; the result is the number of
// threads that ran.
int runOnWorkers(int workers, uint64_t scratchDoubles, WorkFunction work, void* context, double* callerScratch);

// ---- atomics on 64-bit counters, for the workers of one call --------------

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
inline int64_t atomicFetchAdd(int64_t* p, int64_t v) { return _InterlockedExchangeAdd64(reinterpret_cast<volatile long long*>(p), v); }
inline int64_t atomicLoadAcquire(const int64_t* p) {
  const int64_t v = *static_cast<const volatile int64_t*>(p);
  _ReadWriteBarrier();
  return v;
}
inline void atomicStoreRelease(int64_t* p, int64_t v) {
  _ReadWriteBarrier();
  *static_cast<volatile int64_t*>(p) = v;
}
inline int64_t atomicExchangeAcquire(int64_t* p, int64_t v) {
  return _InterlockedExchange64(reinterpret_cast<volatile long long*>(p), v);
}
inline void cpuRelax() { _mm_pause(); }
#else
inline int64_t atomicFetchAdd(int64_t* p, int64_t v) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }
inline int64_t atomicLoadAcquire(const int64_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void atomicStoreRelease(int64_t* p, int64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline int64_t atomicExchangeAcquire(int64_t* p, int64_t v) { return __atomic_exchange_n(p, v, __ATOMIC_ACQUIRE); }
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}
#endif
