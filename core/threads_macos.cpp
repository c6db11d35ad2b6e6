// The thread layer on macOS: pthreads and the active CPU count from libSystem, declared here for the freestanding build.
#if defined(__APPLE__)
#include "core/threads.h"

#if defined(SHRINKAGE_FREESTANDING)
// The few libSystem functions needed, with their macOS signatures (pthread_t
// is a pointer there; attributes are not used and passed as null).
extern "C" {
int pthread_create(void** thread, const void* attributes, void* (*start)(void*), void* argument);
int pthread_join(void* thread, void** result);
int sched_yield(void);
int sysctlbyname(const char* name, void* value, size_t* length, void* newValue, size_t newLength);
char* getenv(const char* name);
}
using PlatformThread = void*;
#else
#include <pthread.h>
#include <sched.h>
#include <sys/sysctl.h>
#include <cstdlib>
using PlatformThread = pthread_t;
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
  PlatformThread handle;
  if (pthread_create(&handle, nullptr, runThread, thread) != 0) return false;
  thread->handle = reinterpret_cast<void*>(handle);
  return true;
}

void joinWorkerThread(WorkerThread* thread) {
  pthread_join(reinterpret_cast<PlatformThread>(thread->handle), nullptr);
}

int usableCpuCount() {
  int active = 0;
  size_t length = sizeof active;
  if (sysctlbyname("hw.activecpu", &active, &length, nullptr, 0) == 0 && length == sizeof active && active > 0) {
    return active;
  }
  return 1;
}

bool readEnvironment(const char* name, char* buffer, size_t size) {
  const char* value = getenv(name);
  if (value == nullptr) return false;
  size_t length = 0;
  while (value[length] != '\0') ++length;
  if (length >= size) return false;
  for (size_t i = 0; i <= length; ++i) buffer[i] = value[i];
  return true;
}

void yieldThread() { sched_yield(); }
#endif
