// Checks of the Mach-O loader on its test bundle and on damaged copies of a real bundle; the same source runs natively on x86-64 and under qemu on aarch64.
//
// usage: loader_test FIXTURE_DIR BUNDLE...
//          FIXTURE_DIR holds fixture.bundle, fixture_unresolved.bundle and
//          fixture_initializer.bundle for this processor; each BUNDLE is a
//          good bundle for it (the fixture, a MEX file when the program is
//          linked with the host layer), copied and damaged.
//        loader_test refuse FILE TEXT
//          FILE must be refused with a message containing TEXT.
// Prints one "ok" or "FAIL" line per check; exit status 0 when all pass.
#include <dlfcn.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/macos/macho_load.h"

// What the bundle imports from "@rpath/libfixture.dylib": the loader finds
// these in the process (the program is linked with its symbols exported).
extern "C" {
__attribute__((visibility("default"))) double fixtureCallback(double x) { return 0.25 * x + 1.0; }
__attribute__((visibility("default"))) long fixtureData[4] = {10, 20, 30, 40};
__attribute__((visibility("default"))) double fixtureFlat(double x) { return -x; }
// The print function the test bundle imports; defined here, it serves the
// bundle in place of libmex's (the program's own definitions come first).
char printed[256];
__attribute__((visibility("default"))) int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(printed, sizeof printed, format, arguments);
  va_end(arguments);
  return n;
}
// A definition of the bundle's weak symbol: not taken, the bundle keeps its own.
__attribute__((visibility("default"))) long fixtureWeak = 99;
}

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// The fixture's computation, the same operations in the same order.
double expectedCompute(double x, int n) {
  std::vector<double> terms(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) terms[size_t(k)] = std::cos(x * k) * std::sin(x * k);
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += terms[size_t(k)];
  return sum + fixtureCallback(x);
}

template <typename T>
T symbol(void* bundle, const char* name) {
  void* address = machoSymbol(bundle, name);
  T value;
  static_assert(sizeof value == sizeof address, "pointer sizes");
  std::memcpy(&value, &address, sizeof value);
  return value;
}

// The permissions ("r-xp", ...) of the mapping that holds address.
std::string protectionOf(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long long begin = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, permissions) == 3 && a >= begin && a < end)
      return permissions;
  }
  return "unmapped";
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::string openError(const std::string& path) {
  char error[512];
  void* bundle = machoOpen(path.c_str(), error, sizeof error);
  if (bundle != nullptr) {
    machoClose(bundle);
    return "";
  }
  return error[0] == '\0' ? "(empty message)" : error;
}

void refuse(const std::string& path, const std::string& text) {
  const std::string error = openError(path);
  check(!error.empty() && error.find(text) != std::string::npos,
        "refuses " + path + " with \"" + text + "\" (said: \"" + error + "\")");
}

