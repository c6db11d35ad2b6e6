// The Linux side of the Mach-O loader: CPU type, instruction cache, and libSystem's symbols from glibc plus the few pieces glibc does not have.
#include "tests/macos/macho_host.h"
#include "tests/macos/macho_load.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// The stack protector's guard word, which macOS code reads from libSystem's
// ___stack_chk_guard (glibc keeps its own in thread-local storage, out of
// reach). Random, with a zero low byte as glibc's, so that a string copy
// running over a frame cannot rewrite it unnoticed; set once, before the
// first bundle is bound to it.
uintptr_t stackGuard = 0;
std::once_flag stackGuardSet;

void setStackGuard() {
  uintptr_t value = 0;
  if (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) value = uintptr_t(0x2f8e4c917b3da600ull);
  stackGuard = value & ~uintptr_t(0xff);
}

extern "C" void machoStackCheckFailed() {
  fputs("macho_load: stack smashing detected in a loaded bundle (___stack_chk_fail)\n", stderr);
  abort();
}

// Reached only through a lazy-binding stub whose pointer was not bound,
// which the loader's eager binding rules out.
extern "C" void machoStubBinder() {
  fputs("macho_load: dyld_stub_binder called: a lazy pointer was left unbound\n", stderr);
  abort();
}

// macOS's sysctlbyname for the CPU counts the thread layer asks for: the
// CPUs this process may run on. Other names fail with ENOENT; setting a
// value fails with EPERM.
extern "C" int machoSysctlByName(const char* name, void* value, size_t* length, void* newValue, size_t newLength) {
  if (newValue != nullptr || newLength != 0) {
    errno = EPERM;
    return -1;
  }
  if (name == nullptr || length == nullptr ||
      (strcmp(name, "hw.activecpu") != 0 && strcmp(name, "hw.ncpu") != 0 && strcmp(name, "hw.logicalcpu") != 0)) {
    errno = ENOENT;
    return -1;
  }
  cpu_set_t set;
  int count = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) count = CPU_COUNT(&set);
  if (value == nullptr) {
    *length = sizeof count;
    return 0;
  }
  if (*length < sizeof count) {
    errno = ENOMEM;
    return -1;
  }
  memcpy(value, &count, sizeof count);
  *length = sizeof count;
  return 0;
}

#if defined(__aarch64__)
// The host's mexPrintf, which the adapter calls with the formatted text.
using PrintFunction = int (*)(const char*, ...);
std::atomic<PrintFunction> hostPrint{nullptr};

// The layout of GCC's and clang's aarch64 va_list (AAPCS64, appendix B):
// with both register offsets at 0 (no register arguments left) va_arg reads
// every argument from `stack`, in 8-byte slots, which is where and how
// Apple's convention put them.
struct Aapcs64VaList {
  void* stack;
  void* generalTop;
  void* vectorTop;
  int generalOffset;
  int vectorOffset;
};
static_assert(sizeof(Aapcs64VaList) == sizeof(va_list), "aarch64 va_list layout");

extern "C" __attribute__((used)) int machoPrintFromStack(const char* format, void* stack) {
  const Aapcs64VaList raw = {stack, nullptr, nullptr, 0, 0};
  va_list arguments, again;
  memcpy(&arguments, &raw, sizeof arguments);
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  std::vector<char> text(length < 0 ? 1 : size_t(length) + 1);
  if (length >= 0) vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  va_end(arguments);
  if (length < 0) return length;
  return hostPrint.load()("%s", text.data());
}

// Entered as int mexPrintf(const char* format, ...) by Apple's convention:
// x0 is the format, the variadic arguments start at the stack pointer.
// Passes both on; the return goes straight back to the bundle.
asm(R"(
  .text
  .p2align 2
  .hidden machoApplePrint
  .type machoApplePrint, %function
machoApplePrint:
  mov x1, sp
  b machoPrintFromStack
  .size machoApplePrint, . - machoApplePrint
)");
extern "C" int machoApplePrint(const char* format, ...);
#endif

std::atomic<long> threadsStarted{0};

// pthread_create, counting the threads that started. macOS's pthread_t is a
// pointer, as glibc's is on both architectures.
extern "C" int machoPthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                                  void* argument) {
  const int status = pthread_create(thread, attributes, start, argument);
  if (status == 0) threadsStarted.fetch_add(1);
  return status;
}

struct Provided {
  const char* machoName;
  void* address;
};

const Provided kProvided[] = {
    {"___stack_chk_guard", &stackGuard},
    {"___stack_chk_fail", reinterpret_cast<void*>(&machoStackCheckFailed)},
    {"dyld_stub_binder", reinterpret_cast<void*>(&machoStubBinder)},
    {"_sysctlbyname", reinterpret_cast<void*>(&machoSysctlByName)},
    {"_pthread_create", reinterpret_cast<void*>(&machoPthreadCreate)},
};

}  // namespace

namespace macho {

uint32_t hostCpuType() {
#if defined(__x86_64__)
  return 0x01000007u;  // CPU_TYPE_X86_64
#elif defined(__aarch64__)
  return 0x0100000cu;  // CPU_TYPE_ARM64
#else
  return 0;
#endif
}

void flushInstructionCache(void* begin, void* end) {
  __builtin___clear_cache(static_cast<char*>(begin), static_cast<char*>(end));
}

bool openSystemLibraries(void* handles[2]) {
  std::call_once(stackGuardSet, setStackGuard);
  handles[0] = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
  handles[1] = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  if (handles[0] != nullptr && handles[1] != nullptr) return true;
  closeSystemLibraries(handles);
  return false;
}

void closeSystemLibraries(void* handles[2]) {
  for (int i = 0; i < 2; ++i) {
    if (handles[i] != nullptr) dlclose(handles[i]);
    handles[i] = nullptr;
  }
}

void* systemSymbol(void* const handles[2], const char* machoName) {
  for (const Provided& p : kProvided)
    if (strcmp(p.machoName, machoName) == 0) return p.address;
  if (machoName[0] != '_') return nullptr;
  for (int i = 0; i < 2; ++i)
    if (void* address = dlsym(handles[i], machoName + 1)) return address;
  return nullptr;
}

void* adaptImport(const char* machoName, void* address) {
#if defined(__aarch64__)
  // Both forms' names: the interleaved API's mexPrintf_800 is the same
  // function under another name, and the two print into the same text.
  if (address != nullptr && (strcmp(machoName, "_mexPrintf") == 0 || strcmp(machoName, "_mexPrintf_800") == 0)) {
    hostPrint.store(reinterpret_cast<PrintFunction>(address));
    return reinterpret_cast<void*>(&machoApplePrint);
  }
#else
  (void)machoName;
#endif
  return address;
}

void* processSymbol(const char* machoName) {
  if (machoName[0] != '_') return nullptr;
  return dlsym(RTLD_DEFAULT, machoName + 1);
}

}  // namespace macho

extern "C" long machoThreadsStarted(void) { return threadsStarted.load(); }
