// Checks of the Mach-O loader on its test bundle, on bundles made here byte by byte and on damaged copies of a real bundle; the same source runs natively on x86-64 and under qemu on aarch64.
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

// ---- hand-written bundles ----------------------------------------------------
//
// A minimal bundle made here byte by byte, so that each opcode stream, load
// command and export can be exactly what a case needs (ld64.lld writes only
// a few of the opcodes). Layout: page 0 holds __TEXT (the header, four load
// commands, then the opcode streams and the export trie); page 1 holds
// __DATA, 16 pointer slots (0x80 bytes) with known contents. The trie always
// exports "_base" (the header) and "_data" (slot 0).

constexpr size_t kSlots = 16, kDataSize = kSlots * 8;
// Offsets of fields in the made bundle, for the damaged-command cases.
constexpr size_t kAtNcmds = 16, kAtSizeofcmds = 20, kAtDataCommand = 104, kAtDataCmdsize = 108, kAtDataVmaddr = 128,
                 kAtDataFileoff = 144, kAtDataFilesize = 152, kAtDataInitprot = 164, kAtDyldInfo = 224,
                 kAtRebaseRange = 232, kAtExportRange = 264;
constexpr size_t kAtRebase = 0x400, kAtBind = 0x500, kAtLazy = 0x600, kAtTrie = 0x700;

uint64_t pageSize() { return uint64_t(sysconf(_SC_PAGESIZE)); }

// What slot k of __DATA holds before any fixup.
uint64_t slotValue(size_t k) { return 0x10000 * (k + 1) + k; }

struct Export {
  const char* name;  // Mach-O spelling
  uint64_t flags, value;
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
void uleb(std::vector<uint8_t>& b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    b.push_back(byte);
  } while (v != 0);
}

// An export trie of one root with an edge per name (child offsets written
// as two-byte ULEBs so they can be filled in after the children are placed).
std::vector<uint8_t> exportTrie(const std::vector<Export>& exports) {
  std::vector<uint8_t> trie = {0x00, uint8_t(exports.size())};
  std::vector<size_t> patches;
  for (const Export& e : exports) {
    trie.insert(trie.end(), e.name, e.name + std::strlen(e.name) + 1);
    patches.push_back(trie.size());
    trie.push_back(0x80);
    trie.push_back(0x00);
  }
  for (size_t i = 0; i < exports.size(); ++i) {
    const size_t node = trie.size();
    trie[patches[i]] = uint8_t(0x80 | (node & 0x7f));
    trie[patches[i] + 1] = uint8_t(node >> 7);
    std::vector<uint8_t> terminal;
    uleb(terminal, exports[i].flags);
    uleb(terminal, exports[i].value);
    trie.push_back(uint8_t(terminal.size()));
    trie.insert(trie.end(), terminal.begin(), terminal.end());
    trie.push_back(0x00);
  }
  return trie;
}

