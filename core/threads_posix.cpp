// The thread layer on POSIX systems (Linux, macOS): pthreads, the CPUs the process may use, the environment; the freestanding macOS build declares the few libSystem functions itself.
#if !defined(_WIN32)
#include "core/test_seams.h"
#include "core/threads.h"

#if defined(SHRINKAGE_FREESTANDING)
// macOS without its SDK: the libSystem functions needed, with their macOS
// signatures (pthread_t is a pointer there; attributes are not used and
// passed as null).
extern "C" {
int pthread_create(void** thread, const void* attributes, void* (*start)(void*), void* argument);
int pthread_join(void* thread, void** result);
int sched_yield(void);
int pthread_mutex_init(void* mutex, const void* attributes);
int pthread_mutex_destroy(void* mutex);
int pthread_mutex_lock(void* mutex);
int pthread_mutex_unlock(void* mutex);
int pthread_cond_init(void* condition, const void* attributes);
int pthread_cond_destroy(void* condition);
int pthread_cond_wait(void* condition, void* mutex);
int pthread_cond_broadcast(void* condition);
int getpid(void);
int sysctlbyname(const char* name, void* value, size_t* length, void* newValue, size_t newLength);
char* getenv(const char* name);
}
// pthread_t is a pointer; pthread_mutex_t and pthread_cond_t are a long
// signature followed by opaque bytes.
using PlatformThread = void*;
struct PlatformMutex {
  long signature;
  char opaque[56];
};
struct PlatformCondition {
  long signature;
  char opaque[40];
};
// Darwin's own sizes and alignments of these types in its 64-bit ABI, the
// same on x86_64 and arm64 (the mutex and condition functions write that
// many bytes; getpid returns a 32-bit pid_t). A declaration that differs
// fails the build.
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the Darwin sizes below are those of x86_64 and arm64"
#endif
struct DarwinType {
  size_t size, alignment;
};
constexpr DarwinType kDarwinThread = {8, 8};
constexpr DarwinType kDarwinMutex = {64, 8};
constexpr DarwinType kDarwinCondition = {48, 8};
static_assert(sizeof(PlatformThread) == kDarwinThread.size && alignof(PlatformThread) == kDarwinThread.alignment,
              "pthread_t as Darwin has it");
static_assert(sizeof(PlatformMutex) == kDarwinMutex.size && alignof(PlatformMutex) == kDarwinMutex.alignment,
              "pthread_mutex_t as Darwin has it");
static_assert(sizeof(PlatformCondition) == kDarwinCondition.size &&
                  alignof(PlatformCondition) == kDarwinCondition.alignment,
              "pthread_cond_t as Darwin has it");
static_assert(sizeof(int) == 4 && sizeof(size_t) == 8 && sizeof(long) == 8, "Darwin's LP64 integers");
#else
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif
using PlatformThread = pthread_t;
using PlatformMutex = pthread_mutex_t;
using PlatformCondition = pthread_cond_t;
#endif

#if defined(SHRINKAGE_GLIBC_BASELINE) && defined(__GLIBC__) && defined(__x86_64__)
// The pre-built Linux file for MATLAB binds the thread functions' first
// versions, which every x86-64 glibc has (in libpthread.so.0 before 2.34, in
// libc.so.6 since), instead of the 2.34 versions this toolchain's glibc
// would choose; the file also lists libpthread.so.0 among its libraries.
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
// The condition variables of glibc 2.3.2 on (the version every x86-64 glibc
// has); the mutex functions have a single version.
__asm__(".symver pthread_cond_init, pthread_cond_init@GLIBC_2.3.2");
__asm__(".symver pthread_cond_destroy, pthread_cond_destroy@GLIBC_2.3.2");
__asm__(".symver pthread_cond_wait, pthread_cond_wait@GLIBC_2.3.2");
__asm__(".symver pthread_cond_broadcast, pthread_cond_broadcast@GLIBC_2.3.2");
#endif

#if defined(SHRINKAGE_THREAD_SEAMS)
// The parking records the thread holding its lock, for the wake-up seam.
#define SHRINKAGE_PARKING_OWNER 1
#endif

namespace {

struct ParkingParts {
  PlatformMutex mutex;
  PlatformCondition condition;
#if defined(SHRINKAGE_PARKING_OWNER)
  PlatformThread owner;  // the thread holding the mutex, 0 when none (relaxed atomic)
#endif
};
static_assert(sizeof(ParkingParts) <= sizeof(Parking::storage), "a parking must hold a mutex and a condition");

PlatformMutex* mutexOf(Parking* parking) { return &reinterpret_cast<ParkingParts*>(parking->storage)->mutex; }
PlatformCondition* conditionOf(Parking* parking) {
  return &reinterpret_cast<ParkingParts*>(parking->storage)->condition;
}

void* runThread(void* argument) {
  WorkerThread* thread = static_cast<WorkerThread*>(argument);
  thread->entry(thread->argument);
  seam::threadEnded(thread);
  return nullptr;
}

#if defined(SHRINKAGE_PARKING_OWNER)
PlatformThread* ownerOf(Parking* parking) { return &reinterpret_cast<ParkingParts*>(parking->storage)->owner; }
void noteOwner(Parking* parking, PlatformThread owner) { __atomic_store_n(ownerOf(parking), owner, __ATOMIC_RELAXED); }
#endif

}  // namespace

