// The thread layer on Linux and other hosted POSIX systems: pthreads, the affinity mask, getenv.
#if !defined(_WIN32) && !defined(__APPLE__)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "core/threads.h"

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
  static_assert(sizeof(pthread_t) <= sizeof(void*), "pthread_t must fit the handle");
  thread->handle = nullptr;
  std::memcpy(&thread->handle, &handle, sizeof handle);
  return true;
}

void joinWorkerThread(WorkerThread* thread) {
  pthread_t handle;
  std::memcpy(&handle, &thread->handle, sizeof handle);
  pthread_join(handle, nullptr);
}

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
  const size_t length = std::strlen(value);
  if (length >= size) return false;
  std::memcpy(buffer, value, length + 1);
  return true;
}

void yieldThread() { sched_yield(); }
#endif
