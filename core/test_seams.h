// The test builds' seams into the core, all in one place: weak functions a test program (or our host layer) may define, reached only through the inline functions below, which compile to nothing in every other build.
//
// Each family is switched on by its definition, which only our Linux and
// aarch64 test builds give (CMakeLists.txt, functions/CMakeLists.txt); the
// shipped files and build_shrinkage's builds give none, and the release
// tests check with nm and strings that they hold no seam:
//   SHRINKAGE_THREAD_HOOKS        the thread layer: a worker's start and its
//                                 scratch refused on demand, the threads a
//                                 call is offered and the scratch each
//                                 worker holds, a worker's end and join, each
//                                 wake-up with or without the parking's lock,
//                                 and the threaded pass: each segment before
//                                 it is marked ready, and how T was formed;
//   SHRINKAGE_ALLOCATION_HOOK     the direction table's block, allocated and
//                                 released by the test;
//   SHRINKAGE_KERNEL_PATH_REPORT  the path each call ran (to our host layer)
//                                 and each choice of the process's path.
// A weak reference needs ELF: on other formats every seam is compiled out.
// A seam that is not defined by the process is null and changes nothing.
#pragma once

#include "core/platform.h"

#if defined(__ELF__) && defined(SHRINKAGE_THREAD_HOOKS)
#define SHRINKAGE_THREAD_SEAMS 1
#endif
#if defined(__ELF__) && defined(SHRINKAGE_ALLOCATION_HOOK)
#define SHRINKAGE_ALLOCATION_SEAMS 1
#endif
#if defined(__ELF__) && defined(SHRINKAGE_KERNEL_PATH_REPORT)
#define SHRINKAGE_KERNEL_PATH_SEAMS 1
#endif

struct WorkerThread;

extern "C" {
#if defined(SHRINKAGE_THREAD_SEAMS)
// False refuses to start worker `worker` (1, 2, ...), or to allocate its scratch.
bool shrinkageThreadStartHook(int worker) __attribute__((weak));
bool shrinkageWorkerScratchHook(int worker) __attribute__((weak));
// The threads each call was offered, the calling thread included.
void shrinkageOfferedThreadsHook(int threads) __attribute__((weak));
// The scratch doubles worker `worker` holds, whenever that changes.
void shrinkageWorkerScratchHeldHook(int worker, uint64_t doubles) __attribute__((weak));
// A worker thread at its very end (after its entry has returned), and a
// join about to wait for it.
void shrinkageThreadEndHook(const WorkerThread* thread) __attribute__((weak));
void shrinkageThreadJoinHook(const WorkerThread* thread) __attribute__((weak));
// Each wake-up of a parking: whether the waker holds its lock (a wake-up
// without it can be lost). With this family the parking records the thread
// that holds its lock.
void shrinkageParkingWakeHook(bool locked) __attribute__((weak));
// A segment of the threaded pass just before it is marked ready (a test may
// hold it back to set the order in which segments are done), and each
// MagnitudeSumEvent (core/parallel.h) of how T was formed.
void shrinkageSegmentReadyHook(int64_t segment) __attribute__((weak));
void shrinkageMagnitudeSumHook(int event) __attribute__((weak));
#endif
#if defined(SHRINKAGE_ALLOCATION_SEAMS)
// The table's block of `bytes` (null: the allocation fails), and the block
// handed back instead of freed, so that a test can look at what the call
// left in its scratch.
void* shrinkageAllocationHook(size_t bytes) __attribute__((weak));
void shrinkageReleaseHook(void* block) __attribute__((weak));
#endif
#if defined(SHRINKAGE_KERNEL_PATH_SEAMS)
// Our host layer's record of the path a call ran (host/testhost.h), and each
// choice of the process's path (once per loaded copy of core/cpu.cpp).
void hostNoteKernelPath(const char* name) __attribute__((weak));
void shrinkageKernelPathChosenHook(const char* name) __attribute__((weak));
#endif
}

namespace seam {
// Internal linkage: the vector paths' translation units include this too,
// compiled for other instruction sets.
namespace {

inline bool threadStartAllowed(int worker) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageThreadStartHook != nullptr) return shrinkageThreadStartHook(worker);
#endif
  (void)worker;
  return true;
}
inline bool workerScratchAllowed(int worker) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageWorkerScratchHook != nullptr) return shrinkageWorkerScratchHook(worker);
#endif
  (void)worker;
  return true;
}
inline void offeredThreads(int threads) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageOfferedThreadsHook != nullptr) shrinkageOfferedThreadsHook(threads);
#endif
  (void)threads;
}
inline void scratchHeld(int worker, uint64_t doubles) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageWorkerScratchHeldHook != nullptr) shrinkageWorkerScratchHeldHook(worker, doubles);
#endif
  (void)worker;
  (void)doubles;
}
inline void threadEnded(const WorkerThread* thread) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageThreadEndHook != nullptr) shrinkageThreadEndHook(thread);
#endif
  (void)thread;
}
inline void threadJoining(const WorkerThread* thread) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageThreadJoinHook != nullptr) shrinkageThreadJoinHook(thread);
#endif
  (void)thread;
}
// Whether the wake-up seam is there (its argument costs a look at the parking).
inline bool parkingWakesObserved() {
#if defined(SHRINKAGE_THREAD_SEAMS)
  return shrinkageParkingWakeHook != nullptr;
#else
  return false;
#endif
}
inline void parkingWoken(bool locked) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageParkingWakeHook != nullptr) shrinkageParkingWakeHook(locked);
#endif
  (void)locked;
}
inline void segmentReady(int64_t segment) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageSegmentReadyHook != nullptr) shrinkageSegmentReadyHook(segment);
#endif
  (void)segment;
}
inline void magnitudeSum(int event) {
#if defined(SHRINKAGE_THREAD_SEAMS)
  if (shrinkageMagnitudeSumHook != nullptr) shrinkageMagnitudeSumHook(event);
#endif
  (void)event;
}

// The table's block: the test's when it allocates it (*taken true), else
// nothing (*taken false).
inline void* tableBlock(size_t bytes, bool* taken) {
#if defined(SHRINKAGE_ALLOCATION_SEAMS)
  if (shrinkageAllocationHook != nullptr) {
    *taken = true;
    return shrinkageAllocationHook(bytes);
  }
#endif
  (void)bytes;
  *taken = false;
  return nullptr;
}
// True when the test took the block back (then it is not to be freed).
inline bool tableBlockTakenBack(void* block) {
#if defined(SHRINKAGE_ALLOCATION_SEAMS)
  if (shrinkageReleaseHook != nullptr && block != nullptr) {
    shrinkageReleaseHook(block);
    return true;
  }
#endif
  (void)block;
  return false;
}

inline void kernelPathRan(const char* name) {
#if defined(SHRINKAGE_KERNEL_PATH_SEAMS)
  if (hostNoteKernelPath != nullptr) hostNoteKernelPath(name);
#endif
  (void)name;
}
inline void kernelPathChosen(const char* name) {
#if defined(SHRINKAGE_KERNEL_PATH_SEAMS)
  if (shrinkageKernelPathChosenHook != nullptr) shrinkageKernelPathChosenHook(name);
#endif
  (void)name;
}

}  // namespace
}  // namespace seam
