// The thread layer on Windows: Win32 threads and the process affinity from KERNEL32, so no threading runtime DLL is needed.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "core/threads.h"

namespace {

DWORD WINAPI runThread(LPVOID argument) {
  WorkerThread* thread = static_cast<WorkerThread*>(argument);
  thread->entry(thread->argument);
  return 0;
}

}  // namespace

bool startWorkerThread(WorkerThread* thread, void (*entry)(void*), void* argument) {
  thread->entry = entry;
  thread->argument = argument;
  HANDLE handle = CreateThread(nullptr, 0, runThread, thread, 0, nullptr);
  if (handle == nullptr) return false;
  thread->handle = handle;
  return true;
}

void joinWorkerThread(WorkerThread* thread) {
  WaitForSingleObject(static_cast<HANDLE>(thread->handle), INFINITE);
  CloseHandle(static_cast<HANDLE>(thread->handle));
}

int usableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

// From the process environment block, which the host's own setenv updates,
// rather than a C runtime's copy of it.
bool readEnvironment(const char* name, char* buffer, size_t size) {
  const DWORD length = GetEnvironmentVariableA(name, buffer, DWORD(size));
  return length > 0 && length < size;
}

void yieldThread() { SwitchToThread(); }

namespace {

struct ParkingParts {
  SRWLOCK lock;
  CONDITION_VARIABLE condition;
};
static_assert(sizeof(ParkingParts) <= sizeof(Parking::storage), "a parking must hold a lock and a condition");

ParkingParts* partsOf(Parking* parking) { return reinterpret_cast<ParkingParts*>(parking->storage); }

}  // namespace

// Slim reader/writer locks and condition variables need no release.
bool initParking(Parking* parking) {
  InitializeSRWLock(&partsOf(parking)->lock);
  InitializeConditionVariable(&partsOf(parking)->condition);
  return true;
}

void destroyParking(Parking*) {}
void lockParking(Parking* parking) { AcquireSRWLockExclusive(&partsOf(parking)->lock); }
void unlockParking(Parking* parking) { ReleaseSRWLockExclusive(&partsOf(parking)->lock); }
void waitParking(Parking* parking) {
  SleepConditionVariableSRW(&partsOf(parking)->condition, &partsOf(parking)->lock, INFINITE, 0);
}
void wakeParking(Parking* parking) { WakeAllConditionVariable(&partsOf(parking)->condition); }

int64_t currentProcessId() { return int64_t(GetCurrentProcessId()); }
#endif
