// Thin thread layer of our own over POSIX and Win32 threads: a persistent worker pool, the CPU count, the thread-count setting, atomics.
//
// The kernels run a call's elements on the calling thread and on workers of
// a pool that lives from the first threaded call until shutdownWorkerPool
// (which the frame registers to run when the host unloads the MEX file).
// Between calls the workers spin for a short bounded time, then sleep on a
// condition variable: an idle process uses no CPU. Only kernel code runs on
// workers: no host function is called off the calling thread. One platform
// source implements the platform functions declared here:
// core/threads_posix.cpp (Linux, macOS, also the freestanding macOS build:
// it declares the few libSystem functions it needs) or
// core/threads_win32.cpp (KERNEL32 only); core/threads.cpp holds the pool.
#pragma once

#include "core/compiler.h"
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

// A mutex with a condition variable, for a pool worker or a caller to sleep
// on. The storage is opaque (large enough for either platform's pair).
struct Parking {
  alignas(16) unsigned char storage[128];
};

// Makes a parking usable; false when the platform refuses (nothing to destroy).
bool initParking(Parking* parking);
void destroyParking(Parking* parking);
void lockParking(Parking* parking);
void unlockParking(Parking* parking);
// With the lock held: releases it, sleeps until woken (or spuriously), takes it again.
void waitParking(Parking* parking);
// Wakes every thread sleeping on the parking (with or without the lock held).
void wakeParking(Parking* parking);

// The identifier of the running process (never 0), to tell a forked child
// from the process that started the pool. On Linux it also counts the forks
// that made the process (a fork handler registered at the first call), so a
// descendant that is given a dead ancestor's process id is told apart too;
// on macOS and Windows it is the process id.
int64_t currentProcessId();

// The number of threads a call should use by default, before the size of the
// call is considered: SHRINKAGE_NUM_THREADS when it is a positive decimal
// integer (digits only) of at most 31 characters (a longer value is ignored),
// else usableCpuCount(); at most kMaxThreads either way. Read afresh at
// every call.
int configuredThreadCount();

// Parses a thread-count setting: a positive decimal integer of digits only
// gives its value (capped at kMaxThreads); anything else (null, empty, signs,
// spaces, zero, other characters) gives 0.
int parseThreadCount(const char* text);

// The thread count for a call of `count` elements, n directions and
// `outputs` matrix outputs written: configuredThreadCount(), lowered so that
// every thread gets at least kMinimumWorkPerThread element-directions of
// work, the call's work being count * (n + kOutputElementWork * outputs)
// (n <= 0 counts as no direction: such a call still writes its outputs). A
// call of up to 131,071 element-directions of work runs on the calling
// thread alone, one of 131,072 on two, each further 65,536 is worth one more
// thread. The setting is read only for a call whose work allows two threads.
int threadCountForCall(int64_t count, int32_t n, int outputs);

// Element-directions of work each thread needs at least, so that waking it
// costs no more than it saves (measured with make bench's small calls, with
// the pool's workers awake and asleep: a second thread gains from 2^16
// element-directions for brevane and from 2^17 for shrink, whose
// element-directions cost less, even when the workers must be woken; see
// docs/benchmarks.md).
constexpr int64_t kMinimumWorkPerThread = int64_t(1) << 16;

// Element-directions that writing one output element counts as: what a call
// pays per element beyond its directions, for its stores and for faulting
// in the output's new pages, so that a memory-bound call (few or no
// directions over a large array) gets threads too (measured in Octave loops
// whose outputs replace the previous ones; docs/benchmarks.md, "Threads").
constexpr int64_t kOutputElementWork = 4;

// The work of one thread of a call: work(context, scratch), scratch being
// that thread's own scratch block.
using WorkFunction = void (*)(void* context, double* scratch);

// A host's way to end a call early (its interrupt, such as Ctrl-C), for work
// that comes in pieces. `requested(context)` is the host's check: it is
// asked only on the calling thread, between pieces (never per element), so
// it may call into the host. Once it has said yes, `stopped` is 1 (release
// order) and every thread of the call, workers included, takes no further
// piece: the pieces already taken are finished, the call returns as soon as
// they are, and its results are incomplete (the caller discards them).
struct CallStop {
  bool (*requested)(void* context);
  void* context;
  int64_t stopped;  // 0, then 1 once requested said yes (atomic)
};

// On the calling thread (callingThread true): asks the host's check, unless
// the call already stopped. On any thread: whether the call has stopped.
// False when stop is null (the host has no check).
inline bool pollCallStop(CallStop* stop, bool callingThread) {
  if (stop == nullptr) return false;
  if (atomicLoadAcquire(&stop->stopped) != 0) return true;
  if (!callingThread || !stop->requested(stop->context)) return false;
  atomicStoreRelease(&stop->stopped, 1);
  return true;
}

// Runs work on up to `workers` threads at once: on the calling thread with
// callerScratch, and on up to workers - 1 pool workers, each with a scratch
// block of scratchDoubles doubles of its own (null when scratchDoubles is 0).
// The pool is started at the first call with workers > 1 and grown when a
// call wants more; a worker thread or scratch block that cannot be had
// lowers the count for that call, down to the calling thread alone, so work
// must share its task among however many run. A worker that has not joined
// by the time the calling thread's own work has returned does not join at
// all (work is not called late, with a context that may be gone). When
// another thread of the process is running a call on the pool, or the pool
// is being shut down, the call runs on the calling thread alone. Returns
// after every thread that joined has returned from work; the result is the
// number of threads that ran work, the calling thread included. Each worker
// runs work inside a FloatingPointScope (core/fpstate.h); the calling
// thread's state is its caller's business (the entry point's scope).
int runOnWorkers(int workers, uint64_t scratchDoubles, WorkFunction work, void* context, double* callerScratch);

// Stops every pool worker, waits for it to end and releases its scratch, so
// that the code can be unmapped; the next threaded call starts a new pool.
// Call it on a host thread while no call runs (the frame registers it with
// mexAtExit). In a process forked from the one that started the pool, it
// only forgets the parent's workers (they do not exist in the child). Safe
// to call when there is no pool.
void shutdownWorkerPool();

// The worker threads the pool has started and not yet stopped (for tests and benchmarks).
int workerPoolThreads();

// Scratch doubles a pool worker keeps between calls at most; a larger block
// is released when the call that needed it returns.
constexpr uint64_t kKeptWorkerScratchDoubles = uint64_t(1) << 19;

// ---- atomics on 64-bit counters, for the workers of one call --------------
// atomicFetchAdd, atomicLoadAcquire, ... and cpuRelax: core/compiler.h.