void checkFixture(const std::string& dir) {
  char error[512];
  void* bundle = machoOpen((dir + "/fixture.bundle").c_str(), error, sizeof error);
  check(bundle != nullptr, std::string("loads fixture.bundle") + (bundle ? "" : std::string(": ") + error));
  if (bundle == nullptr) return;

  // libSystem's cos, sin, malloc and free through lazy pointers bound at
  // load, and the program's callback: exactly the program's own result.
  auto compute = symbol<double (*)(double, int)>(bundle, "fixtureCompute");
  bool same = compute != nullptr;
  for (int n : {1, 7, 50, 180})
    for (double x : {0.1, 1.0, 2.5}) same = same && compute(x, n) == expectedCompute(x, n);
  check(same, "fixtureCompute gives the program's bits (cos, sin, malloc, free, callback)");

  auto message = symbol<const char**>(bundle, "fixtureMessage");
  check(message != nullptr && std::strcmp(*message, "text of the bundle") == 0, "rebased pointer to the bundle's text");
  auto third = symbol<long**>(bundle, "fixtureThirdDatum");
  check(third != nullptr && *third == &fixtureData[2], "bind with an addend: &fixtureData[2]");
  auto cosine = symbol<double (**)(double)>(bundle, "fixtureCosine");
  void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
  check(cosine != nullptr && libm != nullptr && reinterpret_cast<void*>(*cosine) == dlsym(libm, "cos"),
        "_cos bound to the C library's cos");
  if (libm != nullptr) dlclose(libm);

  auto callsFlat = symbol<double (*)(double)>(bundle, "fixtureCallsFlat");
  check(callsFlat != nullptr && callsFlat(2.5) == -2.5, "flat-namespace import found in the program");
  auto weakAddress = symbol<long**>(bundle, "fixtureWeakAddress");
  check(weakAddress != nullptr && *weakAddress == machoSymbol(bundle, "fixtureWeak") && **weakAddress == 7,
        "weak bind keeps the bundle's own definition");

  auto prints = symbol<int (*)(int, const char*, double)>(bundle, "fixturePrints");
  const char* expected = "-7 words 0.125 1 2 3 4 5 6 0.2 0.5|";
  const int length = prints != nullptr ? prints(-7, "words", 0.125) : -1;
  check(length == int(std::strlen(expected)) && std::strcmp(printed, expected) == 0,
        std::string("mexPrintf with variadic arguments prints \"") + printed + "\"");

  // The thread functions of the threaded MEX files: glibc's pthreads run
  // the bundle's code; getenv reads this process's environment.
  auto threads = symbol<double (*)(int)>(bundle, "fixtureThreads");
  double expectedSum = 0.0;
  for (int k = 0; k < 8; ++k) expectedSum += std::cos(0.5 * k) * fixtureCallback(0.5 * k);
  check(threads != nullptr && threads(8) == expectedSum, "8 threads through pthread_create and pthread_join");
  setenv("FIXTURE_SETTING", "3 threads", 1);
  auto setting = symbol<const char* (*)(const char*)>(bundle, "fixtureSetting");
  check(setting != nullptr && std::strcmp(setting("FIXTURE_SETTING"), "3 threads") == 0 &&
            setting("FIXTURE_UNSET_SETTING") == nullptr,
        "getenv reads the process's environment");

  cpu_set_t set;
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -2;
  auto cpuCount = symbol<int (*)()>(bundle, "fixtureCpuCount");
  check(cpuCount != nullptr && cpuCount() == cpus, "sysctlbyname(\"hw.activecpu\") gives the usable CPUs");
  auto absentIsNull = symbol<int (*)()>(bundle, "fixtureAbsentIsNull");
  check(absentIsNull != nullptr && absentIsNull() == 1, "a weak import that does not resolve is null");
  check(machoSymbol(bundle, "fixtureNotThere") == nullptr && machoSymbol(bundle, "fixtureComput") == nullptr &&
            machoSymbol(bundle, "fixtureComputeX") == nullptr && machoSymbol(bundle, "_fixtureCompute") == nullptr,
        "names not exported (prefixes, extensions, the Mach-O spelling) are not found");

  // Segment protections: code and its constants read and execute only,
  // data writable.
  check(protectionOf(reinterpret_cast<void*>(compute)) == "r-xp" && protectionOf(*message) == "r-xp",
        "__TEXT is r-x (" + protectionOf(reinterpret_cast<void*>(compute)) + ")");
  check(protectionOf(message) == "rw-p", "__DATA is rw- (" + protectionOf(message) + ")");

  // A second load is independent: its own pages, its own binding.
  void* again = machoOpen((dir + "/fixture.bundle").c_str(), error, sizeof error);
  auto compute2 = again ? symbol<double (*)(double, int)>(again, "fixtureCompute") : nullptr;
  check(again != nullptr && compute2 != nullptr && compute2 != compute, "a second load maps its own copy");
  machoClose(bundle);
  check(compute2 != nullptr && compute2(1.0, 50) == expectedCompute(1.0, 50), "it still runs after the first is closed");
  machoClose(again);
  machoClose(nullptr);
}

// The fixture with its __DATA segment marked SG_READ_ONLY (as newer linkers
// mark __DATA_CONST): after the fixups it is read-only, its values in place.
void checkReadOnlySegment(const std::string& dir, const std::string& work) {
  std::vector<uint8_t> bytes = readBytes(dir + "/fixture.bundle");
  uint32_t count = 0;
  if (bytes.size() >= 32) std::memcpy(&count, bytes.data() + 16, sizeof count);
  bool marked = false;
  for (size_t at = 32, i = 0; i < count && at + 72 <= bytes.size(); ++i) {
    uint32_t cmd, size;
    std::memcpy(&cmd, bytes.data() + at, 4);
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (cmd == 0x19 && std::strncmp(reinterpret_cast<const char*>(bytes.data() + at + 8), "__DATA", 16) == 0) {
      bytes[at + 68] |= 0x10;
      marked = true;
    }
    if (size == 0) break;
    at += size;
  }
  const std::string path = work + "/read-only";
  writeBytes(path, bytes.data(), bytes.size());
  char error[512];
  void* bundle = marked ? machoOpen(path.c_str(), error, sizeof error) : nullptr;
  auto message = bundle ? symbol<const char**>(bundle, "fixtureMessage") : nullptr;
  check(message != nullptr && protectionOf(message) == "r--p" && std::strcmp(*message, "text of the bundle") == 0,
        "an SG_READ_ONLY segment is read-only after its fixups (" + (message ? protectionOf(message) : "") + ")");
  machoClose(bundle);
  unlink(path.c_str());
}

// Copies of a good bundle cut short: every one refused with a message (the
// loader checks each offset and size against the file), none crashes.
void checkTruncated(const std::string& bundle, const std::string& work) {
  const std::vector<uint8_t> bytes = readBytes(bundle);
  const std::string path = work + "/cut";
  size_t tried = 0, refused = 0;
  std::string sample;
  for (size_t length = 0; length < bytes.size(); length += (length < 4096 ? 1 : 61)) {
    writeBytes(path, bytes.data(), length);
    const std::string error = openError(path);
    ++tried;
    if (!error.empty()) ++refused;
    if (sample.empty() && length >= bytes.size() / 2) sample = error;
  }
  check(tried > 0 && refused == tried, "refuses all " + std::to_string(tried) + " truncated copies of " + bundle +
                                           " (" + std::to_string(refused) + " refused; at half: \"" + sample + "\")");
}