std::vector<uint8_t> madeBundle(uint32_t cpuType, uint32_t cpuSubtype, const std::vector<uint8_t>& rebase,
                                const std::vector<uint8_t>& bind, const std::vector<uint8_t>& lazy,
                                std::vector<Export> exports = {}) {
  const uint64_t page = pageSize();
  exports.insert(exports.begin(), {{"_base", 0, 0}, {"_data", 0, page}});
  const std::vector<uint8_t> trie = exportTrie(exports);
  std::vector<uint8_t> b(size_t(page + kDataSize), 0);
  put32(b, 0, 0xfeedfacfu);
  put32(b, 4, cpuType);
  put32(b, 8, cpuSubtype);
  put32(b, 12, 8);  // MH_BUNDLE
  put32(b, kAtNcmds, 4);
  put32(b, kAtSizeofcmds, 72 + 72 + 48 + 48);
  // __TEXT: the first page, read and execute.
  put32(b, 32, 0x19);
  put32(b, 36, 72);
  std::memcpy(b.data() + 40, "__TEXT", 6);
  put64(b, 64, page);  // vmsize (vmaddr 0, fileoff 0)
  put64(b, 80, page);  // filesize
  put32(b, 88, 5);
  put32(b, 92, 5);
  // __DATA: the slots, read and write.
  put32(b, kAtDataCommand, 0x19);
  put32(b, kAtDataCmdsize, 72);
  std::memcpy(b.data() + kAtDataCommand + 8, "__DATA", 6);
  put64(b, kAtDataVmaddr, page);
  put64(b, kAtDataVmaddr + 8, kDataSize);
  put64(b, kAtDataFileoff, page);
  put64(b, kAtDataFilesize, kDataSize);
  put32(b, kAtDataInitprot - 4, 3);
  put32(b, kAtDataInitprot, 3);
  // LC_LOAD_DYLIB of the library the program stands in for (ordinal 1).
  put32(b, 176, 0xc);
  put32(b, 180, 48);
  put32(b, 184, 24);
  std::memcpy(b.data() + 200, "@rpath/libfixture.dylib", 23);
  // LC_DYLD_INFO_ONLY: rebase, bind, weak bind (none), lazy bind, exports.
  put32(b, kAtDyldInfo, 0x80000022u);
  put32(b, kAtDyldInfo + 4, 48);
  const std::pair<size_t, const std::vector<uint8_t>*> streams[] = {
      {kAtRebase, &rebase}, {kAtBind, &bind}, {0, nullptr}, {kAtLazy, &lazy}, {kAtTrie, &trie}};
  for (size_t i = 0; i < 5; ++i) {
    const auto& s = streams[i];
    if (s.second == nullptr) continue;
    std::memcpy(b.data() + s.first, s.second->data(), s.second->size());
    put32(b, kAtRebaseRange + 8 * i, uint32_t(s.first));
    put32(b, kAtRebaseRange + 8 * i + 4, uint32_t(s.second->size()));
  }
  for (size_t k = 0; k < kSlots; ++k) put64(b, size_t(page + 8 * k), slotValue(k));
  return b;
}

// The CPU type of this processor's bundles, from the fixture built for it.
uint32_t hostCpuType(const std::string& dir) {
  const std::vector<uint8_t> fixture = readBytes(dir + "/fixture.bundle");
  uint32_t type = 0;
  if (fixture.size() >= 8) std::memcpy(&type, fixture.data() + 4, sizeof type);
  return type;
}

uint32_t hostCpuSubtype(uint32_t type) { return type == 0x01000007u ? 3 : 0; }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> symbolName(const char* name) {
  return std::vector<uint8_t>(name, name + std::strlen(name) + 1);
}

