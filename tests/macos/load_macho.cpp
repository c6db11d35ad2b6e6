// The harness's loader for macOS MEX files: our Mach-O loader (macho_load.h) maps the bundle into this Linux process and binds it to the host layer the harness links.
#include <cstdio>
#include <cstring>

#include "tests/macos/macho_load.h"
#include "tests/windows/harness_load.h"

HostMexFunction loadMexFunction(const std::string& path) {
  char error[512];
  void* bundle = machoOpen(path.c_str(), error, sizeof error);
  if (bundle == nullptr) {
    std::fprintf(stderr, "harness: machoOpen(%s) failed: %s\n", path.c_str(), error);
    return nullptr;
  }
  void* entry = machoSymbol(bundle, "mexFunction");
  HostMexFunction f;
  std::memcpy(&f, &entry, sizeof f);
  if (f == nullptr) std::fprintf(stderr, "harness: %s exports no _mexFunction\n", path.c_str());
  return f;
}

long threadsStartedByMexFiles() { return machoThreadsStarted(); }