// Deterministic byte damage of the load commands and the opcode and trie
// bytes at the end of the file: each copy loads or is refused, without a
// crash (nothing of a damaged copy is called).
void checkDamaged(const std::string& bundle, const std::string& work) {
  const std::vector<uint8_t> good = readBytes(bundle);
  const std::string path = work + "/damaged";
  uint64_t state = 0x5eed;
  auto next = [&state]() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  const size_t commands = std::min<size_t>(good.size(), 32 + 4096), tail = std::min<size_t>(good.size(), 4096);
  size_t loaded = 0, refused = 0;
  for (int copy = 0; copy < 3000; ++copy) {
    std::vector<uint8_t> bytes = good;
    const int changes = 1 + int(next() % 4);
    for (int c = 0; c < changes; ++c) {
      const size_t at = (copy % 2 == 0) ? next() % commands : good.size() - 1 - next() % tail;
      bytes[at] = uint8_t(next());
    }
    writeBytes(path, bytes.data(), bytes.size());
    char error[512];
    void* handle = machoOpen(path.c_str(), error, sizeof error);
    if (handle != nullptr) {
      machoSymbol(handle, "mexFunction");
      machoClose(handle);
      ++loaded;
    } else if (error[0] != '\0') {
      ++refused;
    }
  }
  check(loaded + refused == 3000, "3000 damaged copies of " + bundle + ": " + std::to_string(loaded) +
                                      " loaded, " + std::to_string(refused) + " refused with a message, none crashed");
}

// Header fields changed one at a time: each refused, naming what it found.
void checkHeaders(const std::string& bundle, const std::string& work) {
  struct Change {
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Change changes[] = {
      {0, {0x7f, 'E', 'L', 'F'}, "an ELF file"},
      {0, {0xca, 0xfe, 0xba, 0xbe}, "a universal (fat) file"},
      {0, {0xce, 0xfa, 0xed, 0xfe}, "a 32-bit Mach-O file"},
      {0, {0xfe, 0xed, 0xfa, 0xcf}, "a big-endian Mach-O file"},
      {0, {'#', '!', '/', 'b'}, "not a Mach-O file (starts with 23 21 2f 62)"},
      {4, {0x12, 0x00, 0x00, 0x01}, "a bundle for ppc64"},
      {4, {0x07, 0x00, 0x00, 0x00}, "a bundle for i386"},
      {12, {0x06, 0x00, 0x00, 0x00}, "an MH_DYLIB (a dynamic library), not an MH_BUNDLE"},
      {12, {0x02, 0x00, 0x00, 0x00}, "an MH_EXECUTE (an executable), not an MH_BUNDLE"},
      {12, {0x01, 0x00, 0x00, 0x00}, "an MH_OBJECT (an object file), not an MH_BUNDLE"},
      {20, {0xff, 0xff, 0x00, 0x00}, "the load commands (65535 bytes) extend past the end of the file"},
  };
  const std::vector<uint8_t> good = readBytes(bundle);
  for (const Change& change : changes) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + change.offset, change.bytes.data(), change.bytes.size());
    const std::string path = work + "/header";
    writeBytes(path, bytes.data(), bytes.size());
    const std::string error = openError(path);
    check(error.find(change.message) != std::string::npos,
          std::string("header change refused: \"") + change.message + "\" (said: \"" + error + "\")");
  }
  // The other processor's bundle: this one's CPU type swapped.
  std::vector<uint8_t> bytes = good;
  uint32_t cpu;
  std::memcpy(&cpu, bytes.data() + 4, sizeof cpu);
  cpu = cpu == 0x01000007u ? 0x0100000cu : 0x01000007u;
  std::memcpy(bytes.data() + 4, &cpu, sizeof cpu);
  writeBytes(work + "/header", bytes.data(), bytes.size());
  check(openError(work + "/header").find("; this process runs") != std::string::npos,
        "the other processor's CPU type is refused");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "refuse") {
    refuse(argv[2], argv[3]);
    return failures == 0 ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: loader_test FIXTURE_DIR BUNDLE... | loader_test refuse FILE TEXT\n");
    return 2;
  }
  const std::string dir = argv[1];
  checkFixture(dir);
  refuse(dir + "/fixture_unresolved.bundle", "cannot resolve _fixtureMissing (from @rpath/libfixture.dylib)");
  refuse(dir + "/fixture_initializer.bundle", "lists initializers or terminators");
  refuse(dir + "/no such file", "cannot open");

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/loader_test.XXXXXX";
  if (mkdtemp(&work[0]) == nullptr) {
    std::printf("FAIL: cannot make a temporary folder\n");
    return 1;
  }
  checkReadOnlySegment(dir, work);
  for (int i = 2; i < argc; ++i) {
    checkHeaders(argv[i], work);
    checkTruncated(argv[i], work);
    checkDamaged(argv[i], work);
  }
  for (const char* name : {"/cut", "/damaged", "/header"}) unlink((work + name).c_str());
  rmdir(work.c_str());
  return failures == 0 ? 0 : 1;
}
