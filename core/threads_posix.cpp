// The thread layer on Linux and other hosted POSIX systems: pthreads, the affinity mask, getenv.
#if !defined(_WIN32) && !defined(__APPLE__)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "core/threads.h"

#if defined(SHRINKAGE_GLIBC_BASELINE) && defined(__GLIBC__) && defined(__x86_64__)
// The pre-built Linux file for MATLAB binds the thread functions' first
// versions, which every x86-64 glibc has (in libpthread.so.0 before 2.34, in
// libc.so.6 since), instead of the 2.34 versions this toolchain's glibc
// would choose; the file also lists libpthread.so.0 among its libraries.
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
#endif

namespace {

void* runThread(void* argument) {
  WorkerThread* thread = static_cast<WorkerThread*>(argument);
  thread->entry(thread->argument);
  return nullptr;
}

}  // namespace

bool startWorkerThread(WorkerThread* thread, void (*entry)(void*), void* argument) {
  thread->entry = entry;
  thread->argument = argument;
  pthread_t handle;
  if (pthread_create(&handle, nullptr, runThread, thread) != 0) return false;
  static_assert(sizeof(pthread_t) == sizeof(void*), "pthread_t must fit the handle");
  thread->handle = reinterpret_cast<void*>(handle);
  return true;
}

void joinWorkerThread(WorkerThread* thread) { pthread_join(reinterpret_cast<pthread_t>(thread->handle), nullptr); }

int usableCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online > kMaxThreads ? kMaxThreads : online) : 1;
}

bool readEnvironment(const char* name, char* buffer, size_t size) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  // Copied by hand: the pre-built file then needs no newer glibc symbol than the thread functions'.
  size_t length = 0;
  while (value[length] != '\0') ++length;
  if (length >= size) return false;
  for (size_t i = 0; i <= length; ++i) buffer[i] = value[i];
  return true;
}

void yieldThread() { sched_yield(); }
#endif
