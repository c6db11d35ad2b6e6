// Loads the four built MEX files, calls each through hostCall on fixed inputs and prints every result as hex, so that runs of other platforms' files (Windows under Wine, aarch64 under qemu, macOS through our Mach-O loader) and a Linux run can be compared.
//
// usage: harness MEXDIR EXTENSION   (e.g. "harness .. mexw64", "harness build/linux/mex mexa64",
//                                    "macho_harness build/maci64 mexmaci64")
//        harness --tables FIRST LAST   (the direction tables of n = FIRST .. LAST only)
//        harness --threads [SETTING...]   (the thread counts a call would use; see printThreadCounts)
//        macho_harness --call-threads MEXDIR EXTENSION [SETTING...]   (the threads calls used; see printCallThreads)
//
// The calls are the same whatever loads the files: harness_load.h's
// loadMexFunction is the platform's loader (load_native.cpp) or our Mach-O
// loader (tests/macos/load_macho.cpp).
//
// Output: line-oriented text. Lines starting "call" open one call; "value"
// tokens are written as x followed by the 16 hex digits of a double's bits;
// everything else (printed messages, slot counts, sizes) is exact text. The
// direction tables of the C runtime's cos and sin are printed first ("table"),
// through the core's own buildDirectionTable, so that differences in the
// results can be traced to the math library. Exit status 0 when every file
// loaded and every call ran; the comparison is done by compare_outputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/shrinkage.h"
#if defined(HARNESS_THREAD_LAYER)
#include "core/threads.h"
#endif
#include "host/testhost.h"
#include "tests/support/fp_modes.h"
#include "tests/windows/harness_load.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sched.h>
#include <time.h>
#endif

namespace {

void sleepMilliseconds(int milliseconds) {
#if defined(_WIN32)
  Sleep(DWORD(milliseconds));
#else
  const timespec pause = {0, long(milliseconds) * 1000000L};
  nanosleep(&pause, nullptr);
#endif
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value with the label that names it in the output (the same text on every platform).
struct Labelled {
  const char* label;
  double value;
};

void printHex(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  char text[18];
  text[0] = 'x';
  for (int i = 0; i < 16; ++i) text[1 + i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 0xfu];
  text[17] = '\0';
  std::printf(" %s", text);
}

void printValues(const char* what, const double* values, size_t count) {
  std::printf("  %s", what);
  if (values == nullptr) {
    std::printf(" null\n");
    return;
  }
  for (size_t e = 0; e < count; ++e) printHex(values[e]);
  std::printf("\n");
}

void printEscaped(const char* text, size_t length) {
  std::printf("  printed \"");
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
      std::putchar(c);
    else
      std::printf("\\x%02x", c);
  }
  std::printf("\"\n");
}

// Deterministic inputs: splitmix64 mapped exactly onto doubles in [-2, 2).
struct Generator {
  uint64_t state;
  double next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return double(z >> 11) * 0x1p-53 * 4.0 - 2.0;
  }
};

enum class Fill {
  kRandom,   // values from the generator
  kSpecial,  // zeros, signed zeros, infinities, NaN, tiny and huge values among random ones
};

