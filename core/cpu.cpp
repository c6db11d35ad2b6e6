// Run-time choice of the kernel path: on x86-64 CPUID feature bits plus XGETBV, so the OS is known to save the vector registers; on AArch64 NEON.
#include "core/cpu.h"

#include "core/platform.h"
#include "core/test_seams.h"
#include "core/threads.h"

#if defined(__x86_64__) || defined(_M_X64)
#define SHRINKAGE_X86_64 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define SHRINKAGE_AARCH64 1
#endif


namespace {

#if defined(SHRINKAGE_X86_64)
void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
#if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuidex(r, int(leaf), int(subleaf));
  for (int i = 0; i < 4; ++i) out[i] = uint32_t(r[i]);
#else
  __cpuid_count(leaf, subleaf, out[0], out[1], out[2], out[3]);
#endif
}

uint64_t readXcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (uint64_t(edx) << 32) | eax;
#endif
}

bool machineHasAvx2() {
  uint32_t r[4];
  cpuid(0, 0, r);
  if (r[0] < 7) return false;
  cpuid(1, 0, r);
  const bool osxsave = (r[2] >> 27) & 1u;
  const bool avx = (r[2] >> 28) & 1u;
  if (!osxsave || !avx) return false;
  // XMM (bit 1) and YMM (bit 2) state enabled by the operating system.
  if ((readXcr0() & 0x6u) != 0x6u) return false;
  cpuid(7, 0, r);
  return (r[1] >> 5) & 1u;
}
#endif

}  // namespace

bool kernelPathSupported(KernelPath path) {
  switch (path) {
    case KernelPath::kScalar:
      return true;
#if defined(SHRINKAGE_X86_64)
    case KernelPath::kSse2:
      return true;
    case KernelPath::kAvx2:
      return machineHasAvx2();
#endif
#if defined(SHRINKAGE_AARCH64)
    // Advanced SIMD with double lanes is mandatory in AArch64: no check needed.
    case KernelPath::kNeon:
      return true;
#endif
    default:
      return false;
  }
}

namespace {

KernelPath widestSupportedPath() {
  if (kernelPathSupported(KernelPath::kAvx2)) return KernelPath::kAvx2;
  if (kernelPathSupported(KernelPath::kSse2)) return KernelPath::kSse2;
  if (kernelPathSupported(KernelPath::kNeon)) return KernelPath::kNeon;
  return KernelPath::kScalar;
}

void noteKernelPathChosen(KernelPath path) { seam::kernelPathChosen(kernelPathName(path)); }

// The chosen path plus one, 0 until the first call has chosen it: a
// zero-initialised word, so no constructor runs at load (the freestanding
// macOS build has none to run) and no lock is needed. Threads that race on
// the first call each find the same path and store the same value.
int64_t chosenPathPlusOne;

}  // namespace

KernelPath bestKernelPath() {
  int64_t chosen = atomicLoadAcquire(&chosenPathPlusOne);
  if (chosen == 0) {
    // CPUID traps to the hypervisor on a virtual machine (about 5 us
    // apiece there): it runs once per process, not at every call.
    const KernelPath path = widestSupportedPath();
    noteKernelPathChosen(path);
    chosen = int64_t(path) + 1;
    atomicStoreRelease(&chosenPathPlusOne, chosen);
  }
  return KernelPath(chosen - 1);
}

const char* kernelPathName(KernelPath path) {
  switch (path) {
    case KernelPath::kScalar:
      return "scalar";
    case KernelPath::kSse2:
      return "sse2";
    case KernelPath::kAvx2:
      return "avx2";
    case KernelPath::kNeon:
      return "neon";
  }
  return "unknown";
}

#if defined(SHRINKAGE_KERNEL_PATH_REPORT)
void noteKernelPathRun(KernelPath path) { seam::kernelPathRan(kernelPathName(path)); }
#endif
