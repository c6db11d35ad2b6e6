// The harness's loader on Windows and Linux: LoadLibrary or dlopen, then the address of mexFunction.
#include <cstdio>
#include <cstring>

#include "tests/windows/harness_load.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

HostMexFunction loadMexFunction(const std::string& path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "harness: LoadLibrary(%s) failed, error %lu\n", path.c_str(), GetLastError());
    return nullptr;
  }
  FARPROC entry = GetProcAddress(module, "mexFunction");
  HostMexFunction f;
  static_assert(sizeof f == sizeof entry, "function pointer sizes");
  std::memcpy(&f, &entry, sizeof f);
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "harness: dlopen(%s) failed: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  void* entry = dlsym(module, "mexFunction");
  HostMexFunction f;
  std::memcpy(&f, &entry, sizeof f);
#endif
  if (f == nullptr) std::fprintf(stderr, "harness: %s has no mexFunction\n", path.c_str());
  return f;
}

long threadsStartedByMexFiles() { return -1; }