mxArray* complexMatrix(size_t m, size_t n, uint64_t seed, Fill fill) {
  Generator g{seed};
  std::vector<double> re(m * n), im(m * n);
  for (size_t e = 0; e < m * n; ++e) {
    re[e] = g.next();
    im[e] = g.next();
  }
  if (fill == Fill::kSpecial) {
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[][2] = {
        {0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {inf, 0.0}, {-inf, 1.0}, {kNaN, 1.0},
        {1e-300, -1e-300}, {1e300, 1e300}, {2e154, -1.0}, {1e-160, 1e-160}, {0.5, 0.0}, {0.0, -0.5},
    };
    for (size_t e = 0; e < m * n && e < sizeof specials / sizeof specials[0]; ++e) {
      // Spread the specials over the matrices by the seed, so that each
      // argument holds them in other elements.
      const size_t at = (e + seed) % (m * n);
      re[at] = specials[e][0];
      im[at] = specials[e][1];
    }
  }
  return hostCreateComplexMatrix(m, n, re.data(), im.data());
}

mxArray* realMatrix(size_t m, size_t n, uint64_t seed) {
  mxArray* a = hostCreateArray(hostDouble, 0, 0, m, n);
  Generator g{seed};
  double* re = static_cast<double*>(hostRealData(a));
  for (size_t e = 0; e < m * n; ++e) re[e] = g.next();
  return a;
}

mxArray* scalar(double value) { return mxCreateDoubleScalar(value); }

// One call: print its label, what it printed, the slot accounting and every output.
bool runCall(const char* function, HostMexFunction f, const std::string& label, int nlhs,
             std::vector<mxArray*> arguments) {
  const size_t liveBefore = hostLiveArrays() - arguments.size();
  hostClearPrintedText();
  HostCallResult result;
  std::vector<const mxArray*> prhs(arguments.begin(), arguments.end());
  const int rc = hostCall(f, nlhs, int(prhs.size()), prhs.empty() ? nullptr : prhs.data(), &result);
  std::printf("call %s %s nlhs=%d nrhs=%d\n", function, label.c_str(), nlhs, int(prhs.size()));
  if (rc != 0) {
    std::printf("  hostCall failed\n");
    return false;
  }
  printEscaped(hostPrintedText(), hostPrintedLength());
  std::printf("  slots=%d assigned=%d overrun=%d temporaries=%zu duplicates=%d foreign=%d\n", result.slots,
              result.assigned, result.slotOverrun, result.freedTemporaries, result.duplicateOutputs,
              result.foreignOutputs);
  for (int j = 0; j < result.slots; ++j) {
    const mxArray* out = result.outputs[j];
    if (out == nullptr) {
      std::printf("  output %d unassigned\n", j + 1);
      continue;
    }
    const size_t m = mxGetM(out), n = mxGetN(out);
    std::printf("  output %d %zux%zu %s %s\n", j + 1, m, n, mxIsDouble(out) ? "double" : "other",
                mxIsComplex(out) ? "complex" : "real");
    if (mxGetNumberOfDimensions_800(out) > 2) {
      std::printf("  dimensions");
      for (size_t k = 0; k < mxGetNumberOfDimensions_800(out); ++k) std::printf(" %zu", mxGetDimensions_800(out)[k]);
      std::printf("\n");
    }
    if (!mxIsDouble(out) || mxIsSparse(out)) continue;
    printValues("re", static_cast<const double*>(hostRealData(out)), m * n);
    if (mxIsComplex(out)) printValues("im", static_cast<const double*>(hostImagData(out)), m * n);
  }
  hostReleaseResult(&result);
  for (mxArray* a : arguments) hostDestroyArray(a);
  // Everything the call created was either returned (and released above) or freed.
  std::printf("  leaked=%zu\n", hostLiveArrays() - liveBefore);
  return true;
}

void printTable(int32_t n) {
  DirectionTable table;
  if (!buildDirectionTable(n, &table)) {
    std::printf("table n=%d failed\n", int(n));
    return;
  }
  std::printf("table n=%d\n", int(n));
  printValues("cos", table.c, size_t(n));
  printValues("sin", table.s, size_t(n));
  releaseDirectionTable(&table);
}

const size_t kRows = 3, kColumns = 4;
// The most threads --call-threads sizes its calls for (the thread layer's cap).
const int kMaxCallThreads = 64;

// The argument lists of each function, built fresh for every call.
std::vector<mxArray*> matrices(int count, Fill fill, size_t m = kRows, size_t n = kColumns) {
  std::vector<mxArray*> a;
  for (int j = 0; j < count; ++j) a.push_back(complexMatrix(m, n, 101u + 17u * uint64_t(j), fill));
  return a;
}

struct Function {
  const char* name;
  int matrixArguments;
  int outputs;
  bool hasDirectionCount;
  // The scalars after lambda (corbiel: a and b), then n if hasDirectionCount.
  std::vector<double> extraScalars;
};

bool runFunction(const Function& fn, HostMexFunction f) {
  bool ok = true;
  auto arguments = [&](double lambda, double n, Fill fill, size_t m = kRows, size_t cols = kColumns) {
    std::vector<mxArray*> a = matrices(fn.matrixArguments, fill, m, cols);
    a.push_back(scalar(lambda));
    for (double s : fn.extraScalars) a.push_back(scalar(s));
    if (fn.hasDirectionCount) a.push_back(scalar(n));
    return a;
  };
  auto call = [&](const std::string& label, int nlhs, std::vector<mxArray*> a) {
    ok = runCall(fn.name, f, label, nlhs, std::move(a)) && ok;
  };

  // Worked values over the direction counts that matter, with every output requested.
  const double counts[] = {50, 180, 7, 1, 2, 3};
  for (double n : fn.hasDirectionCount ? std::vector<double>(std::begin(counts), std::end(counts))
                                       : std::vector<double>{50}) {
    call("worked n=" + std::to_string(int(n)), fn.outputs, arguments(0.5, n, Fill::kRandom));
  }
  // Thresholds: none, negative, above every magnitude.
  const Labelled thresholds[] = {{"0", 0.0}, {"-1", -1.0}, {"100", 100.0}};
  for (const Labelled& lambda : thresholds) {
    call(std::string("lambda=") + lambda.label, fn.outputs, arguments(lambda.value, 50, Fill::kRandom));
  }
  call("special values", fn.outputs, arguments(0.5, 50, Fill::kSpecial));
  // Large enough to run on 2 threads (64 x 65 elements, 180 directions;
  // shrink, with its 50: 104 x 104), as many as the size rule allows them;
  // main sets SHRINKAGE_NUM_THREADS to 4.
  const size_t rows = fn.hasDirectionCount ? 64 : 104, columns = fn.hasDirectionCount ? 65 : 104;
  const std::string shape = std::to_string(rows) + "x" + std::to_string(columns);
  call("threads " + shape, fn.outputs, arguments(0.5, 180, Fill::kRandom, rows, columns));
  call("threads " + shape + " special values", fn.outputs, arguments(0.5, 180, Fill::kSpecial, rows, columns));
  // The worker pool's life as a host sees it: the threaded calls registered
  // its shutdown with mexAtExit; clearing runs it (every worker joined), the
  // next call starts a new pool; then many calls in a row, and a clear
  // while the workers sleep. Every printed call is compared with Linux.
  if (hostExitFunctionCount() != 1) {
    std::fprintf(stderr, "harness: %s: %zu functions registered with mexAtExit after threaded calls, expected 1\n",
                 fn.name, hostExitFunctionCount());
    ok = false;
  }
  hostRunExitFunctions();
  call("threads after clear " + shape, fn.outputs, arguments(0.5, 180, Fill::kRandom, rows, columns));
  for (int repeat = 0; repeat < 30; ++repeat) {
    std::vector<mxArray*> a = arguments(0.5, 180, Fill::kRandom, rows, columns);
    std::vector<const mxArray*> prhs(a.begin(), a.end());
    HostCallResult result;
    hostClearPrintedText();
    if (hostCall(f, fn.outputs, int(prhs.size()), prhs.data(), &result) != 0 || hostPrintedLength() != 0 ||
        result.assigned != fn.outputs) {
      std::fprintf(stderr, "harness: %s: repeated threaded call %d failed\n", fn.name, repeat);
      ok = false;
    }
    hostReleaseResult(&result);
    for (mxArray* x : a) hostDestroyArray(x);
  }
  sleepMilliseconds(50);
  hostRunExitFunctions();
  call("threads after a clear of sleeping workers " + shape, fn.outputs, arguments(0.5, 180, Fill::kRandom, rows, columns));
  hostRunExitFunctions();
  {
    // N-D arguments (3x2x2 and 3x1x2x2, folded 3x4 as above): the outputs take argument 1's
    // dimensions, which the file reads and sets through the host.
    std::vector<mxArray*> a = arguments(0.5, 50, Fill::kRandom);
    const size_t cube[] = {kRows, 2, 2}, four[] = {kRows, 1, 2, 2};
    mxSetDimensions_800(a[0], cube, 3);
    mxSetDimensions_800(a[1], four, 4);
    call("N-D 3x2x2", fn.outputs, a);
  }
  call("empty 0x4", fn.outputs, arguments(0.5, 50, Fill::kRandom, 0, 4));
  call("empty 3x0", fn.outputs, arguments(0.5, 50, Fill::kRandom, 3, 0));
  // The slot rule: nlhs 0 and 1 get one slot, more than the outputs leaves the rest unassigned.
  for (int nlhs : {0, 1, 2, fn.outputs + 2}) {
    call("slots", nlhs, arguments(0.5, 50, Fill::kRandom));
  }
  // Direction counts by truncation, and the counts that sample no direction.
  if (fn.hasDirectionCount) {
    const Labelled directionCounts[] = {{"7.9", 7.9}, {"-0.5", -0.5}, {"-3.2", -3.2}, {"0", 0.0},
                                        {"NaN", kNaN}, {"3e9", 3e9},   {"-3e9", -3e9}};
    for (const Labelled& n : directionCounts) {
      call(std::string("n=") + n.label, fn.outputs, arguments(0.5, n.value, Fill::kRandom));
    }
  }
  // Messages, in the frame's order of checks.
  call("no arguments", 1, {});
  call("one argument", 1, matrices(1, Fill::kRandom));
  {
    std::vector<mxArray*> a = arguments(0.5, 50, Fill::kRandom);
    hostDestroyArray(a[0]);
    a[0] = realMatrix(kRows, kColumns, 7);
    call("real argument 1", 1, a);
  }
  {
    std::vector<mxArray*> a = arguments(0.5, 50, Fill::kRandom);
    hostDestroyArray(a[1]);
    a[1] = realMatrix(kRows, kColumns, 7);
    call("real argument 2", 1, a);
  }
  {
    std::vector<mxArray*> a = matrices(2, Fill::kRandom);
    hostDestroyArray(a[0]);
    a[0] = realMatrix(kRows, kColumns, 7);
    call("real argument 1, too few", 1, a);
  }
  {
    std::vector<mxArray*> a = arguments(0.5, 50, Fill::kRandom);
    hostDestroyArray(a.back());
    a.pop_back();
    call("one argument short", fn.outputs, a);
  }
  {
    std::vector<mxArray*> a = arguments(0.5, 50, Fill::kRandom);
    a.push_back(scalar(42));
    call("one argument more", fn.outputs, a);
  }
  {
    std::vector<mxArray*> a = arguments(0.5, 50, Fill::kRandom);
    hostDestroyArray(a[1]);
    a[1] = complexMatrix(kRows, kColumns + 1, 9, Fill::kRandom);
    call("argument 2 of another size", fn.outputs, a);
  }
  return ok;
}

// The caller's floating-point state: the threaded call of runFunction's
// shape, with tiny elements (subnormal, or with subnormal squares), a NaN
// with a payload and a subnormal threshold, from a thread in each caller
// state of this machine (tests/support/fp_modes.h: the default state and
// each rounding mode and flush setting, with no flag raised and with every
// flag raised), with the pool cleared first and then running, gives the bits
// of the call from the default state and leaves the thread's state exactly
// as it was, flags included. One line a function, the same
// on every platform; what differs goes to stderr and fails the run.
bool checkFloatingPointModes(const Function& fn, HostMexFunction f) {
  const size_t rows = fn.hasDirectionCount ? 64 : 104, columns = fn.hasDirectionCount ? 65 : 104;
  const double scales[] = {1.0, 1e-155, 1.0, 1e-309, 1.0, 4e-320};
  // The arguments are made and the outputs read in the default state; only
  // the call runs in the mode.
  auto bitsOfCall = [&](const fpstate::State* state, bool* stateKept) {
    std::vector<mxArray*> a;
    for (int j = 0; j < fn.matrixArguments; ++j) {
      Generator g{501u + 13u * uint64_t(j)};
      std::vector<double> re(rows * columns), im(rows * columns);
      for (size_t e = 0; e < rows * columns; ++e) {
        re[e] = g.next() * scales[e % 6];
        im[e] = g.next() * scales[e % 6];
      }
      const uint64_t payloadNaN = 0x7ff80000dead0001ull;  // aarch64's default-NaN mode would replace it
      std::memcpy(&re[7], &payloadNaN, sizeof payloadNaN);
      a.push_back(hostCreateComplexMatrix(rows, columns, re.data(), im.data()));
    }
    a.push_back(scalar(2.5e-313));
    for (double x : fn.extraScalars) a.push_back(scalar(x));
    if (fn.hasDirectionCount) a.push_back(scalar(180));
    std::vector<const mxArray*> prhs(a.begin(), a.end());
    HostCallResult result;
    hostClearPrintedText();
    const fpstate::State start = fpstate::read();
    if (state != nullptr) fpstate::write(*state);
    const fpstate::State before = fpstate::read();
    const int rc = hostCall(f, fn.outputs, int(prhs.size()), prhs.data(), &result);
    const fpstate::State after = fpstate::read();
    fpstate::write(start);
    *stateKept = fpstate::same(after, before);
    std::vector<uint64_t> bits;
    if (rc == 0 && hostPrintedLength() == 0) {
      for (int j = 0; j < result.assigned; ++j) {
        const mxArray* out = result.outputs[j];
        const size_t count = mxGetM(out) * mxGetN(out);
        for (const void* data : {hostRealData(out), mxIsComplex(out) ? hostImagData(out) : nullptr}) {
          if (data == nullptr) continue;
          for (size_t e = 0; e < count; ++e) {
            uint64_t b;
            std::memcpy(&b, static_cast<const double*>(data) + e, sizeof b);
            bits.push_back(b);
          }
        }
      }
    }
    hostReleaseResult(&result);
    for (mxArray* x : a) hostDestroyArray(x);
    return bits;
  };
  bool kept = true;
  bool same = fpstate::isCallState(fpstate::read());
  const std::vector<uint64_t> want = bitsOfCall(nullptr, &kept);
  same = same && kept && !want.empty();
  for (const fpmodes::CallerState& caller : fpmodes::callerStates(fpstate::callStateFrom(fpstate::read()))) {
    for (bool running : {false, true}) {
      if (!running) hostRunExitFunctions();
      const std::vector<uint64_t> got = bitsOfCall(&caller.state, &kept);
      if (got != want || !kept) {
        std::fprintf(stderr, "harness: %s: %s, pool %s: %s\n", fn.name, caller.name.c_str(), running ? "running" : "cleared",
                     got != want ? "other bits than from the default state" : "the caller's state changed");
        same = false;
      }
    }
  }
  hostRunExitFunctions();
  std::printf("floating-point modes %s: %s\n", fn.name, same ? "the default bits, the state kept" : "FAILED");
  return same;
}

// Sets SHRINKAGE_NUM_THREADS in this process: "unset" removes it, "=VALUE"
// sets it to VALUE (possibly empty). False for any other text.
bool setThreadSetting(const char* setting) {
  const char* name = "SHRINKAGE_NUM_THREADS";
  const bool unset = std::strcmp(setting, "unset") == 0;
  if (!unset && setting[0] != '=') return false;
#if defined(_WIN32)
  return SetEnvironmentVariableA(name, unset ? nullptr : setting + 1) != 0;
#else
  return (unset ? unsetenv(name) : setenv(name, setting + 1, 1)) == 0;
#endif
}

#if !defined(_WIN32)
// The threads brevane's calls use, as the loader counts the threads the MEX
// file starts: first with the environment as inherited, then after each
// SETTING (as in printThreadCounts), one line each:
//   threads SETTING call=K affinity=A
// A is the CPUs of this process's affinity as the call starts. Each call is big enough for max(usable CPUs, 5) threads by the size rule
// and comes after the pool's shutdown, so the pool starts K - 1 workers.
int printCallThreads(const std::string& dir, const std::string& extension, int count, char** settings) {
  if (threadsStartedByMexFiles() < 0) {
    std::fprintf(stderr, "harness: --call-threads: this loader does not count the threads it starts\n");
    return 2;
  }
  const HostMexFunction f = loadMexFunction(dir + "/brevane." + extension);
  if (f == nullptr) return 1;
  cpu_set_t set;
  int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  if (cpus < 5) cpus = 5;
  if (cpus > kMaxCallThreads) cpus = kMaxCallThreads;
  const int32_t n = 64;
  const size_t rows = 64, columns = size_t(cpus) * ((size_t(1) << 18) / (rows * size_t(n)));
  for (int i = -1; i < count; ++i) {
    if (i >= 0 && !setThreadSetting(settings[i])) {
      std::fprintf(stderr, "harness: bad thread setting '%s' (unset or =VALUE)\n", settings[i]);
      return 2;
    }
    hostRunExitFunctions();
    std::vector<mxArray*> a = matrices(3, Fill::kRandom, rows, columns);
    a.push_back(scalar(0.5));
    a.push_back(scalar(double(n)));
    std::vector<const mxArray*> prhs(a.begin(), a.end());
    HostCallResult result;
    hostClearPrintedText();
    const int affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    const long before = threadsStartedByMexFiles();
    const int rc = hostCall(f, 1, int(prhs.size()), prhs.data(), &result);
    const long started = threadsStartedByMexFiles() - before;
    const bool ran = rc == 0 && hostPrintedLength() == 0 && result.assigned == 1;
    hostReleaseResult(&result);
    for (mxArray* x : a) hostDestroyArray(x);
    if (!ran) {
      std::fprintf(stderr, "harness: --call-threads: the call failed\n");
      return 1;
    }
    std::printf("threads %s call=%ld affinity=%d\n", i < 0 ? "inherited" : settings[i], started + 1, affinity);
  }
  hostRunExitFunctions();
  std::fflush(stdout);
  return 0;
}
#endif

#if defined(HARNESS_THREAD_LAYER)
// Fills the stack below the caller with "7777777" strings (a terminator at
// every eighth byte), so that a thread-count lookup that parses a buffer
// nobody wrote reads a large count (kept to the maximum) instead of a zero
// that would pass: a buffer on the stack is aligned to 8 bytes at least, so
// it starts with digits.
__attribute__((noinline)) void poisonStack() {
  volatile char area[8192];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = (i % 8 == 7) ? '\0' : '7';
}

// The lookups run a frame below a pad, so that their own frames lie well
// inside the poisoned area rather than where poisonStack kept its registers.
__attribute__((noinline)) int configuredBelowPad() {
  volatile char pad[512];
  pad[0] = 0;
  const int count = configuredThreadCount();
  return pad[0] + count;
}

__attribute__((noinline)) int callBelowPad() {
  volatile char pad[512];
  pad[0] = 0;
  const int count = threadCountForCall(int64_t(1) << 40, 1, 1);
  return pad[0] + count;
}

__attribute__((noinline)) int configuredThreadsOnPoisonedStack() {
  poisonStack();
  return configuredBelowPad();
}

__attribute__((noinline)) int callThreadsOnPoisonedStack() {
  poisonStack();
  return callBelowPad();
}

// The thread layer of the MEX files (core/threads.cpp and this platform's
// source, built with the same flags): first with the environment as
// inherited, then after each SETTING ("unset", or "=VALUE" for the value
// VALUE, possibly empty) in turn, one line each:
//   threads SETTING configured=C call=K cpus=U
// C is configuredThreadCount(), K the count of a call big enough for every
// thread (threadCountForCall), both read on a poisoned stack, U
// usableCpuCount(); on Linux then " affinity=A", the CPUs of this process's
// affinity as this harness reads it.
int printThreadCounts(int count, char** settings) {
  for (int i = -1; i < count; ++i) {
    if (i >= 0 && !setThreadSetting(settings[i])) {
      std::fprintf(stderr, "harness: bad thread setting '%s' (unset or =VALUE)\n", settings[i]);
      return 2;
    }
#if !defined(_WIN32)
    cpu_set_t set;
    const int affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
#endif
    const int configured = configuredThreadsOnPoisonedStack();
    const int call = callThreadsOnPoisonedStack();
    std::printf("threads %s configured=%d call=%d cpus=%d", i < 0 ? "inherited" : settings[i], configured, call,
                usableCpuCount());
#if !defined(_WIN32)
    std::printf(" affinity=%d", affinity);
#endif
    std::printf("\n");
  }
  std::fflush(stdout);
  return 0;
}
#endif

// harness --load FILE...: loads each file (the loader checks its API
// declaration against its imports) and prints "FILE: loaded, printed TEXT"
// after a call with no arguments, or "FILE: refused" (the loader's reason
// goes to standard error). Exits 0 when every file was looked at.
int loadEach(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    const HostMexFunction f = loadMexFunction(paths[i]);
    if (f == nullptr) {
      std::printf("%s: refused\n", paths[i]);
      continue;
    }
    hostClearPrintedText();
    HostCallResult result;
    if (hostCall(f, 0, 0, nullptr, &result) != 0) return 1;
    std::printf("%s: loaded, printed %.*s\n", paths[i], int(hostPrintedLength()), hostPrintedText());
    hostReleaseResult(&result);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc == 4 && std::string(argv[1]) == "--tables") {
    const int first = std::atoi(argv[2]), last = std::atoi(argv[3]);
    for (int n = first; n <= last; ++n) printTable(n);
    std::fflush(stdout);
    return 0;
  }
#if !defined(_WIN32)
  if (argc >= 4 && std::string(argv[1]) == "--call-threads") return printCallThreads(argv[2], argv[3], argc - 4, argv + 4);
#endif
  if (argc >= 2 && std::string(argv[1]) == "--load") return loadEach(argc - 2, argv + 2);
  if (argc >= 2 && std::string(argv[1]) == "--threads") {
#if defined(HARNESS_THREAD_LAYER)
    return printThreadCounts(argc - 2, argv + 2);
#else
    std::fprintf(stderr, "harness: --threads: this harness is built without the thread layer\n");
    return 2;
#endif
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: harness MEXDIR EXTENSION | harness --tables FIRST LAST | harness --threads [SETTING...] | "
                 "harness --call-threads MEXDIR EXTENSION [SETTING...] | harness --load FILE...\n");
    return 2;
  }
  const std::string dir = argv[1], extension = argv[2];
  // Every platform's run uses the same threads, whatever its CPU count.
#if defined(_WIN32)
  SetEnvironmentVariableA("SHRINKAGE_NUM_THREADS", "4");
#else
  setenv("SHRINKAGE_NUM_THREADS", "4", 1);
#endif

  for (int32_t n : {50, 180}) printTable(n);

  const Function functions[] = {
      {"shrink", 2, 2, false, {}},
      {"brevane", 3, 7, true, {}},
      {"corbiel", 3, 6, true, {1.5, -0.75}},
      {"tamzolt", 4, 10, true, {}},
  };
  bool ok = true;
  for (const Function& fn : functions) {
    const HostMexFunction f = loadMexFunction(dir + "/" + fn.name + "." + extension);
    if (f == nullptr) {
      ok = false;
      continue;
    }
    ok = runFunction(fn, f) && ok;
    ok = checkFloatingPointModes(fn, f) && ok;
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