bool startWorkerThread(WorkerThread* thread, void (*entry)(void*), void* argument) {
  thread->entry = entry;
  thread->argument = argument;
  PlatformThread handle;
  if (pthread_create(&handle, nullptr, runThread, thread) != 0) return false;
  static_assert(sizeof(PlatformThread) == sizeof(void*), "the thread handle must fit");
  thread->handle = reinterpret_cast<void*>(handle);
  return true;
}

void joinWorkerThread(WorkerThread* thread) {
  seam::threadJoining(thread);
  pthread_join(reinterpret_cast<PlatformThread>(thread->handle), nullptr);
}

int usableCpuCount() {
#if defined(__APPLE__)
  // The active CPUs.
  int active = 0;
  size_t length = sizeof active;
  if (sysctlbyname("hw.activecpu", &active, &length, nullptr, 0) == 0 && length == sizeof active && active > 0) {
    return active;
  }
  return 1;
#else
#if defined(__linux__)
  // The CPUs of this process's affinity mask.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online > kMaxThreads ? kMaxThreads : online) : 1;
#endif
}

bool readEnvironment(const char* name, char* buffer, size_t size) {
  const char* value = getenv(name);
  if (value == nullptr) return false;
  // Copied by hand: no C library string function is needed (nor, in the
  // pre-built Linux file, a newer glibc symbol than the thread functions').
  size_t length = 0;
  while (value[length] != '\0') ++length;
  if (length >= size) return false;
  for (size_t i = 0; i <= length; ++i) buffer[i] = value[i];
  return true;
}

void yieldThread() { sched_yield(); }

bool initParking(Parking* parking) {
#if defined(SHRINKAGE_PARKING_OWNER)
  noteOwner(parking, 0);
#endif
  if (pthread_mutex_init(mutexOf(parking), nullptr) != 0) return false;
  if (pthread_cond_init(conditionOf(parking), nullptr) != 0) {
    pthread_mutex_destroy(mutexOf(parking));
    return false;
  }
  return true;
}

void destroyParking(Parking* parking) {
  pthread_cond_destroy(conditionOf(parking));
  pthread_mutex_destroy(mutexOf(parking));
}

#if defined(SHRINKAGE_PARKING_OWNER)
void lockParking(Parking* parking) {
  pthread_mutex_lock(mutexOf(parking));
  noteOwner(parking, pthread_self());
}
void unlockParking(Parking* parking) {
  noteOwner(parking, 0);
  pthread_mutex_unlock(mutexOf(parking));
}
void waitParking(Parking* parking) {
  noteOwner(parking, 0);
  pthread_cond_wait(conditionOf(parking), mutexOf(parking));
  noteOwner(parking, pthread_self());
}
void wakeParking(Parking* parking) {
  if (seam::parkingWakesObserved()) {
    seam::parkingWoken(pthread_equal(__atomic_load_n(ownerOf(parking), __ATOMIC_RELAXED), pthread_self()) != 0);
  }
  pthread_cond_broadcast(conditionOf(parking));
}
#else
void lockParking(Parking* parking) { pthread_mutex_lock(mutexOf(parking)); }
void unlockParking(Parking* parking) { pthread_mutex_unlock(mutexOf(parking)); }
void waitParking(Parking* parking) { pthread_cond_wait(conditionOf(parking), mutexOf(parking)); }
void wakeParking(Parking* parking) { pthread_cond_broadcast(conditionOf(parking)); }
#endif

#if defined(__linux__)
namespace {
// Forks since the process that registered noteFork: a child's copy is one
// more than its parent's, so a descendant that is given a dead ancestor's
// process id still differs from it. glibc removes the handler when the MEX
// file is unloaded (it is registered with the file's own handle).
int64_t forkGeneration = 0;
int64_t forkWatch = 0;  // 0: not registered, 1: being registered, 2: registered
void noteFork() { atomicFetchAdd(&forkGeneration, 1); }
}  // namespace

int64_t currentProcessId() {
  int64_t state = atomicLoadAcquire(&forkWatch);
  if (state != 2) {
    if (state == 0 && atomicCompareExchange(&forkWatch, &state, 1)) {
      pthread_atfork(nullptr, nullptr, noteFork);
      atomicStoreRelease(&forkWatch, 2);
    }
    // Another thread registering: its fork handler must be in place before
    // this thread can start workers.
    while (atomicLoadAcquire(&forkWatch) != 2) yieldThread();
  }
  return (atomicLoadAcquire(&forkGeneration) << 32) | int64_t(uint32_t(getpid()));
}
#else
// POSIX has no way to remove a fork handler, and a macOS bundle can be
// unloaded (a later fork would call into unmapped code): there the process
// id alone tells a forked child from its parent.
int64_t currentProcessId() { return int64_t(getpid()); }
#endif
#endif