// Rebase and bind opcode streams, each with the contents every slot must
// have after the load ('.' untouched, 'r' rebased, 'b' bound to
// &fixtureData + addend, '0' bound to null) or the message it is refused with.
void checkFixupOpcodes(const std::string& dir, const std::string& work) {
  const uint32_t cpu = hostCpuType(dir);
  // Rebases: pointer type, __DATA (segment 1) at offset 0.
  const std::vector<uint8_t> r = {0x11, 0x21, 0x00};
  // Binds: library 1, _fixtureData, pointer type, __DATA at offset 0.
  const std::vector<uint8_t> b = std::vector<uint8_t>{0x11, 0x40} + symbolName("_fixtureData") +
                                 std::vector<uint8_t>{0x51, 0x71, 0x00};
  const std::vector<uint8_t> none;
  const std::vector<uint8_t> huge = {0x80, 0x80, 0x80, 0x80, 0x08};  // ULEB 0x80000000
  struct Case {
    const char* what;
    std::vector<uint8_t> rebase, bind, lazy;
    int64_t addend;
    const char* slots;  // or, when refused, nullptr and the message
    const char* error;
  };
  const Case cases[] = {
      // rebase: 0x5N DO_REBASE_IMM_TIMES, 0x60 _ULEB_TIMES, 0x70 _ADD_ADDR_ULEB,
      // 0x80 _ULEB_TIMES_SKIPPING_ULEB; 0x30 ADD_ADDR_ULEB, 0x4N ADD_ADDR_IMM_SCALED
      {"rebase IMM_TIMES 1", r + std::vector<uint8_t>{0x51, 0x00}, none, none, 0, "r...............", nullptr},
      {"rebase IMM_TIMES 3", r + std::vector<uint8_t>{0x53}, none, none, 0, "rrr.............", nullptr},
      {"rebase ULEB_TIMES 5", r + std::vector<uint8_t>{0x60, 0x05}, none, none, 0, "rrrrr...........", nullptr},
      {"rebase ULEB_TIMES 16 (every slot)", r + std::vector<uint8_t>{0x60, 0x10}, none, none, 0, "rrrrrrrrrrrrrrrr", nullptr},
      {"rebase at 16, ULEB_TIMES 2", r + std::vector<uint8_t>{0x21, 0x10, 0x60, 0x02}, none, none, 0, "..rr............", nullptr},
      {"rebase ADD_ADDR_ULEB 24", r + std::vector<uint8_t>{0x30, 0x18, 0x51}, none, none, 0, "...r............", nullptr},
      {"rebase ADD_ADDR_IMM_SCALED 2", r + std::vector<uint8_t>{0x42, 0x51}, none, none, 0, "..r.............", nullptr},
      {"rebase IMM_TIMES 2, IMM_SCALED 1, IMM_TIMES 1", r + std::vector<uint8_t>{0x52, 0x41, 0x51}, none, none, 0, "rr.r............", nullptr},
      {"rebase ADD_ADDR_ULEB 8 twice, then one", r + std::vector<uint8_t>{0x70, 0x08, 0x70, 0x08, 0x51}, none, none, 0, "r.r.r...........", nullptr},
      {"rebase ADD_ADDR_ULEB 0, then one", r + std::vector<uint8_t>{0x70, 0x00, 0x51}, none, none, 0, "rr..............", nullptr},
      {"rebase ADD_ADDR_ULEB 24, then one", r + std::vector<uint8_t>{0x70, 0x18, 0x51}, none, none, 0, "r...r...........", nullptr},
      {"rebase SKIPPING 3 by 16, then one", r + std::vector<uint8_t>{0x80, 0x03, 0x10, 0x51}, none, none, 0, "r..r..r..r......", nullptr},
      {"rebase SKIPPING 4 by 0, then one", r + std::vector<uint8_t>{0x80, 0x04, 0x00, 0x51}, none, none, 0, "rrrrr...........", nullptr},
      {"rebase SKIPPING 2 by 40, then one", r + std::vector<uint8_t>{0x80, 0x02, 0x28, 0x51}, none, none, 0, "r.....r.....r...", nullptr},
      {"rebase DONE ends the stream", r + std::vector<uint8_t>{0x51, 0x00, 0x51}, none, none, 0, "r...............", nullptr},
      {"rebase of the last slot", r + std::vector<uint8_t>{0x21, 0x78, 0x51}, none, none, 0, "...............r", nullptr},
      {"rebase ADD_ADDR_ULEB at the last slot", r + std::vector<uint8_t>{0x21, 0x78, 0x70, 0x00}, none, none, 0, "...............r", nullptr},
      {"rebase straddling the end", r + std::vector<uint8_t>{0x21, 0x7c, 0x51}, none, none, 0, nullptr,
       "a rebase at offset 0x7c lies outside segment __DATA (0x80 bytes)"},
      {"rebase just past the end", r + std::vector<uint8_t>{0x21, 0x80, 0x01, 0x51}, none, none, 0, nullptr,
       "a rebase at offset 0x80 lies outside segment __DATA (0x80 bytes)"},
      {"rebase ULEB_TIMES 17", r + std::vector<uint8_t>{0x60, 0x11}, none, none, 0, nullptr,
       "a rebase at offset 0x80 lies outside segment __DATA"},
      {"rebase IMM_TIMES past the end", r + std::vector<uint8_t>{0x21, 0x70, 0x53}, none, none, 0, nullptr,
       "a rebase at offset 0x80 lies outside segment __DATA"},
      {"rebase ADD_ADDR_ULEB past the end", r + std::vector<uint8_t>{0x21, 0x70, 0x70, 0x00, 0x70, 0x00, 0x51}, none, none, 0, nullptr,
       "a rebase at offset 0x80 lies outside segment __DATA"},
      {"rebase SKIPPING 3 by 56", r + std::vector<uint8_t>{0x80, 0x03, 0x38}, none, none, 0, nullptr,
       "a rebase at offset 0x80 lies outside segment __DATA"},
      {"rebase SKIPPING by 2^31", r + std::vector<uint8_t>{0x80, 0x02} + huge, none, none, 0, nullptr,
       "a rebase skips 0x80000000 bytes"},
      {"rebase ADD_ADDR_ULEB by 2^31", r + std::vector<uint8_t>{0x70} + huge, none, none, 0, nullptr,
       "a rebase skips 0x80000000 bytes"},
      {"rebase in segment 2", r + std::vector<uint8_t>{0x22, 0x00, 0x51}, none, none, 0, nullptr,
       "a rebase names segment 2 of 2"},
      {"rebase before any segment", std::vector<uint8_t>{0x11, 0x51}, none, none, 0, nullptr,
       "a rebase names segment -1 of 2"},
      {"rebase of type 2", r + std::vector<uint8_t>{0x12, 0x51}, none, none, 0, nullptr,
       "rebase of type 2; only pointers are supported"},
      {"rebase operand cut", r + std::vector<uint8_t>{0x60}, none, none, 0, nullptr,
       "the rebase opcodes end inside an operand"},
      {"rebase opcode 0x90", r + std::vector<uint8_t>{0x90}, none, none, 0, nullptr, "unknown rebase opcode 0x90"},
      // bind: 0x90 DO_BIND, 0xa0 _ADD_ADDR_ULEB, 0xbN _ADD_ADDR_IMM_SCALED,
      // 0xc0 _ULEB_TIMES_SKIPPING_ULEB; 0x80 ADD_ADDR_ULEB, 0x60 SET_ADDEND_SLEB
      {"bind DO_BIND", none, b + std::vector<uint8_t>{0x90}, none, 0, "b...............", nullptr},
      {"bind DO_BIND twice", none, b + std::vector<uint8_t>{0x90, 0x90}, none, 0, "bb..............", nullptr},
      {"bind ADD_ADDR_ULEB 8, then one", none, b + std::vector<uint8_t>{0xa0, 0x08, 0x90}, none, 0, "b.b.............", nullptr},
      {"bind ADD_ADDR_ULEB 0, then one", none, b + std::vector<uint8_t>{0xa0, 0x00, 0x90}, none, 0, "bb..............", nullptr},
      {"bind ADD_ADDR_ULEB 32, then one", none, b + std::vector<uint8_t>{0xa0, 0x20, 0x90}, none, 0, "b....b..........", nullptr},
      {"bind IMM_SCALED 2, IMM_SCALED 0, then one", none, b + std::vector<uint8_t>{0xb2, 0xb0, 0x90}, none, 0, "b..bb...........", nullptr},
      {"bind IMM_SCALED 14, then one", none, b + std::vector<uint8_t>{0xbe, 0x90}, none, 0, "b..............b", nullptr},
      {"bind SKIPPING 3 by 8, then one", none, b + std::vector<uint8_t>{0xc0, 0x03, 0x08, 0x90}, none, 0, "b.b.b.b.........", nullptr},
      {"bind SKIPPING 2 by 0, then one", none, b + std::vector<uint8_t>{0xc0, 0x02, 0x00, 0x90}, none, 0, "bbb.............", nullptr},
      {"bind SKIPPING 16 by 0", none, b + std::vector<uint8_t>{0xc0, 0x10, 0x00}, none, 0, "bbbbbbbbbbbbbbbb", nullptr},
      {"bind ADD_ADDR_ULEB 40 first", none, b + std::vector<uint8_t>{0x80, 0x28, 0x90}, none, 0, ".....b..........", nullptr},
      {"bind with addend 16", none, b + std::vector<uint8_t>{0x60, 0x10, 0x90, 0x90}, none, 16, "bb..............", nullptr},
      {"bind with addend -8", none, b + std::vector<uint8_t>{0x60, 0x78, 0x90}, none, -8, "b...............", nullptr},
      {"bind of the last slot", none, b + std::vector<uint8_t>{0x71, 0x78, 0x90}, none, 0, "...............b", nullptr},
      {"bind DONE ends the stream", none, b + std::vector<uint8_t>{0x90, 0x00, 0x90}, none, 0, "b...............", nullptr},
      {"weak import that does not resolve", none,
       std::vector<uint8_t>{0x11, 0x41} + symbolName("_fixtureNothing") + std::vector<uint8_t>{0x71, 0x10, 0x90}, none, 0,
       "..0.............", nullptr},
      {"lazy binds, each entry ended by DONE", none, none,
       b + std::vector<uint8_t>{0x90, 0x00, 0x11, 0x40} + symbolName("_fixtureData") + std::vector<uint8_t>{0x71, 0x18, 0x90, 0x00},
       0, "b..b............", nullptr},
      {"rebases and binds together", r + std::vector<uint8_t>{0x80, 0x08, 0x08}, b + std::vector<uint8_t>{0x71, 0x08, 0xc0, 0x08, 0x08},
       none, 0, "rbrbrbrbrbrbrbrb", nullptr},
      {"bind straddling the end", none, b + std::vector<uint8_t>{0x71, 0x7c, 0x90}, none, 0, nullptr,
       "a bind at offset 0x7c lies outside segment __DATA (0x80 bytes)"},
      {"bind SKIPPING 17 by 0", none, b + std::vector<uint8_t>{0xc0, 0x11, 0x00}, none, 0, nullptr,
       "a bind at offset 0x80 lies outside segment __DATA"},
      {"bind IMM_SCALED past the end", none, b + std::vector<uint8_t>{0x71, 0x70, 0xb0, 0x90, 0x90}, none, 0, nullptr,
       "a bind at offset 0x80 lies outside segment __DATA"},
      {"bind ADD_ADDR_ULEB past the end", none, b + std::vector<uint8_t>{0x71, 0x70, 0xa0, 0x00, 0x90, 0x90}, none, 0, nullptr,
       "a bind at offset 0x80 lies outside segment __DATA"},
      {"bind SKIPPING 2 by 2^31", none, b + std::vector<uint8_t>{0xc0, 0x02} + huge, none, 0, nullptr,
       "a bind skips 0x80000000 bytes"},
      {"bind ADD_ADDR_ULEB by 2^31", none, b + std::vector<uint8_t>{0xa0} + huge, none, 0, nullptr,
       "a bind skips 0x80000000 bytes"},
      {"bind in segment 3", none, b + std::vector<uint8_t>{0x73, 0x00, 0x90}, none, 0, nullptr, "a bind names segment 3 of 2"},
      {"bind before a name", none, std::vector<uint8_t>{0x11, 0x71, 0x00, 0x90}, none, 0, nullptr, "a bind before any symbol name"},
      {"lazy entry after DONE without a name", none, none, b + std::vector<uint8_t>{0x90, 0x00, 0x71, 0x08, 0x90}, 0, nullptr,
       "a bind before any symbol name"},
      {"bind to library 2 of 1", none,
       std::vector<uint8_t>{0x12, 0x40} + symbolName("_fixtureData") + std::vector<uint8_t>{0x71, 0x00, 0x90}, none, 0, nullptr,
       "_fixtureData is bound to library 2, but the bundle loads 1"},
      {"bind that does not resolve", none,
       std::vector<uint8_t>{0x11, 0x40} + symbolName("_fixtureNothing") + std::vector<uint8_t>{0x71, 0x00, 0x90}, none, 0, nullptr,
       "cannot resolve _fixtureNothing (from @rpath/libfixture.dylib)"},
      {"bind of type 3", none, b + std::vector<uint8_t>{0x53, 0x90}, none, 0, nullptr,
       "bind of _fixtureData of type 3; only pointers are supported"},
      {"bind operand cut", none, b + std::vector<uint8_t>{0xc0, 0x02}, none, 0, nullptr, "the bind opcodes end inside an operand"},
      {"threaded binds", none, b + std::vector<uint8_t>{0xd0}, none, 0, nullptr, "threaded binds (arm64e)"},
      {"bind opcode 0xe0", none, b + std::vector<uint8_t>{0xe0}, none, 0, nullptr, "unknown bind opcode 0xe0"},
  };
  const std::string path = work + "/made";
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = madeBundle(cpu, hostCpuSubtype(cpu), c.rebase, c.bind, c.lazy);
    writeBytes(path, bytes.data(), bytes.size());
    char error[512];
    void* bundle = machoOpen(path.c_str(), error, sizeof error);
    if (c.error != nullptr) {
      const std::string said = bundle == nullptr ? error : "(loaded)";
      check(bundle == nullptr && said.find(c.error) != std::string::npos,
            std::string(c.what) + ": refused with \"" + c.error + "\" (said: \"" + said + "\")");
      machoClose(bundle);
      continue;
    }
    if (bundle == nullptr) {
      check(false, std::string(c.what) + ": loads (said: \"" + error + "\")");
      continue;
    }
    const uint64_t base = uint64_t(reinterpret_cast<uintptr_t>(machoSymbol(bundle, "base")));
    const uint8_t* data = static_cast<const uint8_t*>(machoSymbol(bundle, "data"));
    const uint64_t bound = uint64_t(reinterpret_cast<uintptr_t>(&fixtureData[0])) + uint64_t(c.addend);
    std::string got;
    for (size_t k = 0; k < kSlots; ++k) {
      uint64_t v;
      std::memcpy(&v, data + 8 * k, sizeof v);
      got += v == slotValue(k) ? '.' : v == slotValue(k) + base ? 'r' : v == bound ? 'b' : v == 0 ? '0' : '?';
    }
    check(got == c.slots, std::string(c.what) + ": slots " + c.slots + " (got " + got + ")");
    machoClose(bundle);
  }
  unlink(path.c_str());
}

