// Kernel paths (scalar, SSE2, AVX2, NEON) and the run-time CPU and operating-system check that chooses one.
#pragma once

enum class KernelPath {
  kScalar,  // plain double arithmetic, every machine
  kSse2,    // two lanes, the x86-64 baseline
  kAvx2,    // four lanes, when the CPU has AVX2 and the OS saves the YMM registers
  kNeon,    // two lanes, every AArch64 machine (Advanced SIMD is part of the architecture)
};

// Every path, whether or not this build or machine supports it; tests and
// benchmarks loop over it and keep the supported ones.
constexpr KernelPath kAllKernelPaths[] = {KernelPath::kScalar, KernelPath::kSse2, KernelPath::kAvx2, KernelPath::kNeon};

// True when this build contains the path and the running machine can execute
// it. kScalar is always supported; SSE2 and AVX2 only on x86-64, NEON only
// on AArch64. Evaluated afresh on every call (on x86-64 it runs CPUID, which
// a hypervisor traps: microseconds), so it is for tests, benchmarks and the
// one choice below, not for every call of a function.
bool kernelPathSupported(KernelPath path);

// The widest supported path, chosen at the first call (in each loaded copy
// of the core: every MEX file has its own) and returned from a cached word
// afterwards, since what the machine supports does not change while a
// process runs: every entry body calls it. Safe from any thread, also from
// several at once.
KernelPath bestKernelPath();

// A short lower-case name ("scalar", "sse2", "avx2", "neon"), for test and benchmark labels.
const char* kernelPathName(KernelPath path);

// Each kernel template calls this once its element pass has run, with the
// path of the lane type that ran the pass's blocks (L::kPath, core/lanes.h),
// so a path entry that ran other lanes reports those. Only our Linux test
// build (SHRINKAGE_KERNEL_PATH_REPORT) passes the path's name on, to our host
// layer, where the tests read which path a MEX call ran (hostLastKernelPath
// in host/testhost.h); every other build compiles it to nothing. Any thread.
#if defined(SHRINKAGE_KERNEL_PATH_REPORT)
void noteKernelPathRun(KernelPath path);
#else
inline void noteKernelPathRun(KernelPath) {}
#endif