// Made bundles with one header, load command or export changed: each loads
// or is refused with its message; each export's address is inside the
// mapping or null.
void checkMadeHeaders(const std::string& dir, const std::string& work) {
  const uint32_t host = hostCpuType(dir);
  const char* hostName = host == 0x01000007u ? "x86_64" : "arm64";
  const std::string path = work + "/made";
  const std::vector<uint8_t> none;
  // CPU types and subtypes: arm64e (subtype 2, with or without the
  // pointer-authentication ABI bits) is refused by the aarch64 loader too.
  const struct {
    uint32_t type, subtype;
    const char* name;  // as the message names it
    bool loads;        // on this processor
  } cpus[] = {
      {0x0100000cu, 0, "arm64", host == 0x0100000cu},
      {0x0100000cu, 1, "arm64", host == 0x0100000cu},
      {0x0100000cu, 2, "arm64e", false},
      {0x0100000cu, 0x80000002u, "arm64e", false},
      {0x0100000cu, 0x81000002u, "arm64e", false},
      {0x01000007u, 3, "x86_64", host == 0x01000007u},
      {0x01000007u, 8, "x86_64", host == 0x01000007u},
      {0x0200000cu, 0, "arm64_32", false},
      {0x00000007u, 3, "i386", false},
      {0x0000000cu, 9, "arm", false},
  };
  for (const auto& c : cpus) {
    const std::vector<uint8_t> bytes = madeBundle(c.type, c.subtype, none, none, none);
    writeBytes(path, bytes.data(), bytes.size());
    char want[256] = "";
    if (!c.loads)
      std::snprintf(want, sizeof want, "a bundle for %s (CPU type 0x%08x, subtype 0x%08x); this process runs %s", c.name,
                    c.type, c.subtype, hostName);
    const std::string said = openError(path);
    check(said == want, std::string("CPU ") + c.name + " subtype " + std::to_string(c.subtype) + ": " +
                            (c.loads ? "loads" : std::string("refused with \"") + want + "\"") + " (said: \"" + said + "\")");
  }

  // One field of the header or of a load command changed.
  const uint64_t page = pageSize();
  const struct {
    size_t at;
    uint64_t value;
    size_t width;
    std::string message;
  } changes[] = {
      {12, 6, 4, "an MH_DYLIB (a dynamic library), not an MH_BUNDLE"},
      {kAtNcmds, 5, 4, "load command 5 of 5 lies past the commands' 240 bytes"},
      {kAtSizeofcmds, 0x10000, 4, "the load commands (65536 bytes) extend past the end of the file"},
      {kAtDataCmdsize, 4, 4, "load command 2 (0x19) has a bad size 4"},
      {kAtDataCmdsize, 76, 4, "load command 2 (0x19) has a bad size 76"},
      {kAtDataVmaddr, page + 8, 8, "segment __DATA at 0x" + [&] { char t[32]; std::snprintf(t, sizeof t, "%llx", static_cast<unsigned long long>(page + 8)); return std::string(t); }() +
                                       " is not aligned to this system's " + std::to_string(page) + "-byte pages"},
      {kAtDataVmaddr, 0, 8, "segments __TEXT and __DATA overlap"},
      {kAtDataVmaddr, uint64_t(1) << 31, 8, "segment __DATA lies beyond the"},
      {kAtDataFileoff, 1 << 20, 8, "segment __DATA (file offset 1048576, 128 bytes) extends past the end of the file"},
      {kAtDataVmaddr + 8, kDataSize - 8, 8, "segment __DATA has more file bytes than memory"},
      {kAtDataInitprot, 8, 4, "segment __DATA has unknown protections 0x8"},
      {kAtRebaseRange, 1 << 20, 4, "the rebase opcodes (offset 1048576, 0 bytes) extends past the end of the file"},
      {kAtExportRange + 4, 1 << 20, 4, "the export trie (offset 1792, 1048576 bytes) extends past the end of the file"},
      {kAtDyldInfo, 0x80000034u, 4, "the bundle uses chained fixups (LC_DYLD_CHAINED_FIXUPS)"},
      {kAtDyldInfo, 0x26, 4, "no LC_DYLD_INFO or LC_DYLD_INFO_ONLY: no rebase and bind opcodes"},
      {kAtDyldInfo, 0x80000099u, 4, "load command 0x80000099 is required by dyld and unknown to this loader"},
      {kAtDyldInfo + 4, 40, 4, "LC_DYLD_INFO of 40 bytes is too short"},
  };
  for (const auto& c : changes) {
    std::vector<uint8_t> bytes = madeBundle(host, hostCpuSubtype(host), none, none, none);
    if (c.width == 4)
      put32(bytes, c.at, uint32_t(c.value));
    else
      put64(bytes, c.at, c.value);
    writeBytes(path, bytes.data(), bytes.size());
    const std::string said = openError(path);
    check(said.find(c.message) != std::string::npos, "made bundle refused: \"" + c.message + "\" (said: \"" + said + "\")");
  }

  // Exports: regular ones are offsets from the header and must lie in the
  // mapping (two pages: __TEXT and __DATA's page); absolute ones are taken
  // as they are; re-exports, resolvers and thread-local ones are not found.
  enum Want { kInside, kNull, kAbsolute };
  const struct {
    const char* name;  // C spelling
    uint64_t flags, pages, bytes;
    Want want;
  } exports[] = {
      {"first", 0, 0, 8, kInside},
      {"lastByte", 0, 2, uint64_t(-1), kInside},
      {"pastTheEnd", 0, 2, 0, kNull},
      {"farBeyond", 0, 0, uint64_t(1) << 40, kNull},
      {"wrapsAround", 0, 0, uint64_t(-8), kNull},
      {"absolute", 2, 0, 0x1234, kAbsolute},
      {"reexported", 8, 0, 16, kNull},
      {"resolver", 0x10, 0, 16, kNull},
      {"threadLocal", 1, 0, 16, kNull},
      {"unknownKind", 3, 0, 16, kNull},
  };
  std::vector<Export> trie;
  std::vector<std::string> names;
  for (const auto& e : exports) names.push_back(std::string("_") + e.name);
  for (size_t i = 0; i < names.size(); ++i)
    trie.push_back({names[i].c_str(), exports[i].flags, exports[i].pages * page + exports[i].bytes});
  const std::vector<uint8_t> bytes = madeBundle(host, hostCpuSubtype(host), none, none, none, trie);
  writeBytes(path, bytes.data(), bytes.size());
  char error[512];
  void* bundle = machoOpen(path.c_str(), error, sizeof error);
  check(bundle != nullptr, std::string("made bundle with exports loads") + (bundle ? "" : std::string(": ") + error));
  if (bundle != nullptr) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(machoSymbol(bundle, "base"));
    for (const auto& e : exports) {
      const uint64_t value = e.pages * page + e.bytes;
      const uintptr_t want = e.want == kNull ? 0 : e.want == kAbsolute ? uintptr_t(value) : base + uintptr_t(value);
      const uintptr_t got = reinterpret_cast<uintptr_t>(machoSymbol(bundle, e.name));
      check(base != 0 && got == want, std::string("export ") + e.name + (e.want == kNull ? " is null" : " has its address"));
    }
    machoClose(bundle);
  }
  unlink(path.c_str());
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
  checkFixupOpcodes(dir, work);
  checkMadeHeaders(dir, work);
  for (int i = 2; i < argc; ++i) {
    checkHeaders(argv[i], work);
    checkTruncated(argv[i], work);
    checkDamaged(argv[i], work);
  }
  for (const char* name : {"/cut", "/damaged", "/header", "/made"}) unlink((work + name).c_str());
  rmdir(work.c_str());
  return failures == 0 ? 0 : 1;
}
